#include "voices/PercussionVoiceTestSupport.h"
#include "TonalVoiceTestSupport.h"
#include "voices/dsp/DspTestSupport.h"

#include <complex>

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

/** amplitudeAt() of the whole of x with the sinusoids turned by rotation,
    not recomputed per sample: the pitch search below takes hundreds. */
double windowedAmplitude (const std::vector<float>& x, double hz)
{
    const auto n = (double) x.size();
    const auto turn = std::polar (1.0, -juce::MathConstants<double>::twoPi * hz / rate);
    const auto windowTurn = std::polar (1.0, juce::MathConstants<double>::twoPi / n);
    std::complex<double> phasor (1.0), windowPhasor (1.0), sum;
    double windowSum = 0.0;

    for (const auto sample : x)
    {
        const auto window = 0.5 - 0.5 * windowPhasor.real();
        sum += window * (double) sample * phasor;
        windowSum += window;
        phasor *= turn;
        windowPhasor *= windowTurn;
    }

    return 2.0 * std::abs (sum) / windowSum;
}

/** The frequency of the strongest component within a few semitones of hz:
    a coarse search of 3.5-cent steps, then a fine one around the best. */
double lowestPartial (const std::vector<float>& x, double hz)
{
    auto search = [&x] (double low, double high, double step)
    {
        auto best = low, bestAmplitude = -1.0;

        for (auto f = low; f <= high; f += step)
            if (const auto a = windowedAmplitude (x, f); a > bestAmplitude)
            {
                bestAmplitude = a;
                best = f;
            }

        return best;
    };

    const auto coarse = 0.002 * hz;
    const auto found = search (0.8 * hz, 1.25 * hz, coarse);
    return search (found - coarse, found + coarse, coarse / 20.0);
}

double cents (double hz, double reference)
{
    return 1200.0 * std::log2 (hz / reference);
}
} // namespace

TEST (KarplusStringVoice, RingsAtItsFrequencyAtEveryDampingAndBrightnessAfterEveryPrepare)
{
    // The lowest partial is the pitch a pluck sounds at, and most of all
    // where low damping leaves little else: it must sit on the setting. A
    // loop filter whose lag is taken off twice, or a DC blocker whose corner
    // lies near the partials, pulls it sharp. Where the ring is long the
    // period, which the upper partials set, must agree.
    for (const auto hz : { 55.0f, 110.0f, 220.0f, 440.0f, 800.0f })
        for (const auto damping : { 0.0f, 0.2f, 0.5f, 0.8f, 1.0f })
            for (const auto brightness : { 0.0f, 0.5f, 1.0f })
            {
                SCOPED_TRACE (testing::Message() << hz << " Hz, damping " << damping << ", brightness " << brightness);
                auto voice = makeString (hz, damping, brightness);
                // A second prepare resets the string model; the settings must reach it again.
                voice->prepare (rate);
                const auto out = render (*voice, 22050, 256).left;

                EXPECT_NEAR (cents (lowestPartial ({ out.begin(), out.begin() + 17640 }, hz), hz), 0.0, 6.0);

                if (damping >= 0.5f)
                {
                    EXPECT_NEAR (dsp_test::fundamentalFrequency (out, rate, 0.7 * hz, 1.4 * hz), hz, 0.01 * hz);
                }
            }
}

TEST (KarplusStringVoice, DampingSetsTheRingOverItsWholeRangeAndBrightnessKeepsHighHarmonics)
{
    // The string model's damping opens its loop filter: more damping, a
    // longer ring, all the way up; even full damping dies away.
    size_t previous = 0;

    for (const auto damping : { 0.0f, 0.3f, 0.5f, 0.7f, 0.85f, 1.0f })
    {
        SCOPED_TRACE (testing::Message() << "damping " << damping);
        auto voice = makeString (220.0f, damping, 0.5f);
        const auto ring = fortyDecibelTime (render (*voice, 20 * 44100, 512).left);
        EXPECT_GT (ring, std::max ((size_t) 441, 5 * previous / 4));
        EXPECT_LT (ring, (size_t) 15 * 44100);
        previous = ring;
    }

    auto full = makeString (220.0f, 1.0f, 1.0f, noiseBurst);
    EXPECT_LE (samplesUntilIdle (*full, 30 * 44100), 30 * 44100) << "a fully damped string rings out";

    auto dark = makeString (220.0f, 0.3f, 0.1f), bright = makeString (220.0f, 0.3f, 0.9f);
    EXPECT_GT (harmonicCentroid (render (*bright, 8820, 256).left, 220.0),
               1.5 * harmonicCentroid (render (*dark, 8820, 256).left, 220.0));
}

TEST (KarplusStringVoice, RepeatedHitsNeverPileUpAtAnyDampingOrBrightness)
{
    // A noise burst every half second for six seconds. A loop that keeps
    // all its energy, or gains some at any frequency, grows hit after hit
    // until it clips; a passive one plays its last hits no louder than its first.
    std::set<int> hits;
    for (int start = 0; start < 6 * 44100; start += 22050)
        hits.insert (start);

    for (const auto hz : { 91.0f, 440.0f, 800.0f })
        for (const auto brightness : { 0.5f, 1.0f })
            for (const auto damping : { 0.0f, 0.5f, 0.8f, 0.9f, 0.95f, 1.0f })
            {
                SCOPED_TRACE (testing::Message() << hz << " Hz, damping " << damping << ", brightness " << brightness);
                auto voice = makeString (hz, damping, brightness, noiseBurst);
                const auto out = render (*voice, 6 * 44100, 512, 2, hits).left;
                const auto first = peak (out, 0, 22050);

                ASSERT_GT (first, 0.05f);
                EXPECT_LT (peak (out, 5 * 44100, 6 * 44100), 1.5f * first);
            }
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

TEST (KarplusStringVoice, EveryDrawExcitesTheFundamentalAsAt48kHzAboveIt)
{
    // A burst of filtered noise excites the song's pluck: some draws leave
    // the fundamental little of their sum, and what little is left is what a
    // higher rate must give as 48 kHz does. A dozen draws, each keeping its
    // fundamental within 1 dB of 48 kHz's at 96 and 192 kHz.
    const auto fundamental = [] (double sampleRate, std::uint32_t seed)
    {
        auto voice = makePrepared ("KarplusString", { { "voice_karplusstring_freq", 329.63f },
                                                      { "voice_karplusstring_brightness", 0.45f },
                                                      { "voice_karplusstring_damping", 0.55f },
                                                      { "voice_karplusstring_nonlinearity", 0.0f },
                                                      { "voice_karplusstring_volume", 1.0f } },
                                   sampleRate, seed);
        const auto out = render (*voice, (int) (0.3 * sampleRate), 32).left;
        return amplitudeAt (out, (size_t) (0.05 * sampleRate), (size_t) (0.25 * sampleRate), 329.68, sampleRate);
    };

    for (std::uint32_t seed = 1; seed <= 12; ++seed)
    {
        const auto anchor = fundamental (48000.0, seed);

        for (const auto sampleRate : { 96000.0, 192000.0 })
            EXPECT_NEAR (juce::Decibels::gainToDecibels (fundamental (sampleRate, seed) / anchor), 0.0, 1.0)
                << "seed " << seed << " at " << sampleRate;
    }
}
