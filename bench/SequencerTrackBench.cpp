#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "sequencer/Sequencer.h"
#include "voices/DrumVoice.h"

#include <benchmark/benchmark.h>

#include <algorithm>

// How long each structural edit holds the write side of the tracks lock: the
// time the audio thread may render silence while the edit runs. Every track
// has its full chain of eight processors; bus tracks play the "BusVoice" (the
// only registered voice type so far), the others a plain voice of this file.
// Bus tracks are the expensive part: each edit rewires every bus's sends.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 32;
constexpr double subBlockSeconds = blockSize / sampleRate;

/** A voice that is no registered type, to be switched away from. */
class PlainVoice : public DrumVoice
{
public:
    void prepare (double rate) override
    {
        DrumVoice::prepare (rate);
        createModulatedParameters();
        buildParameterCache();
    }

    void render (juce::AudioBuffer<float>&) noexcept override {}
    juce::String getName() const override { return "Plain"; }
    juce::String getDescription() const override { return "Bench voice"; }
};

/** A prepared sequencer with the master, then numBuses bus tracks and
    plain tracks up to numTracks, each with its full effect chain. */
std::unique_ptr<Sequencer> makeSequencer (int numTracks, int numBuses)
{
    ensureBuiltInParameterDefinitions();
    auto sequencer = std::make_unique<Sequencer>();
    sequencer->prepareToPlay (blockSize, sampleRate);

    for (int i = 0; i < numBuses; ++i)
        sequencer->addTrack ("BusVoice");

    for (int i = numBuses; i < numTracks; ++i)
    {
        auto track = std::make_unique<SequencerTrack>();
        track->trackId = juce::Uuid().toString();
        track->processorName = "PlainVoice";
        track->voice = std::make_unique<PlainVoice>();
        track->createProcessors (sequencer.get(), SequencerTrack::WithAmplifier::yes);
        track->setSampleRate (sampleRate);
        track->rebuildParameterMap();
        sequencer->addTrackToPatterns (*track);

        const TracksLock::ScopedWrite sl (sequencer->tracksLock);
        sequencer->insertTrack (sequencer->tracks.size(), std::move (track));
        sequencer->connectBusVoices();
    }

    return sequencer;
}

/** Reports the recorded hold time as the iteration time, and its worst case. */
template <typename Edit>
void measureHold (benchmark::State& state, Sequencer::StructuralEdit kind, Edit&& edit)
{
    double worst = 0.0, total = 0.0;
    const juce::ScopedNoDenormals noDenormals; // as the audio callback runs
    for (auto _ : state)
    {
        state.PauseTiming();
        auto sequencer = makeSequencer ((int) state.range (0), (int) state.range (1));
        state.ResumeTiming();

        edit (*sequencer);

        const auto held = sequencer->getLastWriteHoldSeconds (kind);
        state.SetIterationTime (held);
        worst = std::max (worst, held);
        total += held;

        state.PauseTiming();
        sequencer.reset();
        state.ResumeTiming();
    }

    state.counters["worst_us"] = worst * 1.0e6;
    state.counters["mean_us"] = total * 1.0e6 / (double) state.iterations();
    state.counters["worst_pct_of_32_sample_block"] = 100.0 * worst / subBlockSeconds;
}
} // namespace

static void BM_AddTrackHold (benchmark::State& state)
{
    measureHold (state, Sequencer::StructuralEdit::add, [] (Sequencer& s) { s.addTrack ("BusVoice"); });
}

static void BM_RemoveTrackHold (benchmark::State& state)
{
    measureHold (state, Sequencer::StructuralEdit::remove, [] (Sequencer& s) { s.removeTrack (s.getNumTracks() / 2); });
}

static void BM_SwitchTrackVoiceHold (benchmark::State& state)
{
    measureHold (state, Sequencer::StructuralEdit::switchVoice, [] (Sequencer& s)
    {
        s.switchTrackVoice (s.getNumTracks() - 1, "BusVoice");
    });
}

static void BM_DuplicateTrackHold (benchmark::State& state)
{
    measureHold (state, Sequencer::StructuralEdit::duplicate, [] (Sequencer& s) { s.duplicateTrack (1); });
}

// Arguments: tracks after the master, of which bus tracks. The switch turns
// the last (plain) track into a bus, so its rows keep one plain track.
static void editArgs (benchmark::internal::Benchmark* b)
{
    b->Args ({ 1, 1 })->Args ({ 15, 1 })->Args ({ 15, 14 })->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (20);
}

static void removeArgs (benchmark::internal::Benchmark* b)
{
    b->Args ({ 2, 1 })->Args ({ 16, 1 })->Args ({ 16, 15 })->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (20);
}

static void switchArgs (benchmark::internal::Benchmark* b)
{
    b->Args ({ 2, 1 })->Args ({ 16, 1 })->Args ({ 16, 15 })->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (20);
}

BENCHMARK (BM_AddTrackHold)->Apply (editArgs);
BENCHMARK (BM_RemoveTrackHold)->Apply (removeArgs);
BENCHMARK (BM_SwitchTrackVoiceHold)->Apply (switchArgs);
BENCHMARK (BM_DuplicateTrackHold)->Apply (editArgs);

BENCHMARK_MAIN();
