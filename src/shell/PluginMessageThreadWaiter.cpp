#include "PluginMessageThreadWaiter.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

/** The descriptor the loop always finds ready, and the wait its callback does.
    Shared with the loop's copy of the callback, so a wait in progress outlives
    a detach made on another thread. */
struct PluginMessageThreadWaiter::Wait
{
    Wait() : ready (eventfd (1, EFD_CLOEXEC)), wake (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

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

    /** Any thread: the next sleep returns at once, and so does one going on. */
    void stop() noexcept
    {
        waiting.store (false);
        eventfd_write (wake, 1);
    }

    const int ready, wake;
    std::atomic<bool> waiting { true };
};

//==============================================================================
PluginMessageThreadWaiter::PluginMessageThreadWaiter()
{
    // The first tick runs on whichever thread runs the messages.
    startTimer (1);
}

PluginMessageThreadWaiter::~PluginMessageThreadWaiter()
{
    stopTimer();
    detach();
}

bool PluginMessageThreadWaiter::attachToCurrentThread()
{
    auto* current = juce::Thread::getCurrentThread();
    if (current == nullptr || current->getThreadName() != pluginMessageThreadName
        || ! juce::MessageManager::existsAndIsCurrentThread() || current->threadShouldExit())
        return false;

    auto fresh = std::make_shared<Wait>();
    if (! fresh->isOpen())
        return false;

    {
        const std::lock_guard lock (mutex);
        if (wait != nullptr)
            return thread == current;
        wait = fresh;
        thread = current;
    }

    // Outside the lock: the stop signal calls detach() holding the thread's
    // listener lock. A stop that came before the listener is seen here.
    juce::LinuxEventLoop::registerFdCallback (fresh->ready, [fresh] (int) { fresh->sleep(); });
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
    return wait != nullptr;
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
    std::shared_ptr<Wait> leaving;
    juce::Thread* from = nullptr;
    {
        const std::lock_guard lock (mutex);
        leaving = std::exchange (wait, nullptr);
        from = std::exchange (thread, nullptr);
    }
    if (leaving == nullptr)
        return;

    leaving->stop();
    juce::LinuxEventLoop::unregisterFdCallback (leaving->ready);
    from->removeListener (this);
}
