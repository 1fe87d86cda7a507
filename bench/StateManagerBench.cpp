// The state manager's costs: rebuilding the page's snapshot of a full song
// (the master and 16 voices, every parameter with 64 steps of automation) and
// its size as the page's JSON, one edit end to end with a listener, and the
// audio thread's notices as a share of a 512-sample block at 48 kHz.
#include "parameters/TrackHostParameterSpecs.h"
#include "sequencer/Sequencer.h"
#include "shell/RI909Processor.h"
#include "state/SequencerStateManager.h"
#include "voices/ParameterInfo.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <random>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double blockBudgetSeconds = blockSize / sampleRate;
constexpr int numVoiceTracks = 16;
constexpr int numSteps = 64;

/** The plug-in with 16 voices of different types, every parameter of every
    track automated on all 64 steps; built once, outside the timed loops. */
struct FullSong
{
    FullSong()
    {
        processor.prepareToPlay (sampleRate, blockSize);
        auto& seq = processor.getSequencer();
        std::minstd_rand random (3);

        int added = 0;
        for (const auto& type : getVoiceTypeNames())
            if (added < numVoiceTracks && type != "UserSampler" && type != "BusVoice" && type != "MidiMachine"
                && seq.addTrack (type) > 0)
                ++added;

        for (int t = 0; t < seq.getNumTracks(); ++t)
        {
            seq.setTrackLength (t, numSteps, false);
            for (const auto& info : seq.getTrackParameterInfos (t))
                for (int s = 0; s < numSteps; ++s)
                {
                    const auto share = (float) (random() % 1000) / 1000.0f;
                    seq.setStepParameter (t, s, info.id, info.minValue + share * (info.maxValue - info.minValue));
                }
        }
        manager().refreshAndNotify();
    }

    SequencerStateManager& manager() { return *processor.getStateManager(); }

    RI909Processor processor;
};

// Made by the first benchmark that needs it; main() ends it while the JUCE runtime still runs.
std::unique_ptr<FullSong> song;

FullSong& fullSong()
{
    if (song == nullptr)
        song = std::make_unique<FullSong>();
    return *song;
}

juce::var steps (const auto& flags)
{
    juce::Array<juce::var> list;
    for (const auto f : flags)
        list.add (f);
    return list;
}

/** Every field of the snapshot, as plain JSON for the page. */
juce::String pageJson (const SequencerStateManager::SequencerState& state)
{
    juce::Array<juce::var> tracks;
    for (const auto& track : state.tracks)
    {
        juce::Array<juce::var> parameters;
        for (const auto& p : track->parameters)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("id", p.id);
            o->setProperty ("name", p.name);
            o->setProperty ("category", p.category);
            o->setProperty ("min", p.minValue);
            o->setProperty ("max", p.maxValue);
            o->setProperty ("step", p.step);
            o->setProperty ("value", p.value.getBaseValue());
            o->setProperty ("modulatedValue", p.value.getValue());
            o->setProperty ("unit", p.unit);
            o->setProperty ("locked", p.locked);
            o->setProperty ("stepHasValue", steps (p.stepHasValue));
            o->setProperty ("stepValues", steps (p.stepValues));
            parameters.add (juce::var (o));
        }

        auto* t = new juce::DynamicObject();
        t->setProperty ("trackId", track->trackId);
        t->setProperty ("name", track->name);
        t->setProperty ("type", track->type);
        t->setProperty ("processorName", track->processorName);
        t->setProperty ("locked", track->locked);
        t->setProperty ("isMaster", track->isMaster);
        t->setProperty ("steps", steps (track->steps));
        t->setProperty ("parameters", parameters);
        t->setProperty ("length", track->length);
        t->setProperty ("stepPosition", track->stepPosition);
        t->setProperty ("clockDivider", track->clockDivider);
        t->setProperty ("swing", track->swing);
        t->setProperty ("humanize", track->humanize);
        t->setProperty ("chokeGroup", track->chokeGroup);
        t->setProperty ("playbackMode", track->playbackMode);
        t->setProperty ("midiOutIdentifier", track->midiOutIdentifier);
        t->setProperty ("midiOutName", track->midiOutName);
        t->setProperty ("midiOutConnected", track->midiOutConnected);
        t->setProperty ("volume", track->volume);
        t->setProperty ("pan", track->pan);
        t->setProperty ("mute", track->mute);
        t->setProperty ("solo", track->solo);
        tracks.add (juce::var (t));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("tracks", tracks);
    root->setProperty ("currentStep", state.currentStep);
    root->setProperty ("isPlaying", state.isPlaying);
    root->setProperty ("tempo", state.tempo);
    return juce::JSON::toString (juce::var (root), true);
}

/** Time per iteration as a percentage of one 512-sample block at 48 kHz. */
void reportShare (benchmark::State& state)
{
    state.counters["pct_of_block_budget"] = benchmark::Counter (blockBudgetSeconds / 100.0,
                                                                benchmark::Counter::kIsIterationInvariantRate
                                                                    | benchmark::Counter::kInvert);
}

/** Runs the timed loop on a thread of its own, as the host's audio thread. */
template <typename Body>
void onAudioThread (benchmark::State& state, Body&& body)
{
    std::thread audio ([&]
    {
        Sequencer::markRenderThread();
        for (auto _ : state)
            body();
    });
    audio.join();
}
} // namespace

//==============================================================================
// The whole snapshot rebuilt from the engine (goal: under 10 ms).
static void BM_SnapshotRebuildFullSong (benchmark::State& state)
{
    auto& song = fullSong();
    for (auto _ : state)
        song.manager().refreshStateFromSequencer();

    const auto snapshot = song.manager().getStateSnapshot();
    size_t parameters = 0;
    size_t automatedSteps = 0;
    for (const auto& track : snapshot.tracks)
    {
        parameters += track->parameters.size();
        for (const auto& p : track->parameters)
            automatedSteps += (size_t) std::count (p.stepHasValue.begin(), p.stepHasValue.end(), true);
    }
    state.counters["tracks"] = (double) snapshot.tracks.size();
    state.counters["parameters"] = (double) parameters;
    state.counters["automated_steps"] = (double) automatedSteps;
    state.counters["page_json_bytes"] = (double) pageJson (snapshot).getNumBytesAsUTF8();
}
BENCHMARK (BM_SnapshotRebuildFullSong)->Unit (benchmark::kMillisecond);

// One page edit end to end: engine, cache, host push and a listener.
static void BM_SetTrackParameterWithListener (benchmark::State& state)
{
    auto& manager = fullSong().manager();
    float heard = 0.0f;
    const auto key = manager.addParameterChangedListener ([&heard] (const auto& e) { heard += e.value; });
    float value = 100.0f;
    for (auto _ : state)
    {
        value = value > 15000.0f ? 100.0f : value + 1.0f;
        manager.setTrackParameter (3, "filter_frequency", value);
    }
    manager.removeParameterChangedListener (key);
    benchmark::DoNotOptimize (heard);
}
BENCHMARK (BM_SetTrackParameterWithListener)->Unit (benchmark::kMicrosecond);

// A step toggled from the page: the engine, then the cached step.
static void BM_SetStep (benchmark::State& state)
{
    auto& manager = fullSong().manager();
    int step = 0;
    for (auto _ : state)
    {
        manager.setStep (5, step % numSteps, (step / numSteps) % 2 == 0);
        ++step;
    }
}
BENCHMARK (BM_SetStep)->Unit (benchmark::kMicrosecond);

// The audio thread's reports, from a thread that is not the message thread.
static void BM_StepPositionsChangedFromAudioThread (benchmark::State& state)
{
    auto& manager = fullSong().manager();
    int step = 0;
    onAudioThread (state, [&] { manager.stepPositionsChanged (step++ % numSteps); });
    state.counters["tracks"] = manager.getSequencer().getNumTracks();
    reportShare (state);
}
BENCHMARK (BM_StepPositionsChangedFromAudioThread)->Unit (benchmark::kNanosecond);

static void BM_NotifyTrackTriggeredFromAudioThread (benchmark::State& state)
{
    auto& manager = fullSong().manager();
    int track = 0;
    onAudioThread (state, [&] { manager.notifyTrackTriggered (1 + track++ % numVoiceTracks); });
    reportShare (state);
}
BENCHMARK (BM_NotifyTrackTriggeredFromAudioThread)->Unit (benchmark::kNanosecond);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    song.reset();
    return 0;
}
