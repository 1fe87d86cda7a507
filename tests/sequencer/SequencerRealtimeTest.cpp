/*
 * Plays a heavily loaded sequencer under a fake host and expects the realtime guard to count
 * nothing while it renders. The loop runs once unguarded as a warm-up, then again inside the
 * guard's scope with pattern switches, triggers and a seek mixed in. The counts are copied out
 * before that scope closes, so the assertions run outside it.
 */
#include "SequencerTestHelpers.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

using namespace quaro::test;

namespace
{
const char* const effectSwitches[] = { "filter_enabled", "eq_enabled", "delay_enabled", "reverb_enabled",
                                       "distortion_enabled", "compressor_enabled" };

/** 16 tracks playing 16th notes through every effect, with step locks,
    ratchets, swing and a choke group, and the master chain on. */
std::unique_ptr<Sequencer> busyEngine()
{
    auto seq = makeSequencer (16, 48000.0, 32);
    seq->setTempo (128.0);
    for (int t = 0; t < seq->getNumTracks(); ++t)
    {
        for (const auto* id : effectSwitches)
            seq->setTrackParameter (t, id, 1.0f);
        if (t == 0)
            continue;
        for (int s = 0; s < 16; ++s)
            seq->setStep (t, s, true);
        seq->setStepParameter (t, t % 16, "filter_frequency", 800.0f);
        seq->setTrackSwing (t, 60.0f, false);
        seq->setTrackHumanize (t, 2.0f, false);
        seq->setTrackChokeGroup (t, t % 4 == 0 ? 1 : -1, false);
        // Cycles 2, 3, 1 from track 1 on.
        seq->setTrackParameter (t, "trigger_ratchets", (float) (1 + t % 3));
    }
    return seq;
}
} // namespace

TEST (SequencerRealtime, SixteenTracksWithEffectsAllocateAndWaitForNothing)
{
    if (! ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    auto seq = busyEngine();
    FakeSequencerHost host;
    host.followsHost = true;
    seq->host.store (&host);
    seq->start();

    juce::AudioBuffer<float> buffer (2, 32);
    // Warm-up: the first pass through every code path.
    juce::int64 hostPosition = 0;
    for (int i = 0; i < 3000; ++i)
    {
        // Every 16 blocks of 32 is one sync per 512 samples.
        if (i % 16 == 0)
            seq->syncToHostPosition (hostPosition, std::nullopt);
        seq->processBlock (buffer);
        hostPosition += 32;
    }
    // Switching away and back runs this path once before counting starts.
    seq->setCurrentPattern (1);
    seq->setCurrentPattern (0);

    float peak = 0.0f;
    RealtimeCounts counts;
    {
        const ScopedRealtimeThread realtime;
        for (int i = 0; i < 6000; ++i)
        {
            // What a host callback does between sub-blocks: follow the host,
            // switch patterns, take MIDI triggers, relocate.
            if (i % 16 == 0)
                seq->syncToHostPosition (hostPosition, std::nullopt);
            if (i == 2000)
                seq->setCurrentPattern (2);
            if (i == 2500)
                seq->setCurrentPattern (0);
            // At i = 7, 107, 207, 307 this picks tracks 8, 12, 16, 4 and then repeats, so each hit
            // lands in choke group 1.
            if (i % 100 == 7)
                seq->triggerTrack (1 + i % 16, 5, -2);
            if (i == 4000)
            {
                // Both positions jump one second together, so the next sync, at i = 4016, agrees
                // with the seek.
                seq->seekToSample (hostPosition + 48000);
                hostPosition += 48000;
            }
            seq->processBlock (buffer);
            hostPosition += 32;
            peak = std::max (peak, buffer.getMagnitude (0, 32));
        }
        // The transport restart is counted too.
        seq->stop();
        seq->start();
        seq->processBlock (buffer);
        counts = realtime.counts();
    }

    EXPECT_EQ (counts, RealtimeCounts {});
    EXPECT_GT (peak, 0.01f); // it really played
    // The host is destroyed before the sequencer, being declared later, so its pointer is cleared
    // first.
    seq->host.store (nullptr);
}
