/*
 * Swaps the whole model between two recorded trees, each restored together with the sample audio
 * held beside it. Both perform and undo end in restore, which reports failure instead of letting
 * an exception reach the history.
 */
#include "UndoableStateAction.h"

#include "SequencerStateManager.h"

UndoableStateAction::UndoableStateAction (juce::ValueTree before, juce::ValueTree after,
                                          SequencerStateManager& manager, juce::String text,
                                          StateRestore::HeldSamples samplesBefore, StateRestore::HeldSamples samplesAfter)
    : beforeState (std::move (before)),
      afterState (std::move (after)),
      beforeSamples (std::move (samplesBefore)),
      afterSamples (std::move (samplesAfter)),
      stateManager (manager),
      description (std::move (text))
{
}

bool UndoableStateAction::perform()
{
    // Clears the flag while reading it, so only the first perform is skipped and each later one
    // restores the after-tree.
    if (std::exchange (alreadyApplied, false))
        return true;
    return restore (afterState, afterSamples);
}

bool UndoableStateAction::undo()
{
    return restore (beforeState, beforeSamples);
}

bool UndoableStateAction::restore (const juce::ValueTree& tree, const StateRestore::HeldSamples& samples)
{
    // The validity test runs first, so an invalid tree never reaches the state manager.
    try
    {
        // A tree of another root type changes nothing, and the history must
        // not believe it went back.
        return tree.isValid() && stateManager.restoreState (tree, samples);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("Undo of \"" + description + "\" failed: " + e.what());
    }
    catch (...)
    {
        juce::Logger::writeToLog ("Undo of \"" + description + "\" failed");
    }
    return false;
}
