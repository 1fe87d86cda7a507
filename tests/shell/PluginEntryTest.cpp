#include "WrapperMessageThread.h"

#include "shell/PluginEntry.h"
#include "shell/RI909Processor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

/*  The VST3 wrapper on Linux as a host without a run loop meets it: the
    wrapper's thread runs the messages while the host's thread makes the
    processor.

        wrapper's thread: messages and timers, every millisecond
        host's thread:    createPluginFilter() (the parameter tree starts its
                          timer, then takes in seven thousand parameters)

    No message or timer of the processor runs before it is whole
    (ThreadSanitizer checks the parameter tree's timer against the tree's
    construction), and the wrapper's thread runs messages again after.
*/
TEST (PluginEntry, MakesTheProcessorOnAHostThreadWhileTheWrappersMessageThreadWaits)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    WrapperMessageThread wrapperThread;
    wrapperThread.startThread();
    ASSERT_TRUE (wrapperThread.started.wait (5000));

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    ASSERT_NE (dynamic_cast<RI909Processor*> (processor.get()), nullptr);
    EXPECT_EQ (takeProcessorMadeOnThisThread(), processor.get());

    juce::WaitableEvent arrived;
    juce::MessageManager::callAsync ([&arrived] { arrived.signal(); });
    EXPECT_TRUE (arrived.wait (60000)) << "the wrapper's thread runs no messages after the processor is made";

    EXPECT_TRUE (wrapperThread.stopThread (5000));
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    processor.reset();
}

/*  A host whose message thread does not run the messages while its other
    thread makes the processor: it waits for that thread, or the host made
    the MessageManager and runs no loop.

        message thread: waits until the processor is made (or the watchdog gives up)
        host's thread:  createPluginFilter()

    The processor is made, without the message thread ever coming to its
    lock; the watchdog lets the message thread run only when making it hung.
*/
TEST (PluginEntry, MakesTheProcessorWhenTheMessageThreadWaitsForTheHostsThread)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;

    juce::WaitableEvent isMessageThread, made, released;
    std::atomic<bool> stop { false };
    std::thread messageThread ([&]
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        isMessageThread.signal();
        released.wait (-1);
        while (! stop.load())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    });
    EXPECT_TRUE (isMessageThread.wait (5000 * quaro::test::timeBoundScale));

    std::atomic<bool> hung { false };
    std::thread watchdog ([&]
    {
        if (! made.wait (30000 * quaro::test::timeBoundScale))
            hung.store (true);
        released.signal();
    });

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    made.signal();
    watchdog.join();

    EXPECT_FALSE (hung.load()) << "making the processor waited for a message thread that waits for it";
    EXPECT_NE (dynamic_cast<RI909Processor*> (processor.get()), nullptr);
    EXPECT_EQ (takeProcessorMadeOnThisThread(), processor.get());

    stop.store (true);
    messageThread.join();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    processor.reset();
}
