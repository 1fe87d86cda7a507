// Undo on a whole song (a master and 16 tracks, 8 patterns of steps and step
// automation), with and without a 10 s stereo sample on every track (played
// by samplers, or as the source of wavetable voices):
// - create: the undo snapshot, written without sample audio;
// - restore: the snapshot restored into the live song, once with the same
//   tracks (settings swapped in place) and once with a track more (every
//   track built anew, sample audio taken over from the tracks of the same id);
// - history: the heap the history holds once full (50 steps, each a pair of
//   snapshots as the page records them), beside what the same steps would
//   hold with the sample audio embedded.
#include "SongBenchSupport.h"
#include "persistence/SequencerStateWriter.h"
#include "state/SequencerStateManager.h"
#include "state/StateManagerHost.h"
#include "state/UndoableMinimalAction.h"
#include "voices/tonal/WavetableSynthVoice.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <malloc.h>

namespace
{
constexpr int historySteps = 50;

/** What the state manager needs of a processor, with nothing of one: the
    engine and the "trackVolume_" host parameters, owned by an empty graph. */
class BenchHost : public StateManagerHost
{
public:
    explicit BenchHost (std::unique_ptr<Sequencer> s) : sequencer (std::move (s)) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        for (int t = 0; t < 17; ++t)
            l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "trackVolume_" + juce::String (t), 1 },
                                                                "Volume " + juce::String (t),
                                                                juce::NormalisableRange<float> (0.0f, t == 0 ? 1.0f : 2.0f), 1.0f));
        return l;
    }

    Sequencer& getSequencer() noexcept override { return *sequencer; }
    juce::AudioProcessorValueTreeState& getParameterState() noexcept override { return parameters; }
    std::atomic<float>* getRawTrackVolume (int t) noexcept override { return parameters.getRawParameterValue ("trackVolume_" + juce::String (t)); }
    bool isPluginMode() const noexcept override { return false; }
    juce::String getHostName() const override { return "Bench"; }
    bool isMacroChangedByHost (int) const noexcept override { return false; }
    bool isPatternChangedFlagSet() const noexcept override { return false; }
    void refreshMacroParameterName (int) override {}
    void refreshTrackParameterNames() override {}
    void pushTrackParameterToHost (int, const juce::String&, float) override {}
    void pushTrackOptionToHost (int, int, float) override {}
    void setMacroValueOutsideGesture (int m, float v) override { sequencer->setMacroValue (m, v); }
    void pushSongValuesToHost() override {}
    void markPresetModified() noexcept override {}
    void noteRestoreNotice (const juce::String&) override {}

    std::unique_ptr<Sequencer> sequencer;
    juce::AudioProcessorGraph owner;
    juce::AudioProcessorValueTreeState parameters { owner, nullptr, "P", layout() };
};

/** Arg 0 of each benchmark: what plays the samples. */
enum SampleKind { noSamples, samplers, wavetables };

std::unique_ptr<Sequencer> makeSongOf (int kind)
{
    auto seq = quaro::bench::makeSong (kind == samplers);
    if (kind == wavetables)
        for (int t = 1; t < seq->getNumTracks(); ++t)
        {
            seq->switchTrackVoice (t, "WavetableSynth");
            seq->loadSampleFromBuffer (t, quaro::bench::makeTake (t), "take" + juce::String (t) + ".wav", nullptr, 44100.0);
        }
    return seq;
}

/** Tracks whose voice holds a sample. */
int countSamplesHeld (Sequencer& seq)
{
    int held = 0;
    for (int t = 1; t < seq.getNumTracks(); ++t)
    {
        auto* voice = seq.getTrack (t)->voice.get();
        if (auto* sampler = dynamic_cast<SampleVoice*> (voice); sampler != nullptr && sampler->hasSample())
            ++held;
        else if (auto* wavetable = dynamic_cast<WavetableSynthVoice*> (voice); wavetable != nullptr && wavetable->getSampleInfo().has_value())
            ++held;
    }
    return held;
}

struct Song
{
    explicit Song (int kind)
        : host (makeSongOf (kind)),
          manager (host)
    {
    }

    juce::ScopedJuceInitialiser_GUI juce;
    BenchHost host;
    SequencerStateManager manager;
};

size_t heapInUse()
{
    return (size_t) mallinfo2().uordblks;
}

void BM_UndoSnapshotCreate (benchmark::State& state)
{
    Song song ((int) state.range (0));
    size_t bytes = 0;
    for (auto _ : state)
    {
        auto xml = song.manager.createUndoSnapshotXml();
        bytes = (size_t) xml.getNumBytesAsUTF8();
        benchmark::DoNotOptimize (xml);
    }
    state.counters["xml_bytes"] = (double) bytes;
}
BENCHMARK (BM_UndoSnapshotCreate)->Arg (noSamples)->Arg (samplers)->Arg (wavetables)->Unit (benchmark::kMillisecond)->Iterations (10);

/** Arg 1: the snapshot has one track fewer than the song (a rebuild). */
void BM_UndoSnapshotRestore (benchmark::State& state)
{
    const bool rebuild = state.range (1) != 0;
    Song song ((int) state.range (0));
    auto& m = song.manager;
    if (rebuild)
        m.removeTrack (16);
    const auto snapshot = m.createUndoSnapshot();
    const auto other = rebuild ? (m.addTrack ("FMKick"), m.createUndoSnapshot()) : snapshot;

    for (auto _ : state)
    {
        m.restoreState (snapshot);
        state.PauseTiming();
        m.restoreState (other); // back to where the next restore starts
        state.ResumeTiming();
    }

    m.restoreState (snapshot);
    state.counters["tracks"] = song.host.sequencer->getNumTracks();
    state.counters["samples_kept"] = countSamplesHeld (*song.host.sequencer);
}
BENCHMARK (BM_UndoSnapshotRestore)->Args ({ noSamples, 0 })->Args ({ samplers, 0 })->Args ({ wavetables, 0 })
    ->Args ({ noSamples, 1 })->Args ({ samplers, 1 })->Args ({ wavetables, 1 })
    ->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_UndoHistoryMemory (benchmark::State& state)
{
    Song song ((int) state.range (0));
    auto& m = song.manager;
    auto& seq = *song.host.sequencer;
    const auto embedded = (size_t) StateWriter::writeSequencerStateTree (seq, StateWriter::IncludeSamples::yes)
                              .toXmlString().getNumBytesAsUTF8();

    size_t held = 0;
    int steps = 0;
    for (auto _ : state)
    {
        m.getUndoManager().clearUndoHistory();
        const auto start = heapInUse();
        for (int i = 0; i < historySteps; ++i)
        {
            const auto before = m.createUndoSnapshotXml();
            m.setTrackParameter (1 + i % 16, "filter_frequency", 200.0f + (float) (i * 37));
            m.recordUndoAction ("Edit", std::make_unique<UndoableMinimalAction> (
                                            UndoableMinimalAction::StateSnapshotChange { before, m.createUndoSnapshotXml() }, m, "Edit"));
        }
        held = heapInUse() - start;
        steps = m.getUndoManager().getUndoDescriptions().size();
    }
    state.counters["steps"] = steps;
    state.counters["history_MiB"] = (double) held / (1024.0 * 1024.0);
    state.counters["with_audio_MiB"] = (double) (2 * historySteps * embedded) / (1024.0 * 1024.0);
}
BENCHMARK (BM_UndoHistoryMemory)->Arg (noSamples)->Arg (samplers)->Arg (wavetables)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace

BENCHMARK_MAIN();
