#include "DspTestSupport.h"

#include "voices/dsp/SyntheticSnareModel.h"

#include <limits>

using dsp_test::spec;


TEST (SyntheticSnareModel, DrumPartSitsAtTheTunedPitch)
{
    // Without snappy or FM only the two partials sound, the first at the
    // tuned pitch and stronger than the one at 1.47 times it.
    struct Row { double rate; float hz; bool sustain; };
    const Row rows[] { { 44100.0, 180.0f, false }, { 48000.0, 220.0f, false }, { 48000.0, 300.0f, true }, { 96000.0, 160.0f, true } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.hz << " Hz at " << row.rate << (row.sustain ? ", sustained" : ""));
        SyntheticSnareModel snare;
        snare.prepare (spec (row.rate));
        snare.setSeed (1);
        snare.setFrequency (row.hz);
        snare.setSnappy (0.0f);
        snare.setFmAmount (0.0f);
        snare.setDecay (1.0f);
        snare.setAccent (1.0f);
        snare.setSustain (row.sustain);
        snare.trigger();

        const auto out = dsp_test::renderSource (snare, (int) (row.rate * 0.6));
        EXPECT_NEAR (dsp_test::dominantFrequency (out, row.rate), row.hz, row.hz * 0.01);
        EXPECT_GT (dsp_test::amplitudeAt (out, row.hz * 1.47, row.rate, 0, out.size()), 1.0e-3);
    }
}

TEST (SyntheticSnareModel, SnareAmplitudeHoldsBeforeItDecays)
{
    // Decay 0.3 at 44.1 kHz holds the noise envelope for (0.03 x 0.3 + 0.04)
    // x 44100 = 2160 samples, then it falls by 1 - 2^(-25/12) / 441 per sample.
    SyntheticSnareModel snare;
    snare.prepare (spec (44100.0));
    snare.setSeed (21);
    snare.setSnappy (1.0f);
    snare.setDecay (0.3f);
    snare.trigger();

    const auto out = dsp_test::renderSource (snare, 8000);
    const auto held = dsp_test::rms (out, 1200, 1650);
    const auto laterHeld = dsp_test::rms (out, 1700, 2150);
    const auto decayed = dsp_test::rms (out, 5200, 5650);
    const auto factor = std::pow (1.0 - std::pow (2.0, -25.0 / 12.0) / 441.0, 5425.0 - 2160.0);

    EXPECT_NEAR (laterHeld / held, 1.0, 0.1);
    EXPECT_NEAR (decayed / laterHeld, factor, factor * 0.3);
}

TEST (SyntheticSnareModel, NoiseNeedsSnappyAndRepeatsWithItsSeed)
{
    auto renderWith = [] (float snappy, std::uint32_t seed)
    {
        SyntheticSnareModel snare;
        snare.prepare (spec (48000.0));
        snare.setSnappy (snappy);
        snare.setSeed (seed);
        snare.trigger();
        return dsp_test::renderSource (snare, 4800);
    };

    EXPECT_EQ (renderWith (0.7f, 8), renderWith (0.7f, 8));
    EXPECT_NE (renderWith (0.7f, 8), renderWith (0.7f, 9));
    EXPECT_EQ (renderWith (0.045f, 8), renderWith (0.045f, 9));
}

TEST (SyntheticSnareModel, StaysFiniteOverParameterRanges)
{
    const float hz[] { -10.0f, 0.0f, 40.0f, 200.0f, 6000.0f, 60000.0f, std::numeric_limits<float>::quiet_NaN() };
    const float units[] { -1.0f, 0.0f, 0.5f, 1.0f, 3.0f, std::numeric_limits<float>::quiet_NaN() };
    const float decays[] { -1.0f, 0.0f, 0.3f, 1.0f, 40.0f, std::numeric_limits<float>::infinity() };

    for (auto f : hz)
        for (auto unit : units)
            for (auto decay : decays)
                for (auto sustain : { false, true })
                {
                    SCOPED_TRACE (testing::Message() << f << " Hz, setting " << unit << ", decay " << decay << ", sustain " << sustain);
                    SyntheticSnareModel snare;
                    snare.prepare (spec (48000.0));
                    snare.setSeed (2);
                    snare.setFrequency (f);
                    snare.setAccent (unit);
                    snare.setSnappy (unit);
                    snare.setFmAmount (unit);
                    snare.setDecay (decay);
                    snare.setSustain (sustain);

                    std::vector<float> out (5000);
                    for (size_t i = 0; i < out.size(); ++i)
                        out[i] = snare.processSample (i % 1300 == 0);

                    ASSERT_TRUE (dsp_test::finiteAndBounded (out, 50.0f));
                }
}

TEST (SyntheticSnareModel, BlockRenderingMatchesAnyChunking)
{
    auto renderChunks = [] (int chunk)
    {
        SyntheticSnareModel snare;
        snare.prepare (spec (48000.0));
        snare.setSeed (77);
        snare.trigger();
        return dsp_test::renderInChunks (12000, chunk, [&] (float* data, int n) { snare.process (data, n); });
    };

    dsp_test::expectSameInAnyChunking (renderChunks);
}

TEST (SyntheticSnareModel, ASettingMovedDuringAHitChangesTheNextSample)
{
    // Two models hit alike; 300 samples in, one of them gets a new setting.
    // Every setting that shapes the sound must show at once (the decays within
    // two samples: a quiet drum part decays every other sample).
    struct Row { const char* name; void (SyntheticSnareModel::*set) (float); float value; };
    const Row rows[] {
        { "frequency", &SyntheticSnareModel::setFrequency, 310.0f },
        { "decay", &SyntheticSnareModel::setDecay, 0.9f },
        { "snappy", &SyntheticSnareModel::setSnappy, 0.1f },
        { "fm amount", &SyntheticSnareModel::setFmAmount, 0.7f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto firstDifference = dsp_test::firstSampleAfterAMoveThatDiffers<SyntheticSnareModel> (
            [] (SyntheticSnareModel& model)
            {
                model.prepare (spec (48000.0));
                model.setSeed (7);
                model.setFrequency (180.0f);
                model.setDecay (0.4f);
                model.setSnappy (0.6f);
                model.setFmAmount (0.3f);
                model.trigger();
            },
            [] (SyntheticSnareModel& model, int) { return model.processSample (false); },
            300, [&row] (SyntheticSnareModel& model) { (model.*row.set) (row.value); }, 4);

        EXPECT_GE (firstDifference, 0) << "-1: the move was not heard, -2: parted before it";
        EXPECT_LE (firstDifference, 1);
    }
}

namespace
{
/** The noise part of a sustained hit: two seeds' renders apart, so that the
    drum part, the same in both, cancels. */
std::vector<float> sustainedNoise (double rate, float hz, float snappy)
{
    const auto render = [&] (std::uint32_t seed)
    {
        SyntheticSnareModel snare;
        snare.prepare (spec (rate));
        snare.setSeed (seed);
        snare.setFrequency (hz);
        snare.setSnappy (snappy);
        snare.setDecay (1.0f);
        snare.setAccent (1.0f);
        snare.setSustain (true);
        snare.trigger();
        return dsp_test::renderSource (snare, (int) (rate * 2.0));
    };

    auto a = render (11);
    const auto b = render (12);

    for (size_t i = 0; i < a.size(); ++i)
        a[i] -= b[i];

    return a;
}

/** The power per hertz of a signal between two frequencies, by averaged
    Hann-windowed periodograms of 4096 samples. */
double powerDensity (const std::vector<float>& signal, double rate, double fromHz, double toHz)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size);
    double sum = 0.0;
    int segments = 0;

    for (size_t start = size; start + size <= signal.size(); start += size / 2, ++segments)
    {
        std::fill (data.begin(), data.end(), 0.0f);

        for (int i = 0; i < size; ++i)
            data[(size_t) i] = signal[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / size));

        fft.performFrequencyOnlyForwardTransform (data.data());

        for (auto bin = (int) std::ceil (fromHz * size / rate); bin < toHz * size / rate; ++bin)
            sum += (double) data[(size_t) bin] * data[(size_t) bin];
    }

    // Per hertz, so that the densities of renders at different rates compare.
    return sum / (double) std::max (segments, 1) / size / (toHz - fromHz);
}
} // namespace

TEST (SyntheticSnareModel, NoiseKeepsItsSpectrumAboveTheAnchorRate)
{
    // A little snappy rings the noise in a resonant low-pass high up (35 times
    // the pitch), where the filters' double pass shapes the peak by the rate:
    // the noise keeps its level per hertz from 2 to 20 kHz within 0.5 dB of
    // 48 kHz's, and each 2 kHz band up to 16 kHz within 1.5 dB.
    struct Row { float hz, snappy; };
    const Row rows[] { { 420.0f, 0.2f }, { 380.0f, 0.1f } };
    const double rates[] { 96000.0, 192000.0 };

    for (const auto& row : rows)
    {
        const auto anchor = sustainedNoise (48000.0, row.hz, row.snappy);
        const auto dBAgainstAnchor = [&] (const std::vector<float>& other, double rate, double from, double to)
        {
            return 10.0 * std::log10 (powerDensity (other, rate, from, to) / powerDensity (anchor, 48000.0, from, to));
        };

        for (const auto rate : rates)
        {
            SCOPED_TRACE (testing::Message() << row.hz << " Hz, snappy " << row.snappy << ", at " << rate);
            const auto other = sustainedNoise (rate, row.hz, row.snappy);
            const auto whole = dBAgainstAnchor (other, rate, 2000.0, 20000.0);
            std::printf ("%g Hz snappy %g at %g: %.2f dB |", row.hz, row.snappy, rate, whole);
            EXPECT_LE (std::abs (whole), 0.5);

            for (double from = 2000.0; from < 16000.0; from += 2000.0)
            {
                const auto band = dBAgainstAnchor (other, rate, from, from + 2000.0);
                std::printf (" %.2f", band);
                EXPECT_LE (std::abs (band), 1.5) << "from " << from << " Hz";
            }

            std::printf ("\n");
        }
    }
}
