#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "sequencer/Sequencer.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/AnalogKickModel.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

// The whole engine: 16 tracks playing 16th notes through their effect
// chains and the master chain, at 48 kHz in 32-sample sub-blocks of
// 512-sample host blocks, with every effect switch on, off, or as a new
// track has them. The voices are either the analog kick model in a bench
// voice on every track, or a kit of the sixteen percussion voices, one per
// track. Reported as a share of one core's real-time budget: typical (mean
// over host blocks) and worst host block, in the thread's CPU time.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int subBlock = 32;
constexpr int hostBlock = 512;
constexpr int numTracks = 16;
constexpr double hostBlockSeconds = hostBlock / sampleRate;

class KickBenchVoice : public DrumVoice
{
public:
    void prepare (double rate) override
    {
        DrumVoice::prepare (rate);
        createModulatedParameters();
        buildParameterCache();
        kick.prepare (juce::dsp::ProcessSpec { rate, (juce::uint32) Sequencer::maxBlockSize, 1 });
    }

    void trigger() noexcept override
    {
        kick.trigger();
        setActive (true);
    }

    void reset() noexcept override
    {
        DrumVoice::reset();
        kick.reset();
    }

    void render (juce::AudioBuffer<float>& buffer) noexcept override
    {
        const int n = buffer.getNumSamples();
        kick.process (scratch.data(), n);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.addFrom (ch, 0, scratch.data(), n);
    }

    juce::String getName() const override { return "Kick bench"; }
    juce::String getDescription() const override { return "Bench voice"; }

private:
    AnalogKickModel kick;
    std::array<float, Sequencer::maxBlockSize> scratch {};
};

const char* const effectSwitches[] = { "filter_enabled", "eq_enabled", "delay_enabled", "reverb_enabled",
                                       "distortion_enabled", "compressor_enabled" };

void addKickTrack (Sequencer& seq, int index)
{
    auto track = std::make_unique<SequencerTrack>();
    track->trackId = "bench" + juce::String (index);
    track->processorName = "KickBench";
    track->voice = std::make_unique<KickBenchVoice>();
    track->createProcessors (&seq, SequencerTrack::WithAmplifier::yes);
    track->setEffectOrder (SequencerTrack::getDefaultEffectOrder());
    track->setSampleRate (seq.getSampleRate());
    track->rebuildParameterMap();
    seq.addTrackToPatterns (*track);
    const TracksLock::ScopedWrite sl (seq.tracksLock);
    seq.insertTrack (seq.tracks.size(), std::move (track));
}

/** CPU time of the calling thread, so a loaded machine does not inflate the figures. */
double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

enum class Effects { allOn, allOff, asNewTracks };
enum class Voices { benchKick, percussionKit };

const char* const percussionKit[] = { "FMKick", "DaisySPAnalogKick", "DaisySPSnare", "DaisySPSynthKick",
                                      "DaisySPSynthSnare", "SnareVoice", "ClapVoice", "BurstClapVoice",
                                      "ResonantClap2Voice", "HiHatVoice", "ModalHiHat1", "ModalHiHat2",
                                      "DaisyFM", "ZibKick1Voice", "ZibNoiseMachine", "RytmKick" };

std::unique_ptr<Sequencer> makeEngine (Effects effects = Effects::allOn, Voices voices = Voices::benchKick)
{
    ensureBuiltInParameterDefinitions();
    auto seq = std::make_unique<Sequencer>();
    seq->prepareToPlay (hostBlock, sampleRate);
    seq->setTempo (128.0);
    for (int i = 1; i <= numTracks; ++i)
    {
        if (voices == Voices::benchKick)
            addKickTrack (*seq, i);
        else
            seq->addTrack (percussionKit[i - 1]);
    }
    for (int t = 0; t < seq->getNumTracks(); ++t)
    {
        if (effects != Effects::asNewTracks)
            for (const auto* id : effectSwitches)
                seq->setTrackParameter (t, id, effects == Effects::allOn ? 1.0f : 0.0f);
        for (int s = 0; s < 16 && t > 0; ++s)
            seq->setStep (t, s, true);
    }
    seq->start();
    return seq;
}

void renderHostBlock (Sequencer& seq, juce::AudioBuffer<float>& buffer)
{
    for (int pos = 0; pos < hostBlock; pos += subBlock)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, subBlock);
        seq.processBlock (view);
    }
}

void runEngine (benchmark::State& state, Effects effects, Voices voices = Voices::benchKick)
{
    // The audio callback renders with flush-to-zero on; so does the bench,
    // warm-up included, or the tails would measure denormal arithmetic.
    const juce::ScopedNoDenormals noDenormals;
    auto seq = makeEngine (effects, voices);
    juce::AudioBuffer<float> buffer (2, hostBlock);
    // Warm up past the delay and reverb fill-in.
    for (int i = 0; i < 200; ++i)
        renderHostBlock (*seq, buffer);

    double worst = 0.0, total = 0.0, level = 0.0;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        const auto t0 = threadSeconds();
        renderHostBlock (*seq, buffer);
        const double took = threadSeconds() - t0;
        worst = std::max (worst, took);
        total += took;
        level = std::max (level, (double) buffer.getMagnitude (0, hostBlock));
        ++blocks;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["typical_percent_of_core"] = 100.0 * (total / (double) blocks) / hostBlockSeconds;
    state.counters["worst_percent_of_core"] = 100.0 * worst / hostBlockSeconds;
    state.counters["output_peak"] = level;
}
void BM_Engine16TracksFullChains (benchmark::State& state) { runEngine (state, Effects::allOn); }
BENCHMARK (BM_Engine16TracksFullChains)->Unit (benchmark::kMicrosecond)->Iterations (4000);

/** The same with every effect switched off: the engine's own share (clock,
    triggers, routing, mixing, DC blockers, the voices). */
void BM_Engine16TracksEffectsOff (benchmark::State& state) { runEngine (state, Effects::allOff); }
BENCHMARK (BM_Engine16TracksEffectsOff)->Unit (benchmark::kMicrosecond)->Iterations (4000);

/** The sixteen percussion voices, one per track, with every effect on, and
    with the effects as a new track has them. */
void BM_Engine16KitTracksFullChains (benchmark::State& state) { runEngine (state, Effects::allOn, Voices::percussionKit); }
BENCHMARK (BM_Engine16KitTracksFullChains)->Unit (benchmark::kMicrosecond)->Iterations (4000);
void BM_Engine16KitTracksNewTrackChains (benchmark::State& state) { runEngine (state, Effects::asNewTracks, Voices::percussionKit); }
BENCHMARK (BM_Engine16KitTracksNewTrackChains)->Unit (benchmark::kMicrosecond)->Iterations (4000);

/** Moving a track is the engine's own structural edit: all of it runs under
    the write side, so its whole time is the hold time. */
void BM_MoveTrackWriteHold (benchmark::State& state)
{
    auto seq = makeEngine();
    double worst = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        seq->moveTrack (1, numTracks);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
        worst = std::max (worst, took.count());
    }
    state.counters["worst_hold_us"] = worst * 1.0e6;
    state.counters["worst_hold_in_sub_blocks"] = worst / (subBlock / sampleRate);
}
BENCHMARK (BM_MoveTrackWriteHold)->Unit (benchmark::kMicrosecond)->Iterations (2000);

/** The pattern switch runs on the audio thread when the host changes the pattern. */
void BM_PatternSwitchOnTheAudioThread (benchmark::State& state)
{
    auto seq = makeEngine();
    int pattern = 0;
    for (auto _ : state)
    {
        pattern = (pattern + 1) % 8;
        seq->setCurrentPattern (pattern);
    }
}
BENCHMARK (BM_PatternSwitchOnTheAudioThread)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
