/*
 * Compares the equaliser's measured response with curves computed independently from the filter
 * formulas. Each measurement lets the parameter ramps arrive, clears the filter memory and then
 * takes the level of a sine, so one processor can be measured at many frequencies in turn. Further
 * cases look at the choice of filter type, at designs on the edge of their range and at how a ramp
 * advances block by block.
 */
#include "EffectTestSupport.h"
#include "effects/BiquadDesign.h"
#include "effects/EQProcessor.h"

#include <gtest/gtest.h>

#include <complex>
#include <memory>

namespace
{
/** Measured gain in dB of the EQ at one frequency, after the ramps settle. */
double measuredGainDb (EQProcessor& eq, double rate, double frequency, int blockSize = 32)
{
    // 50 ms is ten times the 5 ms ramp. Without this stretch the sine would pass through a filter
    // that is still changing.
    auto settle = effects_test::makeConstant (0.0f, (int) (rate * 0.05));
    effects_test::processInBlocks (eq, settle, blockSize);
    eq.reset();

    const auto n = (int) rate;
    auto signal = effects_test::makeSine (frequency, rate, n);
    effects_test::processInBlocks (eq, signal, blockSize);
    // Only the second half second is measured, after the filter's start-up has died away. The test
    // sine has an amplitude of 0.5, so its own RMS is 0.5 / sqrt (2) and an unchanged signal gives
    // 0 dB.
    return effects_test::toDb (effects_test::rms (signal, 0, n / 2, n / 2) / (0.5 / std::sqrt (2.0)));
}

/** The analytic RBJ low or high shelf (Q 0.707), from the transfer function. */
double analyticShelfDb (double rate, double f0, double gainDb, bool high, double f)
{
    // The divisor is 40, not 20, because the shelf reaches A squared on its plateau.
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto w0 = effects_test::twoPi * f0 / rate;
    const auto c = std::cos (w0), beta = std::sqrt (A) * std::sin (w0) / 0.707;
    // The low and high shelf formulas differ only in the sign of some terms, and s carries that
    // sign.
    const auto s = high ? -1.0 : 1.0;
    // This is z to the power of -1 on the unit circle, a delay of one sample, so the polynomials
    // below multiply by it where the textbook form divides by z.
    const std::complex<double> z = std::polar (1.0, -effects_test::twoPi * f / rate);
    const auto b0 = A * ((A + 1) - s * (A - 1) * c + beta), b1 = s * 2 * A * ((A - 1) - s * (A + 1) * c);
    const auto b2 = A * ((A + 1) - s * (A - 1) * c - beta);
    const auto a0 = (A + 1) + s * (A - 1) * c + beta, a1 = -s * 2 * ((A - 1) + s * (A + 1) * c);
    const auto a2 = (A + 1) + s * (A - 1) * c - beta;
    return effects_test::toDb (std::abs ((b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z)));
}

/** The analytic RBJ bell, straight from the transfer function. */
double analyticBellDb (double rate, double f0, double gainDb, double q, double f)
{
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto w0 = effects_test::twoPi * f0 / rate;
    const auto alpha = std::sin (w0) / (2.0 * q);
    const std::complex<double> z = std::polar (1.0, -effects_test::twoPi * f / rate);
    // At f0 the other terms cancel and leave alpha * A over alpha / A, which is A squared, the
    // full gain. Far from f0 numerator and denominator become almost equal and the gain returns to
    // 0 dB.
    const auto h = (1.0 + alpha * A - 2.0 * std::cos (w0) * z + (1.0 - alpha * A) * z * z)
                 / (1.0 + alpha / A - 2.0 * std::cos (w0) * z + (1.0 - alpha / A) * z * z);
    return effects_test::toDb (std::abs (h));
}

std::unique_ptr<EQProcessor> makeEq (double rate)
{
    auto eq = std::make_unique<EQProcessor>();
    eq->setSampleRate (rate);
    return eq;
}
} // namespace

TEST (EQProcessor, DefaultsPassAudioUnchanged)
{
    auto eq = makeEq (48000.0);
    for (const auto f : { 40.0, 1000.0, 15000.0 })
        EXPECT_NEAR (measuredGainDb (*eq, 48000.0, f), 0.0, 0.01) << f;
}

TEST (EQProcessor, BellMatchesTheAnalyticCurve)
{
    for (const auto rate : { 44100.0, 96000.0 })
    {
        auto eq = makeEq (rate);
        // The other three bands stay at their defaults and must be flat for this comparison to
        // hold.
        eq->setParameter ("eq_band2_freq", 1000.0f);
        eq->setParameter ("eq_band2_gain", 9.0f);
        eq->setParameter ("eq_band2_q", 2.0f);

        for (const auto f : { 250.0, 800.0, 1000.0, 1300.0, 5000.0 })
        {
            SCOPED_TRACE (juce::String (rate) + " " + juce::String (f));
            EXPECT_NEAR (measuredGainDb (*eq, rate, f), analyticBellDb (rate, 1000.0, 9.0, 2.0, f), 0.05);
        }
    }
}

TEST (EQProcessor, AChangeThatSettlesWithinOneBlockStillTakesEffect)
{
    // The gain ramp is shorter than a large block: it starts and arrives
    // inside one call, and the band must still be designed for it.
    for (const auto blockSize : { 32, 512, 2048 })
    {
        SCOPED_TRACE (blockSize);
        auto eq = makeEq (48000.0);
        // Frequency and Q come from the parameters, so the expected curve follows the defaults if
        // they change.
        const double frequency = eq->getParameter ("eq_band2_freq")->getValue();
        const double q = eq->getParameter ("eq_band2_q")->getValue();
        eq->setParameter ("eq_band2_gain", 9.0f);
        EXPECT_NEAR (measuredGainDb (*eq, 48000.0, frequency, blockSize),
                     analyticBellDb (48000.0, frequency, 9.0, q, frequency), 0.05);
    }
}

TEST (EQProcessor, LowCutIsAButterworthHighPass)
{
    auto eq = makeEq (48000.0);
    eq->setParameter ("eq_band1_type", 1.0f);
    eq->setParameter ("eq_band1_freq", 100.0f);
    eq->setParameter ("eq_band1_gain", 12.0f); // ignored by a cut

    struct Row { double frequency, expectedDb; };
    // A second order Butterworth loses 10 * log10 (1 + (100 / f)^4) dB: 3.01 at the corner, 10 *
    // log10 (17) = 12.30 an octave below and almost nothing at 1 kHz. If the 12 dB gain had any
    // effect, the last row would show it.
    for (const auto& row : { Row { 100.0, -3.01 }, Row { 50.0, -12.30 }, Row { 1000.0, 0.0 } })
        EXPECT_NEAR (measuredGainDb (*eq, 48000.0, row.frequency), row.expectedDb, 0.05) << row.frequency;
}

TEST (EQProcessor, ShelvesReachTheirGainAwayFromTheCorner)
{
    auto eq = makeEq (48000.0);
    eq->setParameter ("eq_band1_gain", -12.0f);
    eq->setParameter ("eq_band4_gain", 6.0f);

    for (const auto f : { 20.0, 100.0, 1000.0, 8000.0, 20000.0 })
    {
        SCOPED_TRACE (f);
        // The bands run in series, so their gains multiply and their decibels add. The corners of
        // 100 Hz and 8 kHz are the bands' defaults, as the test sets only gains.
        const auto expected = analyticShelfDb (48000.0, 100.0, -12.0, false, f) + analyticShelfDb (48000.0, 8000.0, 6.0, true, f);
        EXPECT_NEAR (measuredGainDb (*eq, 48000.0, f), expected, 0.05);
    }
}

TEST (EQProcessor, TypeChoiceTable)
{
    struct Row { int band; float value; int code; };
    // Bands count from 0 here but from 1 in the parameter names. The value is rounded to the
    // nearest choice, with 0.5 going up, and then held to the choices the band has: 2.6 on band 1
    // falls back to its last one, -1 to its first.
    const Row rows[] {
        { 0, 0.0f, EQProcessor::lowShelf }, { 0, 1.0f, EQProcessor::highPass }, { 0, 2.0f, EQProcessor::notch },
        { 1, 1.4f, EQProcessor::notch }, { 1, 2.6f, EQProcessor::notch }, { 1, -1.0f, EQProcessor::bell },
        { 3, 0.0f, EQProcessor::highShelf }, { 3, 1.0f, EQProcessor::lowPass }, { 3, 0.5f, EQProcessor::lowPass },
    };

    for (const auto& row : rows)
        EXPECT_EQ (EQProcessor::typeCodeFor (row.band, row.value), row.code) << row.band << " " << row.value;
}

TEST (EQProcessor, ExtremeSettingsNeverProduceNaN)
{
    // Designs at and beyond the edges: zero gain factor, Nyquist, tiny Q.
    for (const auto rate : { 32000.0, 44100.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        for (const auto& c : { BiquadDesign::lowShelf (rate, 200.0, 0.707, 0.0f), BiquadDesign::highShelf (rate, rate, 0.707, 0.0f),
                               BiquadDesign::peak (rate, rate * 0.5, 0.0, 0.0f), BiquadDesign::highPass (rate, 0.0, 0.1),
                               BiquadDesign::lowPass (rate, rate, 10.0), BiquadDesign::notch (rate, rate * 2.0, 0.1) })
            for (const auto k : c.coefficients)
                EXPECT_TRUE (std::isfinite (k));

        auto eq = makeEq (rate);
        eq->setParameter ("eq_band4_type", 1.0f);
        // At the 32 kHz rate this corner lies above Nyquist, 16 kHz, so the design has to cope
        // with a frequency the rate cannot carry.
        eq->setParameter ("eq_band4_freq", 20000.0f);
        eq->setParameter ("eq_band2_gain", -15.0f);
        eq->setParameter ("eq_band2_q", 0.05f);
        auto signal = effects_test::makeSine (5000.0, rate, 4096);
        effects_test::processInBlocks (*eq, signal);
        // One NaN in the output would spread through the sum and make the RMS NaN.
        EXPECT_TRUE (std::isfinite (signal.getRMSLevel (0, 0, 4096)));
    }
}

TEST (EQProcessor, MonoBufferFiltersOnlyChannelZeroAndCoefficientsChangeOncePerBlock)
{
    auto eq = makeEq (48000.0);
    eq->setParameter ("eq_band2_gain", 12.0f);
    juce::AudioBuffer<float> mono (1, 32);
    mono.clear();
    eq->process (mono); // must not touch a second channel
    // One block covers 32 of the ramp's 240 samples, so it must still be running.
    EXPECT_TRUE (eq->getBand (1).gainRamp.isActive());

    // 5 ms at 48 kHz = 240 samples: 8 blocks.
    for (int b = 0; b < 7; ++b)
        eq->process (mono);
    EXPECT_FALSE (eq->getBand (1).gainRamp.isActive());
    // The eight blocks cover 256 samples, more than the ramp needs, and it must stop on the target
    // without overshooting.
    EXPECT_FLOAT_EQ (eq->getBand (1).gainRamp.getLastOutput(), 12.0f);
}
