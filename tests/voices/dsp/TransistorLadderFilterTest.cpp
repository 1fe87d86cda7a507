/*
 * Checks the ladder filter from three sides: the values its setters store or derive, the measured
 * level and exact repeatability of its output, and a second ladder in plain double arithmetic that
 * it must follow sample by sample. The tests prepare a filter before they set or run it. A filter
 * carries state from sample to sample, so gain measurements reset it first, and renders that are
 * compared with one another start from a new instance.
 */
#include "DspTestSupport.h"

#include "voices/dsp/TransistorLadderFilter.h"

#include <algorithm>
#include <limits>

using dsp_test::spec;

namespace
{
// Runs one second of a sine and returns the RMS ratio of output to input over the second half,
// when the start-up transient has died away. The amplitude of 0.05 keeps the clip almost linear:
// by the model's formula below, 0.05 comes out as about 0.04996. Callers set the parameters first,
// so they rely on reset() clearing only the running state.
double measureGain (TransistorLadderFilter& filter, double hz, double rate)
{
    filter.reset();
    double inSquares = 0.0, outSquares = 0.0;
    const auto total = (int) rate;

    for (int i = 0; i < total; ++i)
    {
        const auto x = (float) (0.05 * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
        const auto y = filter.processSample (x);

        if (i >= total / 2)
        {
            inSquares += (double) x * x;
            outSquares += (double) y * y;
        }
    }

    return std::sqrt (outSquares / inSquares);
}

// Takes a new filter for each call and holds resonance, input and chunk size fixed, so two results
// can differ only through hz and may be compared for exact equality.
std::vector<float> renderTuned (float hz)
{
    TransistorLadderFilter filter;
    filter.prepare (spec (44100.0));
    filter.setFrequency (hz);
    filter.setResonance (0.5f);
    return dsp_test::renderInChunks (3000, 64, [&] (float* data, int n) { filter.process (data, n); }, dsp_test::testInput);
}

/** The ladder written out stage by stage in double precision, as its comment
    describes it: four passes a sample with the input interpolated from the
    current towards the previous sample, feedback through the rational clip,
    and four one-pole stages with a feed-forward of their previous input. */
struct StageByStageLadder
{
    // Brace initialisation fills these three in this order, and the state below then starts at
    // zero.
    double alpha, feedback, passband;
    double inputs[4] {}, outputs[4] {};
    double previous = 0.0;

    double process (double in)
    {
        auto total = 0.0;

        for (int step = 0; step < 4; ++step)
        {
            // Takes the values 0, 0.25, 0.5 and 0.75, so the first pass uses the new input itself
            // and the last lies three quarters of the way back to the previous one.
            const auto t = 0.25 * step;
            auto u = (1.0 - t) * in + t * previous;
            // outputs[3] still holds the result of the pass before, so the feedback lags by one
            // pass. The passband term gives back level that feedback takes from the low end: for a
            // small steady input with feedback 2, the output settles at 1/3 of it with passband 0
            // and at 2/3 with passband 0.5.
            u -= feedback * (outputs[3] - passband * u);
            // The curve on the next line reaches exactly 1 at u = 3, as 3 * 36 / 108, but keeps
            // growing beyond that. Clamping first holds what enters the stages within -1 to 1.
            u = std::clamp (u, -3.0, 3.0);
            auto s = u * (u * u + 27.0) / (9.0 * u * u + 27.0);

            for (int i = 0; i < 4; ++i)
            {
                // The weights 1 / 1.3 and 0.3 / 1.3 add up to 1, so a steady input passes at unity
                // gain. inputs[i] must be read here, before it is overwritten for the next pass.
                const auto y = outputs[i] + alpha * ((s + 0.3 * inputs[i]) / 1.3 - outputs[i]);
                inputs[i] = s;
                outputs[i] = y;
                s = y;
            }

            total += 0.25 * outputs[3];
        }

        previous = in;
        return total;
    }
};
} // namespace

TEST (TransistorLadderFilter, CutoffIsComputedWithinFiveHertzAndTheUpperLimit)
{
    // Requests outside the range must give the very samples of the limit itself; the upper one is
    // 0.425 * 44100 = 18742.5 Hz. The unequal pair further down rules out a filter that ignores
    // its frequency.
    EXPECT_EQ (renderTuned (2.0f), renderTuned (5.0f));
    EXPECT_EQ (renderTuned (30000.0f), renderTuned (0.425f * 44100.0f));
    EXPECT_NE (renderTuned (400.0f), renderTuned (800.0f));

    TransistorLadderFilter filter;
    filter.prepare (spec (44100.0));
    filter.setFrequency (2.0f);
    EXPECT_EQ (filter.getFrequency(), 2.0f) << "the request is stored as given";
}

TEST (TransistorLadderFilter, ResonanceSetsTheFeedback)
{
    struct Row { float resonance, feedback; };
    // Feedback is four times the resonance, which is held to 0 to 1.8: 0.5 gives 2, and 2.0 gives
    // the same 7.2 as 1.8. NaN must land on 0, not pass through the limits.
    const Row rows[] { { 0.5f, 2.0f }, { 2.0f, 7.2f }, { 1.8f, 7.2f }, { -1.0f, 0.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f } };

    for (const auto& row : rows)
    {
        TransistorLadderFilter filter;
        filter.prepare (spec (44100.0));
        filter.setResonance (row.resonance);
        EXPECT_FLOAT_EQ (filter.getFeedbackGain(), row.feedback) << row.resonance;
    }
}

TEST (TransistorLadderFilter, DriveGainFollowsThePassbandGain)
{
    struct Row { float drive, passband, storedDrive, gain; };
    // Above 1, the gain fits 1 + (drive - 1) * (1 - passband): drive 3 at passband 0.5 gives 2,
    // and drive 9, stored as 4, gives 2.5. A drive below 1 is used unscaled, so 0.7 stays 0.7
    // where the formula would give 0.85.
    const Row rows[] { { 3.0f, 0.5f, 3.0f, 2.0f }, { 9.0f, 0.5f, 4.0f, 2.5f }, { 0.7f, 0.5f, 0.7f, 0.7f },
                       { 9.0f, 0.0f, 4.0f, 4.0f }, { -2.0f, 0.5f, 0.0f, 0.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "drive " << row.drive << ", passband " << row.passband);
        TransistorLadderFilter filter;
        filter.prepare (spec (44100.0));
        filter.setInputDrive (row.drive);
        filter.setPassbandGain (row.passband);
        EXPECT_FLOAT_EQ (filter.getDrive(), row.storedDrive);
        EXPECT_FLOAT_EQ (filter.getDriveGain(), row.gain);
    }
}

TEST (TransistorLadderFilter, SilenceInGivesSilenceOut)
{
    TransistorLadderFilter filter;
    filter.prepare (spec (48000.0));
    // With the feedback loop active, any offset or noise added inside it would circulate and show
    // up as a nonzero sample.
    filter.setResonance (1.0f);

    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (filter.processSample (0.0f), 0.0f);
}

TEST (TransistorLadderFilter, FallsByTwentyFourDecibelsPerOctave)
{
    TransistorLadderFilter filter;
    filter.prepare (spec (48000.0));
    filter.setInputDrive (1.0f);
    filter.setPassbandGain (0.0f);
    filter.setResonance (0.0f);
    filter.setFrequency (500.0f);

    const auto passband = measureGain (filter, 50.0, 48000.0);
    // 2000 and 4000 Hz lie two and three octaves above the cutoff, where each of the four one-pole
    // stages adds close to 6 dB of loss per octave. Zero resonance keeps feedback from bending
    // that slope.
    const auto octaveTwo = juce::Decibels::gainToDecibels (measureGain (filter, 2000.0, 48000.0) / passband);
    const auto octaveThree = juce::Decibels::gainToDecibels (measureGain (filter, 4000.0, 48000.0) / passband);

    EXPECT_NEAR (octaveThree - octaveTwo, -24.0, 2.0);
    EXPECT_LT (octaveTwo, -40.0);
}

TEST (TransistorLadderFilter, ResonanceLiftsTheCutoffRegion)
{
    auto gainAtCutoff = [] (float resonance)
    {
        TransistorLadderFilter filter;
        filter.prepare (spec (48000.0));
        filter.setInputDrive (1.0f);
        filter.setFrequency (1000.0f);
        filter.setResonance (resonance);
        // Dividing by the same filter's gain at 100 Hz cancels the overall level change that
        // resonance brings, leaving only the peak at the cutoff.
        return measureGain (filter, 1000.0, 48000.0) / measureGain (filter, 100.0, 48000.0);
    };

    EXPECT_GT (gainAtCutoff (0.9f), 2.0 * gainAtCutoff (0.0f));
}

TEST (TransistorLadderFilter, StaysFiniteOverParameterRanges)
{
    const float hz[] { -5.0f, 0.0f, 100.0f, 5000.0f, 1.0e9f, std::numeric_limits<float>::quiet_NaN() };
    const float resonances[] { -1.0f, 0.0f, 1.0f, 1.8f, 100.0f };
    const float drives[] { -1.0f, 0.0f, 1.0f, 4.0f, 1.0e6f };
    const float gains[] { 1.0f, 1.0e30f };

    for (auto f : hz)
        for (auto resonance : resonances)
            for (auto drive : drives)
                for (auto gain : gains)
                {
                    SCOPED_TRACE (testing::Message() << f << " Hz, resonance " << resonance << ", drive " << drive << ", gain " << gain);
                    TransistorLadderFilter filter;
                    filter.prepare (spec (44100.0));
                    filter.setFrequency (f);
                    filter.setResonance (resonance);
                    filter.setInputDrive (drive);
                    // The drive values serve as passband gains too, which takes that setter out of
                    // range without another loop.
                    filter.setPassbandGain (drive);

                    std::vector<float> out (4000);
                    for (size_t i = 0; i < out.size(); ++i)
                        out[i] = filter.processSample (gain * dsp_test::testInput ((int) i));

                    ASSERT_TRUE (dsp_test::finiteAndBounded (out, 2.0f));
                }
}

TEST (TransistorLadderFilter, BlockRenderingMatchesAnyChunking)
{
    auto render = [] (int chunk)
    {
        TransistorLadderFilter filter;
        filter.prepare (spec (48000.0));
        filter.setFrequency (1200.0f);
        filter.setResonance (1.2f);
        filter.setInputDrive (2.0f);
        return dsp_test::renderInChunks (10000, chunk, [&] (float* data, int n) { filter.process (data, n); }, dsp_test::testInput);
    };

    dsp_test::expectSameInAnyChunking (render);
}

// Resonance magnifies every rounding in the loop; held 120 dB below the signal,
// the filter cannot drift audibly from the model however long a note rings.
TEST (TransistorLadderFilter, FollowsTheStageByStageLadderWithin120Decibels)
{
    struct Row { float hz, resonance, drive, passband; };
    const Row rows[] { { 300.0f, 0.2f, 1.0f, 0.5f }, { 1500.0f, 0.9f, 2.0f, 0.5f },
                       { 4000.0f, 1.3f, 4.0f, 0.0f }, { 12000.0f, 0.6f, 0.5f, 0.25f } };
    constexpr float rate = 48000.0f;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.hz << " Hz, resonance " << row.resonance << ", drive " << row.drive);
        TransistorLadderFilter filter;
        filter.prepare (spec (rate));
        filter.setPassbandGain (row.passband);
        filter.setInputDrive (row.drive);
        filter.setResonance (row.resonance);
        filter.setFrequency (row.hz);

        // The loop gain's cutoff compensation, computed as the filter does.
        const auto w = 2.0f * row.hz * juce::MathConstants<float>::pi * (1.0f / (4.0f * rate));
        // For the 12000 Hz row, w is about 0.3927 and this gives about 1.0112, so a feedback of
        // 2.4 becomes about 2.427. If the filter's own polynomial changes, this copy must change
        // with it.
        const auto compensation = 1.006f + 0.0536f * w - 0.095f * w * w - 0.05f * w * w * w * w;
        // Built after the setters have run, because alpha and the feedback gain are copied once
        // and would not follow a later change.
        StageByStageLadder model { filter.getAlpha(), (double) filter.getFeedbackGain() * compensation, row.passband };

        double signal = 0.0, error = 0.0;

        for (int i = 0; i < 20000; ++i)
        {
            const auto x = 2.0f * dsp_test::testInput (i);
            // The model has no drive of its own, so the filter's drive gain is applied to its
            // input here.
            const auto expected = model.process ((double) x * filter.getDriveGain());
            const auto e = (double) filter.processSample (x) - expected;
            signal += expected * expected;
            error += e * e;
        }

        // Without a real signal the ratio below would say nothing. 120 dB on summed squares means
        // the error energy is at most 1e-12 of the signal's.
        ASSERT_GT (signal, 1.0);
        EXPECT_GE (10.0 * std::log10 (signal / error), 120.0);
    }
}
