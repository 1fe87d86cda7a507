#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** Runs jobs on a few threads of its own, as juce::ThreadPool does, with the
    difference that matters to an instance left alone: its threads start
    with the first job and, while there is no work, sleep until a job comes.
    The framework's pool wakes each thread twice a second to look for work.

    Jobs run in the order they came; one that asks to run again goes to the
    back of the queue. Any thread may add, remove and wait; a job must not
    wait for its own pool. Not for the audio thread (it locks and allocates).
*/
class SleepingThreadPool
{
public:
    explicit SleepingThreadPool (int numThreads, juce::String threadName = "Pool");

    /** Drops the queued jobs, interrupts the running ones and waits up to
        five seconds for them. */
    ~SleepingThreadPool();

    /** A job of the framework's kind; the pool deletes it when it is done
        if deleteJobWhenFinished (and when it is dropped unrun). */
    void addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished);
    void addJob (std::function<void()> job);

    /** Queued and running. */
    int getNumJobs() const;
    int getNumThreads() const noexcept { return numThreads; }

    /** Waits until the job is neither queued nor running; false on timing
        out (a negative time waits for ever). */
    bool waitForJobToFinish (const juce::ThreadPoolJob* job, int timeOutMs) const;

    /** Drops every queued job and, if asked, tells the running ones to stop
        (their shouldExit() turns true); then waits up to timeOutMs for the
        running ones to end. False if some still run. */
    bool removeAllJobs (bool interruptRunningJobs, int timeOutMs);

private:
    struct Entry
    {
        juce::ThreadPoolJob* job = nullptr;
        bool deleteWhenFinished = false;
        std::function<void()> function;
        bool removed = false;
    };

    class Worker;

    void add (std::unique_ptr<Entry> entry);
    /** A worker's turn: false when there was nothing to run. */
    bool runNextJob();
    static void dispose (std::unique_ptr<Entry> entry);
    bool waitUntil (std::unique_lock<std::mutex>& lock, int timeOutMs, const std::function<bool()>& done) const;

    const int numThreads;
    const juce::String threadName;

    mutable std::mutex mutex;
    mutable std::condition_variable jobEnded;
    std::deque<std::unique_ptr<Entry>> queue;
    std::vector<Entry*> running;
    std::vector<std::unique_ptr<Worker>> workers;

    JUCE_DECLARE_NON_COPYABLE (SleepingThreadPool)
};
