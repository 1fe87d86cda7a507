#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

/** A flag that is set once and that waiting threads hear at once, so a worker's
    pause ends as soon as its owner shuts down. Any thread. */
class StopSignal
{
public:
    void set()
    {
        {
            const std::scoped_lock lock (mutex);
            flag = true;
        }
        condition.notify_all();
    }

    bool isSet() const noexcept { return flag.load(); }

    /** Waits up to the given time; true when the signal was set. */
    bool waitFor (std::chrono::milliseconds duration)
    {
        std::unique_lock lock (mutex);
        return condition.wait_for (lock, duration, [this] { return flag.load(); });
    }

private:
    std::atomic<bool> flag { false };
    std::mutex mutex;
    std::condition_variable condition;
};
