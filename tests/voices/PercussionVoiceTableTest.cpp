#include "PercussionVoiceTestSupport.h"

#include "parameters/ParameterRegistry.h"
#include "support/RealtimeGuard.h"

#include <limits>
#include <random>

using namespace percussion_test;

namespace
{
static const char* const kPercussionKeys[] = {
    "FMKick", "ClapVoice", "BurstClapVoice", "ResonantClap2Voice", "ModalHiHat1", "ModalHiHat2",
    "DaisyFM", "DaisySPAnalogKick", "DaisySPSnare", "DaisySPSynthKick", "DaisySPSynthSnare",
    "SnareVoice", "HiHatVoice", "ZibKick1Voice", "ZibNoiseMachine", "RytmKick",
    "PlaitsChords", "WavetableSynth",
};

// Voices that keep running once triggered, silent when their envelope has
// ended, until a reset stops them.
static const std::set<std::string> kSustainingKeys { "PlaitsChords" };

constexpr double rate = 48000.0;

/** The voice's own listed parameters, without the step trigger's. */
std::vector<ParameterInfo> ownParameters (DrumVoice& voice)
{
    std::vector<ParameterInfo> result;

    for (const auto& info : voice.getParameterInfos())
        if (! info.id.startsWith ("trigger_"))
            result.push_back (info);

    return result;
}

class PercussionVoiceTable : public testing::TestWithParam<const char*>
{
protected:
    std::unique_ptr<DrumVoice> make (std::uint32_t seed = 1234)
    {
        auto voice = makeVoice (GetParam(), seed);
        EXPECT_NE (voice, nullptr) << "no factory for " << GetParam();
        return voice;
    }
};
} // namespace

TEST_P (PercussionVoiceTable, IsSilentBeforeTheFirstTrigger)
{
    auto voice = make();
    ASSERT_NE (voice, nullptr);
    voice->prepare (rate);

    juce::AudioBuffer<float> buffer (2, 256);

    for (int block = 0; block < 8; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 256);

        voice->render (buffer);
        EXPECT_TRUE (buffer.hasBeenCleared());
        EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
    }

    EXPECT_FALSE (voice->isActive());
}

TEST_P (PercussionVoiceTable, StaysFiniteAndBoundedUnderWildParameterChanges)
{
    auto voice = make();
    ASSERT_NE (voice, nullptr);
    voice->prepare (44100.0);
    const auto parameters = ownParameters (*voice);
    ASSERT_FALSE (parameters.empty());

    const float specials[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, 0.0f, -1.0f };
    std::mt19937 random (20261215u);
    juce::AudioBuffer<float> buffer (2, 64);

    for (int block = 0; block < 3000; ++block)
    {
        const auto& info = parameters[random() % parameters.size()];
        const auto span = info.maxValue - info.minValue;
        const auto pick = random() % 4;
        const auto value = pick == 0 ? specials[random() % std::size (specials)]
                                     : std::uniform_real_distribution<float> (info.minValue - span, info.maxValue + span) (random);

        if (block % 3 == 0)
            voice->setParameter (info.id, value);
        else
            voice->setParameterAt (voice->findParameterPosition (info.id), value);

        if (block % 40 == 0)
            voice->trigger();

        if (block % 500 == 250)
            voice->prepare (block % 1000 == 250 ? 96000.0 : 44100.0);

        buffer.clear();
        voice->render (buffer);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto x = buffer.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= 16.0f)
                    << "block " << block << " sample " << i << " is " << x << " after " << info.id << " = " << value;
            }
    }
}

TEST_P (PercussionVoiceTable, RendersTheSameInAnyChunking)
{
    // Events fall on multiples of 7 x 512 samples, so every chunking meets
    // them at a block start: hits, a retrigger while sounding, and a change of
    // every parameter to the middle of its range while the last hit sounds.
    const std::set<int> triggers { 0, 7168, 14336, 14336 + 3584 };
    constexpr int change = 14336 + 2 * 3584;
    constexpr int length = 28672;

    auto renderWith = [&triggers] (DrumVoice& voice, int chunk)
    {
        auto first = render (voice, change, chunk, 2, triggers);
        for (const auto& info : ownParameters (voice))
            voice.setParameterAt (voice.findParameterPosition (info.id), 0.5f * (info.minValue + info.maxValue));

        const auto rest = render (voice, length - change, chunk, 2, {});
        first.left.insert (first.left.end(), rest.left.begin(), rest.left.end());
        first.right.insert (first.right.end(), rest.right.begin(), rest.right.end());
        return first;
    };

    auto reference = make (77);
    ASSERT_NE (reference, nullptr);
    reference->prepare (rate);
    const auto expected = renderWith (*reference, 1);
    ASSERT_GT (peak (expected.left), 0.0f);

    for (const auto chunk : { 7, 32, 512 })
    {
        SCOPED_TRACE (chunk);
        auto voice = make (77);
        voice->prepare (rate);
        const auto actual = renderWith (*voice, chunk);
        EXPECT_EQ (actual.left, expected.left);
        EXPECT_EQ (actual.right, expected.right);
    }
}

TEST_P (PercussionVoiceTable, UsesMonoAndStereoBuffersAsItShould)
{
    constexpr int length = 9600;
    auto stereoVoice = make (5), monoVoice = make (5);
    ASSERT_NE (stereoVoice, nullptr);
    stereoVoice->prepare (rate);
    monoVoice->prepare (rate);

    const auto stereo = render (*stereoVoice, length, 32, 2);
    const auto mono = render (*monoVoice, length, 32, 1);
    ASSERT_GT (peak (stereo.left) + peak (stereo.right), 0.0f);

    // A one-channel buffer gets the first channel alone.
    for (int i = 0; i < length; ++i)
        ASSERT_NEAR (mono.left[(size_t) i], stereo.left[(size_t) i], 1.0e-6f) << i;

    // Channels past the second are left alone while the voice sounds.
    auto wideVoice = make (5);
    wideVoice->prepare (rate);
    wideVoice->trigger();
    juce::AudioBuffer<float> wide (3, 64);
    float sounded = 0.0f;

    for (int block = 0; block < 32; ++block)
    {
        wide.clear();
        juce::FloatVectorOperations::fill (wide.getWritePointer (2), 0.25f, 64);
        wideVoice->render (wide);
        ASSERT_EQ (wide.getMagnitude (2, 0, 64), 0.25f) << "block " << block;
        ASSERT_EQ (juce::FloatVectorOperations::findMinimum (wide.getReadPointer (2), 64), 0.25f) << "block " << block;
        sounded += wide.getMagnitude (0, 0, 64) + wide.getMagnitude (1, 0, 64);
    }

    EXPECT_GT (sounded, 0.0f);
}

TEST_P (PercussionVoiceTable, RendersWithoutAllocatingAndGoesIdleOnceItsSoundHasEnded)
{
    auto voice = make();
    ASSERT_NE (voice, nullptr);
    voice->prepare (rate);

    std::vector<std::pair<int, float>> defaults;

    for (const auto& info : ownParameters (*voice))
        defaults.emplace_back (voice->findParameterPosition (info.id), info.defaultValue);

    juce::AudioBuffer<float> buffer (2, 32);
    int rendered = 0;
    double energy = 0.0;
    const auto sustains = kSustainingKeys.count (GetParam()) != 0;

    // Everything from here on is audio-thread work: no allocation, no lock.
    const quaro::test::ScopedRealtimeThread realtime;
    voice->trigger();

    while (voice->isActive() && rendered < (int) (10.0 * rate))
    {
        if (rendered == 320)
            for (const auto& [position, value] : defaults)
                voice->setParameterAt (position, value);

        buffer.clear();
        voice->render (buffer);
        energy += buffer.getRMSLevel (0, 0, 32);
        rendered += 32;
    }

    EXPECT_GT (energy, 0.0);

    if (sustains)
    {
        ASSERT_TRUE (voice->isActive());
        EXPECT_EQ (buffer.getMagnitude (0, 32), 0.0f) << "still sounding after " << rendered << " samples";
        voice->reset();
    }

    ASSERT_FALSE (voice->isActive()) << "still sounding after " << rendered << " samples";

    // Idle: a buffer marked clear stays untouched.
    buffer.clear();

    for (int block = 0; block < 100; ++block)
    {
        voice->render (buffer);
        ASSERT_TRUE (buffer.hasBeenCleared());
    }

    voice->trigger();
    voice->render (buffer);
    EXPECT_TRUE (voice->isActive());

    if (quaro::test::ScopedRealtimeThread::isActive())
    {
        EXPECT_EQ (realtime.counts(), quaro::test::RealtimeCounts {});
    }
}

INSTANTIATE_TEST_SUITE_P (Keys, PercussionVoiceTable, testing::ValuesIn (kPercussionKeys),
                          [] (const testing::TestParamInfo<const char*>& row) { return std::string (row.param); });
