#include "UndoAndStateActions.h"

#include "../../shell/RI909Processor.h"
#include "../../state/PageUndoActions.h"
#include "../../state/RandomizeParametersAction.h"
#include "../../state/SequencerStateManager.h"
#include "../PageEvents.h"
#include "../PageStateSnapshot.h"
#include "ActionServices.h"

namespace UndoAndStateActions
{
void handleGetSequencerState (const juce::var&, SequencerStateManager& stateManager, RI909Processor& processor, const BridgeReply& reply)
{
    const PageStateSnapshot::LiveSources live { stateManager.getSequencer(), &processor.getParameterState() };
    reply (PageStateSnapshot::buildFullStateJson (stateManager.getStateSnapshot(), live));
}
} // namespace UndoAndStateActions

namespace
{
using Manager = SequencerStateManager;

/** A code that calls one state-manager operation and answers a fixed text. */
struct FixedReplyAction
{
    int code;
    void (Manager::*operation)();
    const char* reply;
};

const FixedReplyAction fixedReplyActions[] {
    { 40, &Manager::clearAll, "Pattern and automations cleared" },
    { 41, &Manager::randomizePattern, "Pattern randomized" },
    { 42, &Manager::randomizeStepParameters, "Step parameters randomized" },
    { 43, &Manager::randomizeTrackParameters, "Track parameters randomized" },
};

/** The state layer's page handlers that read a payload. */
struct PayloadAction
{
    int code;
    void (*handler) (const juce::var&, Manager&, const PageUndoActions::Reply&);
};

const PayloadAction payloadActions[] {
    { 84, &randomizeParameters },
    { 90, &PageUndoActions::beginParameterChange },
    { 93, &PageUndoActions::recordUndoState },
    { 95, &PageUndoActions::recordMinimalUndo },
};

/** The state layer's page handlers without a payload; those that restore a
    song (undo, redo) may leave a notice for the page. */
enum class Restores { no, yes };

struct QueryAction
{
    int code;
    void (*handler) (Manager&, const PageUndoActions::Reply&);
    Restores restores = Restores::no;
};

const QueryAction queryActions[] {
    { 85, &PageUndoActions::undo, Restores::yes },
    { 86, &PageUndoActions::redo, Restores::yes },
    { 87, &PageUndoActions::commitParameterChange },
    { 88, &PageUndoActions::canUndo },
    { 89, &PageUndoActions::canRedo },
    { 94, &PageUndoActions::getUndoState },
};

/** Shows the page what a restore left out, or a saved state it could not read. */
void tellStateNotice (RI909Processor& processor, const std::function<void (const juce::Identifier&, const juce::var&)>& emit)
{
    if (const auto notice = processor.takeStateReadNotice(); notice.isNotEmpty() && emit)
        emit (PageEvents::stateReadFailed, PageEvents::buildStateReadFailed (notice));
}
} // namespace

void ActionFamilies::registerUndoAndStateActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    for (const auto& action : fixedReplyActions)
        setServiceHandler (d, action.code, c, [action] (const juce::var&, Manager& m, RI909Processor&, const BridgeReply& reply)
        {
            (m.*action.operation)();
            reply (action.reply);
        });

    for (const auto& action : payloadActions)
        setServiceHandler (d, action.code, c, [action] (const juce::var& payload, Manager& m, RI909Processor&, const BridgeReply& reply)
        {
            action.handler (payload, m, reply);
        });

    for (const auto& action : queryActions)
        setServiceHandler (d, action.code, c, [action, emit = c.emitEvent] (const juce::var&, Manager& m, RI909Processor& p, const BridgeReply& reply)
        {
            action.handler (m, reply);
            if (action.restores == Restores::yes)
                tellStateNotice (p, emit);
        });

    // What the page's undo and redo buttons show when it starts; each later
    // change of the history reaches it as "undoHistoryChanged".
    setServiceHandler (d, UndoAndStateActions::getUndoHistoryCode, c, [] (const juce::var&, Manager& m, RI909Processor&, const BridgeReply& reply)
    {
        reply (PageEvents::buildUndoHistory (m.getUndoManager()));
    });

    // Answered before the clearing, which the manager serves later as one undo step.
    setServiceHandler (d, 47, c, [] (const juce::var&, Manager& m, RI909Processor&, const BridgeReply& reply)
    {
        m.requestClearAllTriggers ("Clear All Triggers");
        reply ("All triggers cleared");
    });

    // Written ahead while the page was starting, when nothing has changed since.
    // A page that asks for the whole song also hears of a saved state the
    // host handed over that could not be read.
    setServiceHandler (d, UndoAndStateActions::getSequencerStateCode, c,
                       [prepared = c.takePreparedFullState, emit = c.emitEvent] (const juce::var& payload, Manager& m, RI909Processor& p, const BridgeReply& reply)
    {
        if (prepared)
            if (auto json = prepared())
            {
                reply (*json);
                return tellStateNotice (p, emit);
            }
        UndoAndStateActions::handleGetSequencerState (payload, m, p, reply);
        tellStateNotice (p, emit);
    });
}
