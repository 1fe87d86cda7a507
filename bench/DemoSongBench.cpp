// The shipped demo song (tools/demo-song/demo-song.state) played by the
// plug-in's processor as a host plays it: restored from the host's state,
// a transport running at the song's tempo, 512-sample blocks at 48 kHz (and,
// for the song, at 96 kHz too), with flush-to-zero set as the audio callback
// has it. Reported as a share of one
// core's real-time budget in the thread's CPU time: typical (mean over host
// blocks) and the worst block, with the output's peak and RMS so that a song
// that fails to load and plays silence shows. A second benchmark times the
// processor's output stage alone (guard filters around the oversampler) on
// the song's own output. A third times the restore itself: the host's call
// in its own thread's CPU time, and the whole process's CPU time from the
// call until the message loop has had 300 ms to finish what the restore
// left it, for the process's first restore and for later ones.

#include "BlockCostMeter.h"
#include "RunningPlayHead.h"
#include "HostStateFile.h"
#include "shell/RI909Processor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include <sys/resource.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int hostBlock = 512;
constexpr double hostBlockSeconds = hostBlock / sampleRate;
constexpr double tempo = 124.0;

constexpr auto threadSeconds = &quaro::bench::BlockCostMeter::threadSeconds;

double processSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

using RunningPlayHead = quaro::bench::RunningPlayHead;

/** The song restored into a processor that follows a running transport. */
struct SongPlayer
{
    explicit SongPlayer (double rate = sampleRate)
        : head (rate, tempo)
    {
        const auto blob = readHostStateFile (juce::File (QUARO_DEMO_SONG));
        loaded = ! blob.isEmpty();
        processor.setPlayHead (&head);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        processor.prepareToPlay (rate, hostBlock);
    }

    ~SongPlayer() { processor.releaseResources(); }

    void renderBlock()
    {
        buffer.clear();
        midi.clear();
        processor.processBlock (buffer, midi);
        head.advance (hostBlock);
    }

    RunningPlayHead head;
    RI909Processor processor;
    juce::AudioBuffer<float> buffer { 2, hostBlock };
    juce::MidiBuffer midi;
    bool loaded = false;
};

void BM_DemoSongOutputStage (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    SongPlayer player;
    auto* oversampler = player.processor.getOversampler();
    if (! player.loaded || oversampler == nullptr)
    {
        state.SkipWithError (player.loaded ? "the processor has no oversampler" : "cannot read the demo song");
        return;
    }

    // Ten seconds of the song's output, replayed block by block through the
    // processor's own oversampler and copies of its guard filters.
    const juce::ScopedNoDenormals noDenormals;
    constexpr int blocks = 938;
    juce::AudioBuffer<float> recording (2, blocks * hostBlock);
    for (int b = 0; b < blocks; ++b)
    {
        player.renderBlock();
        for (int c = 0; c < 2; ++c)
            recording.copyFrom (c, b * hostBlock, player.buffer, c, 0, hostBlock);
    }

    auto preFilter = player.processor.getPreFilter();
    auto postFilter = player.processor.getPostFilter();
    oversampler->reset();
    juce::AudioBuffer<float> block (2, hostBlock);
    int next = 0;
    double total = 0.0;
    std::int64_t runs = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, recording, c, next * hostBlock, hostBlock);
        next = (next + 1) % blocks;

        const auto t0 = threadSeconds();
        oversampler->process (block.getWritePointer (0), block.getWritePointer (1), hostBlock, preFilter, postFilter);
        total += threadSeconds() - t0;
        ++runs;
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    const double perBlock = total / (double) runs;
    state.counters["ns_per_sample"] = 1.0e9 * perBlock / hostBlock;
    state.counters["typical_percent_of_core"] = 100.0 * perBlock / hostBlockSeconds;
}

/** The song at the rate of the benchmark's argument, in hertz. */
void BM_DemoSong (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const auto rate = (double) state.range (0);
    SongPlayer player (rate);
    if (! player.loaded)
    {
        state.SkipWithError ("cannot read the demo song");
        return;
    }
    auto& buffer = player.buffer;

    const juce::ScopedNoDenormals noDenormals;
    // Warm up past the first pass of every delay and reverb line.
    for (int i = 0; i < 200; ++i)
        player.renderBlock();

    quaro::bench::BlockCostMeter meter;
    for (auto _ : state)
        meter.measure (buffer, [&player] { player.renderBlock(); });
    meter.report (state, hostBlock / rate);
}

void BM_DemoSongRestore (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const auto blob = readHostStateFile (juce::File (QUARO_DEMO_SONG));
    if (blob.isEmpty())
    {
        state.SkipWithError ("cannot read the demo song");
        return;
    }

    // The first restore in the process meets fresh memory, as a host's
    // session load does; the later ones reuse what the one before freed.
    double firstCall = 0.0, firstProcess = 0.0, call = 0.0, process = 0.0, rms = 0.0;
    std::int64_t runs = 0;
    for (auto _ : state)
    {
        // A host builds the instance and starts it before it hands over the song.
        RunningPlayHead head { sampleRate, tempo };
        RI909Processor processor;
        processor.setPlayHead (&head);
        processor.prepareToPlay (sampleRate, hostBlock);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

        const auto process0 = processSeconds();
        const auto call0 = threadSeconds();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto callTook = threadSeconds() - call0;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        const auto processTook = processSeconds() - process0;
        if (runs++ == 0)
        {
            firstCall = callTook;
            firstProcess = processTook;
        }
        else
        {
            call += callTook;
            process += processTook;
        }

        // Its first second, to show the song came back.
        const juce::ScopedNoDenormals noDenormals;
        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        double squares = 0.0;
        constexpr int blocks = (int) (sampleRate / hostBlock);
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            head.advance (hostBlock);
            for (int c = 0; c < 2; ++c)
                squares += (double) buffer.getRMSLevel (c, 0, hostBlock) * buffer.getRMSLevel (c, 0, hostBlock);
        }
        rms = std::sqrt (squares / (2.0 * blocks));
        processor.releaseResources();
    }

    const auto later = (double) juce::jmax<std::int64_t> (1, runs - 1);
    state.counters["first_call_cpu_ms"] = 1000.0 * firstCall;
    state.counters["first_process_cpu_ms"] = 1000.0 * firstProcess;
    state.counters["later_call_cpu_ms"] = 1000.0 * call / later;
    state.counters["later_process_cpu_ms"] = 1000.0 * process / later;
    state.counters["first_second_rms"] = rms;
}
} // namespace

// About 30 s of the song at 48 kHz (15 s at 96 kHz), three times.
BENCHMARK (BM_DemoSong)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond)->Iterations (2813)->Repetitions (3);
BENCHMARK (BM_DemoSongOutputStage)->Unit (benchmark::kMicrosecond)->Iterations (2813)->Repetitions (3);
BENCHMARK (BM_DemoSongRestore)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_MAIN();
