// Cost of the percussion voices per sample in 32-sample blocks, sounding and
// idle, at three rates; and sixteen tracks of the heaviest voice at 48 kHz.
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "voices/VoiceFactory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
static const char* const kPercussionKeys[] = {
    "FMKick", "ClapVoice", "BurstClapVoice", "ResonantClap2Voice", "ModalHiHat1", "ModalHiHat2",
};

// The voice measured sixteen times: the modal hats run four combs, the aux
// bus and two oversampled filters per sample.
constexpr const char* kHeaviestKey = "ModalHiHat2";

constexpr double kRates[] { 44100.0, 48000.0, 96000.0 };
constexpr int kBlockSize = 32;
constexpr double kHitSeconds = 0.05; // twenty hits a second: no voice falls silent between them
constexpr int kTracks = 16;

enum class Mode { sounding, idle };

std::unique_ptr<DrumVoice> makeVoice (const char* key, double rate)
{
    ensureBuiltInParameterDefinitions();
    auto voice = getVoiceFactories().at (key)();
    voice->setRandomSeed (4711u);
    voice->prepare (rate);
    return voice;
}

/** Renders 32-sample blocks of the voices; reports ns per sample per voice,
    the share of one core and the output level so a silent run shows. */
void runVoices (benchmark::State& state, const char* key, double rate, Mode mode, int numVoices)
{
    std::vector<std::unique_ptr<DrumVoice>> voices;
    for (int i = 0; i < numVoices; ++i)
        voices.push_back (makeVoice (key, rate));

    juce::AudioBuffer<float> buffer (2, kBlockSize);
    const auto hitBlocks = (long) (kHitSeconds * rate / kBlockSize);
    long block = 0;
    double sumSquares = 0.0;

    for (auto _ : state)
    {
        for (size_t v = 0; v < voices.size(); ++v)
        {
            // Tracks start their hits a little apart, as a pattern would.
            if (mode == Mode::sounding && (block + (long) v * 3) % hitBlocks == 0)
                voices[v]->trigger();

            buffer.clear();
            voices[v]->render (buffer);
            const auto* out = buffer.getReadPointer (0);

            for (int i = 0; i < kBlockSize; ++i)
                sumSquares += (double) out[i] * out[i];
        }

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++block;
    }

    const auto samples = (double) state.iterations() * kBlockSize;
    state.SetItemsProcessed ((int64_t) samples * numVoices);
    state.counters["ns_per_sample"] = benchmark::Counter (samples * numVoices,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                          benchmark::Counter::kIs1000);
    // Seconds of CPU per second of audio, in percent.
    state.counters["pct_of_core"] = benchmark::Counter (samples / rate * 0.01,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rms"] = std::sqrt (sumSquares / juce::jmax (1.0, samples * numVoices));
}

const bool registered = []
{
    for (const auto* key : kPercussionKeys)
        for (const auto rate : kRates)
            for (const auto mode : { Mode::sounding, Mode::idle })
            {
                const auto name = juce::String (key) + "/" + juce::String ((int) rate) + "/"
                                + (mode == Mode::sounding ? "sounding" : "idle");
                benchmark::RegisterBenchmark (name.toRawUTF8(), [key, rate, mode] (benchmark::State& s)
                                              { runVoices (s, key, rate, mode, 1); });
            }

    benchmark::RegisterBenchmark ((juce::String (kTracks) + " x " + kHeaviestKey + "/48000/sounding").toRawUTF8(),
                                  [] (benchmark::State& s) { runVoices (s, kHeaviestKey, 48000.0, Mode::sounding, kTracks); });
    return true;
}();
} // namespace

BENCHMARK_MAIN();
