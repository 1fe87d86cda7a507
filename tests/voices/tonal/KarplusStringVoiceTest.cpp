#include "voices/PercussionVoiceTestSupport.h"
#include "TonalVoiceTestSupport.h"
#include "voices/dsp/DspTestSupport.h"

using namespace percussion_test;
using namespace tonal_test;

namespace
{
constexpr double rate = 44100.0;
constexpr float impulse = 1.0f;
constexpr float noiseBurst = 0.0f;

std::unique_ptr<DrumVoice> makeString (float hz, float damping, float brightness, float excitation = impulse,
                                       std::uint32_t seed = 1234)
{
    return makePrepared ("KarplusString", { { "voice_karplusstring_freq", hz },
                                            { "voice_karplusstring_damping", damping },
                                            { "voice_karplusstring_brightness", brightness },
                                            { "voice_karplusstring_nonlinearity", 0.0f },
                                            { "voice_karplusstring_excitation_type", excitation },
                                            { "voice_karplusstring_volume", 1.0f } },
                         rate, seed);
}

/** The first sample from which the 10 ms RMS stays 40 dB below its loudest. */
size_t fortyDecibelTime (const std::vector<float>& x)
{
    constexpr size_t window = 441;
    std::vector<double> levels;

    for (size_t begin = 0; begin + window <= x.size(); begin += window)
        levels.push_back (rms (x, begin, begin + window));

    const auto loudest = *std::max_element (levels.begin(), levels.end());
    auto last = levels.size();

    while (last > 0 && levels[last - 1] < 0.01 * loudest)
        --last;

    return last * window;
}

/** The amplitude-weighted mean frequency of the first 40 harmonics. */
double harmonicCentroid (const std::vector<float>& x, double hz)
{
    double weighted = 0.0, total = 0.0;

    for (int k = 1; k <= 40; ++k)
    {
        const auto a = amplitudeAt (x, 441, 8820, hz * k, rate);
        weighted += a * k;
        total += a;
    }

    return weighted / total;
}
} // namespace

TEST (KarplusStringVoice, RingsAtItsFrequencyAfterEveryPrepare)
{
    // The pitch heard is the loop's period; the loop's DC blocker pulls the
    // lowest partial itself sharp, so the period is what is measured.
    struct Row { float hz; float damping; };
    const Row rows[] { { 55.0f, 0.9f }, { 110.0f, 0.9f }, { 220.0f, 0.7f }, { 440.0f, 0.9f }, { 800.0f, 0.9f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.hz << " Hz, damping " << row.damping);
        auto voice = makeString (row.hz, row.damping, 0.5f);
        // A second prepare resets the string model; the settings must reach it again.
        voice->prepare (rate);
        const auto out = render (*voice, 22050, 256).left;

        EXPECT_NEAR (dsp_test::fundamentalFrequency (out, rate, 30.0, 2000.0), row.hz, 0.01 * row.hz);
    }
}

TEST (KarplusStringVoice, DampingSetsTheRingAndBrightnessKeepsHighHarmonics)
{
    // The string model's damping opens its loop filter: more damping, a longer ring.
    size_t previous = 0;

    for (const auto damping : { 0.2f, 0.5f, 0.8f })
    {
        SCOPED_TRACE (testing::Message() << "damping " << damping);
        auto voice = makeString (220.0f, damping, 0.5f);
        const auto ring = fortyDecibelTime (render (*voice, 441000, 512).left);
        EXPECT_GT (ring, std::max ((size_t) 441, 3 * previous / 2));
        previous = ring;
    }

    auto dark = makeString (220.0f, 0.3f, 0.1f), bright = makeString (220.0f, 0.3f, 0.9f);
    EXPECT_GT (harmonicCentroid (render (*bright, 8820, 256).left, 220.0),
               1.5 * harmonicCentroid (render (*dark, 8820, 256).left, 220.0));
}

TEST (KarplusStringVoice, NoiseComesFromTheVoiceItselfAndFollowsItsSeed)
{
    // Two voices with one seed render the same even while a third voice
    // renders between their blocks: no generator is shared between instances.
    auto a = makeString (110.0f, 0.5f, 0.5f, noiseBurst, 7);
    auto b = makeString (110.0f, 0.5f, 0.5f, noiseBurst, 7);
    auto other = makeString (110.0f, 0.5f, 0.5f, noiseBurst, 9);

    const auto alone = render (*a, 4096, 64).left;
    std::vector<float> interleaved;
    juce::AudioBuffer<float> buffer (2, 64), scratch (2, 64);
    b->trigger();
    other->trigger();

    for (int block = 0; block < 64; ++block)
    {
        buffer.clear();
        scratch.clear();
        other->render (scratch);
        b->render (buffer);
        interleaved.insert (interleaved.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 64);
    }

    EXPECT_EQ (interleaved, alone);

    auto reseeded = makeString (110.0f, 0.5f, 0.5f, noiseBurst, 9);
    EXPECT_NE (render (*reseeded, 4096, 64).left, alone);
}

TEST (KarplusStringVoice, GoesIdleOnceRungOutAndStartsAgainAsFromNew)
{
    auto voice = makeString (220.0f, 0.2f, 0.5f);
    EXPECT_LT (samplesUntilIdle (*voice, 441000), 44100);

    auto fresh = makeString (220.0f, 0.2f, 0.5f);
    const auto expected = render (*fresh, 4410, 64).left;
    const auto again = render (*voice, 4410, 64).left;

    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (again[i], expected[i], 1.0e-4f) << i;

    ASSERT_GT (peak (expected), 0.05f);
}

TEST (KarplusStringVoice, HoldsUnclampedHookValuesToTheirRanges)
{
    auto voice = makeString (220.0f, 0.5f, 0.5f, noiseBurst);
    EXPECT_LE (peakAfterWildHookValue (*voice, "voice_karplusstring_volume", 1.0e30f, rate), 4.0f);
    EXPECT_LE (peakAfterWildHookValue (*voice, "voice_karplusstring_excitation_length", 1.0e30f, rate), 4.0f);
}
