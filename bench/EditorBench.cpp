// Building the page's full "sequencerUpdate" and writing it as JSON, for the
// largest song: the master and 16 tracks, every step on and every parameter
// automated on all 64 steps, in the current pattern or in all 8.
#include "editor/PageStateSnapshot.h"
#include "persistence/StrictJson.h"
#include "sequencer/Sequencer.h"
#include "shell/RI909Processor.h"
#include "state/SequencerStateManager.h"
#include "voices/ParameterInfo.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <random>

namespace
{
constexpr int numDrumTracks = 16;
constexpr int numSteps = 64;

// The sequencer is filled first and the state manager refreshed from it last, because
// fullStateJson reads the manager's snapshot and would otherwise build from the state before the
// fill.
void fillSong (RI909Processor& processor, int patternsFilled)
{
    auto& seq = processor.getSequencer();
    const char* const kit[] = { "FMKick", "DaisySPSnare", "ClapVoice", "HiHatVoice" };
    // The fixed seed draws the same values in the same order on each call, so runs with the same
    // argument stay comparable.
    std::minstd_rand random (11);

    // The count before each addition picks the voice: with one track present the next is kit[1],
    // with four it is kit[0].
    while (seq.getNumTracks() < numDrumTracks + 1)
        seq.addTrack (kit[seq.getNumTracks() % 4]);

    for (int t = 0; t < seq.getNumTracks(); ++t)
        for (const auto& info : seq.getTrackParameterInfos (t))
            for (int p = 0; p < patternsFilled; ++p)
                for (int s = 0; s < numSteps; ++s)
                {
                    seq.setPatternStep (t, s, p, true);
                    // unit runs from 0 to 0.999, so values stay within the range: a draw ending in
                    // 250 on a range of 20 to 220 gives 20 + 0.25 * 200 = 70.
                    const float unit = (float) (random() % 1000) / 1000.0f;
                    seq.setPatternStepParameter (t, s, p, info.id, info.minValue + unit * (info.maxValue - info.minValue));
                }

    seq.loadPattern (0);
    processor.getStateManager()->refreshStateFromSequencer();
}

void fullStateJson (benchmark::State& state)
{
    // Declared before the processor so that it is destroyed after it, keeping JUCE's message
    // manager alive for the processor's destructor.
    const juce::ScopedJuceInitialiser_GUI juce;
    RI909Processor processor;
    fillSong (processor, (int) state.range (0));
    auto& manager = *processor.getStateManager();
    const PageStateSnapshot::LiveSources live { processor.getSequencer(), &processor.getParameterState() };
    size_t bytes = 0;
    double buildMs = 0.0, writeMs = 0.0;

    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto object = PageStateSnapshot::buildFullStateJson (manager.getStateSnapshot(), live);
        // One reading ends the build and starts the write, so no time is lost between the two
        // sums. Both are wall-clock time, not CPU time.
        const auto built = juce::Time::getMillisecondCounterHiRes();
        const auto json = vurn::StrictJson::toString (object);
        writeMs += juce::Time::getMillisecondCounterHiRes() - built;
        buildMs += built - start;
        bytes = (size_t) json.getNumBytesAsUTF8();
        benchmark::DoNotOptimize (json.toRawUTF8());
    }

    state.counters["build_ms"] = buildMs / (double) state.iterations();
    state.counters["json_ms"] = writeMs / (double) state.iterations();

    state.counters["tracks"] = processor.getSequencer().getNumTracks();
    state.counters["json_MB"] = (double) bytes / 1.0e6;
}
} // namespace

// The argument is the number of patterns filled; the goal is under 30 ms.
BENCHMARK (fullStateJson)->Arg (1)->Arg (8)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
