#include "parameters/SleepingThreadPool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <map>
#include <set>

namespace
{
/** How many times the system has put the thread on a core (the scheduler's
    own count), or -1 if it cannot be read. */
long long timesScheduled (int tid)
{
    const auto fields = juce::StringArray::fromTokens (
        juce::File ("/proc/self/task/" + juce::String (tid) + "/schedstat").loadFileAsString(), true);
    return fields.size() >= 3 ? fields[2].getLargeIntValue() : -1;
}

/** The system's name of a thread of the process (at most 15 characters). */
juce::String threadName (int tid)
{
    return juce::File ("/proc/self/task/" + juce::String (tid) + "/comm").loadFileAsString().trimEnd();
}

/** The process's threads that carry the name: the pool's own, where the
    process has threads of others too (a sanitizer's among them). */
int numThreadsNamed (const juce::String& name)
{
    int count = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (threadName (task.getFileName().getIntValue()) == name)
            ++count;
    return count;
}

/** Counts its runs and its deletion; asks to run again until it has run `runs` times. */
struct CountingJob : juce::ThreadPoolJob
{
    CountingJob (std::atomic<int>& deleted, int runsWanted = 1)
        : juce::ThreadPoolJob ("Counting"), deletions (deleted), wanted (runsWanted) {}
    ~CountingJob() override { ++deletions; }

    JobStatus runJob() override { return ++runs < wanted ? jobNeedsRunningAgain : jobHasFinished; }

    std::atomic<int>& deletions;
    const int wanted;
    std::atomic<int> runs { 0 };
};

/** Runs until released or told to stop, whichever it is made to heed. */
struct HoldingJob : juce::ThreadPoolJob
{
    explicit HoldingJob (bool heedsStop) : juce::ThreadPoolJob ("Holding"), heeds (heedsStop) {}

    JobStatus runJob() override
    {
        tid = (int) gettid();
        started.signal();
        while (! release.wait (1))
            if (heeds && shouldExit())
            {
                sawStop = true;
                break;
            }
        return jobHasFinished;
    }

    const bool heeds;
    juce::WaitableEvent started, release;
    std::atomic<int> tid { 0 };
    std::atomic<bool> sawStop { false };
};
} // namespace

TEST (SleepingThreadPool, RunsEveryKindOfJobAndDeletesOnlyTheOnesItWasGiven)
{
    std::atomic<int> deletions { 0 }, calls { 0 };
    CountingJob kept (deletions, 3);
    {
        SleepingThreadPool pool (2);
        pool.addJob (new CountingJob (deletions), true);
        pool.addJob (&kept, false);
        for (int i = 0; i < 50; ++i)
            pool.addJob ([&calls] { ++calls; });

        EXPECT_TRUE (pool.waitForJobToFinish (&kept, 5000));
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        while (pool.getNumJobs() > 0 && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (1);
        EXPECT_EQ (pool.getNumJobs(), 0);
    }
    EXPECT_EQ (calls.load(), 50);
    EXPECT_EQ (kept.runs.load(), 3) << "a job that asks to run again runs until it is done";
    EXPECT_EQ (deletions.load(), 1) << "only the job handed over is deleted";
}

TEST (SleepingThreadPool, MakesNoThreadBeforeItsFirstJobAndWakesNoneWhileIdle)
{
    const juce::String name ("IdlePoolTest");
    SleepingThreadPool pool (2, name);
    EXPECT_EQ (numThreadsNamed (name), 0) << "an instance that never loads makes no threads";

    // Both threads busy at once, to learn who they are.
    HoldingJob a (false), b (false);
    pool.addJob (&a, false);
    pool.addJob (&b, false);
    ASSERT_TRUE (a.started.wait (5000));
    ASSERT_TRUE (b.started.wait (5000));
    EXPECT_EQ (numThreadsNamed (name), 2);
    EXPECT_EQ (threadName (a.tid.load()), name) << "the jobs run on the pool's own threads";
    EXPECT_EQ (threadName (b.tid.load()), name);
    a.release.signal();
    b.release.signal();
    ASSERT_TRUE (pool.waitForJobToFinish (&a, 5000));
    ASSERT_TRUE (pool.waitForJobToFinish (&b, 5000));
    ASSERT_NE (a.tid.load(), b.tid.load());

    // Let the threads reach their wait, then watch them for longer than the
    // framework's pool sleeps between its looks for work.
    juce::Thread::sleep (100);
    const std::set<int> tids { a.tid.load(), b.tid.load() };
    std::map<int, long long> scheduled;
    for (const auto tid : tids)
        scheduled[tid] = timesScheduled (tid);
    juce::Thread::sleep (1300);
    for (const auto tid : tids)
    {
        ASSERT_GE (scheduled[tid], 0);
        EXPECT_EQ (timesScheduled (tid), scheduled[tid]) << "thread " << tid << " woke with nothing to do";
    }

    // And a job still wakes one at once.
    std::atomic<bool> ran { false };
    pool.addJob ([&ran] { ran = true; });
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    while (! ran && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);
    EXPECT_TRUE (ran.load());
}

TEST (SleepingThreadPool, RemovingDropsTheQueueStopsTheRunningAndReportsAJobThatWillNotStop)
{
    struct Case
    {
        bool interrupt;
        bool heeds;
        int timeoutMs;
        bool expectAllEnded;
    };
    const Case cases[] = {
        { true, true, 5000, true },   // told, and it listens
        { true, false, 50, false },   // told, but it keeps running past the wait
        { false, true, 50, false },   // not told: it runs on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("interrupt " + std::to_string (c.interrupt) + ", heeds " + std::to_string (c.heeds));
        std::atomic<int> deletions { 0 }, calls { 0 };
        SleepingThreadPool pool (1);
        HoldingJob holding (c.heeds);
        pool.addJob (&holding, false);
        ASSERT_TRUE (holding.started.wait (5000));
        pool.addJob (new CountingJob (deletions), true);
        pool.addJob ([&calls] { ++calls; });
        EXPECT_EQ (pool.getNumJobs(), 3);

        EXPECT_EQ (pool.removeAllJobs (c.interrupt, c.timeoutMs), c.expectAllEnded);
        EXPECT_EQ (deletions.load(), 1) << "a dropped job it owns is deleted unrun";
        EXPECT_EQ (holding.sawStop.load(), c.interrupt && c.heeds);

        holding.release.signal();
        EXPECT_TRUE (pool.waitForJobToFinish (&holding, 5000));
        EXPECT_EQ (pool.getNumJobs(), 0);
        EXPECT_EQ (calls.load(), 0) << "a dropped job never runs";
    }
}

TEST (SleepingThreadPool, AJobThatAsksAgainIsNotRunAgainOnceRemoved)
{
    struct AgainJob : juce::ThreadPoolJob
    {
        AgainJob() : juce::ThreadPoolJob ("Again") {}
        JobStatus runJob() override
        {
            ++runs;
            started.signal();
            release.wait (5000);
            return jobNeedsRunningAgain;
        }
        std::atomic<int> runs { 0 };
        juce::WaitableEvent started, release;
    };

    SleepingThreadPool pool (1);
    AgainJob job;
    pool.addJob (&job, false);
    ASSERT_TRUE (job.started.wait (5000));
    EXPECT_FALSE (pool.removeAllJobs (false, 0)) << "it still runs";
    job.release.signal();
    EXPECT_TRUE (pool.waitForJobToFinish (&job, 5000));
    EXPECT_EQ (pool.getNumJobs(), 0);
    EXPECT_EQ (job.runs.load(), 1);
}
