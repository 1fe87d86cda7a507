// A sample kit as a sample player plays it: six sampler tracks, each a
// generated mono 44.1 kHz one-shot (0.2 to 8 s, the crash rings for all 8),
// a busy bar of 27 notes at 115 BPM with step values for velocity, no
// effects, rendered by the engine at 48 kHz in 512-sample host blocks of
// 32-sample sub-blocks, as the audio callback renders. Beside it
// the same song with no tracks: the fixed cost of the engine and its master.
// Reported as a share of one core in the thread's CPU time, with the output's
// peak and RMS as its fingerprint.

#include "BlockCostMeter.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "sequencer/Sequencer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int hostBlock = 512;
constexpr double hostBlockSeconds = hostBlock / sampleRate;
constexpr double sourceRate = 44100.0;
constexpr int subBlock = 32; // the audio callback's sub-blocks

struct KitPiece
{
    double seconds;
    double pitchHz;     // 0 for noise
    double decaySeconds;
    std::vector<int> steps;
};

// 5 + 2 + 8 + 7 + 4 + 1 = 27 notes in a bar of 16 steps.
const std::vector<KitPiece>& kit()
{
    static const std::vector<KitPiece> pieces {
        { 0.6, 55.0, 0.15, { 0, 4, 8, 10, 12 } },                 // kick
        { 0.4, 0.0, 0.10, { 4, 12 } },                            // snare
        { 0.2, 0.0, 0.04, { 0, 2, 4, 6, 8, 10, 12, 14 } },        // closed hat
        { 0.3, 0.0, 0.05, { 1, 3, 5, 7, 9, 11, 15 } },            // ghost snare
        { 1.0, 140.0, 0.25, { 7, 13, 14, 15 } },                  // tom
        { 8.0, 0.0, 3.00, { 0 } },                                // crash, ringing
    };
    return pieces;
}

std::unique_ptr<juce::AudioBuffer<float>> makeOneShot (const KitPiece& piece, unsigned seed)
{
    const auto frames = (int) (piece.seconds * sourceRate);
    auto buffer = std::make_unique<juce::AudioBuffer<float>> (1, frames);
    std::minstd_rand random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    auto* out = buffer->getWritePointer (0);
    for (int i = 0; i < frames; ++i)
    {
        const auto t = (double) i / sourceRate;
        const auto tone = piece.pitchHz > 0.0 ? std::sin (2.0 * juce::MathConstants<double>::pi * piece.pitchHz * t) : (double) noise (random);
        out[i] = (float) (0.7 * tone * std::exp (-t / piece.decaySeconds));
    }
    return buffer;
}

std::unique_ptr<Sequencer> makeKitSong (bool withTracks)
{
    ensureBuiltInParameterDefinitions();
    auto seq = std::make_unique<Sequencer>();
    seq->prepareToPlay (hostBlock, sampleRate);
    seq->setTempo (115.0);

    if (withTracks)
    {
        unsigned seed = 1;
        for (const auto& piece : kit())
        {
            const auto track = seq->addTrack ("UserSampler");
            seq->setTrackLength (track, 16, false);
            for (const auto* id : { "filter_enabled", "eq_enabled", "delay_enabled", "reverb_enabled",
                                    "distortion_enabled", "compressor_enabled" })
                seq->setTrackParameter (track, id, 0.0f);
            seq->loadSampleFromBuffer (track, makeOneShot (piece, seed++), "piece.wav", nullptr, sourceRate);
            for (const auto step : piece.steps)
            {
                seq->setPatternStep (track, step, 0, true);
                seq->setPatternStepParameter (track, step, 0, "velocity", 0.45f + 0.05f * (float) ((step * 7) % 11));
            }
        }
    }

    seq->start();
    return seq;
}

void renderKit (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    auto seq = makeKitSong (state.range (0) == 1);
    juce::AudioBuffer<float> buffer (2, hostBlock);

    quaro::bench::BlockCostMeter meter;
    for (auto _ : state)
    {
        buffer.clear();
        meter.measure (buffer, [&]
        {
            for (int pos = 0; pos < hostBlock; pos += subBlock)
            {
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, subBlock);
                seq->processBlock (view);
            }
        });
    }
    meter.report (state, hostBlockSeconds);
}
} // namespace

// 30 s of the groove (about 14 bars), three times; and the song with no tracks.
BENCHMARK (renderKit)->ArgName ("six_sampler_tracks")->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond)->Iterations (2813)->Repetitions (3);
BENCHMARK_MAIN();
