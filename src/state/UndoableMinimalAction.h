#pragma once

#include <juce_data_structures/juce_data_structures.h>

class SequencerStateManager;

/** One change already made, recorded for undo by what it takes to make it
    again and to take it back.

    It enters the history applied: the history's first perform only clears
    alreadyApplied. Later performs and undos go through the state manager's
    operations, which rebuild and notify as a direct edit does. Each action
    counts one unit of the history and none merge. Message thread.
*/
class UndoableMinimalAction : public juce::UndoableAction
{
public:
    enum class MinimalChangeType
    {
        StateSnapshot = 11
    };

    /** Two undo snapshots of the whole model as XML text. */
    struct StateSnapshotChange
    {
        juce::String beforeStateXml, afterStateXml;
    };

    UndoableMinimalAction (StateSnapshotChange change, SequencerStateManager& manager, juce::String description);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 1; }

    MinimalChangeType getChangeType() const noexcept { return changeType; }
    const juce::String& getDescription() const noexcept { return description; }

private:
    bool restoreSnapshot (const juce::String& xml);

    MinimalChangeType changeType;
    StateSnapshotChange stateSnapshot;
    SequencerStateManager& stateManager;
    juce::String description;
    bool alreadyApplied = true;
};
