/*
 * Pins down a parameter computed from numbered input slots: slot 0 is the base, slot 1 the
 * override, slot 2 the flag that selects the override, and modulation slots start at 3. A read
 * places the chosen base on the scaling curve, adds the modulation there, limits the sum to the
 * range and maps it back. The result is cached until a write through the parameter marks it dirty,
 * while a write straight to a shared input does not. The later tests cover ownership of the
 * inputs, use on a realtime thread, and writes and reads racing between threads.
 */
#include "parameters/ModulatedParameter.h"
#include "support/RealtimeGuard.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <functional>
#include <latch>
#include <limits>
#include <thread>
#include <vector>

using vurn::ModulatedParameter;
using ParameterRegistry::ScalingCurve;

namespace
{
// Absolute slack for positions between 0 and 1. It is also added to the relative slack for values,
// which would otherwise shrink to nothing at an expected value of 0.
constexpr float tolerance = 1.0e-4f;

// Only labels the failure traces. The default branch is reached by the row that casts 7 to the
// enum.
const char* curveName (ScalingCurve curve)
{
    switch (curve)
    {
        case ScalingCurve::Linear:      return "Linear";
        case ScalingCurve::Logarithmic: return "Logarithmic";
        case ScalingCurve::Parabolic:   return "Parabolic";
        case ScalingCurve::Exponential: return "Exponential";
        default:                        return "other";
    }
}
} // namespace

TEST (ModulatedParameter, CurvesMapValuesToPositionsAndBack)
{
    struct Row
    {
        ScalingCurve curve;
        float min, max, value, position;
    };

    // Computes in double and narrows once at the end, so the expected value carries no extra float
    // rounding.
    const auto ln = [] (double x) { return (float) std::log (x); };

    // Each row is checked in both directions. Halfway along the logarithmic curve is the geometric
    // mean, sqrt(20 * 16000), about 566. Parabolic squares the linear share, so 5 of 10 gives 0.5
    // * 0.5 = 0.25. The last row uses a value with no curve of its own and expects the linear
    // result, 2 / 10 = 0.2.
    const Row rows[] {
        { ScalingCurve::Linear, 0, 100, 25, 0.25f },
        { ScalingCurve::Linear, -1, 1, 0, 0.5f },
        { ScalingCurve::Logarithmic, 20, 16000, 20, 0.0f },
        { ScalingCurve::Logarithmic, 20, 16000, 16000, 1.0f },
        { ScalingCurve::Logarithmic, 20, 16000, (float) std::sqrt (20.0 * 16000.0), 0.5f },
        { ScalingCurve::Parabolic, 0, 10, 5, 0.25f },
        { ScalingCurve::Parabolic, 2, 4, 4, 1.0f },
        // Exponential: 0.5 on the curve sits at ln(5.5)/ln(10) of the span, about 0.74.
        { ScalingCurve::Exponential, 0, 1, ln (5.5) / ln (10.0), 0.5f },
        { ScalingCurve::Exponential, 10, 20, 20, 1.0f },
        { static_cast<ScalingCurve> (7), 0, 10, 2, 0.2f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (curveName (row.curve)) + " " + juce::String (row.value));
        // The constructor takes the maximum before the minimum, the reverse of the order in the
        // row.
        const ModulatedParameter parameter (row.curve, row.max, row.min);
        EXPECT_NEAR (parameter.normalise (row.value), row.position, tolerance);
        // The slack grows with the value: 1.6 at 16000, but only the fixed tolerance at 0.
        EXPECT_NEAR (parameter.denormalise (row.position), row.value, std::abs (row.value) * 1.0e-4f + tolerance);
    }
}

TEST (ModulatedParameter, PositionsAreClampedExceptTheLogarithmOfAValueOutsideTheRange)
{
    const ModulatedParameter linear (ScalingCurve::Linear, 100.0f, 0.0f);
    EXPECT_EQ (linear.normalise (150.0f), 1.0f);
    EXPECT_EQ (linear.normalise (-5.0f), 0.0f);
    EXPECT_EQ (linear.denormalise (1.5f), 100.0f);
    EXPECT_EQ (linear.denormalise (-0.5f), 0.0f);

    // The logarithmic position is taken from the unclamped value.
    const ModulatedParameter logarithmic (ScalingCurve::Logarithmic, 16000.0f, 20.0f);
    // ln(10/20) / ln(16000/20) is about -0.10, so a value below the range gives a negative
    // position. 32000 lands at about 1.10.
    EXPECT_NEAR (logarithmic.normalise (10.0f), (float) (std::log (0.5) / std::log (800.0)), tolerance);
    EXPECT_GT (logarithmic.normalise (32000.0f), 1.0f);
}

TEST (ModulatedParameter, CombinesBaseOverrideAndModulation)
{
    using Slot = int;
    struct Write { Slot slot; float value; };

    struct Row
    {
        const char* what;
        ScalingCurve curve;
        float min, max;
        std::vector<Write> writes;
        float expected;
    };

    // These turn a macro or LFO number into its input slot, so the rows do not depend on where
    // either block starts.
    const auto macro = [] (int i) { return ModulatedParameter::firstMacroSlot + i; };
    const auto lfo = [] (int i) { return ModulatedParameter::firstLfoSlot + i; };

    // Modulation is added to the position, not to the value. An override of 10 in 0..100 sits at
    // 0.1, and a macro of 0.5 makes 0.6, hence 60. A macro of 0.25 on the logarithmic curve
    // multiplies 20 by 800^0.25, giving about 106. In the parabolic row, 6 sits at 0.2 squared, or
    // 0.04, and -0.9 takes the sum below zero, hence the minimum. A new parameter reads 0 where
    // the range contains it, otherwise the minimum.
    const Row rows[] {
        { "new linear 0..100", ScalingCurve::Linear, 0, 100, {}, 0.0f },
        { "new linear -1..1", ScalingCurve::Linear, -1, 1, {}, 0.0f },
        { "new linear 20..16000", ScalingCurve::Linear, 20, 16000, {}, 20.0f },
        { "new logarithmic 20..16000", ScalingCurve::Logarithmic, 20, 16000, {}, 20.0f },
        { "base value", ScalingCurve::Linear, 0, 100, { { 0, 85 } }, 85.0f },
        { "flag at exactly 0.5 keeps the base", ScalingCurve::Linear, 0, 100, { { 0, 40 }, { 1, 70 }, { 2, 0.5f } }, 40.0f },
        { "flag above 0.5 selects the override", ScalingCurve::Linear, 0, 100, { { 0, 40 }, { 1, 70 }, { 2, 0.51f } }, 70.0f },
        { "macro moves along the curve", ScalingCurve::Logarithmic, 20, 16000, { { 0, 20 }, { macro (0), 0.25f } },
          (float) (20.0 * std::pow (800.0, 0.25)) },
        { "macros and LFOs add up", ScalingCurve::Linear, 0, 100, { { 0, 50 }, { macro (2), 0.1f }, { lfo (7), 0.2f } }, 80.0f },
        { "modulation adds to the override", ScalingCurve::Linear, 0, 100, { { 0, 90 }, { 1, 10 }, { 2, 1 }, { macro (0), 0.5f } }, 60.0f },
        { "sum above the range gives the maximum", ScalingCurve::Linear, 0, 100, { { 0, 90 }, { macro (0), 0.5f }, { lfo (0), 0.5f } }, 100.0f },
        { "sum below the range gives the minimum", ScalingCurve::Parabolic, 5, 10, { { 0, 6 }, { lfo (3), -0.9f } }, 5.0f },
        { "base outside the range is clamped", ScalingCurve::Linear, 0, 100, { { 0, 250 } }, 100.0f },
        { "spare slots add nothing", ScalingCurve::Linear, 0, 100, { { 0, 30 }, { 40, 0.0f } }, 30.0f },
        { "a NaN contribution reads as the minimum", ScalingCurve::Linear, 0, 100,
          { { 0, 30 }, { macro (1), std::numeric_limits<float>::quiet_NaN() } }, 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A fresh parameter for each row keeps writes from leaking into the next and lets the rows
        // without writes see the initial state.
        ModulatedParameter parameter (row.curve, row.max, row.min);

        for (const auto& write : row.writes)
            parameter.setInput (write.slot, write.value);

        EXPECT_NEAR (parameter.getValue(), row.expected, std::abs (row.expected) * 1.0e-5f + tolerance);
    }
}

TEST (ModulatedParameter, KeepsTheHighestActiveModulationSlot)
{
    struct Step { int slot; float value; int highest; bool modulated; };

    // The steps run on one parameter and build on each other. A resting highest slot of 2 means no
    // modulation, because slots 0 to 2 hold the base and the override. When slot 9 goes to zero
    // the search moves down and stops at 5, which still holds 0.3. NaN counts as active because it
    // compares unequal to zero.
    const std::vector<Step> steps {
        { 5, 0.1f, 5, true },
        { 9, 0.2f, 9, true },
        { 5, 0.0f, 9, true },   // a lower slot going quiet changes nothing
        { 5, 0.3f, 9, true },
        { 9, 0.0f, 5, true },   // the highest going quiet drops to the next active one
        { 5, -0.0f, 2, false }, // negative zero is zero
        { 18, std::numeric_limits<float>::quiet_NaN(), 18, true },
        { 2, 1.0f, 18, true },  // the override flag is no modulation
        { 18, 0.0f, 2, false },
        { 63, 0.5f, 63, true },
        { 64, 0.5f, 63, true }, // outside the inputs: ignored
    };

    ModulatedParameter parameter (1.0f, 0.0f);
    EXPECT_EQ (parameter.getHighestActiveSlot(), 2);
    EXPECT_FALSE (parameter.hasModulation());

    for (const auto& step : steps)
    {
        SCOPED_TRACE ("slot " + juce::String (step.slot) + " = " + juce::String (step.value));
        parameter.setInput (step.slot, step.value);
        EXPECT_EQ (parameter.getHighestActiveSlot(), step.highest);
        EXPECT_EQ (parameter.hasModulation(), step.modulated);
    }

    // Slot 63 is the last valid input and the only active one at this point, so clearing it ends
    // the modulation.
    parameter.clearInput (63);
    EXPECT_FALSE (parameter.hasModulation());
}

TEST (ModulatedParameter, RecomputesOnlyAfterAWriteThroughTheParameter)
{
    // A direct write to a shared input bypasses the parameter, so the cached
    // value shows until something marks the parameter dirty.
    struct Row
    {
        const char* what;
        std::function<void (ModulatedParameter&)> action;
        bool recomputes;
    };

    // A write to a valid slot marks the value dirty even if it changes nothing: the macro slot and
    // the override are already clear here, and the spare slot gets a 0. Slot numbers outside the
    // inputs must leave the cache alone.
    const Row rows[] {
        { "nothing", [] (ModulatedParameter&) {}, false },
        { "slot 64", [] (ModulatedParameter& p) { p.setInput (64, 1.0f); }, false },
        { "negative slot", [] (ModulatedParameter& p) { p.setInput (-1, 1.0f); }, false },
        { "clearing slot 64", [] (ModulatedParameter& p) { p.clearInput (64); }, false },
        { "an unrelated spare slot", [] (ModulatedParameter& p) { p.setInput (30, 0.0f); }, true },
        { "a macro slot", [] (ModulatedParameter& p) { p.clearInput (3); }, true },
        { "clearing the override", [] (ModulatedParameter& p) { p.clearOverride(); }, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ModulatedParameter parameter (100.0f, 0.0f);
        // A new parameter starts dirty, so its first read computes a value instead of returning an
        // unset cache.
        EXPECT_TRUE (parameter.isDirty());
        parameter.setInput (0, 10.0f);
        EXPECT_EQ (parameter.getValue(), 10.0f);
        EXPECT_FALSE (parameter.isDirty());

        // Puts 20 behind the parameter's back. From here on a read of 10 means that the cache
        // answered, and 20 means that the value was recomputed.
        parameter.getInput (0)->set (20.0f);
        EXPECT_EQ (parameter.getValue(), 10.0f);

        row.action (parameter);
        EXPECT_EQ (parameter.isDirty(), row.recomputes);
        EXPECT_EQ (parameter.getValue(), row.recomputes ? 20.0f : 10.0f);
        // The read has cleared the mark, or there was none to clear.
        EXPECT_FALSE (parameter.isDirty());
    }
}

TEST (ModulatedParameter, OverrideSetsAndClearsItsTwoInputs)
{
    ModulatedParameter parameter (100.0f, 0.0f);
    parameter.setInput (0, 25.0f);

    // The override goes into slot 1 and its flag into slot 2. The base in slot 0 is untouched,
    // which is why clearing the override brings back 25 without another write.
    parameter.setOverride (75.0f);
    EXPECT_TRUE (parameter.isOverrideActive());
    EXPECT_EQ (parameter.getInputValue (1), 75.0f);
    EXPECT_EQ (parameter.getInputValue (2), 1.0f);
    EXPECT_EQ (parameter.getValue(), 75.0f);
    // The base value ignores an active override, unlike the combined value.
    EXPECT_EQ (parameter.getBaseValue(), 25.0f);

    parameter.clearOverride();
    EXPECT_FALSE (parameter.isOverrideActive());
    EXPECT_EQ (parameter.getInputValue (1), 0.0f);
    EXPECT_EQ (parameter.getInputValue (2), 0.0f);
    EXPECT_EQ (parameter.getValue(), 25.0f);
}

TEST (ModulatedParameter, CopiesOwnTheirInputsAndMovesTakeThem)
{
    ModulatedParameter source (ScalingCurve::Parabolic, 10.0f, 0.0f);
    // On the parabolic curve 2.5 of 10 sits at 0.0625. With the 0.25 from slot 12 that makes
    // 0.3125, whose square root puts the value near 5.59.
    source.setInput (0, 2.5f);
    source.setInput (12, 0.25f);
    const auto sourceValue = source.getValue();

    ModulatedParameter copy (source);
    // A copy starts dirty and computes its own value from the inputs it copied, including the
    // record of the highest active slot.
    EXPECT_TRUE (copy.isDirty());
    EXPECT_EQ (copy.getScalingCurve(), ScalingCurve::Parabolic);
    EXPECT_EQ (copy.getHighestActiveSlot(), 12);
    EXPECT_EQ (copy.getValue(), sourceValue);

    source.setInput (0, 9.0f);
    source.setInput (12, 0.0f);
    EXPECT_EQ (copy.getValue(), sourceValue);
    // Comparing the pointers is necessary because the copy answers from its cache, which would
    // hide a change made through a shared input.
    EXPECT_NE (copy.getInput (0).get(), source.getInput (0).get());

    // Starts with another range and curve, so the result shows that assignment replaces those as
    // well as the inputs.
    ModulatedParameter assigned (1.0f, 0.0f);
    assigned = copy;
    EXPECT_EQ (assigned.getMaxValue(), 10.0f);
    EXPECT_EQ (assigned.getValue(), sourceValue);

    // Holding the input across the move lets the test see that the same object changed owner and
    // was not recreated.
    const auto sharedInput = copy.getInput (0);
    ModulatedParameter moved (std::move (copy));
    EXPECT_EQ (moved.getInput (0).get(), sharedInput.get());
    EXPECT_EQ (moved.getValue(), sourceValue);
    // A moved-from parameter has no inputs left. Writing to it must be ignored, and asking for an
    // input gives null.
    EXPECT_EQ (copy.getNumInputs(), 0);
    copy.setInput (0, 1.0f);
    EXPECT_EQ (copy.getInput (0), nullptr);
}

TEST (ModulatedParameter, AnInputOutlivesItsParameter)
{
    // Inputs are held by shared pointer, so whoever keeps one may go on using it after the
    // parameter is destroyed.
    std::shared_ptr<vurn::ParamInput> input;
    {
        ModulatedParameter parameter (1.0f, 0.0f);
        parameter.setInput (7, 0.5f);
        input = parameter.getInput (7);
    }
    EXPECT_EQ (input->get(), 0.5f);
}

TEST (ModulatedParameter, ReadingAndWritingNeitherAllocatesNorLocks)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    ModulatedParameter parameter (ScalingCurve::Logarithmic, 16000.0f, 20.0f);
    float sum = 0.0f;

    // Created after the parameter so that building it is not counted; from here to the end of the
    // test the counts must stay at zero.
    quaro::test::ScopedRealtimeThread realtime;
    for (int block = 0; block < 1000; ++block)
    {
        parameter.setInput (0, 100.0f + (float) block);
        // Runs from 0 to 0.09 and starts over, so the slot goes quiet every tenth block and the
        // highest active slot has to be found again.
        parameter.setInput (ModulatedParameter::firstLfoSlot, (float) (block % 10) * 0.01f);
        if (block % 3 == 0)
            parameter.setOverride (500.0f);
        else
            parameter.clearOverride();
        // The first read recomputes after the writes and the second is served from the cache, so
        // both paths are covered.
        sum += parameter.getValue();
        sum += parameter.getValue();
    }

    EXPECT_EQ (realtime.counts(), quaro::test::RealtimeCounts {});
    // Using the sum keeps the reads from being optimised away. It must be positive, since the
    // range starts at 20.
    EXPECT_GT (sum, 0.0f);
}

// The message thread writes the base value while the audio thread writes a
// modulation slot and reads the value once per "block", and a second reader
// polls as the page would. Every read that starts after a write has finished
// must see that write or a later one. The writer keeps going until both
// readers have read many times while it wrote.
TEST (ModulatedParameter, ReaderNeverMissesAFinishedWriteFromAnotherThread)
{
    constexpr int maxWrites = 1 << 24; // integers stay exact in a float
    constexpr int readsWanted = 20000;
    ModulatedParameter parameter (float (maxWrites), 0.0f);

    // The number of the last write that has finished. The release store here and the readers'
    // acquire load make that write visible before its value is checked.
    std::atomic<int> published { 0 };
    std::atomic<bool> writerDone { false };
    std::atomic<int> violations { 0 };
    std::atomic<int> audioReads { 0 }, pageReads { 0 };
    // Three parties, the two readers and the writer, so none starts before the others are running.
    std::latch start (3);

    const auto check = [&] (float value, int seen)
    {
        // Half a step of slack for the curve's rounding; a missed write is a whole step behind.
        if (value < (float) seen - 0.5f || value > (float) maxWrites)
            violations.fetch_add (1, std::memory_order_relaxed);
    };

    std::thread audio ([&]
    {
        start.arrive_and_wait();
        while (! writerDone.load (std::memory_order_acquire))
        {
            // Loaded before the value is read. In the other order a write finishing in between
            // would raise the bound above a value that was correct when read.
            const auto seen = published.load (std::memory_order_acquire);
            // The audio thread's own write (a macro at rest) marks the value dirty too.
            parameter.setInput (ModulatedParameter::firstMacroSlot, 0.0f);
            check (parameter.getValue(), seen);
            audioReads.fetch_add (1, std::memory_order_relaxed);
        }
    });

    std::thread page ([&]
    {
        start.arrive_and_wait();
        while (! writerDone.load (std::memory_order_acquire))
        {
            const auto seen = published.load (std::memory_order_acquire);
            // This thread only reads, so it competes with the audio thread over the dirty mark.
            // One reader clearing the mark must not leave the other with an outdated cache.
            check (parameter.getValue(), seen);
            pageReads.fetch_add (1, std::memory_order_relaxed);
        }
    });

    start.arrive_and_wait();
    int written = 0;
    // Ends when both readers have enough reads, or at the largest count that a float still holds
    // exactly.
    while (written < maxWrites
           && (audioReads.load (std::memory_order_relaxed) < readsWanted || pageReads.load (std::memory_order_relaxed) < readsWanted))
    {
        parameter.setInput (0, (float) ++written);
        // Published only after the write has returned; published earlier, the readers would demand
        // a value that is not there yet.
        published.store (written, std::memory_order_release);
    }

    writerDone.store (true, std::memory_order_release);
    audio.join();
    page.join();

    EXPECT_EQ (violations.load(), 0);
    EXPECT_GE (audioReads.load(), readsWanted);
    EXPECT_GE (pageReads.load(), readsWanted);
    // With both readers joined nothing races any more, so the last write must show exactly.
    EXPECT_EQ (parameter.getValue(), (float) written);
}

// The message thread clears a macro slot (its mapping went away) while the
// audio thread writes it. Whatever write lands last, a non-zero input must
// count as modulation, or the value would silently drop it. Each round the
// two threads make one write each, released together.
TEST (ModulatedParameter, ConcurrentWritesToOneSlotKeepAnActiveInputCounted)
{
    constexpr int rounds = 50000;
    const int slot = ModulatedParameter::firstMacroSlot + 2;
    ModulatedParameter parameter (100.0f, 0.0f);
    // Shared by the two writers and the checking loop below.
    std::barrier sync (3);
    int lostModulation = 0;

    const auto writer = [&] (float value)
    {
        // The first wait releases both writes together and the second reports them finished. All
        // three loops must run the same number of rounds, or a thread would wait at the barrier
        // forever.
        for (int round = 0; round < rounds; ++round)
        {
            sync.arrive_and_wait();
            parameter.setInput (slot, value);
            sync.arrive_and_wait();
        }
    };

    std::thread audio (writer, 0.25f);
    std::thread message (writer, 0.0f);

    // After its second wait this thread can check undisturbed, because the writers are held at the
    // next round's first wait until it arrives there.
    for (int round = 0; round < rounds; ++round)
    {
        sync.arrive_and_wait();
        sync.arrive_and_wait();

        // If the zero landed last there is nothing to check. If 0.25 did, its slot must be the
        // highest active one and the value must be 0.25 of 100, as the base is 0.
        if (parameter.getInputValue (slot) != 0.0f
            && (parameter.getHighestActiveSlot() != slot || parameter.getValue() != 25.0f))
            ++lostModulation;
    }

    audio.join();
    message.join();
    EXPECT_EQ (lostModulation, 0);
}
