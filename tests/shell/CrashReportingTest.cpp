/*
 * Checks when a run counts as headless, which state the crash reporter ends in, how a DSN becomes
 * an upload URL and what a fatal signal leaves on disk. A test that needs its own environment, or
 * has to crash, has two halves: the parent passes the test's name to runTestInChild, and the child
 * enters the isChildProcess() branch, does the work and prints. The parent then judges the output,
 * the exit code or the files left under a temporary HOME. That way initSentry() never runs in the
 * parent process.
 */
#include "shell/CrashReporting.h"
#include "shell/SentryClient.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>

TEST (HeadlessDetection, NamesTheFirstMatchingReason)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    // CI in the environment makes a run headless, as the next test shows, so a build machine's own
    // value must not reach the first row, which expects no reason.
    unsetenv ("CI");
    struct Row { const char* host; const char* exe; const char* reason; };
    // The first row is the plain case; the second changes just the host and the last two just the
    // executable, which ties each reason to one input.
    const Row rows[] = {
        { "Reaper", "reaper", "" },
        { "pluginval", "reaper", "Headless detected: Known validator host (JUCE PluginHostType)" },
        { "Reaper", "VST3Scanner.exe", "Headless detected: Validator process name" },
        { "Reaper", "juce_vst3_helper", "Headless detected: Validator process name" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (describeHeadlessReason (row.host, row.exe), juce::String (row.reason)) << row.host << " " << row.exe;
}

TEST (HeadlessDetection, ReadsValidationVariablesInAChild)
{
    if (quaro::test::isChildProcess())
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        std::printf ("headless=%d\n", isHeadlessEnvironment() ? 1 : 0);
        initSentry();
        std::printf ("state=%d\n", (int) getCrashReporterState());
        std::fflush (stdout);
        return;
    }

    struct Row { std::map<std::string, std::string> env; bool headless; };
    // An empty CI counts as not set, while both "1" and "yes" turn detection on.
    const Row rows[] = {
        { { { "CI", "1" } }, true },
        { { { "CI", "" } }, false },
        { { { "VST3_SCANNING", "yes" } }, true },
        { { { "PLUGIN_VALIDATION", "1" } }, true },
        { {}, false },
    };
    for (const auto& row : rows)
    {
        // The string selects this very test in the child and has to be renamed with it.
        const auto result = quaro::test::runTestInChild ("HeadlessDetection.ReadsValidationVariablesInAChild", row.env);
        SCOPED_TRACE (result.output);
        ASSERT_EQ (result.exitCode, 0);
        EXPECT_TRUE (result.output.contains (row.headless ? "headless=1" : "headless=0"));
        // Headless runs never start crash reporting; others start it (no DSN: nothing is sent).
        EXPECT_TRUE (result.output.contains (row.headless ? "state=3" : "state=2"));
    }
}

TEST (HeadlessDetection, LogsTheReasonToTheStartLog)
{
    if (quaro::test::isChildProcess())
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        initSentry();
        // The second call must add nothing to the log: the parent compares the first and last
        // position of "Sentry SKIPPED", which differ as soon as it is written twice.
        initSentry();
        std::printf ("log<<%s>>\n", getLogsFolder().getChildFile ("sentry_init.log").loadFileAsString().toRawUTF8());
        return;
    }
    const auto result = quaro::test::runTestInChild ("HeadlessDetection.LogsTheReasonToTheStartLog", { { "CI", "1" } });
    EXPECT_TRUE (result.output.contains ("] Headless detected: Validation environment variable set")) << result.output;
    EXPECT_EQ (result.output.indexOf ("Sentry SKIPPED"), result.output.lastIndexOf ("Sentry SKIPPED")) << result.output;
}

TEST (HeadlessDetection, StartsPastASettingsFileTheFrameworksParserLoopsOn)
{
    if (quaro::test::isChildProcess())
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        initSentry();
        std::printf ("state=%d\n", (int) getCrashReporterState());
        std::fflush (stdout);
        return;
    }

    // The DSN is read from the settings before the processor loads them.
    const auto home = juce::File::createTempFile ("crash-home");
    const auto settings = home.getChildFile (".config/Vurn Synthesizer/quaro/Quaro.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    ASSERT_TRUE (settings.replaceWithText ("<PROPERTIES><VALUE name=\"&\" e=\"\"/>;<!--\"n F<?" "?>--></PROPERTIES>"));

    // The empty CI keeps the child from ending as headless in state 3, and the time bound turns a
    // parser that never returns into a failed test.
    const auto result = quaro::test::runTestInChild ("HeadlessDetection.StartsPastASettingsFileTheFrameworksParserLoopsOn",
                                                     { { "CI", "" }, { "HOME", home.getFullPathName().toStdString() } },
                                                     20000 * quaro::test::timeBoundScale);
    EXPECT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("state=2")) << result.output;
    home.deleteRecursively();
}

TEST (SentryClient, AcceptsOnlyWellFormedSecureDsns)
{
    struct Row { const char* dsn; const char* url; };
    const Row rows[] = {
        { "https://abc123@reports.example/42", "https://reports.example/api/42/store/" },
        { "http://abc123@127.0.0.1:9000/7", "http://127.0.0.1:9000/api/7/store/" },
        { "http://abc123@reports.example/42", nullptr },
        { "ftp://abc123@reports.example/42", nullptr },
        { "https://reports.example/42", nullptr },
        { "https://abc123@reports.example/", nullptr },
        { "https://ab;rm@reports.example/42", nullptr },
        { "", nullptr },
    };
    for (const auto& row : rows)
    {
        const auto endpoint = vurn::sentry::parseDsn (row.dsn);
        EXPECT_EQ (endpoint.has_value(), row.url != nullptr) << row.dsn;
        if (endpoint && row.url)
        {
            EXPECT_EQ (endpoint->url, juce::String (row.url));
        }
    }
}

TEST (SentryClient, KeepsAReportOfAFatalSignalInTheQueue)
{
    if (quaro::test::isChildProcess())
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        initSentry();
        // Has to come before the signal, since the report's tags are checked against this context.
        setCrashReportHostContext (false, "Standalone", "Standalone", "Standalone");
        std::raise (SIGSEGV);
        return;
    }

    // createTempFile only picks an unused name, so the folder still has to be made.
    const auto home = juce::File::createTempFile ("crash-home");
    home.createDirectory();
    const auto result = quaro::test::runTestInChild ("SentryClient.KeepsAReportOfAFatalSignalInTheQueue",
                                                     { { "HOME", home.getFullPathName().toStdString() } });
    // Writing the report must not swallow the signal: the process still has to end as failed.
    EXPECT_NE (result.exitCode, 0);

    const auto queue = home.getChildFile (".config/Vurn Synthesizer/quaro/.sentry-native");
    const auto reports = queue.findChildFiles (juce::File::findFiles, false, "*.report");
    ASSERT_EQ (reports.size(), 1) << result.output;
    const auto report = juce::JSON::parse (reports[0].loadFileAsString());
    EXPECT_EQ ((int) report["signalNumber"], SIGSEGV);
    // The version is spelled out here and again as pluginVersion in the data folder tests, so a
    // version change touches both.
    EXPECT_EQ (report["scope"]["release"].toString(), "quaro@2026.11.020");
    EXPECT_EQ (report["scope"]["tags"]["host.mode"].toString(), "standalone");
    EXPECT_EQ (report["scope"]["tags"]["plugin.format"].toString(), "Standalone");
    home.deleteRecursively();
}
