/*
 * Checks what a Sequencer reports to the listener linked to it. The recording listener turns
 * notices into counters and strings, which the tests compare after the blocks or edits are done.
 * Trigger and step notices arrive while processBlock runs, so they touch atomics alone, whereas
 * modulation edits and refreshes may build strings. Both tests store null in seq->listener before
 * they end, because the listener is destroyed before the sequencer.
 */
#include "SequencerTestHelpers.h"

#include "sequencer/SequencerListener.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

using namespace quaro::test;

namespace
{
constexpr double stepSamples = 6000.0; // 120 bpm at 48 kHz

/** Writes down what the sequencer tells it. The trigger notice comes from
    the audio thread, so it only counts, into atomics. */
struct RecordingListener final : SequencerListener
{
    void notifyTrackTriggered (int trackIndex) noexcept override
    {
        if (juce::isPositiveAndBelow (trackIndex, (int) triggers.size()))
            triggers[(size_t) trackIndex].fetch_add (1);
    }

    void stepPositionsChanged (int currentStep) noexcept override
    {
        lastStep.store (currentStep);
        stepNotices.fetch_add (1);
    }

    void refreshAndBroadcast() override { ++refreshes; }

    void notifyLfoChanged (const LfoChangedEvent& e) override
    {
        changes.add ("lfo " + juce::String (e.lfoIndex) + " " + e.changeType);
    }

    void notifyMacroChanged (const MacroChangedEvent& e) override
    {
        changes.add ("macro " + juce::String (e.macroIndex) + " " + e.changeType);
    }

    int triggersOf (int track) const { return triggers[(size_t) track].load(); }

    std::array<std::atomic<int>, Sequencer::maxTracks> triggers {};
    std::atomic<int> lastStep { -1 }, stepNotices { 0 };
    int refreshes = 0;
    juce::StringArray changes;
};
} // namespace

TEST (SequencerListener, HearsEveryFiredStepAndManualTriggerWithoutAllocating)
{
    // Track 1 on steps 0 and 2, track 2 on step 1; four steps are rendered.
    auto seq = makeSequencer (2);
    seq->setTempo (120.0);
    seq->setStep (1, 0, true);
    seq->setStep (1, 2, true);
    seq->setStep (2, 1, true);
    renderSamples (*seq, 64); // warm-up

    RecordingListener listener;
    seq->listener.store (&listener);
    seq->start();
    seq->triggerTrack (2, 0, -2); // drained by the first block

    juce::AudioBuffer<float> block (2, 32);
    // Declared outside the guarded scope so that the expectations, which may allocate, run after
    // the realtime guard has ended.
    RealtimeCounts counts;
    {
        const ScopedRealtimeThread rt;
        // 24000 samples in blocks of 32 make 750 blocks, which covers steps 0 to 3 at samples 0,
        // 6000, 12000 and 18000.
        for (int done = 0; done < (int) (4 * stepSamples); done += block.getNumSamples())
            seq->processBlock (block);
        counts = rt.counts();
    }

    EXPECT_EQ (listener.triggersOf (1), 2);
    EXPECT_EQ (listener.triggersOf (2), 2) << "its step and the manual trigger";
    EXPECT_EQ (listener.triggersOf (0), 0);
    // Three advances (0 to 1, 1 to 2, 2 to 3) are certain; a notice for the start itself is
    // allowed but not required.
    EXPECT_GE (listener.stepNotices.load(), 3) << "each step advance is told";
    EXPECT_EQ (listener.lastStep.load(), seq->getCurrentStep());
    if (ScopedRealtimeThread::isActive())
    {
        EXPECT_EQ (counts, RealtimeCounts {});
    }

    seq->listener.store (nullptr);
    seq->triggerTrack (1, 0, -2);
    renderSamples (*seq, 32);
    EXPECT_EQ (listener.triggersOf (1), 2) << "an unlinked listener hears nothing";
}

TEST (SequencerListener, HearsModulationEditsAndModelChangesOnTheMessageThread)
{
    auto seq = makeSequencer (1);
    RecordingListener listener;
    seq->listener.store (&listener);

    seq->setMacroColor (2, "#ff0000");
    seq->addMacroMapping (2, seq->getTrack (1)->trackId, "filter_frequency", 0.5f);
    seq->setLfoWaveform (5, 3);
    seq->clearLfoMappings (5);
    seq->resetAllTracks();

    // The comparison is ordered, so the notices must come in the order of the edits.
    // resetAllTracks adds no string and shows up as the single refresh.
    EXPECT_EQ (listener.changes, juce::StringArray ({ "macro 2 color", "macro 2 addMapping", "lfo 5 waveform", "lfo 5 clearMappings" }));
    EXPECT_EQ (listener.refreshes, 1);
    seq->listener.store (nullptr);
}
