#include "UndoableStateAction.h"

#include "SequencerStateManager.h"

UndoableStateAction::UndoableStateAction (juce::ValueTree before, juce::ValueTree after,
                                          SequencerStateManager& manager, juce::String text)
    : beforeState (std::move (before)),
      afterState (std::move (after)),
      stateManager (manager),
      description (std::move (text))
{
}

bool UndoableStateAction::perform()
{
    if (std::exchange (alreadyApplied, false))
        return true;
    return restore (afterState);
}

bool UndoableStateAction::undo()
{
    return restore (beforeState);
}

bool UndoableStateAction::restore (const juce::ValueTree& tree)
{
    try
    {
        // A tree of another root type changes nothing, and the history must
        // not believe it went back.
        return tree.isValid() && stateManager.restoreState (tree);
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
