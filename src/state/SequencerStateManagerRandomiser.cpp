/*
 * Passes randomise commands on to the sequencer. The first four rebuild the state and notify at
 * once; the last two leave that to their caller, as serveRequest does after running them.
 */
#include "SequencerStateManager.h"

#include "../sequencer/Sequencer.h"
#include "ParameterRangeParsing.h"

void SequencerStateManager::randomizePattern()
{
    sequencer->randomizePattern();
    // Puts the master track back to its defaults, whatever the step before did to it.
    sequencer->resetTrackParametersToDefaults (0);
    refreshAndNotify();
}

void SequencerStateManager::randomizeTrackParameters()
{
    sequencer->randomizeTrackParameters();
    refreshAndNotify();
}

void SequencerStateManager::randomizeStepParameters()
{
    sequencer->randomizeStepParameters();
    refreshAndNotify();
}

void SequencerStateManager::randomizeStepParametersForTrackParameter (int trackIndex, const juce::String& paramId)
{
    sequencer->randomizeStepParametersForTrackParameter (trackIndex, paramId);
    refreshAndNotify();
}

void SequencerStateManager::randomizeWithRanges (int trackIndex, int mode, const std::vector<ParameterRange>& ranges)
{
    // Splits the ranges into the three separate lists the sequencer's call takes.
    const auto split = splitParameterRanges (ranges);
    sequencer->randomizeWithRanges (trackIndex, mode, split.ranges, split.stepIndices, split.allowedValues);
}

void SequencerStateManager::randomizeStepTriggers (int trackIndex, float density)
{
    sequencer->randomizeStepTriggers (trackIndex, density);
}
