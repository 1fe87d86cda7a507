#include "StateManagerFixture.h"

#include <random>
#include <thread>

using namespace quaro::test;

//==============================================================================
/*  Both threads at full speed for a second and a half: the audio thread
    renders the playing sequencer (which reports its playhead), fires tracks, moves
    the host's track volumes and macros and stops recording, while the message
    thread edits steps, parameters, volumes and the track list, refreshes,
    queues requests and runs the loop that drains the notices and serves them.
    Under ThreadSanitizer no access may race; everywhere the model stays whole.
*/
TEST_F (StateManagerTest, TheAudioThreadAndTheMessageThreadShareTheManagerWithoutRaces)
{
    build (6);
    sequencer().setTempo (240.0);
    sequencer().start();

    std::atomic<int> triggeredHeard { 0 }, stepsHeard { 0 };
    manager->addTrackTriggeredListener ([&] (const auto&) { triggeredHeard.fetch_add (1); });
    manager->addCurrentStepChangedListener ([&] (const auto&) { stepsHeard.fetch_add (1); });
    manager->addQuickStateListener ([] (const auto& s) { ASSERT_FALSE (s.tracks.empty()); });
    manager->addFullStateListener ([] (const auto& s) { ASSERT_FALSE (s.tracks.empty()); });

    std::array<juce::RangedAudioParameter*, 17> volumes {};
    for (int t = 0; t < 17; ++t)
        volumes[(size_t) t] = host->parameters.getParameter ("trackVolume_" + juce::String (t));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        std::minstd_rand random (11);
        juce::AudioBuffer<float> buffer (2, 64);
        while (! stop.load())
        {
            auto& seq = *host->sequencer;
            seq.processBlock (buffer);
            const int track = 1 + (int) (random() % 5);
            seq.triggerTrack (track, (int) (random() % 64), -2);
            manager->notifyTrackTriggered (track);
            if (random() % 8 == 0)
                volumes[(size_t) track]->setValueNotifyingHost ((float) (random() % 100) / 100.0f);
            if (random() % 16 == 0)
            {
                host->macroFlags[random() % 8].store (true);
                manager->ensureMacroTimerRunning();
            }
            if (random() % 32 == 0)
                manager->notifyRecordingStateChangedAsync (false);
            blocks.fetch_add (1);
        }
    });

    std::minstd_rand random (5);
    auto pick = [&random] (int n) { return (int) (random() % (unsigned) n); };
    // A second and a half, and at least 100 edits where the machine is slow (a sanitizer build).
    const auto end = juce::Time::getMillisecondCounter() + 1500;
    for (int operations = 0; operations < 100 || juce::Time::getMillisecondCounter() < end; ++operations)
    {
        const int tracks = sequencer().getNumTracks();
        const int track = 1 + pick (juce::jmax (1, tracks - 1));
        switch (pick (10))
        {
            case 0: manager->setStep (track, pick (16), pick (2) == 0); break;
            case 1: manager->setTrackParameter (track, "filter_frequency", 20.0f + (float) pick (16000)); break;
            case 2: manager->setTrackVolume (track, (float) pick (200) / 100.0f); break;
            case 3:
                if (tracks < 12 && pick (2) == 0)
                    manager->addTrack ("FMKick");
                else if (tracks > 2)
                    manager->removeTrack (track);
                break;
            case 4: manager->moveTrack (pick (tracks - 1), pick (tracks - 1)); break;
            case 5: manager->refreshAndNotify(); break;
            case 6: manager->requestClearAllTriggers ("Clear All Triggers"); break;
            case 7: manager->requestRandomizePatternForTrack (track, "Randomize Pattern"); break;
            case 8: manager->setStepParameter (track, pick (16), "filter_frequency", 1000.0f); break;
            default: (void) manager->getStateSnapshot(); break;
        }
        if (operations % 4 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    stop.store (true);
    audio.join();

    // Whatever the audio thread left is drained, every request served.
    EXPECT_TRUE (runUntil ([&] { return manager->getNumPendingRequests() == 0; }));
    manager->drainAudioNotices();
    manager->refreshAndNotify();

    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (triggeredHeard.load(), 0);
    EXPECT_GT (stepsHeard.load(), 0);
    const auto snapshot = manager->getStateSnapshot();
    ASSERT_EQ ((int) snapshot.tracks.size(), sequencer().getNumTracks());
    for (int t = 0; t < sequencer().getNumTracks(); ++t)
        EXPECT_EQ (snapshot.tracks[(size_t) t]->trackId, sequencer().getTrack (t)->trackId) << "track " << t;
}
