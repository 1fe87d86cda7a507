// Cost of the plug-in shell's audio callback per host block size, of
// building and tearing down an instance, and of a default instance left
// alone: its message loop running and a host's audio thread calling it at
// the pace of real time with silence, as the whole process's CPU time read
// from the system beside the audio callback's own and the message thread's.

#include "shell/RI909Processor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace juce
{
// The framework's own blocking dispatch of one message (its Linux event loop).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int idleBlockSize = 512;
constexpr int idleSeconds = 10;

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** Each thread of the process by name, with its CPU time so far in seconds (from /proc). */
std::map<std::pair<int, std::string>, double> threadTimes()
{
    std::map<std::pair<int, std::string>, double> times;
    const auto ticksPerSecond = (double) sysconf (_SC_CLK_TCK);
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        // "tid (name) state ...": utime and stime are the 12th and 13th fields after the name.
        const auto fields = juce::StringArray::fromTokens (task.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false), true);
        const auto name = task.getChildFile ("comm").loadFileAsString().trim().toStdString();
        if (fields.size() > 13)
            times[{ task.getFileName().getIntValue(), name }] = (fields[12].getDoubleValue() + fields[13].getDoubleValue()) / ticksPerSecond;
    }
    return times;
}

/** A host's audio thread: silent blocks at the pace of real time, timing its
    own CPU time inside the callback. */
class PacedAudioThread
{
public:
    explicit PacedAudioThread (RI909Processor& p) : processor (p), thread ([this] { run(); }) {}

    ~PacedAudioThread()
    {
        stop = true;
        thread.join();
    }

    double callbackSeconds() const noexcept { return callbackCpu.load(); }
    double outputSumOfSquares() const noexcept { return sumOfSquares.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, idleBlockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> (idleBlockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();
        double cpu = 0.0, squares = 0.0;

        while (! stop)
        {
            buffer.clear();
            midi.clear();
            const auto t0 = threadCpuSeconds();
            processor.processBlock (buffer, midi);
            cpu += threadCpuSeconds() - t0;
            for (int c = 0; c < 2; ++c)
                squares += std::pow ((double) buffer.getRMSLevel (c, 0, idleBlockSize), 2.0) * idleBlockSize;
            callbackCpu.store (cpu);
            sumOfSquares.store (squares);

            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    RI909Processor& processor;
    std::atomic<bool> stop { false };
    std::atomic<double> callbackCpu { 0.0 }, sumOfSquares { 0.0 };
    std::thread thread;
};

void processBlockCost (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int blockSize = (int) state.range (0);
    RI909Processor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    float checksum = 0.0f;

    for (auto _ : state)
    {
        buffer.clear();
        midi.clear();
        processor.processBlock (buffer, midi);
        checksum += buffer.getSample (0, blockSize - 1);
    }

    const double secondsPerBlock = blockSize / sampleRate;
    state.counters["budget_%"] = benchmark::Counter ((double) state.iterations() * secondsPerBlock / 100.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["checksum"] = checksum;
}

void instanceLifetime (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    for (auto _ : state)
    {
        auto processor = std::make_unique<RI909Processor>();
        benchmark::DoNotOptimize (processor.get());
        processor.reset();
    }
}

void idleInstance (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    RI909Processor processor;
    processor.prepareToPlay (sampleRate, idleBlockSize);

    // Let the instance settle first: its first timer ticks find what the constructor left.
    for (const auto settleUntil = wallSeconds() + 1.0; wallSeconds() < settleUntil;)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    for (auto _ : state)
    {
        PacedAudioThread audio (processor);
        const auto process0 = processCpuSeconds();
        const auto message0 = threadCpuSeconds();
        const auto wall0 = wallSeconds();
        const auto threads0 = threadTimes();

        bool done = false;
        juce::Timer::callAfterDelay (idleSeconds * 1000, [&done] { done = true; });
        while (! done)
            juce::dispatchNextMessageOnSystemQueue (false);

        const auto wall = wallSeconds() - wall0;
        // Where the rest went, thread by thread (the system counts in ticks of 10 ms).
        for (const auto& [thread, seconds] : threadTimes())
            if (const auto before = threads0.find (thread); before != threads0.end() && seconds > before->second)
                std::fprintf (stderr, "  thread %-24s %.3f %% of a core\n", thread.second.c_str(), 100.0 * (seconds - before->second) / wall);
        const auto message = threadCpuSeconds() - message0;
        const auto process = processCpuSeconds() - process0;
        const auto callback = audio.callbackSeconds();
        state.counters["whole_process_percent_of_core"] = 100.0 * process / wall;
        state.counters["audio_callback_percent_of_core"] = 100.0 * callback / wall;
        state.counters["message_thread_percent_of_core"] = 100.0 * message / wall;
        state.counters["output_rms"] = std::sqrt (audio.outputSumOfSquares() / (2.0 * wall * sampleRate));
    }
}
} // namespace

// "budget_%" is the share of one core's real-time budget at 48 kHz.
BENCHMARK (processBlockCost)->Arg (32)->Arg (512)->Arg (1024)->Unit (benchmark::kMicrosecond);
BENCHMARK (instanceLifetime)->Unit (benchmark::kMillisecond)->Iterations (5);
// Ten seconds of a default instance left alone, as a host holds it with no editor.
BENCHMARK (idleInstance)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK_MAIN();
