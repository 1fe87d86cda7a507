#include "PercussionVoiceTestSupport.h"

#include "parameters/ParameterRegistry.h"
#include "support/RealtimeGuard.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

using namespace percussion_test;

namespace
{
/** What a voice does once the sound of a hit has ended. */
enum class AfterSound
{
    goesIdle,  // inactive: a later hit starts at once, as a first hit does
    rests,     // inactive, yet counts as sounding: a later hit starts as on a sounding voice
    rendersOn  // stays active, rendering silence: a later hit finds it sounding
};

/** What of a later hit can be held against the hit it should match. */
enum class Compare
{
    sound,     // the start and the first milliseconds
    startOnly  // the start: the voice carries oscillator phases from hit to hit
};

struct VoiceRow
{
    const char* key;
    AfterSound afterSound;
    Compare compare;
    // Settings for the later-hit test that keep noise-driven state, which
    // runs on from hit to hit, out of the first milliseconds.
    std::vector<Setting> laterHitSettings;
};

/** Every percussion voice type, by factory key. */
const VoiceRow voiceRows[] {
    { "FMKick", AfterSound::goesIdle, Compare::startOnly, {} },
    { "ClapVoice", AfterSound::rests, Compare::sound, {} },
    { "BurstClapVoice", AfterSound::goesIdle, Compare::sound, { { "voice_burstclap_tone", 1.0f } } },
    { "ResonantClap2Voice", AfterSound::goesIdle, Compare::sound, {} },
    { "ModalHiHat1", AfterSound::rendersOn, Compare::sound, {} },
    { "ModalHiHat2", AfterSound::rendersOn, Compare::sound, {} },
    { "DaisyFM", AfterSound::goesIdle, Compare::sound, {} },
    { "DaisySPAnalogKick", AfterSound::rendersOn, Compare::sound, {} },
    { "DaisySPSnare", AfterSound::rendersOn, Compare::sound, {} },
    { "DaisySPSynthKick", AfterSound::rendersOn, Compare::sound, {} },
    { "DaisySPSynthSnare", AfterSound::rendersOn, Compare::sound, {} },
    { "SnareVoice", AfterSound::rests, Compare::sound, {} },
    { "HiHatVoice", AfterSound::rendersOn, Compare::sound, {} },
    { "ZibKick1Voice", AfterSound::rests, Compare::sound, {} },
    { "ZibNoiseMachine", AfterSound::rendersOn, Compare::sound, {} },
    { "RytmKick", AfterSound::goesIdle, Compare::sound, {} },
};

// The tonal voices that keep to the same contract.
const VoiceRow tonalRows[] {
    { "TB303", AfterSound::goesIdle, Compare::sound, {} },
    { "KarplusString", AfterSound::goesIdle, Compare::sound, {} },
    { "SimpleShapes", AfterSound::goesIdle, Compare::sound, {} },
    { "PlaitsChords", AfterSound::rendersOn, Compare::sound, {} },
    { "WavetableSynth", AfterSound::goesIdle, Compare::sound, {} },
};

// Voices with a left and a right side: a one-channel buffer receives their sum.
const std::set<juce::String> kStereoKeys { "SimpleShapes" };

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

class PercussionVoiceTable : public testing::TestWithParam<VoiceRow>
{
protected:
    std::unique_ptr<DrumVoice> make (std::uint32_t seed = 1234)
    {
        auto voice = makeVoice (GetParam().key, seed);
        EXPECT_NE (voice, nullptr) << "no factory for " << GetParam().key;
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

    // A one-channel buffer gets the first channel alone, or a stereo voice's sum.
    const auto sumsBothSides = kStereoKeys.count (GetParam().key) != 0;

    for (int i = 0; i < length; ++i)
        ASSERT_NEAR (mono.left[(size_t) i], stereo.left[(size_t) i] + (sumsBothSides ? stereo.right[(size_t) i] : 0.0f),
                     1.0e-6f) << i;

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

TEST_P (PercussionVoiceTable, RendersWithoutAllocatingAndFallsSilentOnceItsSoundHasEnded)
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

    if (GetParam().afterSound == AfterSound::rendersOn)
    {
        // It sounds on until reset, though its sound has died away.
        ASSERT_TRUE (voice->isActive());

        for (int block = 0; block < 100; ++block)
        {
            buffer.clear();
            voice->render (buffer);
            ASSERT_LT (buffer.getMagnitude (0, 32), 1.0e-5f) << "block " << block;
        }
    }
    else
    {
        ASSERT_FALSE (voice->isActive()) << "still sounding after " << rendered << " samples";
        EXPECT_EQ (voice->isResting(), GetParam().afterSound == AfterSound::rests);

        // Idle or resting: a buffer marked clear stays untouched.
        buffer.clear();

        for (int block = 0; block < 100; ++block)
        {
            voice->render (buffer);
            ASSERT_TRUE (buffer.hasBeenCleared());
        }
    }

    voice->trigger();
    voice->render (buffer);
    EXPECT_TRUE (voice->isActive());

    if (quaro::test::ScopedRealtimeThread::isActive())
    {
        EXPECT_EQ (realtime.counts(), quaro::test::RealtimeCounts {});
    }
}

//==============================================================================
namespace
{
/** A hit rendered one sample at a time from its trigger: the left output and
    the declick gain after each sample. */
struct HitTrace
{
    std::vector<float> output, gain;
};

HitTrace renderHit (DrumVoice& voice, int numSamples)
{
    HitTrace trace;
    juce::AudioBuffer<float> buffer (2, 1);
    voice.trigger();

    for (int i = 0; i < numSamples; ++i)
    {
        buffer.clear();
        voice.render (buffer);
        trace.output.push_back (buffer.getSample (0, 0));
        trace.gain.push_back (voice.getDeclickGain());
    }

    return trace;
}

/** The sample at which the hit's own sound begins: the one after the last
    sample, within the first 5 ms, that left the declick gain at 0 (the end of
    a fade-out and its restarts), or the trigger's. */
int soundStartOf (const HitTrace& trace, double sampleRate)
{
    int start = 0;

    for (int i = 0; i < (int) (0.005 * sampleRate) && i < (int) trace.gain.size(); ++i)
        if (trace.gain[(size_t) i] == 0.0f)
            start = i + 1;

    return start;
}

/** RMS of the signal in consecutive windows from `first`. */
std::vector<double> windowedRms (const std::vector<float>& x, size_t first, size_t window, size_t count)
{
    std::vector<double> result;

    for (size_t w = 0; w < count; ++w)
        result.push_back (rms (x, first + w * window, first + (w + 1) * window));

    return result;
}

/** A later hit against the hit it should match: its sound starts at the same
    sample, it is silent (below -100 dB) until then, and from there its first
    20 ms match as RMS in 1 ms windows, within 2 % of the loudest window. */
void expectSameStart (const HitTrace& later, const HitTrace& reference, Compare compare)
{
    constexpr size_t length = (size_t) (0.02 * rate);
    constexpr size_t window = (size_t) (0.001 * rate);
    const auto start = soundStartOf (later, rate);
    const auto expectedStart = soundStartOf (reference, rate);

    EXPECT_EQ (start, expectedStart);
    EXPECT_LT (peak (later.output, 0, (size_t) start), 1.0e-5f) << "silence before the sound starts";

    if (compare == Compare::startOnly)
        return;

    ASSERT_GE (later.output.size(), (size_t) start + length);
    ASSERT_GE (reference.output.size(), (size_t) expectedStart + length);
    const auto expected = windowedRms (reference.output, (size_t) expectedStart, window, length / window);
    const auto actual = windowedRms (later.output, (size_t) start, window, length / window);
    const auto loudest = *std::max_element (expected.begin(), expected.end());
    ASSERT_GT (loudest, 0.0);

    for (size_t w = 0; w < expected.size(); ++w)
        EXPECT_NEAR (actual[w], expected[w], 0.02 * loudest) << "window " << w << " (ms)";
}

constexpr std::uint32_t laterHitSeed = 4321;
constexpr int laterHitBlock = 32;
constexpr int laterHitLength = (int) (0.04 * rate);
constexpr int laterHitGap = (int) (0.1 * rate);

std::unique_ptr<DrumVoice> makeForLaterHit (const VoiceRow& row)
{
    auto voice = makeVoice (row.key, laterHitSeed);

    for (const auto& setting : row.laterHitSettings)
        voice->setParameter (setting.id, setting.value);

    voice->prepare (rate);
    return voice;
}

/** Hit A, then blocks until the voice has gone idle or rests (at most 10 s);
    returns the number of blocks. */
int renderUntilQuiet (DrumVoice& voice)
{
    juce::AudioBuffer<float> buffer (2, laterHitBlock);
    int blocks = 0;
    voice.trigger();

    for (; voice.isActive() && blocks < (int) (10.0 * rate) / laterHitBlock; ++blocks)
    {
        buffer.clear();
        voice.render (buffer);
    }

    return blocks;
}

/** After the silence, hit B with the noise reseeded. */
HitTrace renderLaterHit (DrumVoice& voice)
{
    voice.setRandomSeed (laterHitSeed);
    return renderHit (voice, laterHitLength);
}
} // namespace

TEST_P (PercussionVoiceTable, StartsALaterHitAsOneThatFindsItSounding)
{
    // Hit A, silence until the voice has gone idle or rests (or 10 s), 100 ms
    // more, then hit B. A voice that goes idle starts B as a fresh voice
    // starts its first hit. One that keeps sounding once hit must start B as
    // a twin that still sounds does: the twin hears B at the last block
    // boundary before the voice went quiet (or at the same moment, for a
    // voice that never goes quiet). Noise is reseeded before each B.
    const auto& row = GetParam();
    auto voice = makeForLaterHit (row);
    const auto blocks = renderUntilQuiet (*voice);
    const auto wentQuiet = ! voice->isActive();
    render (*voice, laterHitGap, laterHitBlock, 2, {});
    const auto later = renderLaterHit (*voice);

    if (row.afterSound == AfterSound::goesIdle)
    {
        auto fresh = makeForLaterHit (row);
        expectSameStart (later, renderHit (*fresh, laterHitLength), row.compare);
        return;
    }

    auto twin = makeForLaterHit (row);
    twin->trigger();
    render (*twin, (wentQuiet ? blocks - 1 : blocks) * laterHitBlock, laterHitBlock, 2, {});

    if (! wentQuiet)
        render (*twin, laterHitGap, laterHitBlock, 2, {});

    ASSERT_TRUE (twin->isActive());
    expectSameStart (later, renderLaterHit (*twin), row.compare);
}

INSTANTIATE_TEST_SUITE_P (Keys, PercussionVoiceTable, testing::ValuesIn (voiceRows),
                          [] (const testing::TestParamInfo<VoiceRow>& row) { return std::string (row.param.key); });
INSTANTIATE_TEST_SUITE_P (TonalKeys, PercussionVoiceTable, testing::ValuesIn (tonalRows),
                          [] (const testing::TestParamInfo<VoiceRow>& row) { return std::string (row.param.key); });

TEST (PercussionVoiceSettings, ASettingMovedDuringAHitChangesTheSoundWithinItsRamp)
{
    // Two voices hit alike; ten blocks in, one of them gets a new setting. The
    // voices that work out their coefficients only when a setting moves must
    // still let the move be heard within the 5 ms ramp (a count of unison
    // voices moves when the ramp has passed the half-way mark).
    struct Row { const char* key; const char* id; float value; std::vector<Setting> base = {}; };
    const std::vector<Setting> fourVoices { { "voice_daisyfm_unison_voices", 4.0f },
                                            { "voice_daisyfm_unison_detune", 10.0f },
                                            { "voice_daisyfm_unison_spread", 0.5f } };
    const Row rows[] {
        { "HiHatVoice", "voice_hihat_decay", 1.2f },
        { "HiHatVoice", "voice_hihat_pitch", 7000.0f },
        { "HiHatVoice", "voice_hihat_tone", 0.3f },
        { "HiHatVoice", "voice_hihat_noisiness", 0.2f },
        { "DaisySPSynthSnare", "voice_daisysp_synthsnare_freq", 350.0f },
        { "DaisySPSynthSnare", "voice_daisysp_synthsnare_decay", 0.9f },
        { "DaisySPSynthSnare", "voice_daisysp_synthsnare_snappy", 0.1f },
        { "DaisySPSynthSnare", "voice_daisysp_synthsnare_fm_amount", 0.8f },
        { "DaisyFM", "voice_daisyfm_unison_voices", 3.0f, fourVoices },
        { "DaisyFM", "voice_daisyfm_unison_detune", 40.0f, fourVoices },
        { "DaisyFM", "voice_daisyfm_unison_spread", 1.0f, fourVoices },
    };
    constexpr int block = 32;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.key << " " << row.id);
        auto still = makePrepared (row.key, {}, rate, 77);
        auto moved = makePrepared (row.key, {}, rate, 77);
        ASSERT_NE (still, nullptr);
        ASSERT_NE (moved, nullptr);

        for (const auto& setting : row.base)
        {
            still->setParameter (setting.id, setting.value);
            moved->setParameter (setting.id, setting.value);
        }

        const auto before = render (*still, 10 * block, block);
        ASSERT_EQ (render (*moved, 10 * block, block).left, before.left);
        ASSERT_GT (peak (before.left), 1.0e-3f);

        moved->setParameter (row.id, row.value);
        const auto a = render (*still, 8 * block, block, 2, {});
        const auto b = render (*moved, 8 * block, block, 2, {});
        EXPECT_TRUE (a.left != b.left || a.right != b.right);
    }
}

TEST (PercussionCommon, FiniteOrZeroKeepsEveryFiniteValueToTheBitAndZeroesTheRest)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const float kept[] { 0.0f, -0.0f, 1.0f, -3.5f, std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::max() };
    for (const auto x : kept)
    {
        const auto y = percussion::finiteOrZero (x);
        EXPECT_EQ (std::memcmp (&x, &y, sizeof x), 0) << x;
    }

    for (const auto x : { inf, -inf, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN() })
        EXPECT_EQ (percussion::finiteOrZero (x), 0.0f) << x;
}
