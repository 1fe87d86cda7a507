// Cost of the sample voice: rendering with four layers (direct and granular),
// idle (never hit), and the saved-text encode and decode of a 60 s stereo sample.
#include "voices/UserSamplerVoice.h"

#include "voices/dsp/PseudoRandom.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 32;
constexpr int longFrames = 2880000; // 60 s at 48 kHz, the longest sample

// The fixed seed gives the same noise on every run, so results compare between runs. Samples are
// interleaved 16-bit stereo: 2880000 frames take 2880000 * 2 * 2 = 11520000 bytes.
std::unique_ptr<AudioSampleImporter::ImportedSample> noiseSample (int frames)
{
    PseudoRandom random (42);
    auto sample = std::make_unique<AudioSampleImporter::ImportedSample>();
    // The memory is left unzeroed because the loop below writes every sample of it.
    sample->data.setSize ((size_t) frames * 2 * sizeof (juce::int16), false);
    sample->numChannels = 2;
    sample->numSamples = frames;

    auto* pcm = static_cast<juce::int16*> (sample->data.getData());
    for (size_t i = 0; i < (size_t) frames * 2; ++i)
        pcm[i] = (juce::int16) (random.nextInt() % 20000 - 10000);

    return sample;
}

enum class Playback { direct, granular };
enum class Hits { everyTwoSeconds, none };

/** Renders the looped voice with its three poly layers on and reports ns per
    output sample, the share of one core at 48 kHz and the output level. */
void renderFourLayers (benchmark::State& state, Playback playback, Hits hits)
{
    const auto granular = playback == Playback::granular;
    juce::ScopedNoDenormals noDenormals; // as the audio callback runs
    ensureBuiltInParameterDefinitions();
    UserSamplerVoice voice;
    for (auto [id, value] : { std::pair { "voice_sample_poly1", 7.0f }, { "voice_sample_poly2", 12.0f },
                              { "voice_sample_poly3", -5.0f }, { "voice_sample_loop", 1.0f },
                              { "voice_sample_hold", 10000.0f }, { "voice_sample_spray", 0.2f },
                              { "voice_sample_grain_count", 8.0f }, { "voice_sample_grain_size", 40.0f },
                              { "voice_sample_granular", granular ? 1.0f : 0.0f } })
        voice.setParameter (id, value);

    // 441000 frames are about 9.2 s at 48 kHz, well past the 2 s between hits.
    auto sample = noiseSample (441000);
    voice.setSample (sample);
    voice.setRandomSeed (7);
    voice.prepare (sampleRate);

    juce::AudioBuffer<float> buffer (2, blockSize);
    double sumOfRms = 0.0;
    long blocks = 0;

    for (auto _ : state)
    {
        // 3000 blocks of 32 samples are 96000 samples, or 2 s at 48 kHz. Block 0 hits too, so even
        // a short run renders a sounding voice.
        if (hits == Hits::everyTwoSeconds && blocks % 3000 == 0)
            voice.trigger();

        // Clearing the buffer and reading its level both run inside the timed loop, so their cost
        // is part of every figure, the idle one included.
        buffer.clear();
        voice.render (buffer);
        sumOfRms += (double) buffer.getRMSLevel (0, 0, blockSize);
        ++blocks;
        benchmark::ClobberMemory();
    }

    const auto samples = (double) state.iterations() * blockSize;
    // The inverted rate is time divided by this value. With 1000 iterations, 32000 samples give
    // 3.2e-5, so a run of 3.2 ms reports 100 ns per sample.
    state.counters["ns_per_sample"] = benchmark::Counter (samples / 1.0e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The same 32000 samples are 0.667 s of audio, so 3.2 ms reports 0.48 percent.
    state.counters["core_percent"] = benchmark::Counter (samples / sampleRate / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // This averages the per-block levels of the first channel only; it is not the RMS of the whole
    // run.
    state.counters["mean_block_rms"] = blocks > 0 ? sumOfRms / (double) blocks : 0.0;
}

void BM_SampleVoiceFourLayersDirect (benchmark::State& state)    { renderFourLayers (state, Playback::direct, Hits::everyTwoSeconds); }
void BM_SampleVoiceFourLayersGranular (benchmark::State& state)  { renderFourLayers (state, Playback::granular, Hits::everyTwoSeconds); }
// The voice has its sample and settings but is never triggered, which leaves the cost of calling
// render on it.
void BM_SampleVoiceIdle (benchmark::State& state)                { renderFourLayers (state, Playback::granular, Hits::none); }

void BM_EncodeSixtySecondsStereo (benchmark::State& state)
{
    const auto sample = noiseSample (longFrames);
    size_t length = 0;

    const juce::ScopedNoDenormals noDenormals; // as the audio callback runs
    for (auto _ : state)
        length = (size_t) sample->data.toBase64Encoding().length();

    // Base64 packs 6 bits into a character, so the text has about a third more characters than the
    // sample has bytes.
    state.counters["text_chars"] = (double) length;
    state.counters["bytes"] = (double) sample->data.getSize();
}

void BM_DecodeSixtySecondsStereo (benchmark::State& state)
{
    // The text is made once, outside the timing. It carries only bytes, so the channel and frame
    // counts passed below must match what noiseSample built.
    const auto text = noiseSample (longFrames)->data.toBase64Encoding();
    UserSamplerVoice voice;

    const juce::ScopedNoDenormals noDenormals; // as the audio callback runs
    for (auto _ : state)
        benchmark::DoNotOptimize (voice.loadFromEncodedData (text, 2, longFrames, "long", 48000.0));

    state.counters["frames"] = (double) voice.getNumSamples();
}
} // namespace

// One iteration of these three is one 32-sample block, which lasts about 667 microseconds in real
// time.
BENCHMARK (BM_SampleVoiceFourLayersDirect);
BENCHMARK (BM_SampleVoiceFourLayersGranular);
BENCHMARK (BM_SampleVoiceIdle);
BENCHMARK (BM_EncodeSixtySecondsStereo)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodeSixtySecondsStereo)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
