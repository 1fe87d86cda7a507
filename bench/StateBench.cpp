// Saving and restoring a whole song through the engine: a master and 16
// tracks with steps and step automation on all 8 patterns, with and without
// a 10 s stereo sample on every track (UserSampler tracks). Save = the state
// tree written from the live sequencer (samples as their saved text);
// restore = a fresh sequencer rebuilt from that tree.
#include "SongBenchSupport.h"
#include "persistence/SequencerStateRestore.h"
#include "persistence/SequencerStateWriter.h"
#include "sequencer/Sequencer.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_SaveSong (benchmark::State& state)
{
    const bool withSamples = state.range (0) != 0;
    auto seq = quaro::bench::makeSong (withSamples);
    const auto samples = withSamples ? StateWriter::IncludeSamples::yes : StateWriter::IncludeSamples::no;
    size_t textSize = 0;

    for (auto _ : state)
    {
        auto tree = StateWriter::writeSequencerStateTree (*seq, samples);
        benchmark::DoNotOptimize (tree);
        state.PauseTiming();
        textSize = (size_t) tree.toXmlString().getNumBytesAsUTF8();
        state.ResumeTiming();
    }

    state.counters["xml_bytes"] = (double) textSize;
}
BENCHMARK (BM_SaveSong)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_RestoreSong (benchmark::State& state)
{
    const bool withSamples = state.range (0) != 0;
    const auto tree = StateWriter::writeSequencerStateTree (*quaro::bench::makeSong (withSamples),
                                                            withSamples ? StateWriter::IncludeSamples::yes
                                                                        : StateWriter::IncludeSamples::no);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto fresh = std::make_unique<Sequencer>();
        fresh->prepareToPlay (512, 48000.0);
        state.ResumeTiming();

        StateRestore::restoreFromValueTree (*fresh, tree);
        benchmark::DoNotOptimize (fresh->getNumTracks());

        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_RestoreSong)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace

BENCHMARK_MAIN();
