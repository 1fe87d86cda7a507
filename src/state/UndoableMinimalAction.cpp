#include "UndoableMinimalAction.h"

#include "SequencerStateManager.h"

UndoableMinimalAction::UndoableMinimalAction (StateSnapshotChange change, SequencerStateManager& manager, juce::String text)
    : changeType (MinimalChangeType::StateSnapshot),
      stateSnapshot (std::move (change)),
      stateManager (manager),
      description (std::move (text))
{
}

bool UndoableMinimalAction::perform()
{
    if (alreadyApplied)
    {
        alreadyApplied = false;
        return true;
    }
    return restoreSnapshot (stateSnapshot.afterStateXml);
}

bool UndoableMinimalAction::undo()
{
    return restoreSnapshot (stateSnapshot.beforeStateXml);
}

bool UndoableMinimalAction::restoreSnapshot (const juce::String& xml)
{
    const auto tree = juce::ValueTree::fromXml (xml);
    return tree.isValid() && stateManager.restoreState (tree);
}
