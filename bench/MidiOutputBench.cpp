/*
 * Times a MIDI output router in three ways: queueing messages, draining and sending them, and the
 * whole path through its own thread. Each benchmark builds a Fixture, which puts the router over a
 * one-device backend whose sink only counts and sums. Messages enter through beginBlock and
 * scheduleMessage. They leave through dispatchDueEvents, called by hand where the router was not
 * started, or through the router's thread after notify(). The backend's atomic counters show what
 * arrived.
 */
#include "output/MidiOutputRouter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int eventsPerBlock = 32;
constexpr int batch = 4000; // below the FIFO's 4095

/** Counts what reaches the "device" and folds it into a checksum. */
struct CountingSink : MidiSink
{
    CountingSink (std::atomic<std::uint64_t>& c, std::atomic<std::uint64_t>& s) : count (c), sum (s) {}

    void send (const juce::uint8* data, int numBytes) override
    {
        // Byte order within a message changes the value: 144, 60, 100 gives (144 * 131 + 60) * 131
        // + 100 = 2479144. The values are then added up, so the order between messages does not
        // matter.
        std::uint64_t v = 0;
        for (int i = 0; i < numBytes; ++i)
            v = v * 131 + data[i];
        sum.fetch_add (v, std::memory_order_relaxed);
        count.fetch_add (1, std::memory_order_relaxed);
    }

    std::atomic<std::uint64_t>& count;
    std::atomic<std::uint64_t>& sum;
};

struct OneDeviceBackend : MidiDeviceBackend
{
    std::vector<DeviceInfo> getAvailableDevices() override { return { { "Bench", "bench" } }; }
    std::unique_ptr<MidiSink> openDevice (const juce::String&) override
    {
        return std::make_unique<CountingSink> (count, sum);
    }

    // The counters live here and not in the sink, which holds references to them, so a sink must
    // not outlive its backend.
    std::atomic<std::uint64_t> count { 0 }, sum { 0 };
};

struct Fixture
{
    explicit Fixture (bool start)
    {
        auto b = std::make_unique<OneDeviceBackend>();
        // Taken before the move, since b is empty afterwards. The router owns the backend.
        backend = b.get();
        router = std::make_unique<MidiOutputRouter> (std::move (b), [this] { return now.load(); }, start);
        router->setSampleRate (sampleRate);
        slot = router->acquireSlot ("bench", "Bench");

        std::mt19937 random (42);
        // Note-ons on any channel, with velocity 1 to 127: a note-on with velocity 0 would count
        // as a note-off.
        for (auto& m : messages)
            m = { (juce::uint8) (0x90 | (random() % 16)), (juce::uint8) (random() % 128), (juce::uint8) (1 + random() % 127) };
    }

    // Declared before the router and so destroyed after it, because the router's clock callback
    // reads this value.
    std::atomic<double> now { 1000.0 };
    OneDeviceBackend* backend = nullptr;
    std::unique_ptr<MidiOutputRouter> router;
    int slot = -1;
    std::array<std::array<juce::uint8, 3>, 256> messages {};
};

/** The audio thread's cost: one scheduleMessage call. */
void BM_ScheduleMessage (benchmark::State& state)
{
    Fixture f (false);
    int queued = 0;
    size_t i = 0;

    for (auto _ : state)
    {
        if (queued % eventsPerBlock == 0)
            f.router->beginBlock (blockSize);

        const auto& m = f.messages[i++ & 255];
        // Offsets stay within 0 to 255 but wrap inside a block: call 36 gets 252 and call 37 gets
        // 3, so events are not queued in time order.
        benchmark::DoNotOptimize (f.router->scheduleMessage (f.slot, m.data(), 3, (queued * 7) % blockSize));

        if (++queued == batch)
        {
            // Emptying the queue is kept out of the measured time.
            state.PauseTiming();
            f.router->dispatchDueEvents (false, std::numeric_limits<double>::infinity());
            queued = 0;
            state.ResumeTiming();
        }
    }

    state.SetItemsProcessed (state.iterations());
    state.counters["ns_per_call"] = benchmark::Counter ((double) state.iterations(),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_ScheduleMessage);

/** The sending thread's cost per event: drain the FIFO, order and send. */
void BM_DispatchBatch (benchmark::State& state)
{
    Fixture f (false);

    for (auto _ : state)
    {
        state.PauseTiming();
        for (int n = 0; n < batch; ++n)
        {
            if (n % eventsPerBlock == 0)
                f.router->beginBlock (blockSize);
            const auto& m = f.messages[(size_t) n & 255];
            f.router->scheduleMessage (f.slot, m.data(), 3, (n * 7) % blockSize);
        }
        state.ResumeTiming();

        f.router->dispatchDueEvents (true, f.now.load() + 50.0);
    }

    state.SetItemsProcessed (state.iterations() * batch);
    state.counters["sent"] = (double) f.backend->count.load();
    // Reduced so that a double holds it exactly. It grows with the iteration count, so compare
    // only runs of equal length.
    state.counters["checksum"] = (double) (f.backend->sum.load() % 1000003);
}
BENCHMARK (BM_DispatchBatch);

/** End to end through the real sending thread: events per second delivered. */
void BM_SendingThreadThroughput (benchmark::State& state)
{
    Fixture f (true);
    f.now.store (1.0e12); // every stamp is due at once, none late by the clock's measure

    std::uint64_t target = 0;
    for (auto _ : state)
    {
        for (int n = 0; n < batch; ++n)
        {
            if (n % eventsPerBlock == 0)
                f.router->beginBlock (0);
            const juce::uint8 off[] { 0x80, (juce::uint8) (n & 127), 0 };
            // A refused message is tried again until the sending thread has made room.
            while (! f.router->scheduleMessage (f.slot, off, 3, 0))
                ;
        }
        // The sink's count is never reset, so the target adds up across iterations.
        target += batch;
        f.router->notify();
        while (f.backend->count.load (std::memory_order_relaxed) < target)
            ;
    }

    state.SetItemsProcessed (state.iterations() * batch);
    state.counters["sent"] = (double) f.backend->count.load();
}
// Wall time, because the sending happens on another thread.
BENCHMARK (BM_SendingThreadThroughput)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
