/*
 * Checks how the state manager queues requests and serves them from the message loop, one in each
 * turn, and when its timers run. The request tests take the small song that song() lays down, call
 * request methods on the manager, and mostly hand over to serveAll(), which runs the loop and
 * notes the undo history and the queue after each turn. A request has to be made before serveAll()
 * is called, because its marker counts on the update's message being queued ahead of it. The macro
 * timer tests leave the loop alone and call timerCallback() and drainAudioNotices() themselves, so
 * each step is under their control. Results are read from listeners, the snapshot, the engine and
 * the undo manager.
 */
#include "StateManagerFixture.h"

#include <atomic>
#include <thread>

using namespace quaro::test;

namespace
{
using Manager = SequencerStateManager;

constexpr const char* probability = "trigger_probability";

/** One range that can only draw 0.5 for the amplifier's gain. */
std::vector<ParameterRange> fixedGain()
{
    // With both bounds equal the outcome does not depend on the random sequence. The undo test
    // also needs 0.5 to differ from the gain the track starts with, or its state before and after
    // the request would look the same.
    return { ParameterRange { "amplifier_gain", 0.5f, 0.5f, {}, {} } };
}

// Draws one track's steps as text, x for on and . for off, so a failed comparison shows the whole
// pattern. It covers Sequencer::numSteps steps whatever the track's length: a track with only step
// 2 on reads "..x" and then dots to the end.
juce::String stepsOf (Sequencer& s, int track)
{
    juce::String text;
    for (int step = 0; step < Sequencer::numSteps; ++step)
        text << (s.getStep (track, step) ? "x" : ".");
    return text;
}

// Lists a parameter's step values as step=value pairs in step order, leaving out steps that have
// none. An empty text therefore means that no step value is left; for probability on track 1 the
// song gives entries for steps 2 and 5.
juce::String stepValuesOf (Sequencer& s, int track, const juce::String& id)
{
    juce::String text;
    for (int step = 0; step < Sequencer::numSteps; ++step)
        if (s.hasStepParameter (track, step, id))
            text << step << "=" << s.getStepParameter (track, step, id) << " ";
    return text;
}

/** The manager's async update serves requests; what each turn of the message
    loop left behind shows how many it served. */
class StateManagerRequestsTest : public StateManagerTest
{
protected:
    // The base set-up has to come first, since song() edits the sequencer and the host it
    // provides.
    void SetUp() override
    {
        StateManagerTest::SetUp();
        song();
    }

    /** Tracks 1 and 2 with a few steps and step values of probability. */
    void song()
    {
        auto& s = sequencer();
        // A fixed seed makes the randomising requests draw the same numbers on every run.
        s.seedRandomiser (7);
        for (int step : { 0, 4, 8, 12 })
            s.setStep (1, step, true);
        s.setStep (2, 2, true);
        s.setStepParameter (1, 2, probability, 25.0f);
        s.setStepParameter (1, 5, probability, 75.0f);
        // Gives the Clear All Automations request a second parameter to empty on track 1, besides
        // probability.
        s.setStepParameter (1, 6, "amplifier_gain", 1.5f);
        s.setStepParameter (2, 3, probability, 40.0f);
        // Reset last, after the edits, so that a later true can be put down to the request under
        // test.
        host->presetModified = false;
    }

    // What one turn of the loop left behind: how many undo steps exist, the name of the step undo
    // would take back next, and how many requests still wait.
    struct Turn
    {
        int undoSteps = 0;
        juce::String undoName;
        int pending = 0;
    };

    /** Runs the loop until no request waits, noting after each of the
        manager's turns how the undo history and the queue stood. A marker
        posted behind the update's message runs before the update it
        re-triggers, so each turn gets exactly one note. */
    std::vector<Turn> serveAll (int maxTurns = 16)
    {
        std::vector<Turn> turns;
        bool done = false;
        // Posts a copy of itself after each note while requests remain. Each copy still refers to
        // turns, done and mark in this call, so those locals must stay alive for as long as a
        // marker is queued.
        std::function<void()> mark = [&]
        {
            auto& undo = manager->getUndoManager();
            turns.push_back ({ undo.getUndoDescriptions().size(), undo.getUndoDescription(), manager->getNumPendingRequests() });
            // A queue that never drains stops at maxTurns instead of looping on, and the caller's
            // check on the number of turns then fails.
            if (manager->getNumPendingRequests() == 0 || (int) turns.size() >= maxTurns)
                done = true;
            else
                juce::MessageManager::callAsync (mark);
        };
        // With two requests waiting the messages run as update, mark, update, mark, so the notes
        // show 1 and then 0 pending. Posting the marker ahead of the requests would put the first
        // note before any work was done.
        juce::MessageManager::callAsync (mark);
        // This has to be EXPECT, because the ASSERT macros return without a value and so cannot
        // stand in a function that returns the turns.
        EXPECT_TRUE (runUntil ([&] { return done; }));
        return turns;
    }
};
} // namespace

// Queues one request of each of six kinds and checks after every turn that exactly one was served
// and became an undo step. Serving them in the order they were made would put Clear All Triggers
// first and fail at i = 0.
TEST_F (StateManagerRequestsTest, OneRequestIsServedPerTurnInTheFixedOrderOfKinds)
{
    // Made in the reverse of the order of service.
    manager->requestClearAllTriggers ("Clear All Triggers");
    manager->requestClearStepParameter (1, 2, probability, "Clear Step Parameter");
    manager->requestClearTrackParameterAutomation (1, probability, "Clear Automation");
    manager->requestClearAllStepAutomations (2, "Clear All Automations");
    manager->requestRandomizePatternForTrack (3, "Randomize Pattern", 0.5f);
    manager->requestRandomizeWithRanges (1, Sequencer::RandomizeMode::trackParameters,
                                         fixedGain(), "Randomize Parameters");
    // All six still wait here, since making a request only queues it. The pending counts below run
    // down from this number.
    ASSERT_EQ (manager->getNumPendingRequests(), 6);

    const auto turns = serveAll();
    const char* order[] = { "Randomize Parameters", "Randomize Pattern", "Clear All Automations",
                            "Clear Automation", "Clear Step Parameter", "Clear All Triggers" };
    ASSERT_EQ (turns.size(), std::size (order));
    for (size_t i = 0; i < turns.size(); ++i)
    {
        SCOPED_TRACE (order[i]);
        // For i = 2, the third turn, this asks for three undo steps, Clear All Automations as the
        // latest name and 5 - 2 = 3 requests still waiting.
        EXPECT_EQ (turns[i].undoSteps, (int) i + 1);
        EXPECT_EQ (turns[i].undoName, order[i]);
        EXPECT_EQ (turns[i].pending, 5 - (int) i);
    }
}

// Makes two requests of one kind for one track, where the second wipes out what the first did, so
// merging them would be tempting but wrong. The amounts 1 and 0 make both results certain, all 64
// steps on and then none, which lets the counts reveal the order of service.
TEST_F (StateManagerRequestsTest, RequestsOfOneKindQueueAndEachBecomesItsOwnUndoStep)
{
    std::vector<int> stepsOnAtEachNotice;
    manager->addFullStateListener ([&] (const Manager::SequencerState& s)
    {
        // Counts in the state handed to the listener and not in the engine, so what a page would
        // be shown between the two requests is tested as well.
        stepsOnAtEachNotice.push_back ((int) std::count (s.tracks[1]->steps.begin(), s.tracks[1]->steps.end(), true));
    });

    const auto before = stepsOf (sequencer(), 1);
    manager->requestRandomizePatternForTrack (1, "Randomize Pattern", 1.0f);
    manager->requestRandomizePatternForTrack (1, "Randomize Pattern", 0.0f);
    ASSERT_EQ (manager->getNumPendingRequests(), 2);

    const auto turns = serveAll();
    ASSERT_EQ (turns.size(), 2u);
    EXPECT_EQ (turns[0].undoSteps, 1);
    EXPECT_EQ (turns[1].undoSteps, 2);
    // A lone 0 would mean that the requests had been merged, and 0 before 64 that they had been
    // swapped.
    EXPECT_EQ (stepsOnAtEachNotice, (std::vector<int> { 64, 0 })) << "both served, in the order made";
    EXPECT_EQ (manager->getUndoManager().getUndoDescriptions(), (juce::StringArray { "Randomize Pattern", "Randomize Pattern" }));

    // The first undo returns to the full pattern left by the first request, the second to the
    // song's own steps. One shared undo step would skip the full pattern.
    ASSERT_TRUE (manager->getUndoManager().undo());
    EXPECT_EQ (stepsOf (sequencer(), 1), juce::String::repeatedString ("x", 64));
    ASSERT_TRUE (manager->getUndoManager().undo());
    EXPECT_EQ (stepsOf (sequencer(), 1), before);
}

// Counts notices after each turn instead of using serveAll(), which would stop after turn 1
// because no request waits any more, with the dirty mark still unserved. A mark swallowed by the
// request's notice would give 1, 1, 1, and one that kept triggering itself 1, 2, 3.
TEST_F (StateManagerRequestsTest, ADirtyMarkWaitsBehindAPendingRequest)
{
    int fullNotices = 0;
    manager->addFullStateListener ([&] (const auto&) { ++fullNotices; });
    std::vector<int> noticesAtEachTurn;

    manager->markStateDirty();
    manager->requestClearStepParameter (1, 2, probability, "Clear Step Parameter");

    // The dirty mark is no request: note the turns by hand until it is served.
    std::function<void()> mark = [&]
    {
        noticesAtEachTurn.push_back (fullNotices);
        if (noticesAtEachTurn.size() < 3)
            juce::MessageManager::callAsync (mark);
    };
    juce::MessageManager::callAsync (mark);
    ASSERT_TRUE (runUntil ([&] { return noticesAtEachTurn.size() == 3; }));

    // Turn 1 served the request (one notice, one undo step), turn 2 the mark, turn 3 nothing.
    EXPECT_EQ (noticesAtEachTurn, (std::vector<int> { 1, 2, 2 }));
    // Serving the mark sends a notice but records no undo step, so the history names the request
    // alone.
    EXPECT_EQ (manager->getUndoManager().getUndoDescriptions(), (juce::StringArray { "Clear Step Parameter" }));
}

// Runs the same clear twice, once at rest and once while a second thread renders blocks from the
// sequencer. Serving must neither depend on the transport nor change whether it plays.
TEST_F (StateManagerRequestsTest, ARequestIsServedWithTheTransportStoppedOrRunning)
{
    for (const bool running : { false, true })
    {
        SCOPED_TRACE (running ? "running" : "stopped");
        // Each pass starts from a new build, so the undo history holds nothing from the pass
        // before and one served request means one step. The sequencer reference is taken
        // afterwards for the same reason.
        build (3);
        song();
        auto& seq = sequencer();

        // Written by the test thread and polled by the rendering thread, so it has to be atomic; a
        // plain bool would be a data race and the loop might never see it change.
        std::atomic<bool> stopRendering { false };
        std::thread audio;
        if (running)
        {
            seq.start();
            audio = std::thread ([&]
            {
                while (! stopRendering.load())
                    renderSamples (seq, 256);
            });
        }

        manager->requestClearAllTriggers ("Clear All Triggers");
        const auto turns = serveAll();
        // The thread is stopped and joined before the first ASSERT. A failing ASSERT returns from
        // the test at once, and destroying a thread that is still joinable terminates the program.
        stopRendering.store (true);
        if (audio.joinable())
            audio.join();

        ASSERT_EQ (turns.size(), 1u);
        EXPECT_EQ (turns[0].undoName, "Clear All Triggers");
        EXPECT_EQ (seq.isPlaying(), running);
        EXPECT_EQ (stepsOf (seq, 1), juce::String::repeatedString (".", 64));
        EXPECT_EQ (stepsOf (seq, 2), juce::String::repeatedString (".", 64));
    }
}

// Sends each kind of request through the same cycle: it waits for the loop, changes the model,
// becomes one named undo step, marks the preset as modified, and can be undone and redone. A new
// row needs a model function that reads something its request changes, otherwise before equals
// after and the row fails.
TEST_F (StateManagerRequestsTest, AServedRequestIsOneNamedUndoStepThatUndoTakesBack)
{
    struct Row
    {
        const char* undoName;
        std::function<void (Manager&)> request;
        std::function<juce::String (Sequencer&)> model; // the part of the model the request changes
    };

    // Each row aims at data that song() has put there. Clear Step Parameter, for example, removes
    // step 5 from the probability values at steps 2 and 5, so its text afterwards still lists step
    // 2, while Clear Automation leaves an empty text.
    const std::vector<Row> rows {
        { "Randomize Parameters",
          [] (Manager& m) { m.requestRandomizeWithRanges (1, Sequencer::RandomizeMode::trackParameters,
                                                          fixedGain(), "Randomize Parameters"); },
          [] (Sequencer& s) { return juce::String (s.getTrackParameterValue (1, "amplifier_gain")); } },
        { "Randomize Pattern",
          [] (Manager& m) { m.requestRandomizePatternForTrack (2, "Randomize Pattern", 1.0f); },
          [] (Sequencer& s) { return stepsOf (s, 2); } },
        { "Clear All Automations",
          [] (Manager& m) { m.requestClearAllStepAutomations (1, "Clear All Automations"); },
          [] (Sequencer& s) { return stepValuesOf (s, 1, probability) + "| " + stepValuesOf (s, 1, "amplifier_gain"); } },
        { "Clear Automation",
          [] (Manager& m) { m.requestClearTrackParameterAutomation (1, probability, "Clear Automation"); },
          [] (Sequencer& s) { return stepValuesOf (s, 1, probability); } },
        { "Clear Step Parameter",
          [] (Manager& m) { m.requestClearStepParameter (1, 5, probability, "Clear Step Parameter"); },
          [] (Sequencer& s) { return stepValuesOf (s, 1, probability); } },
        { "Clear All Triggers",
          [] (Manager& m) { m.requestClearAllTriggers ("Clear All Triggers"); },
          [] (Sequencer& s) { return stepsOf (s, 1) + stepsOf (s, 2); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.undoName);
        build (3);
        song();
        auto& seq = sequencer();

        // What the listener found at the moment it was called. Keeping the undo count, the
        // modified flag and the model together lets the checks below tell whether the notice came
        // after the other work.
        struct Notice
        {
            int undoSteps;
            bool modified;
            juce::String model;
        };
        std::vector<Notice> notices;
        manager->addFullStateListener ([&] (const auto&)
        {
            notices.push_back ({ manager->getUndoManager().getUndoDescriptions().size(), host->presetModified, row.model (seq) });
        });

        const auto before = row.model (seq);
        // The row's text covers only the part the request is about. The XML covers the rest of the
        // undo snapshot too, so an undo that restored that part but disturbed something else would
        // be caught.
        const auto xmlBefore = manager->createUndoSnapshotXml();
        row.request (*manager);
        EXPECT_TRUE (notices.empty()) << "requests wait for the message loop";

        const auto turns = serveAll();
        const auto after = row.model (seq);
        ASSERT_EQ (turns.size(), 1u);
        EXPECT_NE (after, before);
        // Comparing with an array made from one name checks the length of the history and the name
        // together.
        EXPECT_EQ (manager->getUndoManager().getUndoDescriptions(), juce::StringArray (row.undoName));
        EXPECT_TRUE (host->presetModified);

        // The page hears of it last with the step recorded and the song marked.
        ASSERT_FALSE (notices.empty());
        // Only the last notice is held to this, so a request may send earlier ones while its work
        // is still unfinished.
        EXPECT_EQ (notices.back().undoSteps, 1);
        EXPECT_TRUE (notices.back().modified);
        EXPECT_EQ (notices.back().model, after);

        ASSERT_TRUE (manager->getUndoManager().undo());
        EXPECT_EQ (row.model (seq), before);
        EXPECT_EQ (manager->createUndoSnapshotXml(), xmlBefore);

        ASSERT_TRUE (manager->getUndoManager().redo());
        EXPECT_EQ (row.model (seq), after);
    }
}

// Aims each request at something that does not exist: tracks 42, -1 and 17, step 99 and an unknown
// parameter id. The song's XML must stay the same, yet the history gains one named step, so an
// undo step is no proof that a request changed anything.
TEST_F (StateManagerRequestsTest, ARequestTheOperationRefusesStillRecordsAnUnchangedStep)
{
    struct Row
    {
        const char* undoName;
        std::function<void (Manager&)> request;
    };

    const std::vector<Row> rows {
        { "Clear All Automations", [] (Manager& m) { m.requestClearAllStepAutomations (42, "Clear All Automations"); } },
        { "Randomize Pattern", [] (Manager& m) { m.requestRandomizePatternForTrack (-1, "Randomize Pattern", 1.0f); } },
        { "Clear Step Parameter", [] (Manager& m) { m.requestClearStepParameter (1, 99, probability, "Clear Step Parameter"); } },
        { "Clear Automation", [] (Manager& m) { m.requestClearTrackParameterAutomation (1, "no_such_parameter", "Clear Automation"); } },
        { "Randomize Parameters", [] (Manager& m) { m.requestRandomizeWithRanges (17, 0, fixedGain(),
                                                                                "Randomize Parameters"); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.undoName);
        build (3);
        song();

        const auto xmlBefore = manager->createUndoSnapshotXml();
        row.request (*manager);
        ASSERT_EQ (serveAll().size(), 1u);

        EXPECT_EQ (manager->getUndoManager().getUndoDescriptions(), juce::StringArray (row.undoName));
        EXPECT_EQ (manager->createUndoSnapshotXml(), xmlBefore);
        // The recorded step holds the same song on both sides, so undo reports success and still
        // leaves the XML as it was.
        ASSERT_TRUE (manager->getUndoManager().undo());
        EXPECT_EQ (manager->createUndoSnapshotXml(), xmlBefore);
    }
}

//==============================================================================
// With no page open nobody reads the snapshot or the notices: the manager's
// timers rest, whatever the host and the audio thread do, and the page that
// comes finds the snapshot where the engine is.
TEST_F (StateManagerTest, ItsTimersRunOnlyWhileSomeoneListens)
{
    // The macro timer comes first in each pair and the notice timer second.
    auto timersRunning = [this] { return std::pair { manager->isMacroTimerRunning(), manager->isNoticeTimerRunning() }; };
    EXPECT_EQ (timersRunning(), std::pair (false, false)) << "nobody listens yet";

    // The host moves a volume and a macro, the audio thread reports them.
    auto* volume = host->parameters.getParameter ("trackVolume_1");
    // This call takes the normalised range 0 to 1, while the engine and the snapshot hold the
    // converted volume. The expected value is therefore worked out with convertFrom0to1() and not
    // compared with 0.25 itself.
    volume->setValueNotifyingHost (0.25f);
    const auto hostVolume = volume->convertFrom0to1 (0.25f);
    // The reports have to come from another thread, because on the message thread
    // ensureMacroTimerRunning() would take a different path. Joining before the checks makes sure
    // that both reports are in.
    std::thread audio ([this]
    {
        host->macroFlags[2].store (true);
        manager->ensureMacroTimerRunning();
        manager->notifyTrackTriggered (1);
    });
    audio.join();
    // Longer than the macro timer's 50 ms period, so a timer that had been started by mistake
    // would have time to tick.
    runLoopFor (60);
    EXPECT_EQ (timersRunning(), std::pair (false, false)) << "the reports wait";
    EXPECT_FLOAT_EQ (sequencer().getTrackVolume (1), hostVolume) << "the engine took the volume at once";

    std::vector<int> triggered;
    // The loop does not run between this call and the check below, so adding the listener must
    // itself start both timers.
    const auto first = manager->addTrackTriggeredListener ([&] (const auto& e) { triggered.push_back (e.trackIndex); });
    EXPECT_EQ (timersRunning(), std::pair (true, true));
    EXPECT_FLOAT_EQ (manager->getStateSnapshot().tracks.at (1)->volume, hostVolume) << "the snapshot caught up";
    // Hands out waiting notices now instead of leaving that to the timer. The hit on track 1 was
    // reported before anyone listened, so it must be gone by this point.
    manager->drainAudioNotices();
    EXPECT_TRUE (triggered.empty()) << "a hit from before the page came does not flash";

    // A listener of another kind joins before the first one leaves, so there is no moment without
    // a listener. The timers may stop only when both kinds together are down to none.
    const auto second = manager->addQuickStateListener ([] (const auto&) {});
    manager->removeTrackTriggeredListener (first);
    EXPECT_TRUE (manager->isNoticeTimerRunning()) << "one listener is left";
    manager->removeQuickStateListener (second);
    EXPECT_EQ (timersRunning(), std::pair (false, false));
}

//==============================================================================
namespace
{
/** The macro timer driven by hand: each timerCallback() is one tick of the
    clock, the host's flags are the fake host's. The message loop never runs
    here, so no tick comes from the real timer. */
class StateManagerMacroTimerTest : public StateManagerTest
{
protected:
    // Both listeners store copies, so a test can examine events and states after tick() has
    // returned. Adding the first of them also starts the timer, which the interval check in the
    // first test relies on.
    void SetUp() override
    {
        StateManagerTest::SetUp();
        manager->addMacroChangedListener ([this] (const Manager::MacroChangedEvent& e) { events.push_back (e); });
        manager->addQuickStateListener ([this] (const Manager::SequencerState& s) { quickStates.push_back (s); });
    }

    /** The timer is a private base of the manager; its period is what the page's macro refresh runs at. */
    int timerInterval() { return ((juce::Timer&) *manager).getTimerInterval(); }

    // Asks for the timer away from the message thread, then lets this thread pick the request up
    // in drainAudioNotices(), which starts it. The join in between makes sure the request has been
    // made before the drain looks for it.
    void startTimerFromAnotherThread()
    {
        std::thread audio ([this] { manager->ensureMacroTimerRunning(); });
        audio.join();
        manager->drainAudioNotices();
    }

    // Clears both lists first, so they hold only what this one tick reported. The callback is
    // called directly and therefore runs even when the timer is stopped.
    void tick()
    {
        events.clear();
        quickStates.clear();
        manager->timerCallback();
    }

    std::vector<Manager::MacroChangedEvent> events;
    std::vector<Manager::SequencerState> quickStates;
};
} // namespace

// Follows the timer through a whole cycle: running because a listener came, stopped by a tick with
// nothing to do, asked for by another thread, and running again once this thread drains the
// notices.
TEST_F (StateManagerMacroTimerTest, RunsEveryFiftyMillisecondsFromARequestOnAnyThreadUntilNothingMoves)
{
    EXPECT_EQ (timerInterval(), 50) << "started when the first listener came";
    tick();
    EXPECT_FALSE (manager->isMacroTimerRunning()) << "its first tick finds nothing moving";
    EXPECT_TRUE (events.empty());
    EXPECT_TRUE (quickStates.empty());

    // Spelled out instead of calling startTimerFromAnotherThread(), because the check has to look
    // between the request and the drain.
    std::thread audio ([this] { manager->ensureMacroTimerRunning(); });
    audio.join();
    EXPECT_FALSE (manager->isMacroTimerRunning()) << "only the message thread starts it";
    manager->drainAudioNotices();
    EXPECT_TRUE (manager->isMacroTimerRunning());
    EXPECT_EQ (timerInterval(), 50);
}

// Traces the threshold of 0.0001 after 0.5 has been reported: 0.50005 is only 0.00005 away and
// stays silent, 0.5002 is 0.0002 away and is reported, and the same 0.5002 again has not moved at
// all.
TEST_F (StateManagerMacroTimerTest, AHostMovedMacroIsReportedOnceItMovesMoreThanATenThousandth)
{
    startTimerFromAnotherThread();
    host->macroFlags[2].store (true);
    sequencer().setMacroValue (2, 0.5f);
    tick(); // reports the flag and the value
    ASSERT_EQ (events.size(), 1u);
    ASSERT_EQ (quickStates.size(), 1u);
    EXPECT_TRUE (quickStates[0].macroAutomated[2]);

    struct Row
    {
        float value;
        bool reported;
    };
    const Row rows[] = { { 0.50005f, false }, { 0.5002f, true }, { 0.5002f, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.value);
        sequencer().setMacroValue (2, row.value);
        tick();
        EXPECT_TRUE (manager->isMacroTimerRunning()) << "the host keeps the macro flagged";
        if (! row.reported)
        {
            EXPECT_TRUE (events.empty());
            EXPECT_TRUE (quickStates.empty());
            continue;
        }
        ASSERT_EQ (events.size(), 1u);
        const auto& e = events[0];
        EXPECT_EQ (e.macroIndex, 2);
        EXPECT_EQ (e.changeType, "value");
        EXPECT_EQ (e.value, row.value);
        // A plain value move fills in only the index, the type and the value. The text fields stay
        // empty and range stays at 1.
        EXPECT_TRUE (e.name.isEmpty() && e.color.isEmpty() && e.trackId.isEmpty() && e.paramId.isEmpty());
        EXPECT_EQ (e.range, 1.0f);
        ASSERT_EQ (quickStates.size(), 1u);
        EXPECT_EQ (quickStates[0].macroValues[2], row.value) << "the snapshot was rebuilt";
    }
}

// Lowering a flag reaches the page as a quick state without any macro event, and the same tick
// stops the timer because nothing else is moving.
TEST_F (StateManagerMacroTimerTest, AFlagTheHostClearedIsTakenBackSilentlyAndTheTimerStops)
{
    startTimerFromAnotherThread();
    host->macroFlags[5].store (true);
    tick();
    // The raised flag is enough for an event, although the value of macro 5 was never touched.
    ASSERT_EQ (events.size(), 1u);
    ASSERT_TRUE (manager->getStateSnapshot().macroAutomated[5]);

    host->macroFlags[5].store (false);
    tick();
    EXPECT_TRUE (events.empty());
    ASSERT_EQ (quickStates.size(), 1u);
    EXPECT_FALSE (quickStates[0].macroAutomated[5]);
    EXPECT_FALSE (manager->getStateSnapshot().macroAutomated[5]);
    EXPECT_FALSE (manager->isMacroTimerRunning());

    // Started again: nothing is left to take back, so the next stop is silent.
    startTimerFromAnotherThread();
    tick();
    EXPECT_TRUE (quickStates.empty());
    EXPECT_FALSE (manager->isMacroTimerRunning());
}

// A pattern that differs from the one seen at the last tick counts as movement. The first tick
// reports pattern 3 and keeps the timer alive; the second finds pattern 3 again, reports nothing
// and stops it.
TEST_F (StateManagerMacroTimerTest, APatternSwitchKeepsTheTimerForOneTick)
{
    startTimerFromAnotherThread();
    sequencer().setCurrentPattern (3);

    tick();
    EXPECT_TRUE (manager->isMacroTimerRunning());
    EXPECT_TRUE (events.empty());
    ASSERT_EQ (quickStates.size(), 1u);
    EXPECT_EQ (quickStates[0].currentPatternIndex, 3);

    tick();
    EXPECT_FALSE (manager->isMacroTimerRunning());
    EXPECT_TRUE (quickStates.empty());
}
