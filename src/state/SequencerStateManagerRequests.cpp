/*
 * Queues undoable requests from the page and serves them one at a time from the async update, and
 * follows macro and pattern changes with a timer. Each request function fills a Request and puts
 * it in the queue for its kind; serveRequest then runs it between two snapshots that form its undo
 * step. Waiting requests go before a rebuild asked for through markStateDirty. The timer reports
 * macro changes and stops itself once nothing is active.
 */
#include "SequencerStateManager.h"

#include "../sequencer/Sequencer.h"
#include "StateManagerHost.h"
#include "UndoableMinimalAction.h"

//==============================================================================
void SequencerStateManager::queueRequest (Request request)
{
    // A request of a kind already waiting queues behind it: the user asked
    // for both, and each becomes its own undo step.
    requests[(size_t) request.kind].push_back (std::move (request));
    // Several triggers before the callback runs lead to a single callback, which is why
    // handleAsyncUpdate triggers again while work is left.
    triggerAsyncUpdate();
}

void SequencerStateManager::requestRandomizeWithRanges (int trackIndex, int mode, std::vector<ParameterRange> ranges,
                                                        const juce::String& undoName)
{
    Request r;
    r.kind = Request::Kind::randomizeWithRanges;
    r.trackIndex = trackIndex;
    r.mode = mode;
    r.ranges = std::move (ranges);
    r.undoName = undoName;
    queueRequest (std::move (r));
}

void SequencerStateManager::requestRandomizePatternForTrack (int trackIndex, const juce::String& undoName, float density)
{
    Request r;
    r.kind = Request::Kind::randomizeTrackPattern;
    r.trackIndex = trackIndex;
    r.density = density;
    r.undoName = undoName;
    queueRequest (std::move (r));
}

void SequencerStateManager::requestClearAllStepAutomations (int trackIndex, const juce::String& undoName)
{
    Request r;
    r.kind = Request::Kind::clearStepAutomations;
    r.trackIndex = trackIndex;
    r.undoName = undoName;
    queueRequest (std::move (r));
}

void SequencerStateManager::requestClearTrackParameterAutomation (int trackIndex, const juce::String& paramId,
                                                                  const juce::String& undoName)
{
    Request r;
    r.kind = Request::Kind::clearParameterAutomation;
    r.trackIndex = trackIndex;
    r.paramId = paramId;
    r.undoName = undoName;
    queueRequest (std::move (r));
}

void SequencerStateManager::requestClearStepParameter (int trackIndex, int stepIndex, const juce::String& paramId,
                                                       const juce::String& undoName)
{
    Request r;
    r.kind = Request::Kind::clearStepParameter;
    r.trackIndex = trackIndex;
    r.stepIndex = stepIndex;
    r.paramId = paramId;
    r.undoName = undoName;
    queueRequest (std::move (r));
}

void SequencerStateManager::requestClearAllTriggers (const juce::String& undoName)
{
    Request r;
    r.kind = Request::Kind::clearAllTriggers;
    r.undoName = undoName;
    queueRequest (std::move (r));
}

void SequencerStateManager::markStateDirty()
{
    // Only marks the state; the rebuild follows in handleAsyncUpdate, so many marks in a row cost
    // one rebuild.
    stateDirty = true;
    triggerAsyncUpdate();
}

int SequencerStateManager::getNumPendingRequests() const noexcept
{
    int n = 0;
    for (const auto& queue : requests)
        n += (int) queue.size();
    return n;
}

//==============================================================================
void SequencerStateManager::handleAsyncUpdate()
{
    if (isShuttingDown.load())
        return;

    bool served = false;
    // Queues are scanned in array order, so a request of an earlier kind overtakes one of a later
    // kind that was asked for first. Within a kind, the oldest goes first.
    for (auto& queue : requests)
    {
        if (queue.empty())
            continue;

        // Taken off the queue before it is served, so a request that throws is logged and dropped
        // instead of being tried again on each turn.
        const auto request = std::move (queue.front());
        queue.pop_front();
        served = true;
        try
        {
            serveRequest (request);
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("\"" + request.undoName + "\" failed: " + e.what());
        }
        catch (...)
        {
            juce::Logger::writeToLog ("\"" + request.undoName + "\" failed");
        }
        break;
    }

    // After a served request the exchange is not reached, so the mark survives for a later turn.
    // It is cleared before the rebuild, so a mark set during the rebuild is kept as well.
    if (! served && std::exchange (stateDirty, false))
    {
        try
        {
            refreshAndNotify();
        }
        catch (...)
        {
            juce::Logger::writeToLog ("State rebuild failed");
        }
    }

    // One request per turn of the loop keeps the page responsive; whatever
    // waits gets the next turn.
    if (stateDirty || getNumPendingRequests() > 0)
        triggerAsyncUpdate();
}

void SequencerStateManager::serveRequest (const Request& request)
{
    const auto before = createUndoSnapshotXml();
    runRequestOperation (request);
    const auto after = createUndoSnapshotXml();

    undoManager.beginNewTransaction (request.undoName);
    // The undo manager owns the action from here and calls its perform at once, when the change is
    // already in place.
    undoManager.perform (new UndoableMinimalAction (UndoableMinimalAction::StateSnapshotChange { before, after }, *this,
                                                     request.undoName));
    // The next edit is a step of its own, not part of this one.
    undoManager.beginNewTransaction();
    markModified();

    // Needed here because the two randomise operations change only the engine and notify nobody.
    refreshAndNotify();
}

void SequencerStateManager::runRequestOperation (const Request& r)
{
    switch (r.kind)
    {
        case Request::Kind::randomizeWithRanges:      randomizeWithRanges (r.trackIndex, r.mode, r.ranges); break;
        case Request::Kind::randomizeTrackPattern:    randomizeStepTriggers (r.trackIndex, r.density); break;
        case Request::Kind::clearStepAutomations:     clearTrackStepAutomation (r.trackIndex); break;
        case Request::Kind::clearParameterAutomation: clearTrackParameterAutomation (r.trackIndex, r.paramId); break;
        case Request::Kind::clearStepParameter:       clearStepParameter (r.trackIndex, r.stepIndex, r.paramId); break;
        case Request::Kind::clearAllTriggers:         clearAllTriggers(); break;
    }
}

//==============================================================================
void SequencerStateManager::timerCallback()
{
    if (isShuttingDown.load())
        return;

    try
    {
        const auto pattern = sequencer->getCurrentPattern();
        const bool patternChanged = pattern != lastPatternIndex;
        // Stored at once, so a pattern change is reported by one tick only.
        lastPatternIndex = pattern;

        bool active = patternChanged || host.isPatternChangedFlagSet();
        for (int i = 0; i < numMacros; ++i)
            active = active || host.isMacroChangedByHost (i);

        if (! active)
        {
            bool cleared = false;
            // The exchange stands left of the ||, so it runs for each macro. The other way round,
            // the loop would stop resetting flags after the first one found set.
            for (auto& automated : lastMacroAutomated)
                cleared = std::exchange (automated, false) || cleared;
            // One last refresh lets the page drop its automation marks before the timer stops.
            if (cleared)
            {
                refreshStateFromSequencer();
                notifyQuickStateListeners();
            }
            // Nothing in this callback starts the timer again; new activity needs a fresh start
            // from outside.
            stopTimer();
            return;
        }

        bool sent = false;
        for (int i = 0; i < numMacros; ++i)
        {
            const auto m = (size_t) i;
            const auto value = sequencer->getMacroValue (i);
            const auto automated = host.isMacroChangedByHost (i);
            // A move from 0.5 to 0.50005 is held back, one to 0.501 is sent. The last value is
            // stored only when something is sent, so a slow drift adds up and gets through in the
            // end.
            if (std::abs (value - lastMacroValues[m]) > 0.0001f || automated != lastMacroAutomated[m])
            {
                lastMacroValues[m] = value;
                lastMacroAutomated[m] = automated;
                MacroChangedEvent event;
                event.macroIndex = i;
                event.changeType = "value";
                event.value = value;
                notifyMacroChanged (event);
                sent = true;
            }
        }

        // One refresh covers all macros that changed in this tick, and a pattern change triggers
        // it even when no macro moved.
        if (sent || patternChanged)
        {
            refreshStateFromSequencer();
            notifyQuickStateListeners();
        }
    }
    catch (...)
    {
        juce::Logger::writeToLog ("Macro timer failed");
    }
}
