#pragma once

#include "../state/SequencerStateManager.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

class Sequencer;

/** The events the native side sends to the page: their names, and one
    payload builder for each event whose payload this catalogue defines.

    The payloads of "sequencerUpdate" and "currentStepChanged" come from
    PageStateSnapshot; the timer's live values, file drags, the sample
    browser and the bounce build their own. Properties keep the order the
    page protocol lists; floats are widened to doubles unrounded.

    Stateless. Payloads are built on the message thread, where the editor
    sends them.
*/
struct PageEvents
{
    // Every name the page listens for, written once.
    static const juce::Identifier parameterChanged, trackParameterChanged, trackTriggered, trackMetadataUpdate,
        lfoChanged, macroChanged, stepParameterChanged, stepToggled, sampleLoadingFailed, sampleLoaded,
        samplePreviewReady, samplePreviewFailed, standaloneQuitPrompt, sequencerUpdate, currentStepChanged,
        lfoPositionUpdate, rmsMeterUpdate, compressorMeterUpdate, wtPositionUpdate, nativeFileDrag,
        sampleLoadingStarted, stateReadFailed, undoHistoryChanged;

    /** For "parameterChanged" and "trackParameterChanged" alike. */
    static juce::var buildParameterChanged (const SequencerStateManager::ParameterChangedEvent& event);
    static juce::var buildTrackTriggered (const SequencerStateManager::TrackTriggeredEvent& event);
    /** The track's options as the sequencer holds them now; its defaults for a missing track. */
    static juce::var buildTrackMetadataUpdate (const Sequencer& sequencer, int trackIndex);
    /** The index, the change type, then only the keys of the first change type that matches. */
    static juce::var buildLfoChanged (const SequencerStateManager::LfoChangedEvent& event);
    static juce::var buildMacroChanged (const SequencerStateManager::MacroChangedEvent& event);
    static juce::var buildStepParameterChanged (const SequencerStateManager::StepParameterChangedEvent& event);
    static juce::var buildStepToggled (const SequencerStateManager::StepToggledEvent& event);
    static juce::var buildSampleLoadingFailed (int trackIndex, const juce::String& error);
    static juce::var buildSampleLoaded (int trackIndex, const juce::String& filename);
    static juce::var buildSampleLoadingStarted (int trackIndex, const juce::String& filename);
    /** The path exactly as the page asked for it: it finds its request by it. */
    static juce::var buildSamplePreviewReady (const juce::String& filePath, const juce::String& filename, double durationSeconds);
    static juce::var buildSamplePreviewFailed (const juce::String& filePath, const juce::String& error);
    static juce::var buildStandaloneQuitPrompt (const juce::String& presetName);
    /** A state the host handed over could not be read. */
    static juce::var buildStateReadFailed (const juce::String& error);
    /** What undo and redo would do now: whether each can, and the name of the
        edit each would take back or bring back (empty when it cannot). Also
        the reply of GET_UNDO_HISTORY. */
    static juce::var buildUndoHistory (const juce::UndoManager& history);
};
