#pragma once

// Shared by the voice benchmarks: make a voice by its factory key and render
// voices block by block, reporting ns per sample per voice, the share of one
// core and the output's level.
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "voices/VoiceFactory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace voice_bench
{
inline constexpr double sampleRates[] { 44100.0, 48000.0, 96000.0 };
inline constexpr int blockSize = 32;
inline constexpr int tracks = 16;

using Settings = std::vector<std::pair<const char*, float>>;

inline std::unique_ptr<DrumVoice> makeVoice (const char* key, double sampleRate, std::uint32_t seed,
                                             const Settings& settings = {})
{
    ensureBuiltInParameterDefinitions();
    auto voice = getVoiceFactories().at (key)();

    voice->setRandomSeed (seed);

    for (const auto& [id, value] : settings)
        voice->setParameter (id, value);

    voice->prepare (sampleRate);
    return voice;
}

enum class State { sounding, idle };

/** Renders the voices block by block into one stereo buffer each and reports
    ns per sample (per voice), the share of one core and the output's level. */
inline void renderVoices (benchmark::State& state, const char* key, double sampleRate, State mode, int numVoices,
                          const Settings& settings = {})
{
    // As the audio callback renders: denormals flushed, and put back afterwards.
    juce::ScopedNoDenormals noDenormals; // as the audio callback runs
    std::vector<std::unique_ptr<DrumVoice>> voices;
    std::vector<juce::AudioBuffer<float>> buffers;

    for (int v = 0; v < numVoices; ++v)
    {
        voices.push_back (makeVoice (key, sampleRate, 100u + (std::uint32_t) v, settings));
        buffers.emplace_back (2, blockSize);
    }

    const auto retriggerBlocks = (long) (0.5 * sampleRate / blockSize);
    long block = 0;
    double sumSquares = 0.0;
    float peak = 0.0f;

    const bool sounding = mode == State::sounding;
    auto measure = [&] (const juce::AudioBuffer<float>& buffer)
    {
        const auto* out = buffer.getReadPointer (0);
        for (int i = 0; i < blockSize; ++i)
        {
            sumSquares += (double) out[i] * out[i];
            peak = std::max (peak, std::abs (out[i]));
        }
    };

    for (auto _ : state)
    {
        for (int v = 0; v < numVoices; ++v)
        {
            auto& voice = *voices[(size_t) v];
            auto& buffer = buffers[(size_t) v];

            if (sounding && (block % retriggerBlocks == 0 || ! voice.isActive()))
                voice.trigger();

            // An idle voice is timed alone: its buffer stays clear unless it
            // writes, which the level after the loop shows.
            if (sounding)
                buffer.clear();
            voice.render (buffer);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        benchmark::ClobberMemory();
        if (sounding)
            measure (buffers[0]);

        ++block;
    }

    if (! sounding)
        measure (buffers[0]);

    const auto samples = (double) state.iterations() * blockSize;
    state.counters["ns_per_sample"] = benchmark::Counter (samples * numVoices / 1.0e9,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_percent"] = benchmark::Counter (samples / sampleRate / 100.0,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rms"] = std::sqrt (sumSquares / std::max (1.0, samples));
    state.counters["peak"] = peak;
}
} // namespace voice_bench
