/*
 * Runs the registered callbacks when the processor count falls from one to zero.
 * unregisterProcessor lowers the count and calls executeShutdown, which takes the whole list out
 * under registryMutex and then works through it unlocked. The shuttingDown flag stays set
 * afterwards until registerProcessor clears it, so a later generation of processors gets its own
 * shutdown, with whatever callbacks were registered since.
 */
#include "ThreadPoolShutdown.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <vector>

namespace
{
struct Entry
{
    std::function<void()> callback;
    const char* name;
};

std::atomic<int> processorCount { 0 };
std::atomic<bool> shuttingDown { false };
std::mutex registryMutex;
// Built on first use, so a registration during static initialisation of another source file finds
// a live list. Callers hold registryMutex.
std::vector<Entry>& callbacks()
{
    static std::vector<Entry> list;
    return list;
}

// nanosleep writes the unslept time back, so a signal does not lengthen or cut the wait. 200 ms
// becomes 0 s and 200000000 ns.
void sleepMs (long ms)
{
    timespec remaining { ms / 1000, (ms % 1000) * 1000000L };
    while (nanosleep (&remaining, &remaining) != 0 && errno == EINTR) {}
}

void writeLine (const char* text)
{
    std::fputs (text, stderr);
    std::fflush (stderr);
}

constexpr const char* ruler = "[ThreadPoolShutdown] ========================================\n";
} // namespace

void ThreadPoolShutdown::registerProcessor()
{
    const int count = processorCount.fetch_add (1) + 1;
    std::fprintf (stderr, "[ThreadPoolShutdown] Processor registered (count: %d)\n", count);
    std::fflush (stderr);
    shuttingDown.store (false);
}

void ThreadPoolShutdown::unregisterProcessor()
{
    // An unregistration without a registration is reported but leaves the
    // count at zero, so it can never make the shutdown fire under a live
    // processor later.
    int previous = processorCount.load();
    // A failed exchange reloads previous, and the loop tests it again. From 2 the count becomes 1;
    // from 0 the loop is skipped and count is -1, which leads to the warning. Only one thread can
    // make the step from 1 to 0.
    while (previous > 0 && ! processorCount.compare_exchange_weak (previous, previous - 1)) {}
    const int count = previous - 1;

    std::fprintf (stderr, "[ThreadPoolShutdown] Processor unregistered (count: %d)\n", count);
    std::fflush (stderr);

    if (count == 0)
        executeShutdown();
    else if (count < 0)
        writeLine ("[ThreadPoolShutdown] WARNING: Processor count went negative!\n");
}

void ThreadPoolShutdown::registerShutdownCallback (std::function<void()> callback, const char* name)
{
    const std::lock_guard lock (registryMutex);
    callbacks().push_back ({ std::move (callback), name });
    std::fprintf (stderr, "[ThreadPoolShutdown] Registered shutdown callback: %s\n", name);
    std::fflush (stderr);
}

// Blocks the caller for at least 250 ms, the two sleeps, plus the time of the callbacks. It does
// not look at the processor count itself.
void ThreadPoolShutdown::executeShutdown()
{
    if (shuttingDown.exchange (true))
    {
        writeLine ("[ThreadPoolShutdown] Shutdown already in progress, skipping\n");
        return;
    }

    writeLine (ruler);
    writeLine ("[ThreadPoolShutdown] EXECUTING STATIC THREAD POOL SHUTDOWN\n");
    writeLine (ruler);

    sleepMs (50);

    std::vector<Entry> entries;
    {
        // Callbacks run outside the lock, so one may register again.
        const std::lock_guard lock (registryMutex);
        // Leaves the registry empty, so each callback runs once; a pool made again later has to
        // register again.
        entries.swap (callbacks());
    }

    for (auto& entry : entries)
    {
        std::fprintf (stderr, "[ThreadPoolShutdown] Shutting down: %s\n", entry.name);
        std::fflush (stderr);
        // An exception is logged and the loop goes on, so one failing pool does not keep the
        // others from stopping.
        try
        {
            if (entry.callback)
                entry.callback();
            std::fprintf (stderr, "[ThreadPoolShutdown] Successfully shut down: %s\n", entry.name);
        }
        catch (const std::exception& e)
        {
            std::fprintf (stderr, "[ThreadPoolShutdown] ERROR shutting down %s: %s\n", entry.name, e.what());
        }
        catch (...)
        {
            std::fprintf (stderr, "[ThreadPoolShutdown] UNKNOWN ERROR shutting down %s\n", entry.name);
        }
        std::fflush (stderr);
    }

    writeLine ("[ThreadPoolShutdown] Waiting for thread cleanup to complete...\n");
    sleepMs (200);

    writeLine (ruler);
    writeLine ("[ThreadPoolShutdown] STATIC THREAD POOL SHUTDOWN COMPLETE\n");
    writeLine (ruler);
}

int ThreadPoolShutdown::getProcessorCount() noexcept
{
    return processorCount.load();
}
