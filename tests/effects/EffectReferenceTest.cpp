// Every effect rendered over moving settings and compared with renders kept in
// tests/data/effects: the sound of an effect may only change by an error at
// least 100 dB below its signal, and not at all where a case asks for an
// exact match. QUARO_WRITE_EFFECT_REFERENCES=1 rewrites the files from the
// current code (only ever from a build whose sound is the one to keep).
#include "effects/AmplifierProcessor.h"
#include "effects/CompressorProcessor.h"
#include "effects/DCBlockerProcessor.h"
#include "effects/DelayProcessor.h"
#include "effects/DistortionProcessor.h"
#include "effects/EQProcessor.h"
#include "effects/FilterProcessorStereo.h"
#include "effects/ReverbProcessor.h"
#include "support/TestEnvironment.h"
#include "voices/dsp/PseudoRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int numFrames = 24000;
constexpr int inputFrames = 18000;   // then silence, so tails and their decay are compared too
constexpr int storedStride = 23;     // every 23rd frame is kept in the file
constexpr float requiredErrorDb = -100.0f;
constexpr std::array<int, 8> blockPattern { 32, 32, 32, 13, 64, 1, 31, 32 };

using Setting = std::pair<const char*, float>;

/** A setting moved before every block along a triangle: from, to at half
    time, back to from at the end. */
struct Sweep
{
    const char* id;
    float from, to;
};

struct ReferenceCase
{
    const char* name;
    juce::AudioBuffer<float> (*render) (const ReferenceCase&);
    std::vector<Setting> settings;
    std::vector<Sweep> sweeps;
    int triggerEvery = 0;   // frames between envelope triggers; 0 for none
    bool exact = true;      // the render must match bit for bit
};

void PrintTo (const ReferenceCase& test, std::ostream* out)
{
    *out << test.name;
}

/** Seeded noise, two sines, impulses and a slow level swell, then silence. */
juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> input (2, numFrames);
    input.clear();
    PseudoRandom random (1234);

    for (int i = 0; i < inputFrames; ++i)
    {
        const auto t = (double) i / sampleRate;
        const auto swell = (float) (0.55 + 0.45 * std::sin (juce::MathConstants<double>::twoPi * 3.0 * t));
        const auto impulse = i % 3001 == 0 ? 0.9f : 0.0f;
        const auto noiseL = random.nextUnit() - 0.5f;
        const auto noiseR = random.nextUnit() - 0.5f;
        input.setSample (0, i, swell * (0.4f * noiseL + 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)) + impulse);
        input.setSample (1, i, swell * (0.4f * noiseR + 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 330.0 * t)) - impulse);
    }

    return input;
}

float sweepValue (const Sweep& sweep, int frame) noexcept
{
    const auto phase = (float) frame / (float) numFrames;
    const auto triangle = 1.0f - std::abs (2.0f * phase - 1.0f);
    return sweep.from + (sweep.to - sweep.from) * triangle;
}

/** Called before each block with the processor, the block's first frame and its length. */
template <typename Processor>
using BeforeBlock = std::function<void (Processor&, int, int)>;

template <typename Processor>
juce::AudioBuffer<float> renderThrough (const ReferenceCase& test, const std::function<void (Processor&)>& setUp,
                                        const BeforeBlock<Processor>& beforeBlock)
{
    juce::ScopedNoDenormals noDenormals; // as the audio callback runs

    auto processor = std::make_unique<Processor>(); // the delay's lines are too big for the stack
    processor->setSampleRate (sampleRate);

    if (setUp)
        setUp (*processor);

    for (const auto& [id, value] : test.settings)
        processor->setParameter (id, value);

    auto signal = makeInput();
    auto pattern = 0u;

    for (int start = 0; start < numFrames;)
    {
        const auto length = juce::jmin (blockPattern[pattern++ % blockPattern.size()], numFrames - start);

        for (const auto& sweep : test.sweeps)
            processor->setParameter (sweep.id, sweepValue (sweep, start));

        if constexpr (requires { processor->triggerEnvelope(); })
        {
            if (test.triggerEvery > 0 && (start == 0 || start / test.triggerEvery != (start - 1) / test.triggerEvery))
                processor->triggerEnvelope();
        }

        if (beforeBlock)
            beforeBlock (*processor, start, length);

        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, length);

        if constexpr (requires { processor->processBlock (block); })
            processor->processBlock (block);
        else
            processor->process (block);

        start += length;
    }

    return signal;
}

template <typename Processor>
juce::AudioBuffer<float> renderWith (const ReferenceCase& test)
{
    return renderThrough<Processor> (test, {}, {});
}

/** Another track's output as the engine hands it to a keyed compressor: the
    block it made before the current one, whose length may differ from the
    current block's (the rest of a longer block keys from its own input). The
    key is a seeded kick: a falling 50 Hz sine burst every 5000 frames, over
    quiet noise.
*/
struct KeyTrack final : SidechainSource
{
    KeyTrack()
    {
        PseudoRandom random (99);

        for (int i = 0; i < numFrames; ++i)
        {
            const auto age = (double) (i % 5000) / sampleRate;
            const auto kick = std::exp (-age * 14.0) * std::sin (juce::MathConstants<double>::twoPi * 50.0 * age * (1.0 + std::exp (-age * 40.0)));
            const auto noise = 0.02f * (random.nextUnit() - 0.5f);
            signal.setSample (0, i, 0.9f * (float) kick + noise);
            signal.setSample (1, i, 0.8f * (float) kick - noise);
        }
    }

    /** The key becomes the frames of the block before the one at start. */
    void advance (int start, int length)
    {
        const auto previous = juce::jmax (0, start - lastLength);
        lastBlock.setSize (2, juce::jmax (1, lastLength), false, false, true);

        for (int c = 0; c < 2; ++c)
            lastBlock.copyFrom (c, 0, signal, c, previous, lastBlock.getNumSamples());

        lastLength = length;
    }

    const juce::AudioBuffer<float>* getPreviousTrackBuffer (int index) const noexcept override
    {
        return index == 2 ? &lastBlock : nullptr;
    }

    juce::AudioBuffer<float> signal { 2, numFrames };
    juce::AudioBuffer<float> lastBlock { 2, 1 };
    int lastLength = 0;
};

juce::AudioBuffer<float> renderKeyedCompressor (const ReferenceCase& test)
{
    KeyTrack key;
    return renderThrough<CompressorProcessor> (
        test,
        [&key] (CompressorProcessor& compressor)
        {
            compressor.setSidechainSource (&key);
            compressor.setParameter ("compressor_sidechain_source", 2);
        },
        [&key] (CompressorProcessor&, int start, int length) { key.advance (start, length); });
}

std::uint64_t hashOf (const juce::AudioBuffer<float>& render) noexcept
{
    std::uint64_t hash = 14695981039346656037ull;

    for (int c = 0; c < render.getNumChannels(); ++c)
    {
        for (int i = 0; i < render.getNumSamples(); ++i)
        {
            std::uint32_t bits;
            const auto sample = render.getSample (c, i);
            std::memcpy (&bits, &sample, sizeof (bits));

            for (int b = 0; b < 4; ++b)
                hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 1099511628211ull;
        }
    }

    return hash;
}

/** The kept frames of a render, interleaved, and the hash of all of it. */
struct Reference
{
    std::uint64_t hash = 0;
    std::vector<float> samples;
};

constexpr std::uint32_t fileMagic = 0x52584651; // "QFXR"

juce::File referenceFile (const char* name)
{
    return quaro::test::sourceDirectory().getChildFile ("tests/data/effects").getChildFile (juce::String (name) + ".ref");
}

Reference keep (const juce::AudioBuffer<float>& render)
{
    Reference reference { hashOf (render), {} };

    for (int i = 0; i < render.getNumSamples(); i += storedStride)
        for (int c = 0; c < 2; ++c)
            reference.samples.push_back (render.getSample (c, i));

    return reference;
}

void write (const juce::File& file, const Reference& reference)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryOutputStream out;
    out.writeInt ((int) fileMagic);
    out.writeInt (numFrames);
    out.writeInt (storedStride);
    out.writeInt64 ((juce::int64) reference.hash);

    for (auto sample : reference.samples)
        out.writeFloat (sample);

    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize())) << file.getFullPathName();
}

bool read (const juce::File& file, Reference& reference)
{
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        return false;

    juce::MemoryInputStream in (data, false);

    if ((std::uint32_t) in.readInt() != fileMagic || in.readInt() != numFrames || in.readInt() != storedStride)
        return false;

    reference.hash = (std::uint64_t) in.readInt64();
    reference.samples.clear();

    while (! in.isExhausted())
        reference.samples.push_back (in.readFloat());

    return true;
}

/** Error energy over signal energy in dB, over the kept values from a frame on. */
double errorDb (const std::vector<float>& actual, const std::vector<float>& expected, int fromFrame)
{
    double error = 0.0, signal = 0.0;

    for (std::size_t k = (std::size_t) (2 * ((fromFrame + storedStride - 1) / storedStride)); k < expected.size(); ++k)
    {
        const auto difference = (double) actual[k] - (double) expected[k];
        error += difference * difference;
        signal += (double) expected[k] * expected[k];
    }

    if (error == 0.0)
        return -std::numeric_limits<double>::infinity();

    return signal > 0.0 ? 10.0 * std::log10 (error / signal) : std::numeric_limits<double>::infinity();
}

class EffectReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P (EffectReference, MatchesTheKeptRender)
{
    const auto& test = GetParam();
    const auto render = test.render (test);
    const auto actual = keep (render);
    const auto file = referenceFile (test.name);

    if (juce::SystemStats::getEnvironmentVariable ("QUARO_WRITE_EFFECT_REFERENCES", {}).isNotEmpty())
    {
        write (file, actual);
        GTEST_SKIP() << "wrote " << file.getFullPathName();
    }

    Reference expected;
    ASSERT_TRUE (read (file, expected)) << "no usable reference at " << file.getFullPathName();
    ASSERT_EQ (actual.samples.size(), expected.samples.size());

    // A reference that is silent, or nearly so, would accept anything.
    double energy = 0.0;
    for (auto sample : expected.samples)
        energy += (double) sample * sample;
    ASSERT_GT (energy / (double) expected.samples.size(), 1.0e-4);

    const auto whole = errorDb (actual.samples, expected.samples, 0);
    const auto tail = errorDb (actual.samples, expected.samples, inputFrames);
    const auto sameBits = actual.hash == expected.hash;
    std::cout << "[ reference ] " << test.name << ": " << (sameBits ? "bit for bit" : "differs")
              << ", error " << whole << " dB (tail " << tail << " dB)\n";

    EXPECT_LE (whole, requiredErrorDb);
    EXPECT_LE (tail, requiredErrorDb);

    if (test.exact)
    {
        EXPECT_TRUE (sameBits) << "the render no longer matches bit for bit";
    }
}

std::string caseName (const ::testing::TestParamInfo<ReferenceCase>& info)
{
    return info.param.name;
}

const std::vector<ReferenceCase> cases {
    { "amplifier", &renderWith<AmplifierProcessor>,
      { { "amplifier_hold_time", 20 } },
      { { "amplifier_gain", 0.3f, 1.8f }, { "amplifier_pan", -1, 1 }, { "amplifier_curve", -0.95f, 0.95f },
        { "amplifier_attack_time", 0.5f, 40 }, { "amplifier_decay_time", 30, 600 },
        { "amplifier_envelope_depth", 1, 0.4f }, { "amplifier_level", 0, 0.3f },
        { "amplifier_low_shelf_gain", -12, 12 }, { "amplifier_high_shelf_gain", 12, -12 } },
      2400 },
    { "compressor", &renderWith<CompressorProcessor>,
      {},
      { { "compressor_threshold", -45, -6 }, { "compressor_ratio", 2, 30 }, { "compressor_attack", 0.05f, 30 },
        { "compressor_release", 10, 400 }, { "compressor_knee", 0, 18 }, { "compressor_makeup_gain", 0, 14 },
        { "compressor_mix", 0.4f, 1 }, { "compressor_character", 0, 1 }, { "compressor_sidechain_hpf", 20, 480 } },
      0, false },
    { "compressor_limiter", &renderWith<CompressorProcessor>,
      { { "compressor_ratio", 101 }, { "compressor_knee", 3 } },
      { { "compressor_threshold", -30, -3 }, { "compressor_attack", 0.01f, 5 }, { "compressor_release", 5, 200 },
        { "compressor_character", 1, 0.2f } },
      0, false },
    // Held settings: the detector runs on its settled path.
    { "compressor_steady", &renderWith<CompressorProcessor>,
      { { "compressor_threshold", -30 }, { "compressor_ratio", 6 }, { "compressor_attack", 2 }, { "compressor_release", 80 },
        { "compressor_knee", 6 }, { "compressor_makeup_gain", 6 }, { "compressor_character", 0.6f }, { "compressor_sidechain_hpf", 120 } },
      {},
      0, false },
    // Keyed from another track's previous blocks, as the tracks duck under a kick.
    { "compressor_keyed", &renderKeyedCompressor,
      { { "compressor_knee", 6 } },
      { { "compressor_threshold", -36, -12 }, { "compressor_ratio", 3, 12 }, { "compressor_release", 40, 250 },
        { "compressor_sidechain_hpf", 20, 300 }, { "compressor_mix", 1, 0.6f } },
      0, false },
    { "compressor_keyed_steady", &renderKeyedCompressor,
      { { "compressor_threshold", -24 }, { "compressor_ratio", 4 }, { "compressor_release", 140 } },
      {},
      0, false },
    { "distortion", &renderWith<DistortionProcessor>,
      { { "distortion_enabled", 1 } },
      { { "distortion_mix", 0.2f, 1 }, { "distortion_bits", 16, 4 }, { "distortion_bitcrush_mix", 0.3f, 1 },
        { "distortion_sample_rate_reduction", 1, 9 }, { "distortion_sample_rate_reduce_mix", 1, 0.4f },
        { "distortion_wavefold_gain", 1, 9 }, { "distortion_wavefold_offset", -0.4f, 0.5f },
        { "distortion_wavefold_symmetry", 0.6f, -0.7f }, { "distortion_wavefold_mix", 0, 0.9f },
        { "distortion_soft_clip_drive", 1, 8 }, { "distortion_hard_clip_gain", 1, 6 } },
      0, false },
    { "dc_blocker", &renderWith<DCBlockerProcessor>, {}, {} },
    { "delay", &renderWith<DelayProcessor>,
      { { "delay_sync", 0 } },
      { { "delay_time", 40, 380 }, { "delay_feedback", 0.2f, 1.1f }, { "delay_mix", 0.3f, 1 },
        { "delay_stereoize", -100, 100 }, { "delay_filter_frequency", 150, 6000 }, { "delay_filter_width", 10, 100 } } },
    { "delay_synced", &renderWith<DelayProcessor>,
      { { "delay_sync", 1 }, { "delay_mix", 0.6f } },
      { { "delay_time", 100, 900 }, { "delay_feedback", 0.5f, 0.9f }, { "delay_stereoize", 30, -60 } } },
    // Held settings: the ramps arrive and the lines run their settled path.
    { "delay_steady", &renderWith<DelayProcessor>,
      { { "delay_sync", 0 }, { "delay_time", 10 }, { "delay_mix", 0.7f }, { "delay_feedback", 0.95f },
        { "delay_filter_frequency", 900 }, { "delay_filter_width", 40 }, { "delay_stereoize", 60 } },
      {} },
    { "eq", &renderWith<EQProcessor>,
      { { "eq_enabled", 1 } },
      { { "eq_band1_freq", 40, 400 }, { "eq_band1_gain", -12, 12 }, { "eq_band2_freq", 300, 2000 },
        { "eq_band2_gain", 9, -9 }, { "eq_band2_q", 0.3f, 6 }, { "eq_band3_freq", 5000, 900 },
        { "eq_band3_gain", -6, 12 }, { "eq_band4_freq", 3000, 15000 }, { "eq_band4_gain", 12, -15 } } },
    { "eq_cuts", &renderWith<EQProcessor>,
      { { "eq_band1_type", 1 }, { "eq_band2_type", 1 }, { "eq_band4_type", 1 } },
      { { "eq_band1_freq", 30, 600 }, { "eq_band1_q", 0.5f, 4 }, { "eq_band2_freq", 700, 3000 },
        { "eq_band4_freq", 12000, 2500 }, { "eq_band4_q", 2, 0.4f } } },
    { "filter_lowpass", &renderWith<FilterProcessorStereo>,
      { { "filter_type", 0 }, { "filter_attack_time", 3 }, { "filter_decay_time", 120 } },
      { { "filter_frequency", 120, 9000 }, { "filter_resonance", 0.1f, 0.95f }, { "filter_envelope_amount", -1, 1 },
        { "filter_curve", -1, 1 } },
      1700 },
    { "filter_bandpass", &renderWith<FilterProcessorStereo>,
      { { "filter_type", 2 }, { "filter_drive", 6 }, { "filter_envelope_amount", 0.8f } },
      { { "filter_frequency", 3000, 300 }, { "filter_resonance", 0.9f, 0.3f } },
      2900 },
    { "filter_comb", &renderWith<FilterProcessorStereo>,
      { { "filter_type", 4 }, { "filter_decay_time", 300 } },
      { { "filter_frequency", 60, 2000 }, { "filter_resonance", 0.5f, 0.97f }, { "filter_envelope_amount", 0.6f, -0.6f } },
      4100 },
    // Held settings, the envelope alone sweeping the cutoff: the channels' settled path.
    { "filter_steady", &renderWith<FilterProcessorStereo>,
      { { "filter_type", 0 }, { "filter_frequency", 400 }, { "filter_resonance", 0.85f }, { "filter_drive", 4 },
        { "filter_envelope_amount", 0.9f }, { "filter_decay_time", 150 } },
      {},
      2000 },
    { "filter_steady_highpass", &renderWith<FilterProcessorStereo>,
      { { "filter_type", 1 }, { "filter_frequency", 2500 }, { "filter_resonance", 0.6f }, { "filter_envelope_amount", -0.7f } },
      {},
      3000 },
    // The envelope runs on each trigger but sweeps nothing: the cutoff holds, or follows its setting alone.
    { "filter_flat_envelope", &renderWith<FilterProcessorStereo>,
      { { "filter_type", 1 }, { "filter_frequency", 6000 }, { "filter_resonance", 0.2f } },
      {},
      1500 },
    { "filter_flat_envelope_moving", &renderWith<FilterProcessorStereo>,
      { { "filter_type", 0 }, { "filter_resonance", 0.45f } },
      { { "filter_frequency", 300, 5000 }, { "filter_drive", 0, 5 } },
      1900 },
    // A short envelope on sparse triggers comes to rest between them, its curve moving. Blocks
    // start at whole multiples of 237 frames and more: the periods are such multiples.
    { "filter_envelope_rests", &renderWith<FilterProcessorStereo>,
      { { "filter_type", 0 }, { "filter_frequency", 500 }, { "filter_resonance", 0.7f }, { "filter_envelope_amount", 0.9f },
        { "filter_attack_time", 2 }, { "filter_decay_time", 40 } },
      { { "filter_curve", -1, 1 } },
      2370 },
    { "filter_envelope_rests_moving", &renderWith<FilterProcessorStereo>,
      { { "filter_type", 2 }, { "filter_resonance", 0.5f }, { "filter_attack_time", 1 }, { "filter_decay_time", 25 } },
      { { "filter_frequency", 200, 5000 }, { "filter_envelope_amount", 1, -0.5f }, { "filter_curve", 1, -1 } },
      2133 },
    { "reverb", &renderWith<ReverbProcessor>,
      { { "reverb_enabled", 1 } },
      { { "reverb_room_size", 0.2f, 0.95f }, { "reverb_damping", 0.9f, 0.1f }, { "reverb_width", 0, 1 },
        { "reverb_decay", 0.4f, 6 }, { "reverb_mix", 0.2f, 1 }, { "reverb_low_shelf_gain", -12, 9 },
        { "reverb_high_shelf_gain", 6, -12 } } },
    { "reverb_steady", &renderWith<ReverbProcessor>,
      { { "reverb_enabled", 1 }, { "reverb_room_size", 0.9f }, { "reverb_damping", 0.3f }, { "reverb_width", 0.7f },
        { "reverb_mix", 0.6f }, { "reverb_low_shelf_gain", 4 }, { "reverb_high_shelf_gain", -3 } },
      {} },
};

INSTANTIATE_TEST_SUITE_P (Effects, EffectReference, ::testing::ValuesIn (cases), caseName);
} // namespace
