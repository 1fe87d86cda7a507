/*
 * Runs queued jobs in order on threads that the first add creates and that sleep between jobs. A
 * worker's runNextJob() moves an entry from the queue to the running list, runs it, then queues it
 * again or disposes of it. One mutex guards both lists and the workers, and jobEnded tells waiters
 * that a job has left the running list. Jobs run and are deleted with the mutex free, so a job may
 * add others.
 */
#include "SleepingThreadPool.h"

#include <algorithm>
#include <chrono>

class SleepingThreadPool::Worker : public juce::Thread
{
public:
    Worker (SleepingThreadPool& p, const juce::String& name) : juce::Thread (name), pool (p) {}

    ~Worker() override
    {
        signalThreadShouldExit();
        notify();
        stopThread (5000);
    }

    void run() override
    {
        // An add notifies after it queues, and the thread's event keeps a
        // notify that came before the wait: no job is left sleeping.
        while (! threadShouldExit())
            if (! pool.runNextJob())
                wait (-1);
    }

private:
    SleepingThreadPool& pool;
};

SleepingThreadPool::SleepingThreadPool (int threads, juce::String name)
    : numThreads (juce::jmax (1, threads)),
      threadName (std::move (name))
{
}

SleepingThreadPool::~SleepingThreadPool()
{
    removeAllJobs (true, 5000);

    // The workers are joined with the mutex free: one that is just finishing a job needs it to
    // leave runNextJob(), and would otherwise block until the stop times out.
    std::vector<std::unique_ptr<Worker>> stopping;
    {
        const std::lock_guard lock (mutex);
        stopping = std::move (workers);
    }
    stopping.clear();
}

void SleepingThreadPool::addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished)
{
    if (job == nullptr)
        return;

    auto entry = std::make_unique<Entry>();
    entry->job = job;
    entry->deleteWhenFinished = deleteJobWhenFinished;
    add (std::move (entry));
}

void SleepingThreadPool::addJob (std::function<void()> job)
{
    if (job == nullptr)
        return;

    auto entry = std::make_unique<Entry>();
    entry->function = std::move (job);
    add (std::move (entry));
}

void SleepingThreadPool::add (std::unique_ptr<Entry> entry)
{
    const std::lock_guard lock (mutex);
    queue.push_back (std::move (entry));

    if (workers.empty())
    {
        // New threads need no notify, since each looks at the queue before its first sleep.
        for (int i = 0; i < numThreads; ++i)
        {
            workers.push_back (std::make_unique<Worker> (*this, threadName));
            workers.back()->startThread();
        }
        return;
    }

    for (auto& w : workers)
        w->notify();
}

bool SleepingThreadPool::runNextJob()
{
    std::unique_ptr<Entry> entry;
    {
        const std::lock_guard lock (mutex);
        if (queue.empty())
            return false;
        entry = std::move (queue.front());
        queue.pop_front();
        running.push_back (entry.get());
    }

    bool again = false;
    if (entry->job != nullptr)
        again = entry->job->runJob() == juce::ThreadPoolJob::jobNeedsRunningAgain;
    else
        entry->function();

    {
        // Leaving the running list and going back to the queue happen under one lock, so
        // waitForJobToFinish() cannot find a repeating job in neither. Requeueing empties entry,
        // and dispose() then does nothing.
        const std::lock_guard lock (mutex);
        running.erase (std::find (running.begin(), running.end(), entry.get()));
        // A removed job is done, whatever it answered.
        if (again && ! entry->removed)
            queue.push_back (std::move (entry));
    }
    jobEnded.notify_all();

    dispose (std::move (entry));
    return true;
}

void SleepingThreadPool::dispose (std::unique_ptr<Entry> entry)
{
    if (entry != nullptr && entry->job != nullptr && entry->deleteWhenFinished)
        delete entry->job;
}

int SleepingThreadPool::getNumJobs() const
{
    const std::lock_guard lock (mutex);
    return (int) (queue.size() + running.size());
}

// Call with the lock held: done reads the lists under it, and it is released only while sleeping.
bool SleepingThreadPool::waitUntil (std::unique_lock<std::mutex>& lock, int timeOutMs, const std::function<bool()>& done) const
{
    if (timeOutMs < 0)
    {
        jobEnded.wait (lock, done);
        return true;
    }
    return jobEnded.wait_for (lock, std::chrono::milliseconds (timeOutMs), done);
}

bool SleepingThreadPool::waitForJobToFinish (const juce::ThreadPoolJob* job, int timeOutMs) const
{
    std::unique_lock lock (mutex);
    return waitUntil (lock, timeOutMs, [this, job]
    {
        // Only addresses are compared, so the pointer may be to a job already deleted.
        const auto isThis = [job] (const auto& e) { return e->job == job; };
        return std::none_of (queue.begin(), queue.end(), isThis) && std::none_of (running.begin(), running.end(), isThis);
    });
}

bool SleepingThreadPool::removeAllJobs (bool interruptRunningJobs, int timeOutMs)
{
    std::deque<std::unique_ptr<Entry>> dropped;
    std::unique_lock lock (mutex);
    dropped.swap (queue);

    for (auto* e : running)
    {
        // Stops a job that asks to run again from returning to the queue, even after the wait
        // below has timed out.
        e->removed = true;
        if (interruptRunningJobs && e->job != nullptr)
            e->job->signalJobShouldExit();
    }

    const bool allEnded = waitUntil (lock, timeOutMs, [this] { return running.empty(); });
    lock.unlock();

    for (auto& e : dropped)
        dispose (std::move (e));
    return allEnded;
}
