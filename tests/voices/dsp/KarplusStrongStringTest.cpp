/*
 * Plucks a string model with short excitations and checks the pitch, decay and limits of the
 * ringing that follows. The tests mostly share one pattern: prepare for a sample rate, apply the
 * settings, feed a burst, then feed silence and measure what the loop keeps sounding. Noise and
 * seeds are fixed, so runs repeat exactly and outputs can be compared sample for sample. The later
 * tests sweep extreme settings, split the rendering into chunks and move a setting in mid-ring.
 */
#include "DspTestSupport.h"

#include "voices/dsp/KarplusStrongString.h"

#include <limits>

using dsp_test::spec;

namespace
{
// A seeded noise burst of 2 ms, then the string rings on its own.
std::vector<float> pluck (KarplusStrongString& string, double rate, int numSamples)
{
    // The fixed seed gives every call the same noise, so two plucks at one rate differ only
    // through the string's own settings.
    juce::Random random (7);
    // At 44.1 kHz this is 88 samples (88.2 truncated), at 96 kHz 192.
    const auto burst = (int) (rate * 0.002);
    std::vector<float> out ((size_t) numSamples);

    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = string.processSample (i < burst ? random.nextFloat() * 2.0f - 1.0f : 0.0f);

    return out;
}
} // namespace

TEST (KarplusStrongString, RingsAtItsPitch)
{
    struct Row { double rate; float hz; };
    const Row rows[] { { 44100.0, 110.0f }, { 44100.0, 440.0f }, { 48000.0, 220.0f }, { 48000.0, 880.0f },
                       { 96000.0, 196.0f }, { 44100.0, 40.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.hz << " Hz at " << row.rate);
        KarplusStrongString string;
        string.prepare (spec (row.rate));
        string.setSeed (1);
        string.setFrequency (row.hz);
        // Dispersion has to be off here, because it lengthens the loop and would pull the pitch
        // below the one asked for.
        string.setNonLinearity (0.0f);
        string.setDamping (0.9f);

        const auto out = pluck (string, row.rate, (int) row.rate);
        // The search range of 30 to 2000 Hz encloses all rows, and the tolerance is relative: 0.4
        // Hz at 40 Hz, 8.8 Hz at 880 Hz.
        EXPECT_NEAR (dsp_test::fundamentalFrequency (out, row.rate, 30.0, 2000.0), row.hz, row.hz * 0.01);
    }
}

TEST (KarplusStrongString, NonLinearityStretchesTheTuningDown)
{
    // The dispersion all-pass adds delay to the loop, more with more amount.
    auto pitch = [] (float nonLinearity)
    {
        KarplusStrongString string;
        string.prepare (spec (48000.0));
        string.setSeed (1);
        string.setFrequency (330.0f);
        string.setNonLinearity (nonLinearity);
        string.setDamping (0.9f);
        return dsp_test::fundamentalFrequency (pluck (string, 48000.0, 48000), 48000.0, 30.0, 2000.0);
    };

    const auto plain = pitch (0.0f), some = pitch (0.3f), more = pitch (0.7f);
    EXPECT_NEAR (plain, 330.0, 3.3);
    // A drop of more than 1% is asked for, as wide as the tolerance on the plain pitch, so
    // measuring error alone should not pass for dispersion.
    EXPECT_LT (some, plain * 0.99);
    EXPECT_LT (more, some);
}

TEST (KarplusStrongString, FrequencyIsStoredPerSampleAndLimited)
{
    struct Row { float hz, stored; };
    // The stored value is in cycles per sample. 20000 / 44100 would be 0.45 and is held at 0.25;
    // negative and NaN input become 0.
    const Row rows[] { { 440.0f, 440.0f / 44100.0f }, { 20000.0f, 0.25f }, { 0.0f, 0.0f }, { -5.0f, 0.0f },
                       { std::numeric_limits<float>::quiet_NaN(), 0.0f } };

    KarplusStrongString string;
    string.prepare (spec (44100.0));
    // Before any setter call the string is tuned to 440 Hz: 440 / 44100 = 0.009977.
    EXPECT_NEAR (string.getFrequency(), 0.009977f, 1.0e-6f);

    for (const auto& row : rows)
    {
        string.setFrequency (row.hz);
        EXPECT_FLOAT_EQ (string.getFrequency(), row.stored) << row.hz;
    }
}

TEST (KarplusStrongString, HoldsItsOutputAtZeroFrequency)
{
    KarplusStrongString string;
    string.prepare (spec (44100.0));
    string.setFrequency (440.0f);
    // The string has to be ringing first, so that there is a state to freeze: 88 samples of noise,
    // then 412 of free decay.
    pluck (string, 44100.0, 500);

    string.setFrequency (0.0f);
    const auto held = string.processSample (0.0f);

    // The input of 0.3 must have no effect: at zero frequency the string neither takes in
    // excitation nor moves on.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (string.processSample (0.3f), held);
}

TEST (KarplusStrongString, DrawsRandomNumbersOnlyForDispersion)
{
    // The seed shows only where jitter acts, above a non-linearity of 0.75.
    auto render = [] (float nonLinearity, std::uint32_t seed)
    {
        KarplusStrongString string;
        string.prepare (spec (44100.0));
        string.setSeed (seed);
        string.setNonLinearity (nonLinearity);
        string.setBrightness (0.9f);
        return pluck (string, 44100.0, 6000);
    };

    EXPECT_EQ (render (0.0f, 1), render (0.0f, 2));
    EXPECT_EQ (render (0.5f, 1), render (0.5f, 2));
    // The equal-seed case shows that a render repeats exactly, so the difference in the next check
    // can come only from the seed.
    EXPECT_EQ (render (1.0f, 1), render (1.0f, 1));
    EXPECT_NE (render (1.0f, 1), render (1.0f, 2));
}

TEST (KarplusStrongString, FullDampingSustainsTheString)
{
    auto tailLevel = [] (float damping)
    {
        KarplusStrongString string;
        string.prepare (spec (44100.0));
        string.setFrequency (1000.0f);
        string.setNonLinearity (0.0f);
        string.setDamping (damping);
        const auto out = pluck (string, 44100.0, 44100);
        // Dividing the late level by an early one cancels the loudness of the pluck and leaves the
        // decay. The early window starts at sample 1000, well after the 88 samples of noise.
        return dsp_test::rms (out, 40000) / dsp_test::rms (out, 1000, 5000);
    };

    const auto sustained = tailLevel (1.0f);
    EXPECT_GT (sustained, 0.3);
    EXPECT_LT (tailLevel (0.5f), 0.5 * sustained);
}

TEST (KarplusStrongString, StaysFiniteOverParameterRanges)
{
    const float hz[] { -1.0f, 0.0f, 30.0f, 440.0f, 20000.0f, std::numeric_limits<float>::quiet_NaN() };
    // Both sets reach outside the 0 to 1 range and include NaN. The values 0.8, 0.96 and 1 also
    // lie above 0.75, where jitter draws random numbers.
    const float units[] { -1.0f, 0.0f, 0.5f, 0.8f, 0.96f, 1.0f, 3.0f, std::numeric_limits<float>::quiet_NaN() };
    const float excitations[] { 1.0f, 1000.0f };

    for (auto f : hz)
        for (auto a : units)
            for (auto b : units)
                for (auto excitation : excitations)
                {
                    SCOPED_TRACE (testing::Message() << f << " Hz, " << a << " / " << b << ", excitation " << excitation);
                    KarplusStrongString string;
                    string.prepare (spec (48000.0));
                    string.setSeed (6);
                    string.setFrequency (f);
                    string.setNonLinearity (a);
                    string.setDamping (b);
                    // Brightness shares its value with non-linearity, which keeps the sweep to 64
                    // pairs per frequency and excitation instead of 512 triples.
                    string.setBrightness (a);

                    std::vector<float> out (4000);
                    for (size_t i = 0; i < out.size(); ++i)
                        out[i] = string.processSample (i < 100 ? excitation * dsp_test::testInput ((int) i) : 0.0f);

                    // The limit of 50 is the same for both excitations, so a pluck 1000 times
                    // stronger gets no wider allowance. A failure ends the whole test at the first
                    // bad combination, which the trace names.
                    ASSERT_TRUE (dsp_test::finiteAndBounded (out, 50.0f));
                }
}

TEST (KarplusStrongString, BlockRenderingMatchesAnyChunking)
{
    auto render = [] (int chunk)
    {
        KarplusStrongString string;
        string.prepare (spec (48000.0));
        string.setSeed (31);
        string.setFrequency (147.0f);
        // At 0.9 the jitter is active, so the random draws too must not depend on where blocks
        // begin and end.
        string.setNonLinearity (0.9f);
        return dsp_test::renderInChunks (12000, chunk, [&] (float* data, int n) { string.process (data, n); },
                                         [] (int i) { return i < 100 ? dsp_test::testInput (i) : 0.0f; });
    };

    dsp_test::expectSameInAnyChunking (render);
}

TEST (KarplusStrongString, ASettingMovedWhileRingingChangesTheNextSamples)
{
    // Two strings plucked alike; 2000 samples in, one of them gets a new
    // setting, which must show within a few samples.
    struct Row { const char* name; void (KarplusStrongString::*set) (float); float value; };
    // Frequency and non-linearity move away from the 220 Hz and 0.2 set below, while brightness
    // and damping move away from the values the string has after prepare.
    const Row rows[] {
        { "frequency", &KarplusStrongString::setFrequency, 330.0f },
        { "brightness", &KarplusStrongString::setBrightness, 0.9f },
        { "damping", &KarplusStrongString::setDamping, 0.2f },
        { "non-linearity", &KarplusStrongString::setNonLinearity, 0.6f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The excitation is a repeating 19-step pattern between -0.5 and 0.45, computed from the
        // sample index alone, so both strings get identical input: i = 1 gives 18 / 19 - 0.5 =
        // 0.45. The setter is called through its member pointer at sample 2000, and the last
        // argument allows 4 samples for the change to show.
        const auto firstDifference = dsp_test::firstSampleAfterAMoveThatDiffers<KarplusStrongString> (
            [] (KarplusStrongString& string)
            {
                string.prepare (spec (48000.0));
                string.setSeed (3);
                string.setFrequency (220.0f);
                string.setNonLinearity (0.2f);
            },
            [] (KarplusStrongString& string, int i)
            { return string.processSample (i < 100 ? (float) ((i * 37) % 19) / 19.0f - 0.5f : 0.0f); },
            2000, [&row] (KarplusStrongString& string) { (string.*row.set) (row.value); }, 4);

        EXPECT_GE (firstDifference, 0) << "-1: the move was not heard, -2: parted before it";
    }
}
