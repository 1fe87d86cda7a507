/*
 * Checks the filter's tuning arithmetic against closed forms, and its sound against gains worked
 * out in the frequency domain. measureGain plays a sine through a filter that is already tuned and
 * compares levels; the result is held against analogGain, the continuous-time model, within 1 dB,
 * and against the filter's own responseAt within 0.05 dB. Other tests cover extreme settings and
 * input, chunked rendering and retuning. prepare comes before the tuning calls in each test,
 * because it stores settings of its own.
 */
#include "DspTestSupport.h"

#include "voices/dsp/StateVariableFilter.h"

#include <complex>
#include <limits>

using dsp_test::spec;

namespace
{
// Steady-state gain of one output for a sine at hz.
double measureGain (StateVariableFilter& filter, StateVariableFilter::Output output, double hz, double rate)
{
    filter.reset();
    // Half a second is played to let the start-up transient die, then half a second is measured:
    // 24000 samples each at 48 kHz.
    const auto settle = (int) rate / 2, measure = (int) rate / 2;
    double inSquares = 0.0, outSquares = 0.0;

    for (int i = 0; i < settle + measure; ++i)
    {
        const auto x = (float) (0.1 * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
        filter.processSample (x);
        const auto y = filter.getOutput (output);

        if (i >= settle)
        {
            inSquares += (double) x * x;
            outSquares += (double) y * y;
        }
    }

    // Both sums cover the same samples, so their count cancels and the root of the ratio is the
    // RMS gain.
    return std::sqrt (outSquares / inSquares);
}

// The analog prototype the filter approximates: s^2 + q w0 s + w0^2.
double analogGain (StateVariableFilter::Output output, double hz, double cutoff, double damping)
{
    // Frequency is taken relative to the cutoff, which makes w0 equal to 1. At the cutoff s * s +
    // 1 vanishes and the low, high and band gains all become 1 / damping: 0.5 for a damping of 2.
    const std::complex<double> s (0.0, hz / cutoff);
    const auto denominator = s * s + damping * s + 1.0;

    switch (output)
    {
        case StateVariableFilter::Output::low:  return std::abs (1.0 / denominator);
        case StateVariableFilter::Output::high: return std::abs (s * s / denominator);
        case StateVariableFilter::Output::band: return std::abs (s / denominator);
        // These two have no model here and end in a gain of 0, so the prototype test lists only
        // low, high and band rows.
        case StateVariableFilter::Output::peak:
        case StateVariableFilter::Output::notch: break;
    }

    return 0.0;
}
} // namespace

TEST (StateVariableFilter, CoefficientsFollowTheClosedForms)
{
    // storedCutoff is the setting after clamping: 30000 Hz becomes 16000, a negative or NaN cutoff
    // 0.000001. At 16000 Hz and 48 kHz the coefficient is 2 sin (pi / 6) = 1, where a resonance of
    // 0 gives a damping of 1.5 instead of the 2 it gives at 1000 Hz. A resonance of 2 counts as 1,
    // hence damping 0.
    struct Row { double rate; float cutoff, resonance; float storedCutoff, coefficient, damping; };
    const Row rows[] {
        { 48000.0, 30000.0f, 0.5f, 16000.0f, 1.0f, 2.0f * (1.0f - std::pow (0.5f, 0.25f)) },
        { 48000.0, 30000.0f, 0.0f, 16000.0f, 1.0f, 1.5f },
        { 48000.0, 30000.0f, 1.0f, 16000.0f, 1.0f, 0.0f },
        { 44100.0, 1000.0f, 0.0f, 1000.0f, 2.0f * std::sin (3.1415927f * 1000.0f / 88200.0f), 2.0f },
        { 44100.0, 1000.0f, 0.9f, 1000.0f, 2.0f * std::sin (3.1415927f * 1000.0f / 88200.0f), 2.0f * (1.0f - std::pow (0.9f, 0.25f)) },
        { 44100.0, -20.0f, 0.5f, 0.000001f, 2.0f * std::sin (3.1415927f * 0.000001f / 88200.0f), 2.0f * (1.0f - std::pow (0.5f, 0.25f)) },
        { 44100.0, std::numeric_limits<float>::quiet_NaN(), 2.0f, 0.000001f, 2.0f * std::sin (3.1415927f * 0.000001f / 88200.0f), 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz, cutoff " << row.cutoff << ", resonance " << row.resonance);
        StateVariableFilter filter;
        filter.prepare (spec (row.rate));
        filter.setResonance (row.resonance);
        // The cutoff comes after the resonance, so the row expecting 1.5 also needs this call to
        // bring the damping up to date with the new coefficient.
        filter.setFrequency (row.cutoff);

        EXPECT_FLOAT_EQ (filter.getCutoff(), row.storedCutoff);
        EXPECT_NEAR (filter.getFrequencyCoefficient(), row.coefficient, 1.0e-6f);
        EXPECT_NEAR (filter.getDamping(), row.damping, 1.0e-5f);
    }
}

TEST (StateVariableFilter, DriveIsATenthOfTheSettingTimesTheResonance)
{
    struct Row { float drive, resonance, expected; };
    // Setting 5 at resonance 0.5 gives 0.1 x 5 x 0.5 = 0.25. Setting 20 would give 2 but stops at
    // 1; a negative setting, a negative resonance and a NaN drive give 0.
    const Row rows[] { { 5.0f, 1.0f, 0.5f }, { 20.0f, 1.0f, 1.0f }, { -1.0f, 1.0f, 0.0f }, { 5.0f, 0.5f, 0.25f },
                       { std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0f }, { 10.0f, -3.0f, 0.0f } };

    for (const auto& row : rows)
    {
        StateVariableFilter filter;
        filter.prepare (spec (48000.0));
        filter.setDrive (row.drive);
        filter.setResonance (row.resonance);
        EXPECT_FLOAT_EQ (filter.getDrive(), row.expected) << row.drive << " at resonance " << row.resonance;
    }

    StateVariableFilter untouched;
    untouched.prepare (spec (48000.0));
    untouched.setResonance (0.5f);
    EXPECT_FLOAT_EQ (untouched.getDrive(), 0.25f) << "users that never set a drive keep half their resonance";
}

TEST (StateVariableFilter, RunsWithItsInitialCoefficientsUntilTuned)
{
    // Coefficient 0.25, damping 0, drive 0.5: the first impulse sample, worked
    // through both passes by hand.
    StateVariableFilter filter;
    filter.prepare (spec (44100.0));
    filter.processSample (1.0f);

    // Pass one: low 0, high 1, band 0.25 x 1 = 0.25. Pass two: low 0.25 x 0.25 = 0.0625, high 1 -
    // 0.0625 = 0.9375, band 0.25 + 0.25 x 0.9375 - 0.5 x 0.25^3 = 0.4765625. The expected values
    // are the means of the two, such as (0.25 + 0.4765625) / 2 = 0.36328125 for the band; peak is
    // low minus high.
    EXPECT_FLOAT_EQ (filter.getLow(), 0.03125f);
    EXPECT_FLOAT_EQ (filter.getHigh(), 0.96875f);
    EXPECT_FLOAT_EQ (filter.getBand(), 0.36328125f);
    EXPECT_FLOAT_EQ (filter.getPeak(), -0.9375f);
    EXPECT_FLOAT_EQ (filter.getNotch(), 1.0f);
}

TEST (StateVariableFilter, NotchIsLowPlusHigh)
{
    StateVariableFilter filter;
    filter.prepare (spec (48000.0));
    filter.setFrequency (2500.0f);
    filter.setResonance (0.7f);

    for (int i = 0; i < 2000; ++i)
    {
        filter.processSample (dsp_test::testInput (i));
        ASSERT_NEAR (filter.getNotch(), filter.getLow() + filter.getHigh(), 1.0e-5f) << i;
    }
}

TEST (StateVariableFilter, RingsWithoutDecayAtFullResonanceAndNoDrive)
{
    StateVariableFilter filter;
    filter.prepare (spec (48000.0));
    filter.setDrive (0.0f);
    // Full resonance means a damping of 2 x (1 - 1) = 0, and with the drive at 0 as well the
    // impulse below should ring on at one level.
    filter.setResonance (1.0f);
    filter.setFrequency (1000.0f);
    filter.processSample (1.0f);

    // Feeds silence and returns the largest band output. The filter is captured by reference, so
    // each call carries on from where the last one stopped.
    auto peakOver = [&filter] (int samples)
    {
        float result = 0.0f;
        for (int i = 0; i < samples; ++i)
        {
            filter.processSample (0.0f);
            result = std::max (result, std::abs (filter.getBand()));
        }
        return result;
    };

    const auto early = peakOver (4800);
    // Called only to let one second of silence pass; the result is not needed. The last call then
    // measures from sample 52800 on, against the first 4800.
    peakOver (48000);
    EXPECT_GT (early, 0.01f);
    EXPECT_NEAR (peakOver (4800), early, early * 0.01f);
}

TEST (StateVariableFilter, ResponsesMatchTheSecondOrderPrototype)
{
    struct Row { StateVariableFilter::Output output; float resonance; double hz; };
    const Row rows[] {
        { StateVariableFilter::Output::low, 0.0f, 125.0 },  { StateVariableFilter::Output::low, 0.0f, 1000.0 },
        { StateVariableFilter::Output::low, 0.0f, 4000.0 }, { StateVariableFilter::Output::low, 0.8f, 1000.0 },
        { StateVariableFilter::Output::high, 0.0f, 250.0 }, { StateVariableFilter::Output::high, 0.5f, 4000.0 },
        { StateVariableFilter::Output::band, 0.5f, 1000.0 }, { StateVariableFilter::Output::band, 0.5f, 300.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "output " << (int) row.output << ", resonance " << row.resonance << ", " << row.hz << " Hz");
        StateVariableFilter filter;
        filter.prepare (spec (48000.0));
        // Drive makes the gain depend on the level, while the prototype is linear, so it is turned
        // off for the comparison.
        filter.setDrive (0.0f);
        filter.setFrequency (1000.0f);
        filter.setResonance (row.resonance);

        const auto measured = juce::Decibels::gainToDecibels (measureGain (filter, row.output, row.hz, 48000.0));
        // Damping is read back from the filter, so the model uses the value in force and not a
        // second copy of the formula. Resonance 0.8 gives about 0.109, a low-pass gain of some 19
        // dB at the cutoff.
        const auto expected = juce::Decibels::gainToDecibels (analogGain (row.output, row.hz, 1000.0, filter.getDamping()));
        EXPECT_NEAR (measured, expected, 1.0);
    }
}

TEST (StateVariableFilter, StaysFiniteOverParameterRanges)
{
    const float cutoffs[] { -100.0f, 0.0f, 20.0f, 1000.0f, 15000.0f, 1.0e9f, std::numeric_limits<float>::quiet_NaN() };
    const float resonances[] { -1.0f, 0.0f, 0.5f, 1.0f, 7.0f, std::numeric_limits<float>::quiet_NaN() };
    const float drives[] { -5.0f, 0.0f, 5.0f, 10.0f, 100.0f };
    const float gains[] { 1.0f, 50.0f };

    for (auto cutoff : cutoffs)
        for (auto resonance : resonances)
            for (auto drive : drives)
                for (auto gain : gains)
                {
                    SCOPED_TRACE (testing::Message() << cutoff << " Hz, resonance " << resonance << ", drive " << drive << ", gain " << gain);
                    StateVariableFilter filter;
                    filter.prepare (spec (44100.0));
                    filter.setFrequency (cutoff);
                    filter.setResonance (resonance);
                    filter.setDrive (drive);

                    std::vector<float> low (8000), band (8000), high (8000);
                    for (int i = 0; i < 8000; ++i)
                    {
                        filter.processSample (gain * dsp_test::testInput (i) * (i == 4000 ? 100.0f : 1.0f));
                        low[(size_t) i] = filter.getLow();
                        band[(size_t) i] = filter.getBand();
                        high[(size_t) i] = filter.getHigh();
                    }

                    // A failed ASSERT ends the whole test, so the trace above names the first of
                    // the 420 combinations that breaks a bound.
                    ASSERT_TRUE (dsp_test::finiteAndBounded (band, 1.0e4f));
                    ASSERT_TRUE (dsp_test::finiteAndBounded (low, 1.0e5f));
                    ASSERT_TRUE (dsp_test::finiteAndBounded (high, 1.0e5f));
                }

    StateVariableFilter filter;
    filter.prepare (spec (44100.0));
    filter.setFrequency (500.0f);
    filter.processSample (std::numeric_limits<float>::infinity());
    filter.processSample (std::numeric_limits<float>::quiet_NaN());
    // Low and band carry over into the next sample, so a NaN left in either of them would stay
    // there.
    EXPECT_TRUE (std::isfinite (filter.getLow()) && std::isfinite (filter.getBand()));
}

TEST (StateVariableFilter, BlockRenderingMatchesAnyChunking)
{
    auto render = [] (int chunk)
    {
        StateVariableFilter filter;
        filter.prepare (spec (48000.0));
        filter.setFrequency (800.0f);
        filter.setResonance (0.95f);
        return dsp_test::renderInChunks (10000, chunk,
                                         [&] (float* data, int n) { filter.process (data, n, StateVariableFilter::Output::band); },
                                         dsp_test::testInput);
    };

    dsp_test::expectSameInAnyChunking (render);
}

TEST (StateVariableFilter, TuningToTheHeldSettingsAfterPrepareStillTunes)
{
    // prepare() stores 200 Hz and resonance 0.5 but runs at coefficient 0.25
    // and damping 0: asking for exactly those settings must tune the filter,
    // though a retune to the settings it already runs at changes nothing.
    for (const auto rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        StateVariableFilter filter;
        filter.prepare (spec (rate));
        filter.setFrequency (200.0f);
        filter.setResonance (0.5f);

        // The sine takes the doubled rate because each sample runs through the filter twice. At
        // 44100 Hz this is about 0.0142, far from the 0.25 that prepare() leaves running.
        const auto coefficient = 2.0f * std::sin (3.1415927f * 200.0f / (float) (2.0 * rate));
        const auto damping = 2.0f * (1.0f - std::pow (0.5f, 0.25f));
        EXPECT_FLOAT_EQ (filter.getFrequencyCoefficient(), coefficient);
        EXPECT_FLOAT_EQ (filter.getDamping(), damping);

        StateVariableFilter retuned;
        retuned.prepare (spec (rate));
        retuned.setFrequency (200.0f);
        retuned.setResonance (0.5f);

        for (int i = 0; i < 64; ++i)
        {
            // An impulse at samples 0, 16, 32 and 48 keeps the state moving, so a repeated setting
            // that disturbed it would break the exact equality below.
            const auto x = i % 16 == 0 ? 1.0f : 0.0f;
            retuned.setFrequency (200.0f);
            retuned.setResonance (0.5f);
            retuned.processSample (x);
            filter.processSample (x);
            ASSERT_EQ (retuned.getLow(), filter.getLow()) << "sample " << i;
        }

        EXPECT_FLOAT_EQ (retuned.getFrequencyCoefficient(), coefficient);
        EXPECT_FLOAT_EQ (retuned.getDamping(), damping);
    }
}

TEST (StateVariableFilter, ResponseAtIsWhatItsSamplesGive)
{
    // Each output at low, high and resonant tunings, near the top of the band too.
    struct Row { double rate; float cutoff, resonance; double hz; };
    const Row rows[] { { 48000.0, 1000.0f, 0.5f, 700.0 },     { 48000.0, 14700.0f, 0.84f, 15000.0 },
                       { 96000.0, 14700.0f, 0.84f, 12000.0 }, { 44100.0, 4200.0f, 0.5f, 9000.0 },
                       { 192000.0, 300.0f, 0.2f, 2000.0 } };
    const StateVariableFilter::Output outputs[] { StateVariableFilter::Output::low, StateVariableFilter::Output::high,
                                                  StateVariableFilter::Output::band, StateVariableFilter::Output::peak,
                                                  StateVariableFilter::Output::notch };

    for (const auto& row : rows)
        for (const auto output : outputs)
        {
            SCOPED_TRACE (testing::Message() << row.cutoff << " Hz, resonance " << row.resonance << " at " << row.rate
                                             << ", output " << (int) output << ", " << row.hz << " Hz");
            StateVariableFilter filter;
            filter.prepare (spec (row.rate));
            filter.setDrive (0.0f);
            filter.setFrequency (row.cutoff);
            filter.setResonance (row.resonance);

            const auto expected = juce::Decibels::gainToDecibels (std::abs (filter.responseAt (row.hz, output)));
            // The tolerance is 0.05 dB against 1 dB for the analog model, because responseAt has
            // to describe the discrete filter itself, including what the rate does to it near the
            // top of the band.
            EXPECT_NEAR (juce::Decibels::gainToDecibels (measureGain (filter, output, row.hz, row.rate)), expected, 0.05);
        }
}

TEST (StateVariableFilter, MatchedToTheAnchorRateItPeaksWhereItPeaksAt48kHz)
{
    // Resonant low-passes high up and low down: the peak of the response (and
    // the width of the band within 3 dB of it) above 48 kHz within 0.2 % (2 %)
    // of where they lie at 48 kHz; at 48 kHz and below the tuning is the
    // unmatched one to the bit.
    const auto tuned = [] (double rate, float cutoff, float resonance, bool matched)
    {
        StateVariableFilter filter;
        filter.setMatchesAnchorRate (matched);
        filter.prepare (spec (rate));
        filter.setFrequency (cutoff);
        filter.setResonance (resonance);
        return filter;
    };

    // The peak and the width of its band, in steps of a thousandth of the cutoff.
    const auto peakOf = [] (const StateVariableFilter& filter, float cutoff)
    {
        double peakHz = 0.0, peak = 0.0;

        // For 14700 Hz this scans 7350 to 22050 Hz in steps of 14.7. The limit of 23000 Hz lies
        // below half of 48 kHz, so the same range works at each rate that peakOf is given.
        for (double hz = 0.5 * cutoff; hz < std::min (1.5 * cutoff, 23000.0); hz += 0.001 * cutoff)
            if (const auto gain = std::abs (filter.responseAt (hz, StateVariableFilter::Output::low)); gain > peak)
                peak = gain, peakHz = hz;

        double lower = peakHz, upper = peakHz;
        // Walks down from the peak until the gain is 3 dB below it, with a floor at a tenth of the
        // cutoff in case it does not fall that far; the next loop does the same upwards to 23000
        // Hz.
        while (std::abs (filter.responseAt (lower, StateVariableFilter::Output::low)) > peak * M_SQRT1_2 && lower > 0.1 * cutoff)
            lower -= 0.001 * cutoff;
        while (std::abs (filter.responseAt (upper, StateVariableFilter::Output::low)) > peak * M_SQRT1_2 && upper < 23000.0)
            upper += 0.001 * cutoff;

        return std::pair { peakHz, upper - lower };
    };

    struct Row { float cutoff, resonance; };
    const Row rows[] { { 14700.0f, 0.84f }, { 12000.0f, 0.95f }, { 2000.0f, 0.9f }, { 15500.0f, 0.7f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.cutoff << " Hz, resonance " << row.resonance);
        const auto anchor = peakOf (tuned (48000.0, row.cutoff, row.resonance, false), row.cutoff);

        for (const auto rate : { 96000.0, 192000.0 })
        {
            SCOPED_TRACE (testing::Message() << "at " << rate);
            const auto matched = peakOf (tuned (rate, row.cutoff, row.resonance, true), row.cutoff);
            // For an anchor peak near 14700 Hz, 0.2 % is about 29 Hz, or two steps of the scan, so
            // a tighter tolerance would need a finer step.
            EXPECT_NEAR (matched.first, anchor.first, 0.002 * anchor.first);
            EXPECT_NEAR (matched.second, anchor.second, 0.02 * anchor.second);
        }

        for (const auto rate : { 44100.0, 48000.0 })
        {
            const auto plain = tuned (rate, row.cutoff, row.resonance, false), matched = tuned (rate, row.cutoff, row.resonance, true);
            EXPECT_EQ (matched.getFrequencyCoefficient(), plain.getFrequencyCoefficient()) << "at " << rate;
            EXPECT_EQ (matched.getDamping(), plain.getDamping()) << "at " << rate;
        }
    }
}
