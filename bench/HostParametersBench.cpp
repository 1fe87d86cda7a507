#include "shell/RI909Processor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double blockBudgetSeconds = blockSize / sampleRate;

/** Time per iteration as a percentage of one 512-sample block at 48 kHz. */
void reportShare (benchmark::State& state)
{
    state.counters["pct_of_block_budget"] = benchmark::Counter (blockBudgetSeconds / 100.0,
                                                                benchmark::Counter::kIsIterationInvariantRate
                                                                    | benchmark::Counter::kInvert);
}
} // namespace

// Instance creation with the whole host parameter layout.
static void BM_CreateInstance (benchmark::State& state)
{
    // Held by each benchmark, not in a static: JUCE's list of objects deleted
    // at shutdown is a function-local static made later, so it would be gone
    // when a static runtime's destructor walks it at exit.
    const juce::ScopedJuceInitialiser_GUI juce;
    int parameters = 0;
    for (auto _ : state)
    {
        RI909Processor processor;
        parameters = processor.getParameters().size();
        benchmark::DoNotOptimize (parameters);
    }
    state.counters["host_parameters"] = parameters;
}
BENCHMARK (BM_CreateInstance)->Unit (benchmark::kMillisecond)->Iterations (5);

// One whole processBlock (16 bus tracks, the only registered voice type so
// far, through their chains) with the macros, LFOs and all three bridges
// pulling, N per-track host parameters moving.
static void BM_PullHostValues (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int moving = (int) state.range (0);
    RI909Processor processor;
    auto& seq = processor.getSequencer();
    for (int t = 1; t < Sequencer::maxTracks; ++t)
        seq.addTrack ("BusVoice");
    for (int m = 0; m < 8; ++m)
    {
        seq.macroManager.addMapping (m, seq.getTrack (m + 1)->trackId, "filter_frequency", 0.5f);
        seq.lfoManager.addMapping (m, seq.getTrack (m + 9)->trackId, "filter_frequency", true, 0.5f);
    }
    processor.prepareToPlay (sampleRate, blockSize);

    std::vector<juce::AudioProcessorParameter*> movers;
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
            withId->paramID.startsWith ("t") && juce::CharacterFunctions::isDigit (withId->paramID[1])
            && (int) movers.size() < moving)
            movers.push_back (p);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (42);
    double checksum = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (auto* p : movers)
            p->setValueNotifyingHost (random.nextFloat()); // as the VST3 wrapper sets them
        state.ResumeTiming();
        processor.processBlock (buffer, midi);
        checksum += seq.tracks[1]->findEffectParameter (SequencerTrack::Effect::Filter, "filter_frequency")->getValue();
    }
    state.counters["moving"] = moving;
    state.counters["checksum"] = checksum / (double) state.iterations();
    reportShare (state);
}
BENCHMARK (BM_PullHostValues)->Arg (0)->Arg (100)->Arg (1000)->Unit (benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
