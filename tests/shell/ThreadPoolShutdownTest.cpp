/*
 * Checks that shutdown callbacks run when the count of registered processors falls back to zero,
 * and not before. The count and the callbacks are shared by the whole process, so each test pairs
 * its registrations and leaves the count at zero for the next.
 */
#include "shell/ThreadPoolShutdown.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST (ThreadPoolShutdown, RunsEveryCallbackOnceWhenTheLastProcessorLeaves)
{
    std::vector<std::string> calls;
    ThreadPoolShutdown::registerProcessor();
    ThreadPoolShutdown::registerProcessor();
    ThreadPoolShutdown::registerShutdownCallback ([&] { calls.push_back ("a"); }, "A");
    // Sits between the other two, so "c" in the result shows that an exception is logged and does
    // not end the run.
    ThreadPoolShutdown::registerShutdownCallback ([&] { throw std::runtime_error ("boom"); }, "Thrower");
    ThreadPoolShutdown::registerShutdownCallback ([&] { calls.push_back ("c"); }, "C");

    testing::internal::CaptureStderr();
    ThreadPoolShutdown::unregisterProcessor();
    EXPECT_TRUE (calls.empty());
    ThreadPoolShutdown::unregisterProcessor();
    const auto err = testing::internal::GetCapturedStderr();

    EXPECT_EQ (calls, (std::vector<std::string> { "a", "c" }));
    EXPECT_NE (err.find ("Processor unregistered (count: 1)"), std::string::npos);
    EXPECT_NE (err.find ("ERROR shutting down Thrower: boom"), std::string::npos);
    EXPECT_NE (err.find ("STATIC THREAD POOL SHUTDOWN COMPLETE"), std::string::npos);

    // A new cycle after a completed shutdown runs what registered since, once.
    calls.clear();
    ThreadPoolShutdown::registerProcessor();
    ThreadPoolShutdown::registerShutdownCallback ([&] { calls.push_back ("again"); }, "Again");
    ThreadPoolShutdown::unregisterProcessor();
    // Callbacks kept from the first cycle would add "a" and "c" here.
    EXPECT_EQ (calls, std::vector<std::string> { "again" });
}

TEST (ThreadPoolShutdown, AStrayUnregistrationCannotStopPoolsUnderALiveProcessor)
{
    int runs = 0;
    testing::internal::CaptureStderr();
    // The count must stay at 0. Were it left at -1, the registration below would bring it to 0
    // with a processor still live.
    ThreadPoolShutdown::unregisterProcessor();
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE (err.find ("WARNING: Processor count went negative!"), std::string::npos);
    EXPECT_EQ (ThreadPoolShutdown::getProcessorCount(), 0);

    ThreadPoolShutdown::registerProcessor();
    ThreadPoolShutdown::registerShutdownCallback ([&] { ++runs; }, "Pool");
    EXPECT_EQ (ThreadPoolShutdown::getProcessorCount(), 1);
    ThreadPoolShutdown::unregisterProcessor();
    EXPECT_EQ (runs, 1);
}
