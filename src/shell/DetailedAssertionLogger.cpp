/*
 * Turns a message into one timestamped, tagged line and sends it in turn to the debugger output,
 * standard error, standard output and a file reopened for every line.
 */
#include "DetailedAssertionLogger.h"

#include "CrashReporting.h"

#include <cstdio>

void vurn::DetailedAssertionLogger::logMessage (const juce::String& message)
{
    writeAssertionLine (message, "ASSERTION_LOG");
}

void writeAssertionLine (const juce::String& message, const juce::String& tag)
{
    const auto line = "[" + juce::Time::getCurrentTime().toString (true, true, true, true) + "] "
                      + "[" + tag + "] " + message;

    juce::Logger::outputDebugString (line);

    const auto utf8 = line.toStdString();
    // The text is passed as an argument, so a percent sign in it isn't read as a format.
    std::fprintf (stderr, "%s\n", utf8.c_str());
    std::fflush (stderr);
    std::fprintf (stdout, "%s\n", utf8.c_str());
    std::fflush (stdout);

    appendAssertionLog (line);
}

void appendAssertionLog (const juce::String& line)
{
    // Nothing thrown while writing gets out, so a failed log line can't disturb the caller.
    try
    {
        static const juce::File file = getLogsFolder().getChildFile ("assertion_log.txt");
        file.getParentDirectory().createDirectory();

        juce::FileOutputStream out (file, 32768);
        if (! out.openedOk())
            return;
        out << line << out.getNewLineString();
        out.flush();
    }
    catch (...)
    {
    }
}
