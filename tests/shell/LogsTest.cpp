/*
 * Checks that the debug log and the assertion logger write the expected lines to their files and,
 * for the latter, to the console. Both tests do the logging in a child process, so the loggers
 * start fresh; the parent then reads the shared log file or the captured output. A failed ASSERT
 * in the child reaches the parent as a non-zero exit code.
 */
#include "shell/CrashReporting.h"
#include "shell/DebugLog.h"
#include "shell/DetailedAssertionLogger.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST (DebugLog, WritesOneBannerPerProcessAndAppendsAcrossProcesses)
{
    if (quaro::test::isChildProcess())
    {
        DebugLog::getInstance().open();
        DebugLog::getInstance().open();
        ASSERT_TRUE (DebugLog::getInstance().isOpen());
        return;
    }

    const auto home = juce::File::createTempFile ("shared-home");
    home.createDirectory();
    // Both children share one home: the second must append its banner to the first one's file,
    // while the repeated open() within a child adds none.
    for (int run = 0; run < 2; ++run)
    {
        const auto result = quaro::test::runTestInChild ("DebugLog.*", { { "HOME", home.getFullPathName().toStdString() } });
        ASSERT_EQ (result.exitCode, 0) << result.output;
    }

    const auto log = home.getChildFile (".config/Vurn Synthesizer/quaro/logs/debug.log");
    const auto text = log.loadFileAsString();
    const auto lines = juce::StringArray::fromLines (text);
    int banners = 0;
    for (const auto& line : lines)
        if (line.startsWith ("QUARO DEBUG LOG - Session started at "))
            ++banners;
    EXPECT_EQ (banners, 2) << text;
    EXPECT_EQ (lines[3], "Log file: " + log.getFullPathName());
    EXPECT_TRUE (text.contains ("Tip: tail -f \"" + log.getFullPathName() + "\""));
    EXPECT_TRUE (text.startsWith ("\n" + juce::String::repeatedString ("=", 40) + "\n"));
    home.deleteRecursively();
}

TEST (AssertionLogger, WritesTaggedLinesToTheConsoleAndTheFile)
{
    if (quaro::test::isChildProcess())
    {
        vurn::DetailedAssertionLogger logger;
        juce::Logger::setCurrentLogger (&logger);
        juce::Logger::writeToLog ("hello");
        // Detached before the local logger is destroyed. It is still alive when the file is read,
        // so the line must be on disk by then.
        juce::Logger::setCurrentLogger (nullptr);
        const auto file = getLogsFolder().getChildFile ("assertion_log.txt");
        ASSERT_TRUE (file.loadFileAsString().endsWith ("[ASSERTION_LOG] hello\r\n")) << file.loadFileAsString();
        return;
    }

    const auto result = quaro::test::runTestInChild ("AssertionLogger.*");
    EXPECT_EQ (result.exitCode, 0) << result.output;
    // Twice on standard error, once on standard output; the child shares one pipe for both.
    int count = 0;
    for (const auto& line : juce::StringArray::fromLines (result.output))
        if (line.endsWith ("[ASSERTION_LOG] hello"))
            ++count;
    EXPECT_EQ (count, 3) << result.output;
}
