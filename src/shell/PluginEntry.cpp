#include "CrashReporting.h"
#include "DetailedAssertionLogger.h"
#include "RI909Processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    if (! isHeadlessEnvironment())
    {
        initSentry();
        static vurn::DetailedAssertionLogger logger;
        juce::Logger::setCurrentLogger (&logger);
    }
    return new RI909Processor();
}
