#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

/** Headless-host detection, crash-reporter start-up and the facts the
    processor adds to crash reports. Process-wide; message thread unless a
    function says otherwise. */

enum class CrashReporterState
{
    Uninitialised = 0,
    Initialising = 1,
    Initialised = 2,
    Disabled = 3
};

/** True inside a validator or scanner; logs the reason to "sentry_init.log". */
bool isHeadlessEnvironment();
bool isMessageManagerMissing();

/** The first of the checks of isHeadlessEnvironment() that matches, or empty. */
juce::String describeHeadlessReason (const juce::String& hostDescription, const juce::String& executableName);

/** Starts crash reporting once per process, unless headless. Any thread. */
void initSentry();
bool isSentryInitialised();
CrashReporterState getCrashReporterState();

void setCrashReportTag (const juce::String& key, const juce::String& value);
void setCrashReportContext (const juce::String& name, const std::vector<std::pair<juce::String, juce::var>>& values);

void recordSessionStart();
juce::int64 getSessionStartTime();

juce::String getHostDawName (juce::PluginHostType::HostType type);
void setCrashReportHostContext (bool pluginMode, const juce::String& hostName,
                                const juce::String& hostDaw, const juce::String& pluginFormat);
void setCrashReportSystemContext();

/** The data folder's "logs" child; not created here. */
juce::File getLogsFolder();

/** Any thread. One time-stamped line in "sentry_init.log". */
void appendSentryInitLog (const juce::String& message);

namespace CrashReporting
{
constexpr const char* release = "quaro@2026.11.020";
/** Key in "Quaro.settings" that holds the crash-report service's DSN; empty by default. */
constexpr const char* dsnSettingKey = "crash_report_dsn";
} // namespace CrashReporting
