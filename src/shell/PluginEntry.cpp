#include "PluginEntry.h"

#include "CrashReporting.h"
#include "DetailedAssertionLogger.h"
#include "RI909Processor.h"

#include <optional>
#include <utility>

namespace
{
thread_local RI909Processor* processorMadeOnThisThread = nullptr;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The VST3 wrapper on Linux makes the processor on the host's thread while
    // a thread of its own runs the messages. The processor's timers and
    // listeners, and the parameter tree's timer that starts before its
    // parameters are in, belong to that thread: the processor is made holding
    // its lock, as the wrapper makes the editor. On the message thread the
    // lock is free.
    std::optional<juce::MessageManagerLock> messageThreadLock;
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        messageThreadLock.emplace();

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
