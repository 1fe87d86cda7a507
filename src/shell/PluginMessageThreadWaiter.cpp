#include "PluginMessageThreadWaiter.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

/** The descriptor the loop finds ready while the wrapper's thread is to
    sleep, and the wait its callback does. Shared with the loop's copy of the
    callback, so a wait in progress outlives the waiter. */
struct PluginMessageThreadWaiter::Wait
{
    Wait() : ready (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)), wake (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~Wait()
    {
        for (const auto fd : { ready, wake })
            if (fd >= 0)
                close (fd);
    }

    bool isOpen() const noexcept { return ready >= 0 && wake >= 0; }

    /** The wrapper's thread, inside its loop: sleeps until another descriptor is ready. */
    void sleep() const
    {
        if (! waiting.load())
            return;

        std::vector<pollfd> fds;
        for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            if (fd != ready)
                fds.push_back ({ fd, POLLIN, 0 });
        fds.push_back ({ wake, POLLIN, 0 });

        if (poll (fds.data(), (nfds_t) fds.size(), longestWaitMs) > 0 && fds.back().revents != 0)
        {
            eventfd_t count = 0;
            eventfd_read (wake, &count);
        }
    }

    /** The wrapper's thread: the loop finds the descriptor ready from now on. */
    void start() noexcept
    {
        waiting.store (true);
        eventfd_write (ready, 1);
    }

    /** Any thread: no loop finds the descriptor ready any more, the next
        sleep returns at once, and so does one going on. */
    void stop() noexcept
    {
        waiting.store (false);
        eventfd_t count = 0;
        eventfd_read (ready, &count);
        eventfd_write (wake, 1);
    }

    const int ready, wake;
    std::atomic<bool> waiting { false };
};

//==============================================================================
PluginMessageThreadWaiter::PluginMessageThreadWaiter()
    : wait (std::make_shared<Wait>())
{
    // The descriptor joins the loop here, once, and leaves it with the waiter:
    // each change to the loop's descriptors tells the wrapper's event handler,
    // which a host's thread may be making for a view while the wrapper's
    // thread runs the messages. The processors make and free the waiter on
    // the message thread or holding its lock.
    if (wait->isOpen())
        juce::LinuxEventLoop::registerFdCallback (wait->ready, [w = wait] (int) { w->sleep(); });

    // The first tick runs on whichever thread runs the messages.
    startTimer (1);
}

PluginMessageThreadWaiter::~PluginMessageThreadWaiter()
{
    stopTimer();
    detach();
    if (wait->isOpen())
        juce::LinuxEventLoop::unregisterFdCallback (wait->ready);
}

bool PluginMessageThreadWaiter::attachToCurrentThread()
{
    auto* current = juce::Thread::getCurrentThread();
    if (current == nullptr || current->getThreadName() != pluginMessageThreadName
        || ! juce::MessageManager::existsAndIsCurrentThread() || current->threadShouldExit() || ! wait->isOpen())
        return false;

    {
        // The descriptor's state changes with the thread under the lock, so
        // a stop on another thread always comes after the start it undoes.
        const std::lock_guard lock (mutex);
        if (thread != nullptr)
            return thread == current;
        thread = current;
        wait->start();
    }

    // Outside the lock: the stop signal calls detach() holding the thread's
    // listener lock. A stop that came before the listener is seen here.
    current->addListener (this);
    if (current->threadShouldExit())
    {
        detach();
        current->removeListener (this); // where the signal's detach came before the listener
        return false;
    }
    return true;
}

bool PluginMessageThreadWaiter::isAttached() const
{
    const std::lock_guard lock (mutex);
    return thread != nullptr;
}

void PluginMessageThreadWaiter::timerCallback()
{
    if (isAttached() || attachToCurrentThread())
        stopTimer();
    else
        startTimer (retryIntervalMs);
}

void PluginMessageThreadWaiter::exitSignalSent()
{
    // The stopping thread calls this before it waits for the loop to end.
    detach();
    startTimer (retryIntervalMs);
}

void PluginMessageThreadWaiter::detach()
{
    juce::Thread* from = nullptr;
    {
        const std::lock_guard lock (mutex);
        from = std::exchange (thread, nullptr);
        if (from != nullptr)
            wait->stop();
    }
    if (from != nullptr)
        from->removeListener (this);
}
