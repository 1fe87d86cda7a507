#include "PluginEntry.h"

#include "CrashReporting.h"
#include "DetailedAssertionLogger.h"
#include "RI909Processor.h"

#include <optional>
#include <utility>

namespace
{
thread_local RI909Processor* processorMadeOnThisThread = nullptr;

/** How long a thread that is not the message thread waits for it before it
    makes the processor without its lock. */
constexpr int messageThreadLockBoundMs = 2000;

/** The message thread's lock, given up after a bound. The thread that runs
    the messages may never come to it: a host may make the processor on a
    thread of its own while its message thread waits for that one, or make
    the MessageManager and never run its loop. Waiting there would hang the
    host; making the processor unlocked is what a host without a message
    thread gets anyway. */
class BoundedMessageThreadLock
{
public:
    explicit BoundedMessageThreadLock (int boundMs)
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (messageManager == nullptr || messageManager->currentThreadHasLockedMessageManager())
            return;

        // The lock gives up its wait when this thread is told to exit.
        Deadline deadline (boundMs);
        deadline.startThread();
        lock.emplace (&deadline);
        deadline.settled.signal();
        deadline.stopThread (-1);
    }

private:
    struct Deadline : juce::Thread
    {
        explicit Deadline (int ms) : juce::Thread ("Quaro message lock deadline"), boundMs (ms) {}

        void run() override
        {
            if (! settled.wait (boundMs))
                signalThreadShouldExit();
        }

        const int boundMs;
        juce::WaitableEvent settled;
    };

    std::optional<juce::MessageManagerLock> lock;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The VST3 wrapper on Linux makes the processor on the host's thread while
    // a thread of its own runs the messages. The processor's timers and
    // listeners, and the parameter tree's timer that starts before its
    // parameters are in, belong to that thread: the processor is made holding
    // its lock, as the wrapper makes the editor, for as long as that thread
    // comes to it. On the message thread the lock is free.
    const BoundedMessageThreadLock messageThreadLock (messageThreadLockBoundMs);

    if (! isHeadlessEnvironment())
    {
        initSentry();
        static vurn::DetailedAssertionLogger logger;
        juce::Logger::setCurrentLogger (&logger);
    }
    auto* processor = new RI909Processor();
    processorMadeOnThisThread = processor;
    return processor;
}

RI909Processor* takeProcessorMadeOnThisThread() noexcept
{
    return std::exchange (processorMadeOnThisThread, nullptr);
}
