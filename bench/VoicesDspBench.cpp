// Cost of the DSP building blocks that voices and effects share, per sample,
// at the engine's rate and sub-block size.
#include "voices/dsp/AdsrEnvelope.h"
#include "voices/dsp/AnalogKickModel.h"
#include "voices/dsp/AnalogSnareModel.h"
#include "voices/dsp/AttackDecayEnvelope.h"
#include "voices/dsp/AuxFeedbackDelay.h"
#include "voices/dsp/CombFilter.h"
#include "voices/dsp/DcBlocker.h"
#include "voices/dsp/FmOperatorPair.h"
#include "voices/dsp/KarplusStrongString.h"
#include "voices/dsp/MetallicSquareNoise.h"
#include "voices/dsp/ParameterSmoother.h"
#include "voices/dsp/StateVariableFilter.h"
#include "voices/dsp/SyntheticKickClick.h"
#include "voices/dsp/SyntheticKickModel.h"
#include "voices/dsp/SyntheticKickNoise.h"
#include "voices/dsp/SyntheticSnareModel.h"
#include "voices/dsp/TransistorLadderFilter.h"
#include "voices/dsp/VibratoProcessor.h"
#include "voices/dsp/WaveformOscillator.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace
{
// Passed to the processors through spec and used for core_percent, so the reported share of a core
// refers to this rate.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 32;
// 750 blocks of 32 samples are 24000 samples, the same period as the noise bursts of TestSignal.
// Change one and the other has to follow, or KarplusStrongStringDispersive drifts off the bursts.
constexpr int retriggerBlocks = 750; // a hit every half second
const juce::dsp::ProcessSpec spec { sampleRate, 512, 1 };

/** A seeded input of quiet tone and noise bursts, one block per call. */
struct TestSignal
{
    // Silent until the first next(), and overwritten by each later call, so a pointer returned
    // earlier then shows the new samples.
    std::array<float, blockSize> block {};
    PseudoRandom random { 2024 };
    long position = 0;

    const float* next() noexcept
    {
        for (auto& x : block)
        {
            // The first 480 of every 24000 samples, 10 ms in each half second, carry noise. A unit
            // value of 0 to 1 maps to -0.8 to 0.8, and the generator is not advanced between
            // bursts.
            const auto burst = (position % 24000) < 480 ? random.nextUnit() * 1.6f - 0.8f : 0.0f;
            // 0.0654 radians per sample is about 500 Hz at 48 kHz. The position wraps before the
            // conversion to float, so the sine's argument stays below about 3140 however long the
            // run. The increment sits here so that the burst test above sees the same position.
            x = burst + 0.2f * std::sin ((float) (position++ % 48000) * 0.0654f);
        }

        return block.data();
    }
};

/** Runs `render (buffer, blockIndex)` per 32-sample block and reports ns per
    sample, the share of one core at 48 kHz and the output's RMS level. */
template <typename Render>
void runBlocks (benchmark::State& state, Render&& render)
{
    juce::ScopedNoDenormals noDenormals; // as the audio callback runs
    // Not cleared between iterations: what render leaves unwritten carries over into the next
    // block.
    std::array<float, blockSize> buffer {};
    double sumSquares = 0.0;
    long blocks = 0;

    for (auto _ : state)
    {
        render (buffer.data(), blocks++);
        // Makes the compiler treat the samples as read from outside, so that the rendering cannot
        // be optimised away.
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();

        // Summed inside the timed loop, so this small fixed cost is part of the figures. The sum
        // is a double because it grows over the whole run.
        for (auto x : buffer)
            sumSquares += (double) x * x;
    }

    const auto samples = (double) state.iterations() * blockSize;
    // A rate divides by the elapsed time and the inversion turns that over, leaving time per
    // billionth of the samples. For example, 32 million samples give 0.032; over 0.064 s that is a
    // rate of 0.5, reported as 2 ns.
    state.counters["ns_per_sample"] = benchmark::Counter (samples / 1.0e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // samples / sampleRate is the length of the audio in seconds. One second of it gives 0.01;
    // rendered in 0.002 s, the inverted rate is 0.2 percent.
    state.counters["core_percent"] = benchmark::Counter (samples / sampleRate / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The lower bound of 1 keeps a run without iterations from dividing by zero.
    state.counters["rms"] = std::sqrt (sumSquares / std::max (1.0, samples));
}

// Times a processor that works in place through process (float*, int). The caller prepares and
// tunes it first, so that setup stays outside the timed loop, while making the test signal is
// inside it.
template <typename Block>
void filterBlock (benchmark::State& state, Block& block)
{
    TestSignal signal;
    runBlocks (state, [&] (float* out, long)
    {
        // The copy comes before next(), so the input runs one block behind the signal and the
        // first block is silence.
        std::copy (signal.block.begin(), signal.block.end(), out);
        signal.next();
        block.process (out, blockSize);
    });
}

// Prepares the model itself, so callers need only construct it and, where it has one, set its
// seed.
template <typename Model>
void drumModel (benchmark::State& state, Model& model)
{
    model.prepare (spec);
    runBlocks (state, [&] (float* out, long index)
    {
        // Index 0 triggers too, so a run starts with a hit; the next ones come at blocks 750 and
        // 1500.
        if (index % retriggerBlocks == 0)
            model.trigger();

        model.process (out, blockSize);
    });
}
} // namespace

static void ParameterSmootherAdvance (benchmark::State& state)
{
    ParameterSmoother smoother;
    smoother.reseat (0.0f, 240);
    runBlocks (state, [&] (float* out, long index)
    {
        // Integer division gives 0 for blocks 0 to 19 and 1 for blocks 20 to 39, so the target is
        // 0.8, then 0.2, then 0.8 again from block 40. The changes keep giving the smoother
        // something to follow.
        const auto input = (index / 20) % 2 == 0 ? 0.8f : 0.2f; // a new value every 20 blocks
        for (int i = 0; i < blockSize; ++i)
            out[i] = smoother.advance (input);
    });
}
BENCHMARK (ParameterSmootherAdvance);

static void PseudoRandomUnit (benchmark::State& state)
{
    PseudoRandom random (1);
    runBlocks (state, [&] (float* out, long) { for (int i = 0; i < blockSize; ++i) out[i] = random.nextUnit(); });
}
BENCHMARK (PseudoRandomUnit);

static void AttackDecayEnvelopeCurved (benchmark::State& state)
{
    AttackDecayEnvelope envelope;
    envelope.prepare (spec);
    envelope.setAttackTime (0.001f);
    envelope.setDecayTime (0.3f);
    envelope.setCurve (-2.0f);
    runBlocks (state, [&] (float* out, long index)
    {
        // The same hit schedule as in drumModel(), so the figure averages over whole hits and the
        // time between them.
        if (index % retriggerBlocks == 0)
            envelope.trigger();
        envelope.process (out, blockSize);
    });
}
BENCHMARK (AttackDecayEnvelopeCurved);

static void AdsrEnvelopeGated (benchmark::State& state)
{
    AdsrEnvelope envelope;
    envelope.prepare (spec);
    envelope.setAttackTime (0.002f, 0.0f);
    envelope.setDecayTime (0.1f);
    envelope.setReleaseTime (0.2f);
    // The gate is passed with each block in place of a trigger call: high for 300 blocks (0.2 s),
    // then low for 450 (0.3 s), so both the held and the released part are timed.
    runBlocks (state, [&] (float* out, long index) { envelope.process (out, blockSize, (index % retriggerBlocks) < 300); });
}
BENCHMARK (AdsrEnvelopeGated);

static void StateVariableFilterFixed (benchmark::State& state)
{
    StateVariableFilter filter;
    filter.prepare (spec);
    filter.setFrequency (1200.0f);
    filter.setResonance (0.7f);
    TestSignal signal;
    runBlocks (state, [&] (float* out, long)
    {
        // filterBlock() does not fit here because process() also takes the output to deliver.
        const auto* in = signal.next();
        std::copy (in, in + blockSize, out);
        filter.process (out, blockSize, StateVariableFilter::Output::band);
    });
}
BENCHMARK (StateVariableFilterFixed);

// Sets frequency and resonance before each sample, so the cost of the setters is counted, unlike
// in StateVariableFilterFixed.
static void StateVariableFilterRetunedPerSample (benchmark::State& state)
{
    StateVariableFilter filter;
    filter.prepare (spec);
    TestSignal signal;
    float sweep = 0.0f;
    runBlocks (state, [&] (float* out, long)
    {
        const auto* in = signal.next();
        for (int i = 0; i < blockSize; ++i)
        {
            // Steps of 0.00001 take about 100000 samples, some 2 s of audio, to climb from 0 to 1.
            // That moves the frequency from 200 to about 4200 Hz before it starts over.
            sweep = sweep > 1.0f ? 0.0f : sweep + 1.0e-5f;
            filter.setFrequency (200.0f + 4000.0f * sweep);
            filter.setResonance (0.9f);
            filter.processSample (in[i]);
            out[i] = filter.getLow();
        }
    });
}
BENCHMARK (StateVariableFilterRetunedPerSample);

static void AnalogKick (benchmark::State& state)      { AnalogKickModel m; drumModel (state, m); }
static void AnalogSnare (benchmark::State& state)     { AnalogSnareModel m; m.setSeed (5); drumModel (state, m); }
static void SyntheticKick (benchmark::State& state)   { SyntheticKickModel m; m.setSeed (5); drumModel (state, m); }
static void SyntheticSnare (benchmark::State& state)  { SyntheticSnareModel m; m.setSeed (5); drumModel (state, m); }
BENCHMARK (AnalogKick);
BENCHMARK (AnalogSnare);
BENCHMARK (SyntheticKick);
BENCHMARK (SyntheticSnare);

static void SyntheticKickClickStep (benchmark::State& state)
{
    SyntheticKickClick click;
    click.prepare (spec);
    runBlocks (state, [&] (float* out, long index)
    {
        // The input is a step: 64 samples of 0, then 1 until the next half second begins.
        // process() gets it in the buffer it works on.
        std::fill (out, out + blockSize, (index % retriggerBlocks) < 2 ? 0.0f : 1.0f);
        click.process (out, blockSize);
    });
}
BENCHMARK (SyntheticKickClickStep);

static void SyntheticKickNoiseSource (benchmark::State& state)
{
    SyntheticKickNoise noise;
    noise.setSeed (3);
    runBlocks (state, [&] (float* out, long) { noise.process (out, blockSize); });
}
BENCHMARK (SyntheticKickNoiseSource);

static void CombFilterAt40Hz (benchmark::State& state)
{
    // The 40 in the benchmark's name is the value given to prepare(); the comb itself is set to
    // 622 Hz.
    CombFilter comb;
    comb.prepare (spec, 40.0f);
    comb.setFrequency (622.0f);
    comb.setFeedback (0.9f);
    filterBlock (state, comb);
}
BENCHMARK (CombFilterAt40Hz);

static void VibratoProcessorModulated (benchmark::State& state)
{
    VibratoProcessor vibrato;
    vibrato.setSeed (7);
    vibrato.prepare (spec, 100.0f);
    vibrato.setRate (3.0f);
    vibrato.setDepth (0.3f);
    filterBlock (state, vibrato);
}
BENCHMARK (VibratoProcessorModulated);

static void AuxFeedbackDelayLoop (benchmark::State& state)
{
    AuxFeedbackDelay delay;
    delay.setSeed (7);
    delay.prepare (spec, 19200);
    delay.setFeedback (0.8f);
    filterBlock (state, delay);
}
BENCHMARK (AuxFeedbackDelayLoop);

static void MetallicSquareNoiseSource (benchmark::State& state)
{
    MetallicSquareNoise noise;
    runBlocks (state, [&] (float* out, long) { noise.process (out, blockSize, 0.0234f); });
}
BENCHMARK (MetallicSquareNoiseSource);

static void TransistorLadderFilterResonant (benchmark::State& state)
{
    TransistorLadderFilter ladder;
    ladder.prepare (spec);
    ladder.setFrequency (1000.0f);
    ladder.setResonance (0.8f);
    ladder.setPassbandGain (0.5f);
    ladder.setInputDrive (1.0f);
    filterBlock (state, ladder);
}
BENCHMARK (TransistorLadderFilterResonant);

static void WaveformOscillatorSine (benchmark::State& state)
{
    WaveformOscillator oscillator;
    oscillator.prepare (spec);
    oscillator.setFrequency (440.0f);
    runBlocks (state, [&] (float* out, long) { oscillator.process (out, blockSize); });
}
BENCHMARK (WaveformOscillatorSine);

static void FmOperatorPairDefault (benchmark::State& state)
{
    // Nothing is set after prepare(), so this times the pair with its default settings.
    FmOperatorPair pair;
    pair.prepare (spec);
    runBlocks (state, [&] (float* out, long) { pair.process (out, blockSize); });
}
BENCHMARK (FmOperatorPairDefault);

static void KarplusStrongStringDispersive (benchmark::State& state)
{
    KarplusStrongString string;
    string.prepare (spec);
    string.setSeed (4);
    string.setFrequency (196.0f);
    string.setNonLinearity (0.9f);
    TestSignal signal;
    runBlocks (state, [&] (float* out, long index)
    {
        // Called for every block, even when the input is discarded, to keep the signal in step
        // with the block index. Both repeat after 24000 samples, so the three blocks let through
        // (96 samples, 2 ms) fall inside a noise burst. After them the string gets silence.
        const auto* in = signal.next();
        for (int i = 0; i < blockSize; ++i)
            out[i] = index % retriggerBlocks < 3 ? in[i] : 0.0f;
        string.process (out, blockSize);
    });
}
BENCHMARK (KarplusStrongStringDispersive);

static void DcBlockerFilter (benchmark::State& state)
{
    DcBlocker blocker;
    blocker.reset();
    filterBlock (state, blocker);
}
BENCHMARK (DcBlockerFilter);

// Supplies main(), which runs the benchmarks registered by the BENCHMARK lines above.
BENCHMARK_MAIN();
