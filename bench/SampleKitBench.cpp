// A sample kit as a sample player plays it: six sampler tracks, each a
// generated mono 44.1 kHz one-shot (0.2 to 8 s, the crash rings for all 8),
// a busy bar of 27 notes at 115 BPM with step values for velocity, no
// effects, rendered at 48 kHz in 512-sample host blocks. Beside it the same
// song with no tracks: the fixed cost of the engine and its master.
//
// Two ways in: the engine alone, in the audio callback's 32-sample
// sub-blocks, and the whole processor callback (RI909Processor::processBlock,
// output stage included, as a host sees it) under a host transport playing
// at the song's tempo. Reported as a share of one core in the thread's CPU
// time and as ns per sounding voice per sample (a voice counts for each
// sub-block it sounds in, counted on an untimed render of the same song),
// with the output's peak and RMS as its fingerprint.
//
//   SampleKitBench --kit-states=DIR   writes DIR/kit.state, DIR/empty.state
//                                     and DIR/kit-transport.json for
//                                     quaro-host render --state-in, then exits.

#include "BlockCostMeter.h"
#include "RunningPlayHead.h"
#include "HostStateFile.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "sequencer/Sequencer.h"
#include "sequencer/SequencerTrack.h"
#include "shell/RI909Processor.h"
#include "voices/DrumVoice.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int hostBlock = 512;
constexpr double hostBlockSeconds = hostBlock / sampleRate;
constexpr double sourceRate = 44100.0;
constexpr double tempo = 115.0;
constexpr int subBlock = 32; // the audio callback's sub-blocks
constexpr int blocks = 2813; // 30 s, about 14 bars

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

enum class Tracks { six, none };

/** The kit's tracks, steps and tempo, into an engine fresh from its constructor. */
void buildKitSong (Sequencer& seq, Tracks tracks)
{
    seq.setTempo (tempo);
    if (tracks == Tracks::none)
        return;

    unsigned seed = 1;
    for (const auto& piece : kit())
    {
        const auto track = seq.addTrack ("UserSampler");
        seq.setTrackLength (track, 16, false);
        for (const auto* id : { "filter_enabled", "eq_enabled", "delay_enabled", "reverb_enabled",
                                "distortion_enabled", "compressor_enabled" })
            seq.setTrackParameter (track, id, 0.0f);
        seq.loadSampleFromBuffer (track, makeOneShot (piece, seed++), "piece.wav", nullptr, sourceRate);
        for (const auto step : piece.steps)
        {
            seq.setPatternStep (track, step, 0, true);
            seq.setPatternStepParameter (track, step, 0, "velocity", 0.45f + 0.05f * (float) ((step * 7) % 11));
        }
    }
}

std::unique_ptr<Sequencer> makeEngine (Tracks tracks)
{
    ensureBuiltInParameterDefinitions();
    auto seq = std::make_unique<Sequencer>();
    seq->prepareToPlay (hostBlock, sampleRate);
    buildKitSong (*seq, tracks);
    seq->start();
    return seq;
}

/** One host block through the engine in the callback's sub-blocks; after
    each, what it tells of the voices. */
template <typename AfterSubBlock>
void renderEngineBlock (Sequencer& seq, juce::AudioBuffer<float>& buffer, AfterSubBlock&& after)
{
    for (int pos = 0; pos < hostBlock; pos += subBlock)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, subBlock);
        seq.processBlock (view);
        after();
    }
}

// The timed renders, kept out of line so that a profiler can be pointed at
// them alone (callgrind --toggle-collect='*timedBlock*').
// (Each ends with a use of the output, so that it returns through itself.)
[[gnu::noinline]] void timedBlock (Sequencer& seq, juce::AudioBuffer<float>& buffer)
{
    renderEngineBlock (seq, buffer, [] {});
    benchmark::DoNotOptimize (buffer.getReadPointer (0));
}

[[gnu::noinline]] void timedBlock (RI909Processor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processor.processBlock (buffer, midi);
    benchmark::DoNotOptimize (buffer.getReadPointer (0));
}

/** Voice-samples the song sounds over its first numBlocks host blocks: a
    voice counts for a sub-block when it was sounding at its start or is at
    its end. Rendered untimed; the song plays the same every time. */
double soundingVoiceSamples (Tracks tracks, int numBlocks)
{
    auto seq = makeEngine (tracks);
    juce::AudioBuffer<float> buffer (2, hostBlock);
    std::vector<bool> before ((size_t) seq->getNumTracks(), false);
    double count = 0.0;

    for (int b = 0; b < numBlocks; ++b)
    {
        buffer.clear();
        renderEngineBlock (*seq, buffer, [&]
        {
            for (int k = 1; k < seq->getNumTracks(); ++k)
            {
                const auto* voice = seq->getTrack (k)->voice.get();
                const bool now = voice != nullptr && voice->isActive();
                if (now || before[(size_t) k])
                    count += subBlock;
                before[(size_t) k] = now;
            }
        });
    }
    return count;
}

void reportVoices (benchmark::State& state, Tracks tracks, double cpuSeconds)
{
    const auto voiceSamples = soundingVoiceSamples (tracks, blocks);
    const auto samples = (double) blocks * hostBlock;
    state.counters["sounding_voices"] = voiceSamples / samples;
    state.counters["ns_per_sounding_voice_sample"] = voiceSamples > 0.0 ? 1.0e9 * cpuSeconds / voiceSamples : 0.0;
}

void renderKit (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto tracks = state.range (0) == 1 ? Tracks::six : Tracks::none;
    auto seq = makeEngine (tracks);
    juce::AudioBuffer<float> buffer (2, hostBlock);

    quaro::bench::BlockCostMeter meter;
    for (auto _ : state)
    {
        buffer.clear();
        meter.measure (buffer, [&] { timedBlock (*seq, buffer); });
    }
    meter.report (state, hostBlockSeconds);
    reportVoices (state, tracks, meter.totalSeconds());
}

//==============================================================================
/** The kit song in a processor as a host holds it: built, saved and restored
    into a fresh instance, as the host tool's --state-in gives it. */
std::unique_ptr<RI909Processor> makeProcessor (Tracks tracks)
{
    juce::MemoryBlock state;
    {
        RI909Processor builder;
        buildKitSong (builder.getSequencer(), tracks);
        builder.getStateInformation (state);
    }

    auto processor = std::make_unique<RI909Processor>();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    return processor;
}

void renderKitThroughProcessor (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto tracks = state.range (0) == 1 ? Tracks::six : Tracks::none;
    auto processor = makeProcessor (tracks);
    quaro::bench::RunningPlayHead head { sampleRate, tempo };
    processor->setPlayHead (&head);
    processor->prepareToPlay (sampleRate, hostBlock);
    // Whatever the restore left for the message thread happens first.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    juce::AudioBuffer<float> buffer (2, hostBlock);
    juce::MidiBuffer midi;

    quaro::bench::BlockCostMeter meter;
    for (auto _ : state)
    {
        buffer.clear();
        midi.clear();
        meter.measure (buffer, [&] { timedBlock (*processor, buffer, midi); });
        head.advance (hostBlock);
    }
    meter.report (state, hostBlockSeconds);
    reportVoices (state, tracks, meter.totalSeconds());
    processor->setPlayHead (nullptr);
}

//==============================================================================
/** Writes the two songs' host states and a transport at their tempo. */
int writeKitStates (const juce::File& folder)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ensureBuiltInParameterDefinitions();
    if (! folder.createDirectory())
        return 1;

    for (const auto& [name, tracks] : { std::pair { "kit.state", Tracks::six }, std::pair { "empty.state", Tracks::none } })
    {
        RI909Processor processor;
        buildKitSong (processor.getSequencer(), tracks);
        if (! writeHostStateFile (processor, folder.getChildFile (name)))
            return 1;
    }

    const auto script = folder.getChildFile ("kit-transport.json");
    if (! script.replaceWithText ("{ \"tempo\": " + juce::String (tempo) + ", \"playing\": true }\n"))
        return 1;

    std::cout << "wrote kit.state, empty.state and kit-transport.json into " << folder.getFullPathName() << "\n";
    return 0;
}
} // namespace

// 30 s of the groove (about 14 bars), three times; and the song with no tracks.
BENCHMARK (renderKit)->ArgName ("six_sampler_tracks")->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond)->Iterations (blocks)->Repetitions (3);
BENCHMARK (renderKitThroughProcessor)->ArgName ("six_sampler_tracks")->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond)->Iterations (blocks)->Repetitions (3);

int main (int argc, char** argv)
{
    constexpr const char* statesOption = "--kit-states=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], statesOption, std::strlen (statesOption)) == 0)
            return writeKitStates (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i] + std::strlen (statesOption)));

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
