#pragma once

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace quaro::test
{
/** Ends the test run as a failure when the scope it guards takes longer than
    its bound, so a reader that loops for ever fails the test instead of
    hanging the run. The guarded work stays on the test's own thread (the
    message thread where the test has one); the watchdog only waits beside it.
*/
class ScopedWatchdog
{
public:
    explicit ScopedWatchdog (std::string whatRuns, std::chrono::seconds bound = std::chrono::seconds (10 * timeBoundScale))
        : what (std::move (whatRuns)), watcher ([this, bound] { watch (bound); })
    {
    }

    ~ScopedWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }

        finishedChanged.notify_one();
        watcher.join();
    }

private:
    void watch (std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> lock (mutex);

        if (finishedChanged.wait_for (lock, bound, [this] { return finished; }))
            return;

        ADD_FAILURE() << what << ": no answer within " << bound.count() << " s";
        std::fflush (stdout);
        std::fflush (stderr);
        std::_Exit (EXIT_FAILURE);
    }

    const std::string what;
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    std::thread watcher; // last: it starts once the rest is there
};
} // namespace quaro::test
