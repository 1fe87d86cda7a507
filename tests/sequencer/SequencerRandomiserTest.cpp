/*
 * Checks what the sequencer's randomiser draws for triggers, parameter values and step values, and
 * which tracks and parameters it must leave alone. A test builds a sequencer, usually with a
 * silent probe voice on track 1, seeds it, calls the randomiser and reads the result back through
 * the helpers below. Some tests take a snapshot first and compare it afterwards, others count or
 * take medians over many draws. The random sequence continues from call to call, so seeding has to
 * come before the calls under test, and any extra draw shifts the ones after it.
 */
#include "SequencerTestHelpers.h"
#include "TrackTestSupport.h"

#include "voices/ParameterInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

using namespace quaro::test;
using ParameterRegistry::ParameterDefinition;
using ParameterRegistry::ParameterFlags;
using ParameterRegistry::ScalingCurve;

namespace
{
// A fixed seed makes the statistical checks repeatable: a count or median that is within its
// tolerance once stays there until the order or number of draws changes.
constexpr std::uint32_t seed = 20261115;

/** A voice whose own parameters show each rule of the randomiser:
    "rnd_level" 0..1 continuous, "rnd_cutoff" 20..20000 logarithmic,
    "rnd_mode" 0..4 in whole steps, and three it must leave alone:
    "rnd_hidden" (HiddenFromUI), "rnd_enabled" and "enabled". All default to 0. */
class RandomiserVoice : public DrumVoice
{
public:
    static constexpr const char* typeName = "RandomiserTestVoice";

    RandomiserVoice() { registerDefinitions(); }

    static std::vector<ParameterDefinition> definitions()
    {
        auto cutoff = make ("rnd_cutoff", 20.0f, 20000.0f, 0.0f);
        cutoff.scalingCurve = ScalingCurve::Logarithmic;
        // A logarithmic range cannot start at 0, so this parameter rests at 20, its own minimum. A
        // value strictly above 20 therefore shows that it was drawn.
        cutoff.defaultValue = 20.0f;
        auto hidden = make ("rnd_hidden", 0.0f, 1.0f, 0.0f);
        hidden.flags = ParameterFlags::HiddenFromUI;
        return { make ("rnd_level", 0.0f, 1.0f, 0.0f), cutoff, make ("rnd_mode", 0.0f, 4.0f, 1.0f), hidden,
                 make ("rnd_enabled", 0.0f, 1.0f, 0.0f), make ("enabled", 0.0f, 1.0f, 0.0f) };
    }

    // The registry is shared by the whole process while many voices are built, so the set is
    // registered once. "rnd_level" stands for all six ids: a new definition is registered together
    // with it or not at all.
    static void registerDefinitions()
    {
        ensureBuiltInParameterDefinitions();
        auto& registry = ParameterRegistry::Registry::getInstance();
        if (registry.findDefinition ("rnd_level") == nullptr)
            registry.registerDefinitions (typeName, definitions());
    }

    std::vector<ParameterDefinition> getParameterDefinitions() const override { return definitions(); }

    void prepare (double rate) override
    {
        DrumVoice::prepare (rate);
        createModulatedParameters();
        buildParameterCache();
        pushParameterValues();
    }

    // Adds nothing to the buffer. These tests read parameters and steps and never process audio.
    void render (juce::AudioBuffer<float>&) noexcept override {}
    juce::String getName() const override { return "Randomiser probe"; }
    juce::String getDescription() const override { return "Parameters for the randomiser"; }

private:
    static ParameterDefinition make (const char* id, float minimum, float maximum, float step)
    {
        // The minimum also goes in as the last argument, so the parameters starting at 0 read 0
        // until something writes them, which several tests rely on.
        return makeVoiceParameterDefinition (id, minimum, maximum, step, minimum);
    }
};

/** The master track and one RandomiserVoice track (index 1), seeded. */
std::unique_ptr<Sequencer> makeRandomiserSequencer (int extraRecordingTracks = 0)
{
    auto seq = makeSequencer (0);
    // The registered type name is passed along with the voice. The probe takes index 1 because the
    // master holds 0, and extra tracks follow from index 2.
    addTrackWithVoice (*seq, std::make_unique<RandomiserVoice>(), "probe", RandomiserVoice::typeName);
    for (int i = 0; i < extraRecordingTracks; ++i)
        addTrackWithVoice (*seq, std::make_unique<RecordingVoice>(), "extra" + juce::String (i));
    // Seeded after all tracks exist, so a test's draws start from the same point of the sequence
    // however many tracks were added.
    seq->seedRandomiser (seed);
    return seq;
}

std::array<bool, Sequencer::numSteps> stepsOf (const Sequencer& seq, int track)
{
    std::array<bool, Sequencer::numSteps> steps {};
    for (int s = 0; s < Sequencer::numSteps; ++s)
        steps[(size_t) s] = seq.getStep (track, s);
    return steps;
}

int countOn (const std::array<bool, Sequencer::numSteps>& steps)
{
    return (int) std::count (steps.begin(), steps.end(), true);
}

// Stores straight into the track's steps instead of going through a Sequencer call, so it also
// fills the master track and the steps beyond a shortened track length.
void setAllSteps (Sequencer& seq, int track, bool on)
{
    for (auto& s : seq.getTrack (track)->steps)
        s.store (on);
}

// The values come in the order of getTrackParameterInfos, so two results for one track can be
// compared index by index, or paired with that list.
std::vector<float> parameterValues (Sequencer& seq, int track)
{
    std::vector<float> values;
    for (const auto& info : seq.getTrackParameterInfos (track))
        values.push_back (seq.getTrackParameterValue (track, info.id));
    return values;
}

// Tests hold the returned pointer across an edit and compare it with a later one, which relies on
// an edit publishing new data instead of changing the data already handed out.
std::shared_ptr<const vurn::StepAutomationData> stepData (Sequencer& seq, int track)
{
    return seq.getTrack (track)->stepAutomation->read();
}

/** Every step of the id on, holding value. */
void fillStepValues (Sequencer& seq, int track, const juce::String& id, float value)
{
    for (int s = 0; s < Sequencer::numSteps; ++s)
        seq.setStepParameter (track, s, id, value);
}

// An id counts as automated only if at least one of its steps is on; an entry with every flag off
// is left out.
std::set<juce::String> automatedIds (const vurn::StepAutomationData& data)
{
    std::set<juce::String> ids;
    for (const auto& [id, flags] : data.flags)
        if (std::find (flags.begin(), flags.end(), true) != flags.end())
            ids.insert (id);
    return ids;
}

// Sorts its own copy, so the caller's order survives. For an even count it takes the upper of the
// two middle values, index 2000 of 4000. The list must not be empty.
float median (std::vector<float> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

ParameterInfo describe (const juce::String& id, float minimum = 0.0f, float maximum = 1.0f, float step = 0.0f)
{
    ParameterInfo info;
    info.id = id;
    info.minValue = minimum;
    info.maxValue = maximum;
    info.step = step;
    return info;
}

/** The ids every rule leaves alone. */
bool isSkipped (const juce::String& id)
{
    // The definition is null for an id that was never registered, and then only the two name rules
    // apply. Locks are a separate rule and are not covered here.
    const auto* d = ParameterRegistry::Registry::getInstance().findDefinition (id);
    return id.endsWith ("_enabled") || id == "enabled" || (d != nullptr && d->hasFlag (ParameterFlags::HiddenFromUI));
}

ParameterInfo infoOf (Sequencer& seq, int track, const juce::String& id)
{
    for (const auto& info : seq.getTrackParameterInfos (track))
        if (info.id == id)
            return info;
    // A function that returns a value cannot use the ASSERT macros, so a missing id is recorded as
    // a failure and the test goes on with an empty description.
    ADD_FAILURE() << "no parameter " << id;
    return {};
}
} // namespace

//==============================================================================
TEST (SequencerRandomiser, OneSeedGivesTheSameResultsEveryTime)
{
    const auto run = [] (std::uint32_t s, bool withRefusedCalls = false)
    {
        auto seq = makeRandomiserSequencer (2);
        seq->seedRandomiser (s);
        if (withRefusedCalls)
        {
            // Three calls that must be refused: triggers on the master, a hidden parameter, and
            // track 9 where only 0 to 3 exist. They sit between seeding and the real calls, so a
            // single number drawn by any of them would shift every later result.
            seq->randomizeStepTriggers (0, 0.5f);
            seq->randomizeStepParametersForTrackParameter (1, "rnd_hidden");
            seq->randomizeWithRanges (9, Sequencer::RandomizeMode::all, { { "rnd_level", 0.0f, 1.0f } }, { {} }, { {} });
        }
        seq->randomizePattern();
        seq->randomizeTrackParameters();
        seq->randomizeStepParameters();
        // Each range has one list of step indices and one list of allowed values, matched by
        // position. An empty index list means every step, and an empty value list means drawing
        // from the range.
        seq->randomizeWithRanges (1, Sequencer::RandomizeMode::all, { { "rnd_level", 0.0f, 1.0f } }, { {} }, { {} });

        std::vector<float> out;
        for (int t = 0; t < seq->getNumTracks(); ++t)
        {
            for (const bool on : stepsOf (*seq, t))
                out.push_back (on ? 1.0f : 0.0f);
            for (const float v : parameterValues (*seq, t))
                out.push_back (v);
            // Collects the stored values of steps that are off as well, so a difference in what
            // lies behind an off step also breaks the equality.
            for (const auto& [id, values] : stepData (*seq, t)->values)
                out.insert (out.end(), values.begin(), values.end());
        }
        return out;
    };

    const auto first = run (seed);
    EXPECT_EQ (run (seed), first);
    // Without this check a randomiser that ignored its seed would pass the other two comparisons.
    EXPECT_NE (run (seed + 1), first);
    EXPECT_EQ (run (seed, true), first) << "a refused call draws nothing";
}

TEST (SequencerRandomiser, StepTriggerDensityTable)
{
    struct Row
    {
        const char* name;
        // Values outside 0..1 act like the nearer end, and NaN acts like 0.
        float density;
        int minOn, maxOn; // over 64 steps x 100 runs
    };
    // 0.3: mean 1920, standard deviation 36.7; five of them either side.
    const Row rows[] = {
        { "0", 0.0f, 0, 0 },
        { "0.3", 0.3f, 1920 - 184, 1920 + 184 },
        { "1", 1.0f, 6400, 6400 },
        { "1.5", 1.5f, 6400, 6400 },
        { "NaN", std::numeric_limits<float>::quiet_NaN(), 0, 0 },
        { "-0.5", -0.5f, 0, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto seq = makeSequencer (1);
        seq->seedRandomiser (seed);
        // Every step is rewritten, whatever the track's length.
        seq->setTrackLength (1, 16, false);
        int on = 0;
        // Runs start in turn with all steps on and all off, so a step that is not rewritten shows
        // at either extreme. If only the first 16 steps were written, density 1 would count 50 x
        // 64 + 50 x 16 = 4000 instead of 6400, and density 0 would leave 50 x 48 = 2400 on.
        for (int run = 0; run < 100; ++run)
        {
            setAllSteps (*seq, 1, run % 2 == 0);
            seq->randomizeStepTriggers (1, row.density);
            on += countOn (stepsOf (*seq, 1));
        }
        EXPECT_GE (on, row.minOn);
        EXPECT_LE (on, row.maxOn);
    }
}

TEST (SequencerRandomiser, TriggersLeaveTheMasterAndLockedTracks)
{
    auto seq = makeSequencer (3);
    seq->seedRandomiser (seed);
    setAllSteps (*seq, 0, true);
    setAllSteps (*seq, 2, true);
    seq->setTrackLocked (2, true);

    // Density 0 would clear every step, so 64 steps still on prove that the call was refused.
    // Indices -1 and 9 name no track and must simply do nothing.
    for (const int track : { 0, 2, -1, 9 })
        seq->randomizeStepTriggers (track, 0.0f);
    EXPECT_EQ (countOn (stepsOf (*seq, 0)), 64);
    EXPECT_EQ (countOn (stepsOf (*seq, 2)), 64);

    // The whole pattern at 30 percent: 2 tracks x 64 steps x 50 runs, mean 1920.
    int on = 0;
    for (int run = 0; run < 50; ++run)
    {
        seq->randomizePattern();
        on += countOn (stepsOf (*seq, 1)) + countOn (stepsOf (*seq, 3));
        EXPECT_EQ (countOn (stepsOf (*seq, 0)), 64);
        EXPECT_EQ (countOn (stepsOf (*seq, 2)), 64);
    }
    // 2 x 64 x 50 is again 6400 draws at 0.3, so 184 is the same five standard deviations as in
    // the density table.
    EXPECT_NEAR (on, 1920, 184);
}

TEST (SequencerRandomiser, TrackParametersSkipSwitchesHiddenAndLockedOnes)
{
    auto seq = makeRandomiserSequencer (1);
    seq->setParameterLock (1, "rnd_level", true);
    seq->setTrackLocked (2, true);

    const auto masterBefore = parameterValues (*seq, 0);
    const auto ownBefore = parameterValues (*seq, 1);
    const auto lockedBefore = parameterValues (*seq, 2);
    seq->randomizeTrackParameters();

    // All four start at 0 and must still read 0: the first because it is locked, the others
    // because of the skip rules.
    for (const char* id : { "rnd_level", "rnd_hidden", "rnd_enabled", "enabled" })
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (seq->getTrackParameterValue (1, id), 0.0f);
    }
    const auto infos = seq->getTrackParameterInfos (1);
    const auto ownAfter = parameterValues (*seq, 1);
    int skipped = 0;
    for (size_t i = 0; i < infos.size(); ++i)
    {
        if (isSkipped (infos[i].id))
        {
            SCOPED_TRACE (infos[i].id);
            EXPECT_EQ (ownAfter[i], ownBefore[i]);
            ++skipped;
        }
    }
    // Guards the loop above, which would pass without checking anything if no parameter matched
    // the skip rules.
    EXPECT_GT (skipped, 10) << "effect switches and hidden EQ bands";

    const float cutoff = seq->getTrackParameterValue (1, "rnd_cutoff");
    EXPECT_GT (cutoff, 20.0f);
    EXPECT_LE (cutoff, 20000.0f);
    const float mode = seq->getTrackParameterValue (1, "rnd_mode");
    // Only wholeness is checked, since 0 is both the starting value and a valid draw.
    EXPECT_EQ (mode, std::round (mode));

    EXPECT_NE (parameterValues (*seq, 0), masterBefore) << "the master track is randomised too";
    EXPECT_EQ (parameterValues (*seq, 2), lockedBefore);
}

TEST (SequencerRandomiser, ValuesInRangeFollowCurveAndStep)
{
    auto seq = makeRandomiserSequencer();
    struct Row
    {
        const char* name;
        ParameterInfo info;
        float expectedMedian, tolerance;
    };
    // Log-even over 20..20000: the median is sqrt (20 * 20000) = 632.
    const Row rows[] = {
        { "logarithmic", infoOf (*seq, 1, "rnd_cutoff"), 632.5f, 110.0f },
        { "linear, unregistered id", describe ("no_such_id", 20.0f, 20000.0f), 10010.0f, 600.0f },
        { "quarter steps", describe ("no_such_id", 0.0f, 2.0f, 0.25f), 1.0f, 0.25f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        std::vector<float> values;
        for (int i = 0; i < 4000; ++i)
            values.push_back (seq->randomValueInRange (row.info));
        // The median of 4000 draws strays by about 0.5 / sqrt (4000), or 0.8 percent of the range.
        // For the linear row that is about 158, so 600 leaves nearly four such deviations. A
        // linear draw in the logarithmic row would give about 10010, far outside its 110.
        EXPECT_NEAR (median (values), row.expectedMedian, row.tolerance);
        for (const float v : values)
        {
            ASSERT_GE (v, row.info.minValue);
            ASSERT_LE (v, row.info.maxValue);
            if (row.info.step > 0.0f)
            {
                // Exact comparison works because the step is 0.25, a power of two, and the range
                // starts at 0: every multiple and its quotient are exact in a float.
                ASSERT_EQ (v / row.info.step, std::round (v / row.info.step)) << v;
            }
        }
    }
}

// The call gets only an id and two ends, so curve and step have to come from the registered
// definition. The ends may come in either order, and a low end of 0, which has no logarithm, falls
// back to a linear draw with its median near 10000.
TEST (SequencerRandomiser, ValuesBetweenTakeCurveAndStepFromTheRegistry)
{
    auto seq = makeRandomiserSequencer();
    struct Row
    {
        const char* name;
        const char* id;
        float low, high;
        float expectedMedian, tolerance;
        bool whole;
    };
    const Row rows[] = {
        { "logarithmic 20..20000", "rnd_cutoff", 20.0f, 20000.0f, 632.5f, 110.0f, false },
        { "logarithmic, reversed", "rnd_cutoff", 20000.0f, 20.0f, 632.5f, 110.0f, false },
        { "logarithmic with low 0 draws linearly", "rnd_cutoff", 0.0f, 20000.0f, 10000.0f, 600.0f, false },
        { "reversed 5..1", "no_such_id", 5.0f, 1.0f, 3.0f, 0.15f, false },
        { "registered whole steps", "rnd_mode", 0.0f, 4.0f, 2.0f, 0.0f, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        std::vector<float> values;
        for (int i = 0; i < 4000; ++i)
            values.push_back (seq->randomValueBetween (row.id, row.low, row.high));
        // The whole-step row can have tolerance 0: with only the values 0 to 4, the middle of 4000
        // sorted draws lies well inside the run of 2s.
        EXPECT_NEAR (median (values), row.expectedMedian, row.tolerance);
        const auto [lowest, highest] = std::minmax_element (values.begin(), values.end());
        EXPECT_GE (*lowest, std::min (row.low, row.high));
        EXPECT_LE (*highest, std::max (row.low, row.high));
        // Spread over the whole range.
        const float margin = row.whole ? 0.0f : 0.05f * std::abs (row.high - row.low);
        // For 5..1 the margin is 0.2, so the draws must reach down to 1.2 and up to 4.8. Whole
        // steps have no margin: both 0 and 4 must turn up.
        EXPECT_LE (*lowest, std::min (row.low, row.high) + margin);
        EXPECT_GE (*highest, std::max (row.low, row.high) - margin);
        for (const float v : values)
        {
            if (row.whole)
            {
                ASSERT_EQ (v, std::round (v));
            }
        }
    }
}

TEST (SequencerRandomiser, AllowedValuesAreTheOnlyOnesSet)
{
    auto seq = makeRandomiserSequencer();
    std::set<float> seen;
    for (int run = 0; run < 20; ++run)
    {
        seq->randomizeWithRanges (1, Sequencer::RandomizeMode::all, { { "rnd_level", 0.0f, 1.0f } }, { {} }, { { 0.25f, 0.75f } });
        seen.insert (seq->getTrackParameterValue (1, "rnd_level"));
        for (int s = 0; s < Sequencer::numSteps; ++s)
        {
            // A ranged request turns on every step it covers, unlike the single-parameter call,
            // which leaves some steps off.
            ASSERT_TRUE (seq->hasStepParameter (1, s, "rnd_level"));
            seen.insert (seq->getStepParameter (1, s, "rnd_level"));
        }
    }
    // Equality checks both directions: no other value was ever set, and both allowed ones were
    // used. 0.25 and 0.75 are exact in a float, so the set holds no near duplicates.
    EXPECT_EQ (seen, (std::set<float> { 0.25f, 0.75f }));
}

TEST (SequencerRandomiser, StepIndicesLimitTheWrittenStepsAfterClearingAll)
{
    auto seq = makeRandomiserSequencer();
    // All 64 steps start on, so a step the request fails to clear stays visible. Of the requested
    // indices only 3 exists; 70 and -1 lie outside 0..63 and must be ignored.
    fillStepValues (*seq, 1, "rnd_level", 0.5f);

    seq->randomizeWithRanges (1, Sequencer::RandomizeMode::stepParameters, { { "rnd_level", 0.0f, 1.0f } },
                              { { 3, 70, -1 } }, { {} });

    for (int s = 0; s < Sequencer::numSteps; ++s)
    {
        SCOPED_TRACE (s);
        EXPECT_EQ (seq->hasStepParameter (1, s, "rnd_level"), s == 3);
    }
    EXPECT_NE (seq->getStepParameter (1, 3, "rnd_level"), 0.5f);
    EXPECT_EQ (seq->getTrackParameterValue (1, "rnd_level"), 0.0f) << "mode 1 leaves the parameter itself";
}

TEST (SequencerRandomiser, RangedModesSwitchEffectsOnAndSkipSwitches)
{
    struct Row
    {
        const char* name;
        int mode;
        bool writesSteps, writesValue;
    };
    const Row rows[] = {
        { "trackParameters", Sequencer::RandomizeMode::trackParameters, false, true },
        { "stepParameters", Sequencer::RandomizeMode::stepParameters, true, false },
        { "all", Sequencer::RandomizeMode::all, true, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto seq = makeRandomiserSequencer();
        const float resonanceBefore = seq->getTrackParameterValue (1, "filter_resonance");
        const float eqBefore = seq->getTrackParameterValue (1, "eq_enabled");
        const float bandBefore = seq->getTrackParameterValue (1, "eq_band1_gain");
        // One request covers three cases: an ordinary effect parameter, an effect's own switch and
        // a hidden parameter. The switch has the range 0..0, so drawing it would give 0, while the
        // prefix rule gives 1.
        seq->randomizeWithRanges (1, row.mode,
                                  { { "filter_resonance", 0.5f, 1.0f }, { "delay_enabled", 0.0f, 0.0f }, { "eq_band1_gain", 3.0f, 6.0f } },
                                  { {}, {}, {} }, { {}, {}, {} });

        // Expected in all three rows, so the effect is switched on even when only steps are
        // written.
        EXPECT_EQ (seq->getTrackParameterValue (1, "filter_enabled"), 1.0f);
        // The switch of a range's own id is set by the prefix rule, never drawn.
        EXPECT_EQ (seq->getTrackParameterValue (1, "delay_enabled"), 1.0f);
        EXPECT_FALSE (seq->hasStepParameter (1, 0, "delay_enabled"));
        // Hidden ids are skipped, and "eq_" switches nothing on.
        EXPECT_EQ (seq->getTrackParameterValue (1, "eq_band1_gain"), bandBefore);
        EXPECT_FALSE (seq->hasStepParameter (1, 0, "eq_band1_gain"));
        EXPECT_EQ (seq->getTrackParameterValue (1, "eq_enabled"), eqBefore);

        EXPECT_EQ (seq->getTrackParameterValue (1, "filter_resonance") != resonanceBefore, row.writesValue);
        for (int s = 0; s < Sequencer::numSteps; ++s)
            ASSERT_EQ (seq->hasStepParameter (1, s, "filter_resonance"), row.writesSteps) << s;
    }
}

TEST (SequencerRandomiser, RangedRequestsRefuseBadAndLockedTracks)
{
    struct Row
    {
        const char* name;
        int track, mode;
        bool lock;
        bool changesSteps, changesTriggers;
    };
    const Row rows[] = {
        { "track -1", -1, Sequencer::RandomizeMode::all, false, false, false },
        { "track past the end", 5, Sequencer::RandomizeMode::all, false, false, false },
        { "locked track", 1, Sequencer::RandomizeMode::all, true, false, false },
        { "unknown mode", 1, 7, false, false, false },
        { "pattern", 1, Sequencer::RandomizeMode::pattern, false, false, true },
        { "pattern on the master track", 0, Sequencer::RandomizeMode::pattern, false, false, false },
        { "all", 1, Sequencer::RandomizeMode::all, false, true, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto seq = makeRandomiserSequencer();
        // With all 64 triggers on, a rewrite shows as a lower count. A refused request leaves
        // exactly 64.
        setAllSteps (*seq, 0, true);
        setAllSteps (*seq, 1, true);
        seq->setTrackLocked (1, row.lock);
        const auto dataBefore = stepData (*seq, 1);

        seq->randomizeWithRanges (row.track, row.mode, { { "rnd_level", 0.0f, 1.0f } }, { {} }, { {} });

        // Compares the contents, not the pointers, so the row is about what the steps hold and not
        // about whether new data was published.
        EXPECT_EQ (*stepData (*seq, 1) != *dataBefore, row.changesSteps);
        EXPECT_EQ (countOn (stepsOf (*seq, 1)) != 64, row.changesTriggers);
        EXPECT_EQ (countOn (stepsOf (*seq, 0)), 64);
    }
}

TEST (SequencerRandomiser, PickCountsMakeUpTheLimitOrPickAmongAll)
{
    auto seq = makeRandomiserSequencer();
    std::vector<ParameterInfo> parameters;
    for (int i = 0; i < 40; ++i)
        parameters.push_back (describe ("p" + juce::String (i)));

    struct Row
    {
        const char* name;
        int automated, listSize;
        size_t expected;
        bool onlyFresh;
    };
    const Row rows[] = {
        { "3 of 40 automated", 3, 40, 7, true },
        { "12 of 40 automated", 12, 40, 10, false },
        { "10 of 40 automated", 10, 40, 10, false },
        { "0 of 4", 0, 4, 4, true },
        { "empty list", 0, 0, 0, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const std::vector<ParameterInfo> list (parameters.begin(), parameters.begin() + row.listSize);
        vurn::StepAutomationData data;
        // Automates every third id, p0, p3 and so on up to p33 for 12 of them, with a single step
        // on. That keeps clear of p1, which is used below.
        for (int i = 0; i < row.automated; ++i)
            data.flags[list[(size_t) (i * 3)].id][5] = true;
        // A row with every flag off counts as not automated.
        data.flags["p1"].fill (false);

        std::set<juce::String> everPicked;
        for (int run = 0; run < 20; ++run)
        {
            const auto picked = seq->pickStepRandomizeParameters (list, data, 10);
            // The limit of 10 includes what is already automated: with 3 automated, 7 fresh ones
            // are picked. Once 10 or more are automated, 10 are picked from the whole list
            // instead. A list shorter than the limit gives all it has, so 4 yields 4.
            ASSERT_EQ (picked.size(), row.expected);
            std::set<juce::String> ids;
            for (const auto& info : picked)
            {
                ids.insert (info.id);
                everPicked.insert (info.id);
                if (row.onlyFresh)
                {
                    EXPECT_EQ (automatedIds (data).count (info.id), 0u) << info.id;
                }
            }
            EXPECT_EQ (ids.size(), picked.size()) << "no parameter twice";
        }
        // Picked at random: over 20 runs more than one set of parameters appears.
        if (row.expected > 0 && row.expected < (size_t) row.listSize - (row.onlyFresh ? (size_t) row.automated : 0))
        {
            // Reached only when there is a real choice, such as 7 out of 37 fresh parameters. When
            // 4 are picked out of 4, every run must give the same set.
            EXPECT_GT (everPicked.size(), row.expected);
        }
    }
}

TEST (SequencerRandomiser, StepParametersRewriteThePickedParameters)
{
    auto seq = makeRandomiserSequencer();
    seq->setTrackLocked (0, true); // the master track would draw first
    const auto parameters = seq->getTrackParameterInfos (1);
    // Leaves enough parameters beside the three filled below for seven fresh ones to be picked.
    ASSERT_GT (parameters.size(), 13u);
    for (const char* id : { "rnd_level", "rnd_mode", "filter_resonance" })
        fillStepValues (*seq, 1, id, 0.5f);
    const auto before = stepData (*seq, 1);

    seq->seedRandomiser (seed);
    // Predicts the pick of the real call: both start from the same seed, and picking is the first
    // thing that draws. This holds only while the master is locked and track 1 is the only other
    // track.
    const auto picked = seq->pickStepRandomizeParameters (parameters, *before, 10);
    ASSERT_EQ (picked.size(), 7u);

    seq->seedRandomiser (seed);
    seq->randomizeStepParameters();
    const auto after = stepData (*seq, 1);

    auto expected = automatedIds (*before);
    // A switch or hidden parameter can be picked and uses up a place, but gets no step data, so
    // fewer than seven new ids may appear.
    for (const auto& info : picked)
        if (! isSkipped (info.id))
            expected.insert (info.id);
    EXPECT_EQ (automatedIds (*after), expected);
    // With three ids automated the pick takes only fresh ones, so the values stored earlier must
    // be unchanged.
    for (const char* id : { "rnd_level", "rnd_mode", "filter_resonance" })
        EXPECT_EQ (after->values.at (id), before->values.at (id)) << id;
    EXPECT_EQ (*stepData (*seq, 0), vurn::StepAutomationData {});
}

TEST (SequencerRandomiser, StepTurnedOffKeepsItsStoredValue)
{
    auto seq = makeRandomiserSequencer();
    fillStepValues (*seq, 1, "rnd_level", 7.0f); // outside the range: never drawn

    seq->randomizeStepParametersForTrackParameter (1, "rnd_level");
    seq->randomizeStepParametersForTrackParameter (1, "rnd_mode"); // new to the step data

    int off = 0;
    for (int s = 0; s < Sequencer::numSteps; ++s)
    {
        SCOPED_TRACE (s);
        const auto data = stepData (*seq, 1);
        const float level = data->values.at ("rnd_level")[(size_t) s];
        const float mode = data->values.at ("rnd_mode")[(size_t) s];
        // An off step must still hold the 7 put there before, while a step that is on has been
        // redrawn and lies within 0..1.
        if (! data->flags.at ("rnd_level")[(size_t) s])
        {
            EXPECT_EQ (level, 7.0f);
            ++off;
        }
        else
        {
            EXPECT_LE (level, 1.0f);
        }
        if (! data->flags.at ("rnd_mode")[(size_t) s])
        {
            // This id had no step data before the call, so there is no earlier value to keep and
            // its off steps hold 0.
            EXPECT_EQ (mode, 0.0f);
        }
        else
        {
            EXPECT_EQ (mode, std::round (mode));
        }
    }
    // Wide bounds that only ask for a real mix of steps on and off among the 64.
    EXPECT_GT (off, 10);
    EXPECT_LT (off, 54);
}

TEST (SequencerRandomiser, OneParameterStepRandomiserRefusals)
{
    struct Row
    {
        const char* name;
        int track;
        const char* id;
        bool lockTrack, lockParameter, changes;
    };
    const Row rows[] = {
        { "voice parameter", 1, "rnd_level", false, false, true },
        { "bad track", 4, "rnd_level", false, false, false },
        { "locked track", 1, "rnd_level", true, false, false },
        { "locked parameter", 1, "rnd_level", false, true, false },
        { "hidden", 1, "rnd_hidden", false, false, false },
        { "switch", 1, "rnd_enabled", false, false, false },
        { "effect parameter", 1, "filter_resonance", false, false, false },
        { "unknown id", 1, "nothing_here", false, false, false },
        { "master track without a voice", 0, "rnd_level", false, false, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto seq = makeRandomiserSequencer();
        seq->setTrackLocked (1, row.lockTrack);
        seq->setParameterLock (1, row.id, row.lockParameter);
        const auto before = stepData (*seq, 1);
        seq->randomizeStepParametersForTrackParameter (row.track, row.id);
        // Compares the pointers, so even republishing equal data would count as a change: a
        // refused call must publish nothing at all. Effect parameters are refused here because the
        // call takes only the voice's own parameters.
        EXPECT_EQ (stepData (*seq, 1) != before, row.changes);
        EXPECT_EQ (*stepData (*seq, 0), vurn::StepAutomationData {});
    }
}

TEST (SequencerRandomiser, LockedParametersKeepValueAndSteps)
{
    auto seq = makeRandomiserSequencer();
    // Locks every parameter but not the track, so each call gets as far as the parameter locks.
    for (const auto& info : seq->getTrackParameterInfos (1))
        seq->setParameterLock (1, info.id, true);
    const auto values = parameterValues (*seq, 1);
    const auto steps = stepData (*seq, 1);

    seq->randomizeTrackParameters();
    seq->randomizeStepParameters();
    seq->randomizeStepParametersForTrackParameter (1, "rnd_level");
    // A range on "filter_resonance" would normally switch the filter on. That switch is locked
    // too, so the comparison of values below also shows that the prefix rule respects locks.
    for (const int mode : { 0, 1, 3 })
        seq->randomizeWithRanges (1, mode, { { "rnd_level", 0.0f, 1.0f }, { "filter_resonance", 0.0f, 1.0f } }, { {}, {} }, { {}, {} });

    EXPECT_EQ (parameterValues (*seq, 1), values);
    EXPECT_EQ (*stepData (*seq, 1), *steps);
}
