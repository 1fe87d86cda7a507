#include "ProcessorFixture.h"

#include "sequencer/SequencerTestHelpers.h"
#include "state/SequencerStateManager.h"
#include "support/RealtimeGuard.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

namespace
{
/** Message-thread tallies of what the page would hear. */
struct PageEars
{
    std::set<int> triggered;
    int stepEvents = 0;
    int quickStates = 0;
    bool lastRecording = true;
    int macroEvents = 0;
};
} // namespace

//==============================================================================
/*  A host's audio thread, as a VST3 host drives the plug-in: it renders with
    steps firing while recording, moves "trackVolume_1" and a macro between
    blocks (JUCE's wrapper sets a parameter with setValueNotifyingHost inside
    process), and stops its transport while recording. After warm-up none of
    it allocates or waits on a lock of ours; the engine's volume follows the
    host's, the message loop then tells the page, and the page's snapshot
    shows the volume the mix plays.
*/
TEST_F (ProcessorTest, AHostThreadRendersAndAutomatesWithoutAllocatingOrLockingAndThePageHears)
{
    FixedPlayHead head;
    prepareWithHostPlayingFromZero (head, 120.0, 512);

    auto& seq = processor->getSequencer();
    for (int t = 1; t <= 4; ++t)
    {
        ASSERT_EQ (quaro::test::addTrackWithVoice (seq, std::make_unique<quaro::test::RecordingVoice>(), "track" + juce::String (t)), t);
        for (int s = 0; s < 16; ++s)
            seq.setStep (t, s, true);
    }

    auto* manager = processor->getStateManager();
    ASSERT_NE (manager, nullptr);
    manager->refreshAndNotify();
    manager->setRecording (true);

    PageEars ears;
    manager->addTrackTriggeredListener ([&] (const auto& e) { ears.triggered.insert (e.trackIndex); });
    manager->addCurrentStepChangedListener ([&] (const auto& e)
    {
        ++ears.stepEvents;
        EXPECT_EQ ((int) e.trackStepPositions.size(), seq.getNumTracks());
    });
    manager->addQuickStateListener ([&] (const auto& s)
    {
        ++ears.quickStates;
        ears.lastRecording = s.isRecording;
    });
    manager->addMacroChangedListener ([&] (const auto&) { ++ears.macroEvents; });

    auto& parameters = processor->getParameterState();
    auto* volume = parameters.getParameter ("trackVolume_1");
    auto* macro = parameters.getParameter ("macro1");
    ASSERT_NE (volume, nullptr);
    ASSERT_NE (macro, nullptr);
    const float finalVolume = 0.25f;

    quaro::test::RealtimeCounts blockCounts, volumeCounts, macroCounts;
    bool recordingAtStop = false;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        midi.ensureSize (256);

        auto measured = [] (quaro::test::RealtimeCounts& into, auto&& work)
        {
            const quaro::test::ScopedRealtimeThread rt;
            work();
            into += rt.counts();
        };
        auto block = [&]
        {
            midi.clear();
            processor->processBlock (buffer, midi);
            head.info.setTimeInSamples (*head.info.getTimeInSamples() + 512);
        };

        // Warm-up: the same moves once, uncounted.
        for (int i = 0; i < 20; ++i)
            block();
        volume->setValueNotifyingHost (volume->convertTo0to1 (0.9f));
        macro->setValueNotifyingHost (0.1f);
        block();

        // 200 blocks: about four and a half bars of 16th notes at 120 BPM.
        for (int i = 0; i < 200; ++i)
        {
            if (i % 10 == 0)
            {
                const float target = i == 190 ? finalVolume : 0.3f + 0.005f * (float) i;
                measured (volumeCounts, [&] { volume->setValueNotifyingHost (volume->convertTo0to1 (target)); });
                measured (macroCounts, [&] { macro->setValueNotifyingHost ((float) (i % 100) / 100.0f); });
            }
            if (i == 150)
            {
                recordingAtStop = seq.isRecording();
                head.info.setIsPlaying (false);
            }
            measured (blockCounts, block);
        }
    });
    audio.join();

    if (quaro::test::ScopedRealtimeThread::isActive())
    {
        EXPECT_EQ (blockCounts, quaro::test::RealtimeCounts {});
        EXPECT_EQ (volumeCounts.allocations + volumeCounts.frees + macroCounts.allocations + macroCounts.frees, 0u);
        // The parameter's own listener locks are JUCE's, taken for any host
        // change; the state manager's listener must add none of its own.
        EXPECT_EQ (volumeCounts.lockWaits, macroCounts.lockWaits);
    }
    EXPECT_TRUE (recordingAtStop);
    EXPECT_FALSE (seq.isPlaying());
    EXPECT_FLOAT_EQ (seq.getEffectiveTrackVolume (1), volume->convertFrom0to1 (volume->getValue()));
    EXPECT_NEAR (seq.getEffectiveTrackVolume (1), finalVolume, 0.001f) << "the mix plays the host's value";
    EXPECT_NEAR (seq.getTrackVolume (1), finalVolume, 0.001f) << "the engine holds it too, so the song saves it";

    const auto end = juce::Time::getMillisecondCounter() + 3000;
    auto heardEverything = [&]
    {
        return ears.triggered.size() == 4 && ears.stepEvents > 0 && ears.quickStates > 0 && ! ears.lastRecording
               && ears.macroEvents > 0
               && std::abs (manager->getStateSnapshot().tracks[1]->volume - seq.getEffectiveTrackVolume (1)) < 1.0e-6f;
    };
    while (! heardEverything() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    EXPECT_EQ (ears.triggered, (std::set<int> { 1, 2, 3, 4 }));
    EXPECT_GT (ears.stepEvents, 0);
    EXPECT_FALSE (ears.lastRecording) << "the host's stop ended the recording on the page too";
    EXPECT_FALSE (manager->getStateSnapshot().isRecording);
    EXPECT_GT (ears.macroEvents, 0);
    EXPECT_NEAR (manager->getStateSnapshot().tracks[1]->volume, finalVolume, 0.001f) << "the page's fader follows the host";
}

//==============================================================================
/*  A host saving from a thread of its own (an autosave, a session snapshot)
    while the message thread adds and removes tracks and the audio thread
    renders:

        save thread:    save save save ...   (200 of them)
        message thread: add, move, move, remove ...  until the saves are done
        audio thread:   block block block ...

    Every save finishes, with a whole song in it. A save that hangs would hang
    the test too, so a watchdog ends the process when the saves take more than
    two minutes.
*/
TEST_F (ProcessorTest, AHostThreadSavesWhileTheMessageThreadEditsTracksAndAudioRenders)
{
    processor->prepareToPlay (48000.0, 512);
    auto& seq = processor->getSequencer();
    for (const char* voice : { "FMKick", "ClapVoice" })
        ASSERT_GT (seq.addTrack (voice), 0);

    constexpr int saves = 200;
    std::atomic<bool> savesDone { false }, stopAudio { false };
    std::atomic<int> emptySaves { 0 };

    juce::WaitableEvent finished;
    std::thread watchdog ([&]
    {
        if (! finished.wait (120000))
        {
            std::fprintf (stderr, "a host's save hung against structural edits\n");
            std::_Exit (1);
        }
    });

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        while (! stopAudio.load())
        {
            midi.clear();
            processor->processBlock (buffer, midi);
        }
    });

    std::thread saver ([&]
    {
        for (int i = 0; i < saves; ++i)
        {
            juce::MemoryBlock blob;
            processor->getStateInformation (blob);
            if (blob.isEmpty())
                ++emptySaves;
        }
        savesDone.store (true);
    });

    int edits = 0, failedAdds = 0;
    while (! savesDone.load())
    {
        const int added = seq.addTrack ("HiHatVoice");
        if (added <= 0)
        {
            ++failedAdds;
            continue;
        }
        for (int m = 0; m < 20; ++m)
            seq.moveTrack (1, added);
        seq.removeTrack (added);
        edits += 22;
    }

    saver.join();
    stopAudio.store (true);
    audio.join();
    finished.signal();
    watchdog.join();

    EXPECT_EQ (emptySaves.load(), 0);
    EXPECT_EQ (failedAdds, 0);
    EXPECT_GT (edits, 0);
    EXPECT_EQ (seq.getNumTracks(), 3) << "every added track was removed again";
}

//==============================================================================
/*  A host playing a note for every track key in each block while the message
    thread adds and removes a track behind the one that stays:

        audio thread:   block + notes 1..16, block + notes 1..16, ...
        message thread: add, (a block), remove, (a block), add, ...   60 times

    The notes meet the track list only under its lock (ThreadSanitizer checks
    the audio thread never reads the list's size bare), and the track that
    stays plays on its notes.
*/
TEST_F (ProcessorTest, HostNotesForEveryTrackMeetTheTrackListOnlyUnderItsLockWhileTracksComeAndGo)
{
    processor->prepareToPlay (48000.0, 256);
    auto& seq = processor->getSequencer();
    ASSERT_EQ (quaro::test::addTrackWithVoice (seq, std::make_unique<quaro::test::RecordingVoice>(), "stays"), 1);
    constexpr int base = 36;

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            midi.clear();
            for (int t = 0; t < Sequencer::maxTracks - 1; ++t)
                midi.addEvent (juce::MidiMessage::noteOn (1, base + t, (juce::uint8) 100), t);
            processor->processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    // Each edit waits for a block of the audio thread, so edits and blocks interleave.
    const auto awaitBlock = [&blocks]
    {
        for (const int from = blocks.load(); blocks.load() == from;)
            std::this_thread::yield();
    };

    int failedAdds = 0;
    for (int i = 0; i < 60; ++i)
    {
        const int added = seq.addTrack ("HiHatVoice");
        failedAdds += added == 2 ? 0 : 1;
        awaitBlock();
        if (added > 0)
            seq.removeTrack (added);
        awaitBlock();
    }
    stop.store (true);
    audio.join();

    EXPECT_EQ (failedAdds, 0);
    EXPECT_EQ (seq.getNumTracks(), 2);
    EXPECT_GT (quaro::test::recordingVoice (seq, 1)->getNumTriggers(), 0) << "the track that stays heard none of its notes";
}
