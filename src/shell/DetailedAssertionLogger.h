#pragma once

#include <juce_core/juce_core.h>

namespace vurn
{
/** The framework logger the plug-in installs: every logged message becomes an
    "ASSERTION_LOG" line on standard error, standard output and in
    "assertion_log.txt". Any thread; takes no lock. */
class DetailedAssertionLogger : public juce::Logger
{
public:
    ~DetailedAssertionLogger() override = default;

    void logMessage (const juce::String& message) override;
};
} // namespace vurn

/** Formats a tagged line and writes it to the three places. */
void writeAssertionLine (const juce::String& message, const juce::String& tag);

/** Appends one line to "assertion_log.txt". */
void appendAssertionLog (const juce::String& line);
