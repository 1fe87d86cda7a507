/*
 * Checks how listeners of the state manager come and go: their keys, changes to a list during its
 * own notification, a listener that throws, and notices raised on an audio thread that reach
 * listeners later on the message thread. The tests register lambdas that write into local counters
 * or vectors, raise notices and compare the record. Where a second thread is used, it is joined
 * before the record is read, so the locals need no lock.
 */
#include "StateManagerFixture.h"

#include "support/RealtimeGuard.h"

#include <thread>

using namespace quaro::test;

namespace
{
using Manager = SequencerStateManager;
} // namespace

TEST_F (StateManagerTest, KeysCountUpAcrossAllTenListsAndRemoveOnlyTheirOwnEntry)
{
    // A fresh manager: its counter starts at 1.
    int quick = 0, full = 0;
    const auto first = manager->addQuickStateListener ([&] (const auto&) { ++quick; });
    const auto second = manager->addFullStateListener ([&] (const auto&) { ++full; });
    const auto third = manager->addStepToggledListener ([] (const auto&) {});
    // Three different lists hand out 1, 2 and 3, so a key also differs from the keys of the other
    // lists.
    EXPECT_EQ (first, 1u);
    EXPECT_EQ (second, 2u);
    EXPECT_EQ (third, 3u);

    manager->removeQuickStateListener (second); // a key of another list: nothing
    manager->notifyQuickStateListeners();
    manager->notifyFullStateListeners();
    EXPECT_EQ (quick, 1);
    EXPECT_EQ (full, 1);

    manager->removeQuickStateListener (first);
    manager->removeQuickStateListener (first); // twice: nothing
    manager->notifyQuickStateListeners();
    EXPECT_EQ (quick, 1);
}

TEST_F (StateManagerTest, AListenerRemovedOrAddedDuringANotificationCountsFromTheNextOne)
{
    std::vector<juce::String> heard;
    Manager::ListenerKey later = 0;
    // The lambda needs its own key, which exists only once the add call has returned, so the key
    // sits behind a shared pointer and is filled in before the first notification.
    const auto self = std::make_shared<Manager::ListenerKey>();
    *self = manager->addStepToggledListener ([&, self] (const auto& e)
    {
        heard.push_back ("a" + juce::String (e.stepIndex));
        // Captured by reference, later holds b's key by the time this runs. The removal does not
        // stop b from hearing step 1, which is already being delivered.
        manager->removeStepToggledListener (later);
        manager->removeStepToggledListener (*self);
        manager->addStepToggledListener ([&] (const auto& e2) { heard.push_back ("c" + juce::String (e2.stepIndex)); });
    });
    later = manager->addStepToggledListener ([&] (const auto& e) { heard.push_back ("b" + juce::String (e.stepIndex)); });

    manager->notifyStepToggled (1, 1, true);
    manager->notifyStepToggled (1, 2, true);
    // Step 1 goes to a and b in the order they were added, and step 2 finds neither of them, only
    // c.
    EXPECT_EQ (heard, (std::vector<juce::String> { "a1", "b1", "c2" }));
}

TEST_F (StateManagerTest, AThrowingListenerIsSkippedAndTheOthersStillHear)
{
    int after = 0;
    manager->addParameterChangedListener ([] (const auto&) { throw std::runtime_error ("page gone"); });
    manager->addParameterChangedListener ([&] (const auto& e) { after += e.trackIndex; });
    EXPECT_NO_THROW (manager->notifyParameterChanged (2, "x", "", 0.0f, 0.0f));
    EXPECT_EQ (after, 2);
}

TEST_F (StateManagerTest, AudioThreadNoticesReachTheListenersOnTheMessageThreadWithoutAllocating)
{
    std::vector<int> triggered;
    std::vector<int> steps;
    std::vector<bool> recording;
    manager->addTrackTriggeredListener ([&] (const auto& e)
    {
        EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
        triggered.push_back (e.trackIndex);
    });
    manager->addCurrentStepChangedListener ([&] (const auto& e)
    {
        steps.push_back (e.currentStep);
        EXPECT_EQ ((int) e.trackStepPositions.size(), sequencer().getNumTracks());
    });
    manager->addQuickStateListener ([&] (const auto& s) { recording.push_back (s.isRecording); });

    RealtimeCounts counts;
    std::thread audio ([&]
    {
        const ScopedRealtimeThread rt;
        // Track 2 comes first and comes twice, so a delivered { 1, 2 } shows both the merging and
        // the sorting.
        manager->notifyTrackTriggered (2);
        manager->notifyTrackTriggered (1);
        manager->notifyTrackTriggered (2);
        for (int step : { 4, 5, 6 })
            manager->stepPositionsChanged (step);
        manager->notifyRecordingStateChangedAsync (true);
        // Taken as the last step inside the guard's scope, and read by the test only after the
        // join.
        counts = rt.counts();
    });
    audio.join();

    // Nothing reaches the snapshot before the message thread runs.
    EXPECT_FALSE (manager->getStateSnapshot().isRecording);
    EXPECT_TRUE (triggered.empty());

    ASSERT_TRUE (runUntil ([&] { return ! triggered.empty() && ! steps.empty() && ! recording.empty(); }));
    EXPECT_EQ (triggered, (std::vector<int> { 1, 2 })) << "one event per track, in track order";
    EXPECT_EQ (steps, (std::vector<int> { 6 })) << "only the newest step report";
    EXPECT_EQ (recording, (std::vector<bool> { true }));
    EXPECT_EQ (manager->getStateSnapshot().currentStep, 6);
    if (ScopedRealtimeThread::isActive())
    {
        EXPECT_EQ (counts, RealtimeCounts {});
    }
}

TEST_F (StateManagerTest, TheSequencerStartedAndStoppedOnTheAudioThreadReachesTheSnapshotOnce)
{
    // A host's transport starts and stops the sequencer from its audio thread.
    std::vector<bool> playing;
    manager->addQuickStateListener ([&] (const auto& s) { playing.push_back (s.isPlaying); });

    // Draining right after the join delivers the notice here without running the message loop, so
    // the next line can check it.
    const auto onTheAudioThread = [&] (auto&& change)
    {
        std::thread audio (change);
        audio.join();
        manager->drainAudioNotices();
    };
    manager->drainAudioNotices();
    EXPECT_TRUE (playing.empty()) << "nothing changed";

    onTheAudioThread ([&] { sequencer().start(); });
    EXPECT_TRUE (manager->getStateSnapshot().isPlaying);
    // A repeated drain must deliver nothing, or playing would end up with more than two entries.
    manager->drainAudioNotices();
    onTheAudioThread ([&] { sequencer().stop(); });
    EXPECT_FALSE (manager->getStateSnapshot().isPlaying);
    EXPECT_EQ (playing, (std::vector<bool> { true, false })) << "one light state per change";
}

TEST_F (StateManagerTest, NoticesMadeJustBeforeDestructionReachNobody)
{
    int heard = 0;
    manager->addTrackTriggeredListener ([&] (const auto&) { ++heard; });
    manager->addFullStateListener ([&] (const auto&) { ++heard; });
    manager->addQuickStateListener ([&] (const auto&) { ++heard; });
    std::thread audio ([&]
    {
        manager->notifyTrackTriggered (1);
        manager->notifyRecordingStateChangedAsync (false);
        manager->ensureMacroTimerRunning();
    });
    audio.join();
    manager->requestClearAllTriggers ("Clear All Triggers");
    manager->markStateDirty();

    // The message loop has not been run since the notices were made. Running it after the reset
    // gives a leftover callback its chance to fire and be counted.
    manager.reset();
    runLoopFor (100);
    EXPECT_EQ (heard, 0);
    // The sequencer outlives the manager, so a pointer left here would lead to a destroyed object.
    EXPECT_EQ (sequencer().listener.load(), nullptr);
}
