// Saving and restoring a whole song through the engine: a master and 16
// tracks with steps and step automation on all 8 patterns, with and without
// a 10 s stereo sample on every track (UserSampler tracks). Save = the state
// tree written from the live sequencer (samples as their saved text);
// restore = a fresh sequencer rebuilt from that tree.
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "persistence/SequencerStateRestore.h"
#include "persistence/SequencerStateWriter.h"
#include "sequencer/Sequencer.h"
#include "voices/SampleVoice.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
std::unique_ptr<Sequencer> makeSong (bool withSamples)
{
    ensureBuiltInParameterDefinitions();
    auto seq = std::make_unique<Sequencer>();
    seq->prepareToPlay (512, 48000.0);

    const char* const kit[] = { "FMKick", "DaisySPSnare", "ClapVoice", "HiHatVoice" };
    std::minstd_rand random (7);

    for (int k = 1; k <= 16; ++k)
    {
        const auto index = seq->addTrack (withSamples ? "UserSampler" : kit[k % 4]);

        for (int p = 0; p < 8; ++p)
            for (int s = 0; s < 16; ++s)
            {
                seq->setPatternStep (index, (int) (random() % 64), p, true);
                seq->setPatternStepParameter (index, (int) (random() % 64), p, "filter_frequency", 100.0f + (float) (random() % 8000));
            }

        if (withSamples)
            if (auto* sampler = dynamic_cast<SampleVoice*> (seq->getTrack (index)->voice.get()))
            {
                auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, 441000);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < buffer->getNumSamples(); ++i)
                        buffer->setSample (c, i, 0.5f * (float) std::sin (0.001 * i * (k + c)));
                sampler->loadFromBuffer (buffer, "take" + juce::String (k) + ".wav", 44100.0);
            }
    }

    return seq;
}

void BM_SaveSong (benchmark::State& state)
{
    const bool withSamples = state.range (0) != 0;
    auto seq = makeSong (withSamples);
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
    const auto tree = StateWriter::writeSequencerStateTree (*makeSong (withSamples),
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
