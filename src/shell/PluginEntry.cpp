#include "PluginEntry.h"

#include "CrashReporting.h"
#include "DetailedAssertionLogger.h"
#include "RI909Processor.h"

#include <utility>

namespace
{
thread_local RI909Processor* processorMadeOnThisThread = nullptr;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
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
