// Cost of every percussion voice, and of the chord and wavetable voices, per
// sample in 32-sample blocks, sounding (retriggered every half second, and at
// once whenever it has gone idle) and idle (never triggered), at 44.1, 48 and
// 96 kHz; and sixteen voices of one type at 48 kHz as a share of one core,
// which shows the heaviest type.
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "voices/VoiceFactory.h"
#include "voices/percussion/PercussionCommon.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
static const char* const kPercussionKeys[] = {
    "FMKick", "ClapVoice", "BurstClapVoice", "ResonantClap2Voice", "ModalHiHat1", "ModalHiHat2",
    "DaisyFM", "DaisySPAnalogKick", "DaisySPSnare", "DaisySPSynthKick", "DaisySPSynthSnare",
    "SnareVoice", "HiHatVoice", "ZibKick1Voice", "ZibNoiseMachine", "RytmKick",
    "PlaitsChords", "WavetableSynth",
};

constexpr double sampleRates[] { 44100.0, 48000.0, 96000.0 };
constexpr int blockSize = 32;
constexpr int tracks = 16;

std::unique_ptr<DrumVoice> makeVoice (const char* key, double sampleRate, std::uint32_t seed)
{
    ensureBuiltInParameterDefinitions();
    auto voice = getVoiceFactories().at (key)();

    voice->setRandomSeed (seed);

    voice->prepare (sampleRate);
    return voice;
}

enum class State { sounding, idle };

/** Renders the voices block by block into one stereo buffer each and reports
    ns per sample (per voice), the share of one core and the output's level. */
void renderVoices (benchmark::State& state, const char* key, double sampleRate, State mode, int numVoices)
{
    std::vector<std::unique_ptr<DrumVoice>> voices;
    std::vector<juce::AudioBuffer<float>> buffers;

    for (int v = 0; v < numVoices; ++v)
    {
        voices.push_back (makeVoice (key, sampleRate, 100u + (std::uint32_t) v));
        buffers.emplace_back (2, blockSize);
    }

    const auto retriggerBlocks = (long) (0.5 * sampleRate / blockSize);
    long block = 0;
    double sumSquares = 0.0;
    float peak = 0.0f;

    for (auto _ : state)
    {
        for (int v = 0; v < numVoices; ++v)
        {
            auto& voice = *voices[(size_t) v];
            auto& buffer = buffers[(size_t) v];

            if (mode == State::sounding && (block % retriggerBlocks == 0 || ! voice.isActive()))
                voice.trigger();

            buffer.clear();
            voice.render (buffer);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        benchmark::ClobberMemory();
        const auto* out = buffers[0].getReadPointer (0);

        for (int i = 0; i < blockSize; ++i)
        {
            sumSquares += (double) out[i] * out[i];
            peak = std::max (peak, std::abs (out[i]));
        }

        ++block;
    }

    const auto samples = (double) state.iterations() * blockSize;
    state.counters["ns_per_sample"] = benchmark::Counter (samples * numVoices / 1.0e9,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_percent"] = benchmark::Counter (samples / sampleRate / 100.0,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rms"] = std::sqrt (sumSquares / std::max (1.0, samples));
    state.counters["peak"] = peak;
}
} // namespace

int main (int argc, char** argv)
{
    for (const auto* key : kPercussionKeys)
        for (const auto rate : sampleRates)
            for (const auto mode : { State::sounding, State::idle })
            {
                const auto name = std::string (key) + "/" + std::to_string ((int) rate) + "Hz/"
                                + (mode == State::sounding ? "sounding" : "idle");
                benchmark::RegisterBenchmark (name.c_str(), [key, rate, mode] (benchmark::State& state)
                                              { renderVoices (state, key, rate, mode, 1); });
            }

    for (const auto* key : kPercussionKeys)
    {
        const auto name = std::to_string (tracks) + "x" + key + "/48000Hz/sounding";
        benchmark::RegisterBenchmark (name.c_str(), [key] (benchmark::State& state)
                                      { renderVoices (state, key, 48000.0, State::sounding, tracks); });
    }

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
