/*
 * Carries out the page's requests to switch, copy and clear patterns. Each handler reads its
 * indexes with -1 as the default, so a missing or non-numeric field fails the same range check as
 * a wrong one, and it refuses before any state is touched. After that it changes the sequencer
 * reached through the state manager, has the manager refresh what the page shows where that is
 * affected, and replies with text. Registration at the end ties the handlers to their action
 * numbers.
 */
#include "PatternActions.h"

#include "../../persistence/PatternXml.h"
#include "../../shell/RI909Processor.h"
#include "../../state/SequencerStateManager.h"
#include "../../state/UndoableMinimalAction.h"
#include "ActionServices.h"
#include "PayloadFields.h"

#include <memory>

namespace
{
// Serves both as the upper bound of the range check and as the divisor that maps an index onto the
// host parameter's 0..1 range, so it has to agree with the bank size and with that parameter's
// range.
constexpr int lastPatternIndex = 7;
constexpr const char* currentPatternParameterId = "currentPattern";

// One comparison covers both ends: cast to unsigned, -1 becomes 4294967295 and fails like 8 does.
bool isValidPattern (int index) noexcept { return (unsigned) index <= (unsigned) lastPatternIndex; }

juce::String patternNumber (int index) { return juce::String (index + 1); }

/** The host's pattern choice follows the page, so automation and the audio
    callback, which switches patterns when it moves, agree with it. */
void syncHostPatternParameter (RI909Processor& processor, int index)
{
    // Index 3 becomes 3/7, about 0.43. A parameter that already holds the value is left alone, so
    // the host gets no needless change notice.
    auto* parameter = processor.getParameterState().getParameter (currentPatternParameterId);
    const auto normalised = (float) index / (float) lastPatternIndex;
    if (parameter != nullptr && parameter->getValue() != normalised)
        parameter->setValueNotifyingHost (normalised);
}
} // namespace

namespace PatternActions
{
using BridgeReplies::replyError;

void handleSetCurrentPattern (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor& processor, const BridgeReply& reply)
{
    const int index = PayloadFields::readIntField (payload, "patternIndex", -1);
    if (! isValidPattern (index))
        return replyError (reply, "Invalid pattern index: " + juce::String (index));

    // The sequencer switches before the parameter notifies, so a listener of the parameter already
    // finds the new pattern current. The refresh comes last to pick up both changes.
    stateManager.getSequencer().setCurrentPattern (index);
    syncHostPatternParameter (processor, index);
    stateManager.refreshAndNotify();
    reply ("Pattern switched to " + patternNumber (index));
}

void handleCopyPattern (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor&, const BridgeReply& reply)
{
    const int source = PayloadFields::readIntField (payload, "sourceIndex", -1);
    const int destination = PayloadFields::readIntField (payload, "destIndex", -1);
    if (! isValidPattern (source))
        return replyError (reply, "Invalid source pattern index: " + juce::String (source));
    if (! isValidPattern (destination))
        return replyError (reply, "Invalid destination pattern index: " + juce::String (destination));

    auto& sequencer = stateManager.getSequencer();
    // Copying from the current pattern copies what plays, unsaved edits included.
    sequencer.storeCurrentPattern();
    // Taken after the store and before the copy: if the destination is the current pattern, its
    // unsaved edits are then part of what undo brings back.
    auto before = PatternXml::getPatternXml (sequencer, destination);
    sequencer.copyPattern (source, destination);

    const auto description = "Copy Pattern " + patternNumber (source) + " to " + patternNumber (destination);
    using Action = UndoableMinimalAction;
    // The action holds both indexes and the destination's earlier XML. That text is moved into it,
    // so "before" must not be read below this line.
    stateManager.recordUndoAction (description, std::make_unique<Action> (Action::CopyPatternChange { source, destination, std::move (before) },
                                                                          stateManager, description));
    stateManager.refreshAndNotify();
    reply ("Copied pattern " + patternNumber (source) + " to pattern " + patternNumber (destination));
}

void handleClearPatternData (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor&, const BridgeReply& reply)
{
    const int index = PayloadFields::readIntField (payload, "patternIndex", -1);
    if (! isValidPattern (index))
        return replyError (reply, "Invalid pattern index: " + juce::String (index));

    auto& sequencer = stateManager.getSequencer();
    sequencer.clearPattern (index);
    // Another pattern than the one playing changes nothing the page shows.
    if (index == sequencer.getCurrentPattern())
        stateManager.refreshAndNotify();
    reply ("Cleared pattern " + patternNumber (index));
}
} // namespace PatternActions

// The numbers are the ids under which the dispatcher finds each handler, so they must match what
// the page sends.
void ActionFamilies::registerPatternActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace PatternActions;
    setServiceHandler (d, 170, c, handleSetCurrentPattern);
    setServiceHandler (d, 172, c, handleCopyPattern);
    setServiceHandler (d, 173, c, handleClearPatternData);
}
