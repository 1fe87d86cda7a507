/*
 * Checks how per-step parameter values are stored, refused, cleared, swapped with patterns and
 * applied during playback. Edits go through the sequencer's calls and reach a track as a published
 * snapshot, so a refused edit shows as an unchanged snapshot address, while the playback tests
 * render a counted number of samples and then read the parameter or the recorded triggers. Each
 * test builds its own sequencer, in which index 0 is the master and the added tracks start at 1.
 * Step timing rests on setting the tempo before start(): at 48000 samples per second and 120 BPM a
 * beat is 24000 samples, so a sixteenth step is 6000.
 */
#include "SequencerTestHelpers.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quaro::test;

namespace
{
const juce::String frequency ("filter_frequency");

// Gives the address of the track's current automation snapshot as an identity to compare. The
// handle from read() is gone once this returns, so callers compare the pointer and must not
// dereference it.
const vurn::StepAutomationData* snapshotOf (Sequencer& seq, int track)
{
    return seq.getTrack (track)->stepAutomation->read().get();
}

// Reads the base value because that is where a playing step's filter frequency shows up and where
// the knob's value must return. The track must exist and have a filter frequency parameter, since
// both results are used directly.
float filterBase (Sequencer& seq, int track)
{
    return seq.getTrack (track)->findEffectParameter (SequencerTrack::Effect::Filter, frequency)->getBaseValue();
}
} // namespace

// One sequencer serves all rows, so each row uses a different step: the value stored at step 5
// cannot make a later row look stored.
TEST (SequencerStepAutomation, EditsRespectStepRangeAndLocks)
{
    auto seq = makeSequencer (1);

    struct Row
    {
        const char* name;
        int step;
        bool lockTrack, lockParameter;
        bool stored;
    };
    const Row rows[] = {
        { "step 5", 5, false, false, true },
        { "step 64", 64, false, false, false },
        { "step -1", -1, false, false, false },
        { "locked track", 6, true, false, false },
        { "locked parameter", 7, false, true, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Both locks are written for every row, false included, which lifts the track lock of the
        // fourth row before the fifth tests the parameter lock alone.
        seq->setTrackLocked (1, row.lockTrack);
        seq->setParameterLock (1, frequency, row.lockParameter);
        // Taken after the lock calls, so that a changed address can come from nothing but the step
        // edit below.
        const auto* before = snapshotOf (*seq, 1);
        // Stored unclamped, in the parameter's own units.
        seq->setStepParameter (1, row.step, frequency, 123456.0f);
        EXPECT_EQ (seq->hasStepParameter (1, row.step, frequency), row.stored);
        // A step without a value reads as 0, the same as a stored 0 would, so hasStepParameter is
        // what tells the two apart.
        EXPECT_FLOAT_EQ (seq->getStepParameter (1, row.step, frequency), row.stored ? 123456.0f : 0.0f);
        if (! row.stored)
        {
            EXPECT_EQ (snapshotOf (*seq, 1), before) << "nothing published";
        }
    }
}

TEST (SequencerStepAutomation, AStepValueThatIsNotAFiniteNumberIsRefusedLiveAndStored)
{
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    struct Row
    {
        float value;
        bool stored;
    };
    const Row rows[] = { { 440.0f, true }, { std::numeric_limits<float>::quiet_NaN(), false }, { infinity, false }, { -infinity, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.value);
        // A new sequencer for each row, because all rows write step 4 and the accepted 440 would
        // otherwise still be there when the refused values are tried.
        auto seq = makeSequencer (1);
        const auto* before = snapshotOf (*seq, 1);

        seq->setStepParameter (1, 4, frequency, row.value);
        EXPECT_EQ (seq->hasStepParameter (1, 4, frequency), row.stored);
        if (! row.stored)
        {
            EXPECT_EQ (snapshotOf (*seq, 1), before) << "nothing published";
        }

        // The same for a pattern that does not play now.
        seq->setPatternStepParameter (1, 4, 3, frequency, row.value);
        const auto stored = seq->getPatternTrackEntry (3, seq->getTrack (1)->trackId).getStepAutomation();
        const auto* flags = vurn::findStepAutomationFlags (stored, frequency);
        // A refused value may leave no row at all or a row whose flag for step 4 is off; both
        // count as not stored. The null test must come first.
        EXPECT_EQ (flags != nullptr && (*flags)[4], row.stored);
    }
}

// Clearing one step turns its flag off but leaves the parameter's row in place, so a found row
// does not mean that any step has a value. Clearing a parameter that never had a row must leave
// the snapshot as it was.
TEST (SequencerStepAutomation, ClearingKeepsRowsAndPublishesOnlyWhenThereIsARow)
{
    auto seq = makeSequencer (1);
    seq->setStepParameter (1, 3, frequency, 500.0f);
    seq->clearStepParameter (1, 3, frequency);
    EXPECT_FALSE (seq->hasStepParameter (1, 3, frequency));
    EXPECT_EQ (seq->getStepParameter (1, 3, frequency), 0.0f);
    EXPECT_NE (vurn::findStepAutomationFlags (*seq->getTrack (1)->stepAutomation->read(), frequency), nullptr);

    const auto* before = snapshotOf (*seq, 1);
    seq->clearParameterStepAutomation (1, "filter_resonance");
    EXPECT_EQ (snapshotOf (*seq, 1), before);
}

// A track lock protects all of the track's rows, while a parameter lock protects just its own.
// With frequency locked, clearing the track therefore keeps 700 at step 1 but drops the resonance
// value at step 2.
TEST (SequencerStepAutomation, ClearsLeaveALockedTrackWhole_AndALockedParameterItsRow)
{
    const juce::String resonance ("filter_resonance");
    struct Row
    {
        const char* clear;
        bool lockTrack, lockFrequency;
        bool keepsFrequency, keepsResonance;
    };
    const Row rows[] = {
        { "track", false, false, false, false },
        { "track", false, true, true, false },
        { "track", true, false, true, true },
        { "all tracks", true, false, true, true },
        { "all tracks", false, true, true, false },
        { "frequency", false, false, false, true },
        { "frequency", false, true, true, true },
        { "frequency", true, false, true, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.clear) + (row.lockTrack ? ", track locked" : "") + (row.lockFrequency ? ", frequency locked" : ""));
        auto seq = makeSequencer (1);
        seq->setStepParameter (1, 1, frequency, 700.0f);
        seq->setStepParameter (1, 2, resonance, 0.5f);
        // The locks go on after the values are stored, since a locked track or parameter refuses
        // step edits and there would be nothing left to clear.
        seq->setParameterLock (1, frequency, row.lockFrequency);
        seq->setTrackLocked (1, row.lockTrack);

        const juce::String clear (row.clear);
        if (clear == "track")
            seq->clearTrackStepAutomation (1);
        else if (clear == "all tracks")
            seq->clearAllStepAutomation();
        else
            seq->clearParameterStepAutomation (1, frequency);

        EXPECT_EQ (seq->hasStepParameter (1, 1, frequency), row.keepsFrequency);
        EXPECT_EQ (seq->getStepParameter (1, 1, frequency), row.keepsFrequency ? 700.0f : 0.0f);
        EXPECT_EQ (seq->hasStepParameter (1, 2, resonance), row.keepsResonance);
    }
}

// The value is set on step 2, which covers samples 12000 to 17999. Reading at 6512, 12512 and
// 18512 looks 512 samples into steps 1, 2 and 3, so the filter must show the base, then half of
// it, then the base again.
TEST (SequencerStepAutomation, AStepLockHoldsForItsStepAndReleasesAfter)
{
    auto seq = makeSequencer (1);
    seq->setTempo (120.0); // 6000 samples per step
    const float base = filterBase (*seq, 1);
    const float locked = base * 0.5f;
    seq->setStepParameter (1, 2, frequency, locked);
    seq->start();

    struct Row
    {
        int renderTo; // samples since start
        bool expectLocked;
    };
    // Without a trigger on the step the lock is applied at its boundary.
    const Row rows[] = { { 6000 + 512, false }, { 12000 + 512, true }, { 18000 + 512, false } };
    int done = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.renderTo);
        // renderTo counts from the start, so only the difference is rendered: 6512 samples first,
        // then 6000 for each later row.
        renderSamples (*seq, row.renderTo - done);
        done = row.renderTo;
        EXPECT_FLOAT_EQ (filterBase (*seq, 1), row.expectLocked ? locked : base);
    }
}

TEST (SequencerStepAutomation, ClearingThePlayingStepsLockRestoresTheValueAtOnce)
{
    auto seq = makeSequencer (1);
    seq->setTempo (120.0);
    const float base = filterBase (*seq, 1);
    seq->setStepParameter (1, 1, frequency, base * 0.25f);
    seq->start();
    renderSamples (*seq, 6000 + 512);
    // These two assertions prove that step 1 is playing and its value is in force; without them
    // the final check could pass on a value that was never applied.
    ASSERT_EQ (seq->getTrackStepPosition (1), 1);
    ASSERT_FLOAT_EQ (filterBase (*seq, 1), base * 0.25f);

    seq->clearStepParameter (1, 1, frequency);
    // Nothing is rendered between the clear and this check, so the clearing call itself has to put
    // the base value back.
    EXPECT_FLOAT_EQ (filterBase (*seq, 1), base);
}

// Patterns 0 and 3 get different steps and values, so anything carried over by a switch shows up.
// Pattern 0 is visited again before pattern 3, which proves that the edits made in each were saved
// on leaving it.
TEST (SequencerStepAutomation, PatternSwitchSwapsStepsAndAutomationBothWays)
{
    auto seq = makeSequencer (2);
    seq->setStep (1, 0, true);
    seq->setStep (2, 4, true);
    seq->setStepParameter (1, 0, frequency, 300.0f);

    seq->setCurrentPattern (3);
    EXPECT_EQ (seq->getCurrentPattern(), 3);
    EXPECT_FALSE (seq->getStep (1, 0));
    EXPECT_FALSE (seq->hasStepParameter (1, 0, frequency));

    seq->setStep (1, 9, true);
    seq->setStepParameter (1, 9, frequency, 900.0f);

    seq->setCurrentPattern (0);
    EXPECT_TRUE (seq->getStep (1, 0));
    EXPECT_FALSE (seq->getStep (1, 9));
    EXPECT_TRUE (seq->getStep (2, 4));
    EXPECT_FLOAT_EQ (seq->getStepParameter (1, 0, frequency), 300.0f);

    seq->setCurrentPattern (3);
    EXPECT_TRUE (seq->getStep (1, 9));
    EXPECT_FALSE (seq->getStep (2, 4));
    EXPECT_FLOAT_EQ (seq->getStepParameter (1, 9, frequency), 900.0f);

    // Out-of-range indexes are limited to the bank.
    seq->setCurrentPattern (12);
    // The bank holds eight patterns, so index 12 ends at 7, the last one.
    EXPECT_EQ (seq->getCurrentPattern(), 7);
}

// The recording flag survives along with the tempo, whereas playback, added tracks, macro
// mappings, step values and the pattern choice go back to their empty state.
TEST (SequencerStepAutomation, ClearToEmptyStateKeepsOnlyTheMasterAndTheTempo)
{
    auto seq = makeSequencer (16);
    seq->setTempo (133.0);
    seq->setRecording (true);
    seq->setStepParameter (0, 2, "delay_mix", 0.5f);
    seq->addMacroMapping (1, seq->getTrack (3)->trackId, frequency, 0.5f);
    seq->setCurrentPattern (2);
    seq->start();

    seq->clearToEmptyState();
    EXPECT_EQ (seq->getNumTracks(), 1);
    EXPECT_TRUE (seq->getTrack (0)->isMaster);
    EXPECT_TRUE (seq->getTrack (0)->parameters.empty());
    EXPECT_NE (seq->getTrack (0)->delayProcessor, nullptr);
    // The value was stored in pattern 0 before the switch to pattern 2. As the current pattern is
    // 0 again, this looks where the value was put, and so shows that patterns not playing are
    // emptied too.
    EXPECT_FALSE (seq->hasStepParameter (0, 2, "delay_mix"));
    EXPECT_EQ (seq->getCurrentPattern(), 0);
    EXPECT_FALSE (seq->isPlaying());
    EXPECT_DOUBLE_EQ (seq->getTempo(), 133.0);
    EXPECT_TRUE (seq->isRecording());
    EXPECT_TRUE (seq->getMacroInfo (1).empty());
}

TEST (SequencerStepAutomation, EveryStopReleasesTheLockItsStepHeld)
{
    // A lock applied at its step's boundary, or by the step's trigger check,
    // is released by a stop: the second time as the first.
    struct Row { const char* id; float locked; };
    // The number is a factor on the parameter's base value and not the value itself: 0.25 stores a
    // quarter of the base on step 1.
    const Row rows[] = { { "filter_frequency", 0.25f }, { "trigger_probability", 0.5f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        auto seq = makeSequencer (1);
        seq->setTempo (120.0); // 6000 samples per step
        auto* entry = seq->getTrack (1)->findParameter (row.id);
        ASSERT_NE (entry, nullptr);
        const float base = entry->getValue();
        seq->setStepParameter (1, 1, row.id, base * row.locked);

        // The second round starts from what the first stop left behind, so a release that works
        // just once, or an override that no longer engages after a restart, fails here.
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE (round);
            seq->start();
            renderSamples (*seq, 6000 + 512);
            ASSERT_TRUE (entry->isOverrideActive());
            seq->stop();
            // Rendering on after the stop gives the engine blocks in which to finish the release
            // before the override is checked.
            renderSamples (*seq, 512);
            EXPECT_FALSE (entry->isOverrideActive());
            EXPECT_FLOAT_EQ (entry->getValue(), base);
        }
    }
}

TEST (SequencerStepAutomation, TriggerLocksEditedWhilePlayingRuleTheNextSteps)
{
    // Each step is on; a probability lock of 0 keeps it silent. Every edit
    // publishes a new snapshot, which the following steps must read.
    auto seq = makeSequencer (1);
    seq->setTempo (120.0); // 6000 samples per step
    const juce::String probability ("trigger_probability");
    for (int s = 0; s < 5; ++s)
        seq->setStep (1, s, true);
    seq->setStepParameter (1, 1, probability, 0.0f);

    struct Row
    {
        int step;
        int lockStep;  // set to 0 before the step plays; -1: none
        int clearStep; // cleared before the step plays; -1: none
        bool fires;
    };
    // The third row locks step 2 at sample 7000, ahead of its weighing at 7500 and its start at
    // 12000. The fourth locks step 4 and clears step 1, neither of which may affect step 3; the
    // fifth then clears step 4 in time, so it fires.
    const Row rows[] = {
        { 0, -1, -1, true },
        { 1, -1, -1, false },
        { 2, 2, -1, false },
        { 3, 4, 1, true },
        { 4, -1, 4, true },
    };

    seq->start();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.step);
        if (row.lockStep >= 0)
            seq->setStepParameter (1, row.lockStep, probability, 0.0f);
        if (row.clearStep >= 0)
            seq->clearStepParameter (1, row.clearStep, probability);
        // A step is weighed up to three quarters of a step ahead: each round
        // starts five sixths of a step before its step and ends just after it.
        const auto before = recordedTriggers (*seq, 1).size();
        // The first round ends at sample 1000 and each later one 6000 further on, so round n
        // starts at 6000n - 5000 and ends 1000 samples into step n.
        renderSamples (*seq, row.step == 0 ? 1000 : 6000);
        EXPECT_EQ (recordedTriggers (*seq, 1).size() - before, row.fires ? 1u : 0u);
    }
}

// A latched track holds each automated value until another automated step
// changes it, through the steps that fire and the silent ones alike and on
// into the pattern's next pass; unlatched, a step without a value plays the
// knob's. Trigger parameters always go back to their knobs.
TEST (SequencerStepAutomation, ALatchedTrackHoldsItsStepValuesUntilTheNextOne)
{
    struct Row
    {
        const char* name;
        const char* id;
        float knob;
        bool latch;
        std::initializer_list<int> stepsOn;
        std::vector<std::pair<int, float>> stepValues;
        std::array<float, 8> played; // two passes of the four steps
    };
    // With 5000 on step 1 and 3000 on step 3, a latched track plays 3000 on step 0 of the second
    // pass, where the first pass still had the knob's 1000. Unlatched, that step goes back to 1000
    // in both passes.
    const Row rows[] = {
        { "latched, one value", "filter_frequency", 1000.0f, true, { 0, 1, 2, 3 }, { { 1, 5000.0f } },
          { 1000, 5000, 5000, 5000, 5000, 5000, 5000, 5000 } },
        { "unlatched, one value", "filter_frequency", 1000.0f, false, { 0, 1, 2, 3 }, { { 1, 5000.0f } },
          { 1000, 5000, 1000, 1000, 1000, 5000, 1000, 1000 } },
        { "latched, two values", "filter_frequency", 1000.0f, true, { 0, 1, 2, 3 }, { { 1, 5000.0f }, { 3, 3000.0f } },
          { 1000, 5000, 5000, 3000, 3000, 5000, 5000, 3000 } },
        { "unlatched, two values", "filter_frequency", 1000.0f, false, { 0, 1, 2, 3 }, { { 1, 5000.0f }, { 3, 3000.0f } },
          { 1000, 5000, 1000, 3000, 1000, 5000, 1000, 3000 } },
        { "latched, silent steps after the value", "filter_frequency", 1000.0f, true, { 0, 1 }, { { 1, 5000.0f } },
          { 1000, 5000, 5000, 5000, 5000, 5000, 5000, 5000 } },
        { "unlatched, silent steps after the value", "filter_frequency", 1000.0f, false, { 0, 1 }, { { 1, 5000.0f } },
          { 1000, 5000, 1000, 1000, 1000, 5000, 1000, 1000 } },
        { "latched, a trigger parameter", "trigger_ratchet_length", 11.0f, true, { 0, 1, 2, 3 }, { { 1, 6.0f } },
          { 11, 6, 11, 11, 11, 6, 11, 11 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto seq = makeSequencer (1);
        seq->setTempo (120.0); // 6000 samples per step
        // Four steps make the track wrap at sample 24000, so the eight steps rendered below are
        // two full passes.
        seq->setTrackLength (1, 4, false);
        seq->setTrackParameter (1, "filter_enabled", 1.0f);
        seq->setTrackParameter (1, "trigger_latch", row.latch ? 1.0f : 0.0f);
        seq->setTrackParameter (1, row.id, row.knob);
        for (const int s : row.stepsOn)
            seq->setStep (1, s, true);
        for (const auto& [step, value] : row.stepValues)
            seq->setStepParameter (1, step, row.id, value);
        auto* entry = seq->getTrack (1)->findParameter (row.id);
        ASSERT_NE (entry, nullptr);
        seq->start();

        // Each step is read just after it began (and fired).
        int done = 0;
        for (int k = 0; k < 8; ++k)
        {
            SCOPED_TRACE ("step " + juce::String (k));
            // Renders up to 512 samples into step k: 512 samples for step 0, then 6000 each time,
            // since done holds the previous reading point.
            renderSamples (*seq, k * 6000 + 512 - done);
            done = k * 6000 + 512;
            EXPECT_FLOAT_EQ (entry->getValue(), row.played[(size_t) k]);
        }
    }
}
