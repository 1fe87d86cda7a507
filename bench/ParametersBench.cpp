// Cost of reading modulated parameter values on the audio thread.
#include "parameters/ModulatedParameter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 32; // the engine's default internal sub-block
constexpr int parametersPerBlock = 200;
// 32 samples at 48 kHz last about 666,667 ns.
constexpr double blockBudgetNs = 1.0e9 * blockSize / sampleRate;

using vurn::ModulatedParameter;
using ParameterRegistry::ScalingCurve;

// The fixed seed gives the same set on every run. With 200 parameters, 50 are logarithmic, 21
// exponential and 129 linear; index 28 is logarithmic because the test for 4 comes before the one
// for 7.
std::vector<ModulatedParameter> makeParameters (int count)
{
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::vector<ModulatedParameter> parameters;
    parameters.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        // A mix of curves as the catalogue has them: mostly linear, some logarithmic.
        const auto curve = i % 4 == 0 ? ScalingCurve::Logarithmic : (i % 7 == 0 ? ScalingCurve::Exponential : ScalingCurve::Linear);
        auto& p = parameters.emplace_back (curve, 16000.0f, 20.0f);
        // Spans 20 to 16000, the two limits handed to the constructor.
        p.setInput (0, 20.0f + 15980.0f * unit (random));
        // Every third parameter also gets a small macro amount, spread over eight slots: index 9
        // writes to firstMacroSlot + 1.
        if (i % 3 == 0)
            p.setInput (ModulatedParameter::firstMacroSlot + i % 8, 0.1f * unit (random));
    }

    return parameters;
}

void setReport (benchmark::State& state, double checksum, int parametersPerIteration)
{
    // The rate is values per second; inverting it gives the time for one value.
    state.counters["ns_per_value"] = benchmark::Counter ((double) state.iterations() * parametersPerIteration,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["checksum"] = checksum;
}

void getValueClean (benchmark::State& state)
{
    ModulatedParameter parameter (ScalingCurve::Logarithmic, 16000.0f, 20.0f);
    parameter.setInput (0, 440.0f);
    parameter.setInput (ModulatedParameter::firstLfoSlot, 0.1f);
    // Read once before the loop, so the loop times only repeated reads with no input written in
    // between.
    double checksum = parameter.getValue();

    for (auto _ : state)
        benchmark::DoNotOptimize (parameter.getValue());

    setReport (state, checksum, 1);
}

void getValueDirty (benchmark::State& state)
{
    // The registered arguments 0 to 3 are cast straight to the enum, so they must follow its
    // values.
    const auto curve = static_cast<ScalingCurve> (state.range (0));
    ModulatedParameter parameter (curve, 16000.0f, 20.0f);
    parameter.setInput (0, 440.0f);
    float lfo = 0.0f;
    double checksum = 0.0;

    for (auto _ : state)
    {
        // An LFO write each time, as a modulated parameter sees once per block.
        lfo = lfo > 0.5f ? 0.0f : lfo + 0.001f;
        // The ramp climbs in steps of 0.001 to just past 0.5 and restarts at 0, so each write
        // differs from the one before.
        parameter.setInput (ModulatedParameter::firstLfoSlot + 3, lfo);
        const auto value = parameter.getValue();
        benchmark::DoNotOptimize (value);
        checksum += value;
    }

    // The mean, not the sum, so that the figure depends little on how many iterations ran.
    setReport (state, checksum / (double) state.iterations(), 1);
}

void blockRead (benchmark::State& state)
{
    const bool modulated = state.range (0) != 0;
    auto parameters = makeParameters (parametersPerBlock);
    float lfo = 0.0f;
    double checksum = 0.0;
    const auto started = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        if (modulated)
        {
            lfo = lfo > 0.5f ? 0.0f : lfo + 0.001f;
            // All parameters get the same LFO value, one write each per block, and these writes
            // are part of the measured time.
            for (auto& p : parameters)
                p.setInput (ModulatedParameter::firstLfoSlot, lfo);
        }

        float sum = 0.0f;
        for (const auto& p : parameters)
            sum += p.getValue();

        benchmark::DoNotOptimize (sum);
        // Keeps the last block's sum. Without modulation each block gives the same sum; with it,
        // the result depends on where the ramp stopped.
        checksum = sum;
    }

    // Timed separately because the budget share needs the elapsed time as a plain number. At 2000
    // ns per block the share would be 0.3 %.
    const auto elapsedNs = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - started).count();
    setReport (state, checksum, parametersPerBlock);
    // Share of one block's real-time budget at the rate and block size above.
    state.counters["pct_of_block_budget"] = 100.0 * elapsedNs / (double) state.iterations() / blockBudgetNs;
}
} // namespace

BENCHMARK (getValueClean);
BENCHMARK (getValueDirty)->ArgName ("curve")->Arg (0)->Arg (1)->Arg (2)->Arg (3);
BENCHMARK (blockRead)->ArgName ("modulated")->Arg (0)->Arg (1);

BENCHMARK_MAIN();
