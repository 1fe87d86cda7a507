/*
 * Checks at which samples a track's voice is triggered, by rendering a short pattern and comparing
 * the recorded positions with ones worked out by hand. Each test builds a sequencer of recording
 * voices, sets its swing, offset, ratchets, condition or probability, starts the transport and
 * renders just far enough to take in the steps it expects. Chance is tested through offline
 * renders, whose draws follow from a seed and a loop length. The last tests trigger tracks by
 * hand, with the transport stopped or while the pattern plays.
 */
#include "SequencerTestHelpers.h"

#include <gtest/gtest.h>

using namespace quaro::test;

namespace
{
constexpr double rate = 48000.0;
constexpr double bpm = 120.0; // 6000 samples per step
// At 120 BPM a beat lasts half a second, 24000 samples, and holds four steps. The value is written
// out and not derived, so it has to change together with the rate and the tempo.
constexpr double sps = 6000.0;

/** One track of RecordingVoice with the given steps on, playing from 0. */
std::unique_ptr<Sequencer> playing (std::initializer_list<int> steps, int numTracks = 1)
{
    // The transport is not started here; callers finish their settings first and then call start()
    // themselves, or leave it stopped to test manual triggers.
    auto seq = makeSequencer (numTracks, rate);
    seq->setTempo (bpm);
    // Tracks count from 1, as track 0 is the master.
    for (int t = 1; t <= numTracks; ++t)
        for (const int s : steps)
            seq->setStep (t, s, true);
    return seq;
}

std::vector<juce::int64> triggersOf (Sequencer& seq, int track)
{
    return recordedTriggers (seq, track);
}
} // namespace

TEST (SequencerTriggers, SwingDelaysOddTrackStepsAndMasterSwingIsTheDefault)
{
    struct Row
    {
        const char* name;
        float masterSwing, trackSwing;
        double expectedOddDelay;
    };
    // Swing maps 50 to no delay and 75 to half a step, so the delay is (swing - 50) / 50 of a
    // step: 60 gives 0.2, or 1200 samples. A track left at 50 counts as having no swing of its own
    // and takes the master's.
    const Row rows[] = {
        { "no swing", 50.0f, 50.0f, 0.0 },
        { "master 75 reaches a track left at 50", 75.0f, 50.0f, 0.5 * sps },
        { "a track's own swing wins", 75.0f, 60.0f, 0.2 * sps },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto seq = playing ({ 0, 1, 2, 3 });
        seq->setTrackSwing (0, row.masterSwing, false);
        seq->setTrackSwing (1, row.trackSwing, false);
        seq->start();
        // Four steps end at 24000, after the last swung hit at 21000 and before step 4 would add a
        // fifth.
        renderSamples (*seq, (int) (4 * sps));

        const auto got = triggersOf (*seq, 1);
        ASSERT_EQ (got.size(), 4u);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (got[(size_t) k], (juce::int64) std::floor (k * sps + (k % 2 == 1 ? row.expectedOddDelay : 0.0))) << k;
    }
}

TEST (SequencerTriggers, StepOffsetIsLimitedToThreeQuartersOfAStep)
{
    struct Row
    {
        float offsetPercent;
        double expectedShift;
    };
    // The percentage is a share of a step and is cut off at 75 either way: 100 moves the hit from
    // 12000 to 16500 and -100 to 7500, while 25 is within the limit and gives 13500.
    const Row rows[] = { { 100.0f, 0.75 * sps }, { -100.0f, -0.75 * sps }, { 25.0f, 0.25 * sps }, { 0.0f, 0.0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.offsetPercent);
        // Step 2 leaves room on both sides, so neither the earliest nor the latest shift falls
        // outside the render.
        auto seq = playing ({ 2 });
        ASSERT_NE (seq->findTrackParameter (1, "trigger_step_offset"), nullptr);
        seq->setTrackParameter (1, "trigger_step_offset", row.offsetPercent);
        seq->start();
        renderSamples (*seq, (int) (4 * sps));

        const auto got = triggersOf (*seq, 1);
        ASSERT_EQ (got.size(), 1u);
        EXPECT_EQ (got[0], (juce::int64) std::floor (2 * sps + row.expectedShift));
    }
}

TEST (SequencerTriggers, RatchetsAreSpacedByTheirLengthInWholeNotes)
{
    struct Row
    {
        int ratchets, lengthIndex;
        double spacing;
    };
    // The lengths are read with "1" as four steps, 24000 samples. "1/16" is then 1500 samples, and
    // the triplet "1/16T" two thirds of that, 1000.
    const Row rows[] = {
        { 3, 12, sps },            // "1/4": one step
        { 2, 6, sps / 4.0 },       // "1/16": a quarter step
        { 4, 8, sps / 6.0 },       // "1/16T"
        { 2, 18, 4.0 * sps },      // "1": four steps
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.ratchets) + " x " + juce::String (row.lengthIndex));
        auto seq = playing ({ 1 });
        seq->setTrackLength (1, 64, false);
        seq->setTrackParameter (1, "trigger_ratchets", (float) row.ratchets);
        seq->setTrackParameter (1, "trigger_ratchet_length", (float) row.lengthIndex);
        seq->start();
        // The latest hit is the second ratchet of "1", four steps after step 1 at 30000, well
        // inside the 48000 samples rendered.
        renderSamples (*seq, (int) (8 * sps));

        const auto got = triggersOf (*seq, 1);
        ASSERT_EQ ((int) got.size(), row.ratchets);
        for (int r = 0; r < row.ratchets; ++r)
            EXPECT_EQ (got[(size_t) r], (juce::int64) std::floor (sps + r * row.spacing)) << "ratchet " << r;
    }
}

TEST (SequencerTriggers, ClockDividerFiresOnlyOnItsGlobalSteps)
{
    struct Row
    {
        int divider;
        std::vector<juce::int64> steps; // global steps that fire
    };
    const Row rows[] = { { 1, { 0, 1, 2, 3, 4, 5, 6, 7 } }, { 2, { 0, 2, 4, 6 } }, { 3, { 0, 3, 6 } } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.divider);
        // All 16 steps are on, so the divider alone decides which of them are heard.
        auto seq = playing ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 });
        seq->setTrackClockDivider (1, row.divider, false);
        seq->start();
        // Stopping in the middle of step 7 takes in its hit at 42000 and leaves out step 8 at
        // 48000. The other renders that end on a half step do so for the same reason.
        renderSamples (*seq, (int) (7.5 * sps));

        std::vector<juce::int64> expected;
        for (const auto k : row.steps)
            expected.push_back ((juce::int64) std::floor ((double) k * sps));
        EXPECT_EQ (triggersOf (*seq, 1), expected);
    }
}

TEST (SequencerTriggers, ConditionsFireOnTheirPassOutOfEveryY)
{
    struct Row
    {
        int condition;
        std::vector<int> passes; // passes over step 0 that fire, of the first 9
    };
    // Condition X:Y fires on pass p, counted from 0, when p modulo Y is X - 1: 2:3 fires on 1, 4
    // and 7. Number 0 sets no condition.
    const Row rows[] = {
        { 1, { 0, 2, 4, 6, 8 } }, // 1:2
        { 2, { 1, 3, 5, 7 } },    // 2:2
        { 3, { 0, 3, 6 } },       // 1:3
        { 4, { 1, 4, 7 } },       // 2:3
        { 6, { 0, 4, 8 } },       // 1:4
        { 0, { 0, 1, 2, 3, 4, 5, 6, 7, 8 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.condition);
        auto seq = playing ({ 0 });
        seq->setTrackLength (1, 1, false); // every global step is a pass over step 0
        seq->setTrackParameter (1, "trigger_condition", (float) row.condition);
        seq->start();
        renderSamples (*seq, (int) (8.5 * sps));

        std::vector<juce::int64> expected;
        for (const int p : row.passes)
            expected.push_back ((juce::int64) (p * sps));
        EXPECT_EQ (triggersOf (*seq, 1), expected);
    }
}

TEST (SequencerTriggers, ConditionNumbersDecodeInTheirEnumeration)
{
    // The numbers run through X from 1 to Y for Y = 2, then Y = 3 and so on, so X:Y has the number
    // Y (Y - 1) / 2 + X - 1. For 4:4 that is 6 + 3 = 9, and 1:5 follows at 10.
    const std::pair<int, std::pair<int, int>> rows[] = {
        { 1, { 1, 2 } }, { 2, { 2, 2 } }, { 3, { 1, 3 } }, { 5, { 3, 3 } }, { 6, { 1, 4 } }, { 9, { 4, 4 } }, { 10, { 1, 5 } },
    };
    for (const auto& [n, expected] : rows)
    {
        SCOPED_TRACE (n);
        EXPECT_EQ (Sequencer::decodeCondition (n), expected);
    }
}

TEST (SequencerTriggers, ProbabilityZeroNeverFiresAndHundredAlwaysDoes)
{
    // Offline, so the draws are fixed by the seed; 8 seeds x 64 steps each.
    struct Row
    {
        float probability;
        int minFired, maxFired; // of 512
    };
    // The margins are wide on purpose: 512 draws at 50 percent have a standard deviation of about
    // 11, and at 10 percent about 7, so 60 and 30 lie more than four deviations out.
    const Row rows[] = { { 0.0f, 0, 0 }, { 100.0f, 512, 512 }, { 50.0f, 256 - 60, 256 + 60 }, { 10.0f, 51 - 30, 51 + 30 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.probability);
        int fired = 0;
        for (std::uint32_t seed = 1; seed <= 8; ++seed)
        {
            auto seq = playing ({ 0 });
            seq->setTrackLength (1, 1, false);
            seq->setTrackParameter (1, "trigger_probability", row.probability);
            Sequencer::OfflineRenderOptions options;
            options.seed = seed;
            // The loop is longer than the 64 steps rendered, so no draw comes round twice and each
            // step counts as a new one.
            options.loopSteps = 1024;
            options.includeTrack.fill (true);
            seq->beginOfflineRender (options);
            seq->start();
            // With a track length of 1 each global step plays step 0 again, so 63.5 steps give 64
            // chances per seed.
            renderSamples (*seq, (int) (63.5 * sps), 512);
            fired += recordingVoice (*seq, 1)->getNumTriggers();
        }
        EXPECT_GE (fired, row.minFired);
        EXPECT_LE (fired, row.maxFired);
    }
}

TEST (SequencerTriggers, OfflineRendersRepeatWithTheSeedAndTheLoop)
{
    // Builds a new sequencer for each call, so two renders share nothing but the seed and the loop
    // length passed in.
    auto render = [] (std::uint32_t seed, int loopSteps)
    {
        auto seq = playing ({ 0 });
        seq->setTrackLength (1, 1, false);
        seq->setTrackParameter (1, "trigger_probability", 50.0f);
        seq->setTrackHumanize (1, 10.0f, false);
        Sequencer::OfflineRenderOptions options;
        options.seed = seed;
        options.loopSteps = loopSteps;
        options.includeTrack.fill (true);
        seq->beginOfflineRender (options);
        seq->start();
        renderSamples (*seq, (int) (32 * sps), 512);
        return triggersOf (*seq, 1);
    };

    const auto a = render (42, 8);
    EXPECT_EQ (a, render (42, 8));
    EXPECT_NE (a, render (43, 8));

    // Step k and k + loop draw the same numbers: the same firing pattern and
    // the same humanize offsets, one loop later. (Step 0 is left out: it
    // cannot fire before the transport's start.)
    std::vector<juce::int64> firstLoop, secondLoop;
    // The windows cut halfway between steps. Humanize moves a hit by at most 10 ms, 480 samples,
    // against a half step of 3000, so none can cross a cut. The first window holds steps 1 to 7
    // and the second 9 to 15; step 8 is left out as the partner of step 0.
    const auto loopSamples = (juce::int64) (8 * sps);
    const auto halfStep = (juce::int64) (sps / 2);
    for (const auto t : a)
    {
        if (t >= halfStep && t < loopSamples - halfStep)
            firstLoop.push_back (t);
        else if (t >= loopSamples + halfStep && t < 2 * loopSamples - halfStep)
            secondLoop.push_back (t - loopSamples);
    }
    // Two empty lists would compare equal and prove nothing.
    ASSERT_FALSE (firstLoop.empty());
    EXPECT_EQ (firstLoop, secondLoop);
}

TEST (SequencerTriggers, HumanizeSpreadsWithinItsMilliseconds)
{
    auto seq = playing ({ 0 });
    seq->setTrackLength (1, 1, false);
    seq->setTrackHumanize (1, 5.0f, false); // +-240 samples at 48 kHz
    Sequencer::OfflineRenderOptions options;
    options.seed = 3;
    options.loopSteps = 256;
    options.includeTrack.fill (true);
    seq->beginOfflineRender (options);
    seq->start();
    renderSamples (*seq, (int) (40.5 * sps), 512);

    const auto got = triggersOf (*seq, 1);
    // Steps 0 to 40 begin within 40.5 steps, and humanize may move their hits but not drop any.
    ASSERT_EQ (got.size(), 41u);
    double spread = 0.0;
    for (size_t k = 1; k < got.size(); ++k) // step 0 cannot fire before time 0
    {
        const double d = (double) got[k] - (double) k * sps;
        // The extra sample allows for rounding the position down to a whole sample.
        EXPECT_LE (std::abs (d), 240.0 + 1.0) << k;
        spread = std::max (spread, std::abs (d));
    }
    // Without this lower bound the test would also pass if humanize did nothing.
    EXPECT_GT (spread, 100.0);
}

TEST (SequencerTriggers, ManualTriggersHonourMuteSoloAndTheMaster)
{
    struct Row
    {
        const char* name;
        int track;
        bool muteTrack1, soloTrack2;
        int expectedTriggers;
    };
    const Row rows[] = {
        { "plain", 1, false, false, 1 },
        { "muted", 1, true, false, 0 },
        { "another track soloed", 1, false, true, 0 },
        { "the soloed track", 2, false, true, 1 },
        { "the master never", 0, false, false, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The pattern is empty and the transport stopped, so any trigger recorded comes from the
        // manual call.
        auto seq = playing ({}, 2);
        seq->setTrackMuted (1, row.muteTrack1);
        seq->setTrackSolo (2, row.soloTrack2, false);
        seq->triggerTrack (row.track, 40, -2);
        renderSamples (*seq, 128);
        // Summing over both tracks also catches a hit that lands on the wrong one.
        int total = 0;
        for (int t = 1; t <= 2; ++t)
            total += recordingVoice (*seq, t)->getNumTriggers();
        EXPECT_EQ (total, row.expectedTriggers);
        // The position is looked up only when a hit is expected, which also keeps the master's row
        // from asking for a voice on track 0.
        if (row.expectedTriggers == 1)
        {
            EXPECT_EQ (recordingVoice (*seq, row.track)->getTriggerSample (0), 40);
        }
    }
}

TEST (SequencerTriggers, ManualTriggersReadTheVoicesOwnTriggerValues)
{
    struct Row
    {
        const char* name;
        float ratchets, probability;
        std::vector<juce::int64> expected;
    };
    // Ratchets follow the first hit at 40 by 1500 samples each, even with the transport stopped.
    // Probability 0 drops the whole hit, its ratchets included.
    const Row rows[] = {
        { "defaults", 1, 100, { 40 } },
        { "three ratchets of 1/16", 3, 100, { 40, 1540, 3040 } },
        { "probability 0", 3, 0, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto seq = playing ({});
        auto* voice = recordingVoice (*seq, 1);
        // The values are set on the voice itself and not through the sequencer, since the voice is
        // where a manual trigger is to read them.
        voice->setParameter ("trigger_ratchets", row.ratchets);
        voice->setParameter ("trigger_ratchet_length", 6); // 1500 samples apart at 120 BPM
        voice->setParameter ("trigger_probability", row.probability);
        seq->triggerTrack (1, 40, -1);
        renderSamples (*seq, 4096);
        EXPECT_EQ (triggersOf (*seq, 1), row.expected);
    }
}

TEST (SequencerTriggers, ReevaluatingAStepDoesNotDoubleItsTriggers)
{
    auto seq = playing ({ 0 });
    seq->start();
    // Evaluate step 0 a second time without clearing: the ratchet lies less
    // than a sample from the pending one and is dropped.
    seq->evaluateTriggers ({ 0, 0.0, 0 }, false);
    // A short render stays inside step 0, so a second trigger could only come from evaluating that
    // step twice.
    renderSamples (*seq, 256);
    EXPECT_EQ (recordingVoice (*seq, 1)->getNumTriggers(), 1);
}

// A live hit (a MIDI note, the page's pad) while the pattern plays starts its
// own repeats over, but leaves the pattern's hits that are still due: the
// swung or shifted step, the step's further repeats.
TEST (SequencerTriggers, ALiveHitReplacesOnlyTheRepeatsOfEarlierLiveHits)
{
    struct Row
    {
        const char* name;
        std::initializer_list<int> steps;
        float swing, stepOffset, repeats;
        std::vector<int> hits;
        std::vector<juce::int64> expected;
    };
    // Repeats of "1/4" lie a step (6000 samples) apart; a live hit repeats
    // as the track's voice does.
    const Row rows[] = {
        { "step 1 swung to 9000", { 0, 1 }, 75.0f, 0.0f, 1.0f, { 6656 }, { 0, 6656, 9000 } },
        { "steps shifted by half a step", { 0, 1 }, 50.0f, 50.0f, 1.0f, { 6656 }, { 3000, 6656, 9000 } },
        { "four repeats of step 0", { 0 }, 50.0f, 0.0f, 4.0f, { 9000 },
          { 0, 6000, 9000, 12000, 15000, 18000, 21000, 27000 } },
        { "a second hit over the first one's repeats", { 0 }, 50.0f, 0.0f, 4.0f, { 9000, 10000 },
          { 0, 6000, 9000, 10000, 12000, 16000, 18000, 22000, 28000 } },
    };
    // Hits are handed over between blocks, so the block size decides how a position splits into a
    // block start and an offset.
    constexpr int block = 32;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto seq = playing (row.steps);
        seq->setTrackSwing (1, row.swing, false);
        seq->setTrackParameter (1, "trigger_step_offset", row.stepOffset);
        seq->setTrackParameter (1, "trigger_ratchets", row.repeats);
        seq->setTrackParameter (1, "trigger_ratchet_length", 12.0f); // "1/4"
        seq->start();

        int rendered = 0;
        // The hits of a row must be in rising order, because rendering only moves forward; an
        // earlier one would ask for a negative number of samples.
        for (const int hit : row.hits)
        {
            // Integer division rounds down to the block that holds the hit: 9000 gives a start of
            // 8992 and an offset of 8. The trigger is queued after rendering up to that start and
            // before the block itself is rendered.
            const int blockStart = hit / block * block;
            renderSamples (*seq, blockStart - rendered, block);
            seq->triggerTrack (1, hit - blockStart, -2);
            rendered = blockStart;
        }
        // Five steps in all reach past the last expected repeat at 28000 and end before the
        // 16-step pattern comes round. Repeats of the first live hit that wrongly survived the
        // second, at 15000, 21000 or 27000, would show up here as extra entries.
        renderSamples (*seq, 30000 - rendered, block);

        auto got = triggersOf (*seq, 1);
        // Pattern hits and live hits are compared as one timeline, whatever order they were
        // recorded in.
        std::sort (got.begin(), got.end());
        EXPECT_EQ (got, row.expected);
    }
}
