#include "WrapperMessageThread.h"

#include "shell/PluginEntry.h"
#include "shell/RI909Processor.h"

#include <gtest/gtest.h>

#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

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
