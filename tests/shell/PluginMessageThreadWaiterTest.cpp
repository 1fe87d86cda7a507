#include "WrapperMessageThread.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace
{
struct CountingTimer : juce::Timer
{
    void timerCallback() override { ticks.fetch_add (1); }
    std::atomic<int> ticks { 0 };
};

double millisecondsSince (double start) { return juce::Time::getMillisecondCounterHiRes() - start; }
} // namespace

// Scenario: a host with no editor open. The wrapper's thread runs the
// messages; the waiter lets it sleep between them, while messages and timers
// still come in time and the thread still stops at once when the host takes
// the messages over.
TEST (PluginMessageThreadWaiter, LetsTheWrappersMessageThreadSleepBetweenMessages)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const auto descriptorsBefore = juce::LinuxEventLoopInternal::getRegisteredFds();
    WrapperMessageThread wrapperThread;
    wrapperThread.startThread();
    ASSERT_TRUE (wrapperThread.started.wait (5000));
    EXPECT_GT (wrapperThread.turnsWithin (100), 20) << "alone, the loop looks every millisecond";

    {
        PluginMessageThreadWaiter waiter;
        const auto limit = juce::Time::getMillisecondCounter() + 5000;
        while (! waiter.isAttached() && juce::Time::getMillisecondCounter() < limit)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        ASSERT_TRUE (waiter.isAttached()) << "its first tick runs on the wrapper's thread";

        EXPECT_LE (wrapperThread.turnsWithin (300), 3) << "with nothing to do it sleeps";

        juce::WaitableEvent arrived;
        const auto posted = juce::Time::getMillisecondCounterHiRes();
        juce::MessageManager::callAsync ([&arrived] { arrived.signal(); });
        ASSERT_TRUE (arrived.wait (2000));
        EXPECT_LT (millisecondsSince (posted), 200.0) << "a message wakes it";

        CountingTimer timer;
        timer.startTimer (20);
        const auto limitTicks = juce::Time::getMillisecondCounter() + 5000;
        while (timer.ticks.load() < 5 && juce::Time::getMillisecondCounter() < limitTicks)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        timer.stopTimer();
        EXPECT_GE (timer.ticks.load(), 5) << "timers tick";

        const auto stopping = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (wrapperThread.stopThread (5000));
        EXPECT_LT (millisecondsSince (stopping), 500.0) << "a stop does not wait for the longest sleep";
        EXPECT_FALSE (waiter.isAttached());
        EXPECT_EQ (juce::LinuxEventLoopInternal::getRegisteredFds(), descriptorsBefore) << "its descriptor left the loop";
    }

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

// A standalone app, a test's loop or a host's run loop keeps its own way of waiting.
TEST (PluginMessageThreadWaiter, LeavesAnyOtherMessageThreadAlone)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const auto descriptorsBefore = juce::LinuxEventLoopInternal::getRegisteredFds();
    PluginMessageThreadWaiter waiter;
    EXPECT_FALSE (waiter.attachToCurrentThread());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_FALSE (waiter.isAttached());
    EXPECT_EQ (juce::LinuxEventLoopInternal::getRegisteredFds(), descriptorsBefore);
}
