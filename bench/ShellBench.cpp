// Cost of the plug-in shell's audio callback per host block size, and of
// building and tearing down an instance.

#include "shell/RI909Processor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr double sampleRate = 48000.0;

void processBlockCost (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int blockSize = (int) state.range (0);
    RI909Processor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    float checksum = 0.0f;

    for (auto _ : state)
    {
        buffer.clear();
        midi.clear();
        processor.processBlock (buffer, midi);
        checksum += buffer.getSample (0, blockSize - 1);
    }

    const double secondsPerBlock = blockSize / sampleRate;
    state.counters["budget_%"] = benchmark::Counter ((double) state.iterations() * secondsPerBlock / 100.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["checksum"] = checksum;
}

void instanceLifetime (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    for (auto _ : state)
    {
        auto processor = std::make_unique<RI909Processor>();
        benchmark::DoNotOptimize (processor.get());
        processor.reset();
    }
}
} // namespace

// "budget_%" is the share of one core's real-time budget at 48 kHz.
BENCHMARK (processBlockCost)->Arg (32)->Arg (512)->Arg (1024)->Unit (benchmark::kMicrosecond);
BENCHMARK (instanceLifetime)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_MAIN();
