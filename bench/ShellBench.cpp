// Cost of the plug-in shell's audio callback per host block size, of
// building and tearing down an instance, and of a default instance left
// alone: its message loop running and a host's audio thread calling it at
// the pace of real time with silence, as the whole process's CPU time read
// from the system beside the audio callback's own and the message thread's.
// The idle instance runs under two message loops: a loop that sleeps until a
// message comes (a host's run loop, a standalone app), and the loop JUCE's
// VST3 wrapper runs on Linux when the host gives it none, which looks for
// messages every millisecond, with the instance made as that wrapper makes it.

#include "shell/RI909Processor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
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

struct ThreadUse
{
    double seconds = 0.0;
    long long wakeups = 0;
};

/** Each thread of the process by name: its CPU time so far in seconds and
    the times it was put on a core, from the scheduler's own counts in
    /proc, which run in nanoseconds where the tick counts of "stat" round
    a thread that wakes briefly down to nothing. */
std::map<std::pair<int, std::string>, ThreadUse> threadTimes()
{
    std::map<std::pair<int, std::string>, ThreadUse> times;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        // "run-ns wait-ns timeslices"
        const auto fields = juce::StringArray::fromTokens (task.getChildFile ("schedstat").loadFileAsString(), true);
        const auto name = task.getChildFile ("comm").loadFileAsString().trim().toStdString();
        if (fields.size() >= 3)
            times[{ task.getFileName().getIntValue(), name }] = { fields[0].getLargeIntValue() * 1.0e-9, fields[2].getLargeIntValue() };
    }
    return times;
}

/** A host's audio thread: silent blocks at the pace of real time, timing its
    own CPU time inside the callback. Without a processor it runs the same
    loop around no callback: what of the process is the bench's own. */
class PacedAudioThread
{
public:
    explicit PacedAudioThread (RI909Processor* p) : processor (p), thread ([this] { run(); }) {}

    ~PacedAudioThread()
    {
        stop = true;
        thread.join();
    }

    double callbackSeconds() const noexcept { return callbackCpu.load(); }
    /** The thread's CPU time outside the callback: pacing, sleeping, reading the output. */
    double benchSeconds() const noexcept { return threadCpu.load() - callbackCpu.load(); }
    int threadId() const noexcept { return tid.load(); }
    double outputSumOfSquares() const noexcept { return sumOfSquares.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, idleBlockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> (idleBlockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();
        const auto start = threadCpuSeconds();
        double cpu = 0.0, squares = 0.0;
        tid.store ((int) gettid());

        while (! stop)
        {
            buffer.clear();
            midi.clear();
            const auto t0 = threadCpuSeconds();
            if (processor != nullptr)
                processor->processBlock (buffer, midi);
            cpu += threadCpuSeconds() - t0;
            // The level only of a block that holds anything: a silent one
            // costs one pass over its bits instead of the squares.
            for (int c = 0; c < 2; ++c)
                if (! holdsOnlyZeros (buffer.getReadPointer (c), idleBlockSize))
                    squares += std::pow ((double) buffer.getRMSLevel (c, 0, idleBlockSize), 2.0) * idleBlockSize;
            callbackCpu.store (cpu);
            sumOfSquares.store (squares);
            threadCpu.store (threadCpuSeconds() - start);

            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    static bool holdsOnlyZeros (const float* samples, int n) noexcept
    {
        std::uint32_t bits = 0;
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t b;
            std::memcpy (&b, samples + i, sizeof (b));
            bits |= b & 0x7fffffffu;
        }
        return bits == 0;
    }

    RI909Processor* processor;
    std::atomic<bool> stop { false };
    std::atomic<double> callbackCpu { 0.0 }, threadCpu { 0.0 }, sumOfSquares { 0.0 };
    std::atomic<int> tid { 0 };
    std::thread thread;
};

/** The wrapper's own message thread as JUCE 7 runs it on Linux. */
class WrapperMessageThread : public juce::Thread
{
public:
    WrapperMessageThread() : juce::Thread ("JUCE Plugin Message Thread") {}

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        tid.store ((int) gettid());
        started.signal();
        while (! threadShouldExit())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    juce::WaitableEvent started;
    std::atomic<int> tid { 0 };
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
    const bool wrapperLoop = state.range (0) == 1;
    const bool alone = state.range (0) == 2;
    const juce::ScopedJuceInitialiser_GUI juce;
    WrapperMessageThread wrapper;
    std::unique_ptr<RI909Processor> processor;
    if (wrapperLoop)
    {
        wrapper.startThread (juce::Thread::Priority::high);
        wrapper.started.wait (5000);
        // The wrapper makes the instance on the host's thread, holding the message thread's lock.
        const juce::MessageManagerLock lock;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<RI909Processor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    }
    else if (! alone)
    {
        processor = std::make_unique<RI909Processor>();
    }
    if (processor != nullptr)
        processor->prepareToPlay (sampleRate, idleBlockSize);

    const auto runMessagesFor = [wrapperLoop] (double seconds)
    {
        if (wrapperLoop)
        {
            std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
            return;
        }
        bool done = false;
        juce::Timer::callAfterDelay ((int) (seconds * 1000.0), [&done] { done = true; });
        while (! done)
            juce::dispatchNextMessageOnSystemQueue (false);
    };

    // Let the instance settle first: its first timer ticks find what the constructor left.
    runMessagesFor (1.0);

    for (auto _ : state)
    {
        PacedAudioThread audio (processor.get());
        const auto process0 = processCpuSeconds();
        const auto wall0 = wallSeconds();
        const auto threads0 = threadTimes();

        runMessagesFor (idleSeconds);

        const auto wall = wallSeconds() - wall0;
        const auto process = processCpuSeconds() - process0;
        // Where it went, thread by thread, with how often each woke.
        const auto messageThread = wrapperLoop ? wrapper.tid.load() : (int) getpid();
        double message = 0.0;
        for (const auto& [thread, use] : threadTimes())
            if (const auto before = threads0.find (thread); before != threads0.end() && use.wakeups > before->second.wakeups)
            {
                const auto share = 100.0 * (use.seconds - before->second.seconds) / wall;
                const auto* role = thread.first == messageThread ? "the message thread" : thread.first == audio.threadId() ? "the audio thread" : "";
                std::fprintf (stderr, "  thread %-6d %-16s %-18s %.4f %% of a core, %.1f wakeups a second\n", thread.first, thread.second.c_str(), role,
                              share, (double) (use.wakeups - before->second.wakeups) / wall);
                if (thread.first == messageThread)
                    message += share;
            }
        state.counters["whole_process_percent_of_core"] = 100.0 * process / wall;
        state.counters["audio_callback_percent_of_core"] = 100.0 * audio.callbackSeconds() / wall;
        state.counters["bench_audio_thread_percent_of_core"] = 100.0 * audio.benchSeconds() / wall;
        state.counters["message_thread_percent_of_core"] = message;
        state.counters["output_rms"] = std::sqrt (audio.outputSumOfSquares() / (2.0 * wall * sampleRate));
    }

    if (wrapperLoop)
    {
        {
            const juce::MessageManagerLock lock;
            processor.reset();
        }
        wrapper.stopThread (5000);
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
}
} // namespace

// "budget_%" is the share of one core's real-time budget at 48 kHz.
BENCHMARK (processBlockCost)->Arg (32)->Arg (512)->Arg (1024)->Unit (benchmark::kMicrosecond);
BENCHMARK (instanceLifetime)->Unit (benchmark::kMillisecond)->Iterations (5);
// Ten seconds of a default instance left alone, as a host holds it with no
// editor: under a loop that sleeps (0) and under the VST3 wrapper's own (1);
// and the bench alone (2): the sleeping loop and the paced thread with no
// instance, what of the whole process is the bench's.
BENCHMARK (idleInstance)->ArgName ("wrapper_loop")->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK_MAIN();
