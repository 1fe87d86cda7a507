#pragma once

#include "../persistence/SequencerStateRestore.h"

#include <juce_data_structures/juce_data_structures.h>

class SequencerStateManager;

/** One change of the model recorded as two whole-model trees: a closed
    parameter-change group, or a pair of trees the page sent. Beside each tree
    it holds the sample audio the tracks held then, shared, so a sampler the
    change removed or switched away comes back with its audio.

    It enters the history applied: the history's first perform only clears
    alreadyApplied; later performs restore the after-tree, undo the
    before-tree, through the state manager. A tree that is invalid or of
    another root type reports failure, and the history then clears itself.
    Counts one unit of the history; never merges. Message thread.
*/
class UndoableStateAction : public juce::UndoableAction
{
public:
    UndoableStateAction (juce::ValueTree beforeState, juce::ValueTree afterState,
                         SequencerStateManager& manager, juce::String description,
                         StateRestore::HeldSamples beforeSamples = {}, StateRestore::HeldSamples afterSamples = {});

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 1; }

    const juce::String& getDescription() const noexcept { return description; }
    const juce::ValueTree& getBeforeState() const noexcept { return beforeState; }
    const juce::ValueTree& getAfterState() const noexcept { return afterState; }

private:
    bool restore (const juce::ValueTree& tree, const StateRestore::HeldSamples& samples);

    juce::ValueTree beforeState, afterState;
    StateRestore::HeldSamples beforeSamples, afterSamples;
    SequencerStateManager& stateManager;
    juce::String description;
    bool alreadyApplied = true;
};
