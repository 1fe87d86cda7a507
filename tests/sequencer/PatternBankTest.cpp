/*
 * Covers the storage of step patterns: the current pattern lives in the tracks themselves, the
 * others in a bank keyed by pattern number and track id. Switching stores the live data and loads
 * the new pattern, and edits, copies and clears have to reach whichever of the two places holds
 * the pattern they name. The last case switches patterns on a render thread while another thread
 * edits, copies and reads them.
 */
#include "SequencerTestHelpers.h"
#include "persistence/PatternXml.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using quaro::test::makeSequencer;

namespace
{
const juce::String cutoff = "filter_frequency";
}

TEST (PatternBank, SwitchStoresTheOldPatternAndLoadsTheNewOne)
{
    auto seq = makeSequencer (2);
    seq->setStep (1, 3, true);
    seq->setStepParameter (1, 3, cutoff, 800.0f);

    seq->setCurrentPattern (4);
    EXPECT_FALSE (seq->getStep (1, 3)) << "pattern 4 has no data yet";
    EXPECT_FALSE (seq->hasStepParameter (1, 3, cutoff));

    seq->setCurrentPattern (0);
    EXPECT_TRUE (seq->getStep (1, 3));
    EXPECT_FLOAT_EQ (seq->getStepParameter (1, 3, cutoff), 800.0f);

    const auto id = seq->getTrack (1)->trackId;
    seq->setCurrentPattern (0); // already current: nothing stored
    // The extra parentheses keep the comma inside std::array<bool, 64> from splitting the macro's
    // arguments.
    EXPECT_TRUE ((seq->getPatternTrackEntry (4, id).steps == std::array<bool, 64> {}));
}

TEST (PatternBank, EditsOfOtherPatternsGoToTheBankByPositionAndTrackId)
{
    auto seq = makeSequencer (2);
    const auto id = seq->getTrack (2)->trackId;

    seq->setPatternStep (2, 5, 3, true);
    seq->setPatternStep (0, 5, 3, true); // master: ignored
    seq->setPatternStepParameter (2, 5, 3, cutoff, 1200.0f);
    // One argument is out of range in each of these three calls: step 70 of 64, track 9 where the
    // list ends at 2, and pattern -1. All must be ignored.
    seq->setPatternStep (2, 70, 3, true);
    seq->setPatternStep (9, 5, 3, true);
    seq->setPatternStep (2, 5, -1, true);

    EXPECT_FALSE (seq->getStep (2, 5)) << "the live pattern is 0";
    const auto entry = seq->getPatternTrackEntry (3, id);
    EXPECT_TRUE (entry.steps[5]);
    EXPECT_FLOAT_EQ (entry.getStepAutomation().values.at (cutoff)[5], 1200.0f);
    EXPECT_FALSE (seq->getPatternTrackEntry (3, seq->getTrack (0)->trackId).steps[5]);

    seq->clearPatternStepParameter (2, 5, 3, cutoff);
    // Clearing lowers the step's flag but keeps the arrays for that parameter; at() would throw if
    // they were gone.
    EXPECT_FALSE (seq->getPatternTrackEntry (3, id).getStepAutomation().flags.at (cutoff)[5]);

    // Pattern 6 held nothing for this track, yet the clear leaves an entry behind, which the next
    // line relies on.
    seq->clearPatternStepParameter (1, 1, 6, cutoff);
    EXPECT_NE (seq->patternBank.find (6, seq->getTrack (1)->trackId), nullptr);
}

TEST (PatternBank, CopyTakesLiveDataAndClearKeepsMasterSteps)
{
    auto seq = makeSequencer (1);
    seq->setStep (1, 7, true); // never stored

    seq->copyPattern (0, 5);
    // A copy onto itself and one to index 8. The checks that follow must hold in spite of both.
    seq->copyPattern (2, 2);
    seq->copyPattern (0, 8);
    EXPECT_TRUE (seq->getPatternTrackEntry (5, seq->getTrack (1)->trackId).steps[7]);

    seq->setPatternStep (1, 9, 6, true);
    // The copy replaces and does not merge: step 9 appears and step 7, set live before, is gone.
    seq->copyPattern (6, 0); // onto the current one: live at once
    EXPECT_TRUE (seq->getStep (1, 9));
    EXPECT_FALSE (seq->getStep (1, 7));

    // Set on the track directly, because setPatternStep() ignores the master.
    seq->getTrack (0)->steps[2].store (true);
    seq->setStepParameter (0, 1, "delay_mix", 0.5f);
    seq->clearPattern (0);
    EXPECT_FALSE (seq->getStep (1, 9));
    EXPECT_TRUE (seq->getTrack (0)->steps[2].load()) << "master steps stay";
    EXPECT_FALSE (seq->hasStepParameter (0, 1, "delay_mix"));
}

TEST (PatternBank, ClearingAPatternLeavesLockedTracksAsTheyAre)
{
    // Pattern 0 plays; pattern 2 is stored, and checked once it plays.
    for (const int pattern : { 0, 2 })
    {
        SCOPED_TRACE (pattern);
        auto seq = makeSequencer (2);
        for (int t : { 1, 2 })
        {
            seq->setPatternStep (t, 3, pattern, true);
            seq->setPatternStepParameter (t, 3, pattern, cutoff, 200.0f);
        }
        // Locked after its data is written, so the clear below meets a locked track that has
        // something to lose.
        seq->toggleTrackLocked (2);

        seq->clearPattern (pattern);
        seq->setCurrentPattern (pattern);
        EXPECT_FALSE (seq->getStep (1, 3));
        EXPECT_FALSE (seq->hasStepParameter (1, 3, cutoff));
        EXPECT_TRUE (seq->getStep (2, 3));
        EXPECT_TRUE (seq->hasStepParameter (2, 3, cutoff));
    }
}

TEST (PatternBank, AudioThreadSwitchesNeitherAllocateNorRaceWithEdits)
{
    auto seq = makeSequencer (4);
    // Every pattern gets automation on all four tracks before the threads start, so switches have
    // real data to store and load.
    for (int p = 0; p < 8; ++p)
        for (int k = 1; k <= 4; ++k)
            seq->setPatternStepParameter (k, p, p, cutoff, 100.0f * (float) p);

    std::atomic<bool> done { false };
    quaro::test::RealtimeCounts counts;

    std::thread audio ([&]
    {
        Sequencer::markRenderThread();
        const quaro::test::ScopedRealtimeThread guard;
        std::minstd_rand random (7);
        for (int i = 0; i < 20000; ++i)
            seq->setCurrentPattern ((int) (random() % 8));
        // A plain struct is enough: the main thread reads it after join(), which orders the two
        // accesses.
        counts = guard.counts();
        done = true;
    });

    std::minstd_rand random (11);
    while (! done)
    {
        const int p = (int) (random() % 8);
        seq->setPatternStep (1 + (int) (random() % 4), (int) (random() % 64), p, true);
        // (p + 3) % 8 is never p, so each call is a real copy, and some land on the pattern that
        // is playing.
        seq->copyPattern (p, (p + 3) % 8);
        (void) PatternXml::getPatternXml (*seq, p);
    }
    audio.join();
    // Data that a switch replaces is set aside for another thread to free. With the audio thread
    // finished, one collection must leave nothing over.
    seq->collectRetiredPatternData();

    if (quaro::test::ScopedRealtimeThread::isActive())
    {
        EXPECT_EQ (counts, quaro::test::RealtimeCounts {}) << counts.allocations << " allocations, " << counts.frees << " frees";
    }
    EXPECT_EQ (seq->patternBank.getNumRetired(), 0);
}
