#include "WrapperMessageThread.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <poll.h>

namespace
{
struct CountingTimer : juce::Timer
{
    void timerCallback() override { ticks.fetch_add (1); }
    std::atomic<int> ticks { 0 };
};

double millisecondsSince (double start) { return juce::Time::getMillisecondCounterHiRes() - start; }

/** The descriptors registered with the event loop since `before` that a
    loop polling them now would find ready. */
std::vector<int> newDescriptorsReadingReady (const std::vector<int>& before)
{
    std::vector<int> ready;
    for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
    {
        if (std::find (before.begin(), before.end(), fd) != before.end())
            continue;
        pollfd descriptor { fd, POLLIN, 0 };
        if (poll (&descriptor, 1, 0) > 0)
            ready.push_back (fd);
    }
    return ready;
}

/** The wrapper's Linux event handler as a view makes it: it listens to the
    event loop's descriptors from the host's thread. */
struct ViewEventHandler : juce::LinuxEventLoopInternal::Listener
{
    ViewEventHandler() { juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this); }
    ~ViewEventHandler() override { juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this); }
    void fdCallbacksChanged() override { changes.fetch_add (1); }
    std::atomic<int> changes { 0 };
};

bool waitUntilAttached (const PluginMessageThreadWaiter& waiter)
{
    const auto limit = juce::Time::getMillisecondCounter() + 5000;
    while (! waiter.isAttached() && juce::Time::getMillisecondCounter() < limit)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return waiter.isAttached();
}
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
        ASSERT_TRUE (waitUntilAttached (waiter)) << "its first tick runs on the wrapper's thread";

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
        EXPECT_TRUE (newDescriptorsReadingReady (descriptorsBefore).empty()) << "a host's loop would find its descriptor ready";
    }
    EXPECT_EQ (juce::LinuxEventLoopInternal::getRegisteredFds(), descriptorsBefore) << "its descriptor left the loop with it";

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

// A standalone app, a test's loop or a host's run loop keeps its own way of waiting.
TEST (PluginMessageThreadWaiter, LeavesAnyOtherMessageThreadAlone)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const auto descriptorsBefore = juce::LinuxEventLoopInternal::getRegisteredFds();
    {
        PluginMessageThreadWaiter waiter;
        EXPECT_FALSE (waiter.attachToCurrentThread());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        EXPECT_FALSE (waiter.isAttached());
        EXPECT_TRUE (newDescriptorsReadingReady (descriptorsBefore).empty()) << "the loop would find its descriptor ready";
    }
    EXPECT_EQ (juce::LinuxEventLoopInternal::getRegisteredFds(), descriptorsBefore);
}

// Scenario: a host with no run loop for the plug-in opens and closes views
// while the wrapper's thread stops and starts again (as it does when a host's
// run loop takes the messages over and gives them back):
//
//     host's thread:    view made (its event handler joins the loop), ..., view gone
//     wrapper's thread: started ............ the waiter attaches ........ stopped
//
// The waiter attaches and detaches without changing the loop's descriptors,
// so the wrapper's thread never calls into an event handler the host's thread
// is making or freeing (ThreadSanitizer checks the loop's listener list too).
TEST (PluginMessageThreadWaiter, AttachesAgainWithoutTellingTheHostsViewsAboutDescriptors)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    PluginMessageThreadWaiter waiter;

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        WrapperMessageThread wrapperThread;
        wrapperThread.startThread();
        ASSERT_TRUE (wrapperThread.started.wait (5000));
        {
            ViewEventHandler view;
            ASSERT_TRUE (waitUntilAttached (waiter)) << "it attaches to each new wrapper's thread";
            EXPECT_EQ (view.changes.load(), 0) << "the loop's descriptors changed on the wrapper's thread";
        }
        EXPECT_TRUE (wrapperThread.stopThread (5000));
        EXPECT_FALSE (waiter.isAttached());
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
}
