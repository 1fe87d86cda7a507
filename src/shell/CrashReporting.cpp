/*
 * Decides whether the process runs under a validator or scanner, starts the Sentry client if it
 * does not, and passes tags and contexts on to it. One atomic state links these parts:
 * initSentry() moves it from Uninitialised through Initialising to Initialised or Disabled, or
 * straight to Disabled when headless. The tag and context setters drop their data unless the state
 * is Initialised, so initSentry() has to succeed before facts are reported. Start-up progress goes
 * to a log of its own, which works whether or not the client runs.
 */
#include "CrashReporting.h"

#include "DataFolder.h"
#include "SentryClient.h"

#include "../persistence/WrappedXml.h"

#include <atomic>
#include <mutex>

namespace
{
// Nothing here sets this back to Uninitialised, so a failed or skipped start is not tried again in
// the same process.
std::atomic<int> crashReporterState { (int) CrashReporterState::Uninitialised };
std::atomic<juce::int64> sessionStart { 0 };

// Matched against the whole host description, case included.
constexpr const char* validatorHosts[] = { "auval", "pluginval", "Steinberg TestHost", "VBVSTScanner" };
// Searched for inside a lower-cased process name, so entries must be lower case to match.
constexpr const char* validatorProcesses[] = { "auval", "auvaltool", "pluginval", "moduleinfo", "validator",
                                               "vst3scanner", "vstscanner", "pluginscan", "steinbergtesthost",
                                               "juce_vst3_helper" };
// Any non-empty value counts, even "0" or "false".
constexpr const char* validationVariables[] = { "PLUGIN_VALIDATION", "AU_VALIDATION", "AUDIOUNIT_VALIDATION",
                                                "VST3_SCANNING", "CI" };

// Compares and swaps in one step, so of several threads asking for the same change just one gets
// true.
bool changeState (CrashReporterState from, CrashReporterState to)
{
    int expected = (int) from;
    return crashReporterState.compare_exchange_strong (expected, (int) to);
}

// Yields an empty string when the file is missing, refused by the parser or without the key.
juce::String readDsnSetting()
{
    // The framework's reader loops for ever on some malformed text; a file
    // the checks refuse is left for the settings load to move aside.
    const auto file = getAppDataFolder().getChildFile ("Quaro.settings");
    if (file.existsAsFile() && file.getSize() > 0 && WrappedXml::parseFile (file) == nullptr)
        return {};

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.ignoreCaseOfKeyNames = false;
    // A negative delay turns off the timed save; these settings are only read here.
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile settings (file, options);
    return settings.getValue (CrashReporting::dsnSettingKey);
}

// Takes the text after the first colon of the first "model name" line, so "model name : Foo 3"
// gives "Foo 3". Without such a line the result is empty and the system context leaves the cpu
// entry out.
juce::String readCpuModel()
{
    const juce::File cpuInfo ("/proc/cpuinfo");
    juce::StringArray lines;
    lines.addLines (cpuInfo.loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith ("model name"))
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}
} // namespace

juce::String describeHeadlessReason (const juce::String& hostDescription, const juce::String& executableName)
{
    // Comes first, so a missing message manager is the reason given even if a later check would
    // match too.
    if (isMessageManagerMissing())
        return "Headless detected: No MessageManager";

    for (const auto* host : validatorHosts)
        if (hostDescription == host)
            return "Headless detected: Known validator host (JUCE PluginHostType)";

    // Drops the last extension: "Pluginval.exe" becomes "pluginval". A name such as ".tool" would
    // leave nothing before its dot, so it is kept whole.
    const auto processName = executableName.toLowerCase().upToLastOccurrenceOf (".", false, false).isNotEmpty()
                                 ? executableName.toLowerCase().upToLastOccurrenceOf (".", false, false)
                                 : executableName.toLowerCase();
    // A substring is enough: "my-validator-2" matches through "validator".
    for (const auto* name : validatorProcesses)
        if (processName.contains (name))
            return "Headless detected: Validator process name";

    for (const auto* variable : validationVariables)
        if (const char* value = std::getenv (variable); value != nullptr && *value != 0)
            return "Headless detected: Validation environment variable set";

    return {};
}

// Logs on every call that finds a reason, not just the first.
bool isHeadlessEnvironment()
{
    const juce::PluginHostType hostType;
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
    const auto reason = describeHeadlessReason (hostType.getHostDescription(), executable);
    if (reason.isEmpty())
        return false;
    appendSentryInitLog (reason);
    return true;
}

bool isMessageManagerMissing()
{
    // Asks without creating, as creating a manager here would make the check pass by itself.
    return juce::MessageManager::getInstanceWithoutCreating() == nullptr;
}

// The state change to Initialising picks the one caller that does the work. Other callers return
// at once and may still see Initialising, so a return from here does not mean that reporting has
// started.
void initSentry()
{
    if (isHeadlessEnvironment())
    {
        // Repeated headless calls fail this change, which keeps the skip line to one per process.
        if (changeState (CrashReporterState::Uninitialised, CrashReporterState::Disabled))
            appendSentryInitLog ("=== Sentry SKIPPED (headless/validation environment) ===");
        return;
    }

    if (! changeState (CrashReporterState::Uninitialised, CrashReporterState::Initialising))
        return;

    appendSentryInitLog ("=== Sentry Initialization Started ===");
    appendSentryInitLog ("Plugin Version: " + juce::String (DataLayout::pluginVersion));
    appendSentryInitLog ("Platform: Linux");
    appendSentryInitLog ("Host: " + juce::String (juce::PluginHostType().getHostDescription()));

    vurn::sentry::Options options;
    options.dsn = readDsnSetting();
    appendSentryInitLog ("DSN configured");

    // Asking for the data folder may create and migrate it, if this is its first use in the
    // process.
    const auto database = getAppDataFolder().getChildFile (".sentry-native");
    database.createDirectory();
    appendSentryInitLog ("Database path: " + database.getFullPathName());

    options.databasePath = database;
    options.release = CrashReporting::release;
    const int rc = vurn::sentry::init (options);
    appendSentryInitLog ("sentry_init() returned: " + juce::String (rc));

    if (rc == 0)
    {
        appendSentryInitLog ("=== Sentry Initialization SUCCESS ===");
        // Stored after the client has returned, so the setters cannot reach it while it is still
        // starting.
        crashReporterState.store ((int) CrashReporterState::Initialised);
    }
    else
    {
        appendSentryInitLog ("=== Sentry Initialization FAILED ===");
        crashReporterState.store ((int) CrashReporterState::Disabled);
    }
}

bool isSentryInitialised() { return getCrashReporterState() == CrashReporterState::Initialised; }

CrashReporterState getCrashReporterState() { return (CrashReporterState) crashReporterState.load(); }

// A tag set before start-up has finished is dropped, not queued.
void setCrashReportTag (const juce::String& key, const juce::String& value)
{
    if (isSentryInitialised())
        vurn::sentry::setTag (key, value);
}

void setCrashReportContext (const juce::String& name, const std::vector<std::pair<juce::String, juce::var>>& values)
{
    if (! isSentryInitialised())
        return;

    // Reference-counted; the var made for setContext() below takes it over, so it needs no delete.
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : values)
    {
        // Booleans and numbers keep their type in the report; other values are turned into text.
        if (value.isBool() || value.isInt() || value.isInt64() || value.isDouble())
            object->setProperty (key, value);
        else
            object->setProperty (key, value.toString());
    }
    vurn::sentry::setContext (name, juce::var (object));
}

void recordSessionStart()
{
    const auto now = juce::Time::getCurrentTime();
    // Stored even when the client is not running, so getSessionStartTime() does not depend on
    // crash reporting.
    sessionStart.store (now.toMilliseconds());
    setCrashReportTag ("session.startedAt", now.toISO8601 (true));
}

// Milliseconds since the epoch, or 0 until recordSessionStart() has run.
juce::int64 getSessionStartTime() { return sessionStart.load(); }

// Folds the versions of a host into one family name, so AbletonLive9 and AbletonLive11 both give
// "Ableton Live". Types not in the table give "Other".
juce::String getHostDawName (juce::PluginHostType::HostType type)
{
    using H = juce::PluginHostType;
    static const std::pair<std::vector<H::HostType>, const char*> families[] = {
        { { H::AbletonLive6, H::AbletonLive7, H::AbletonLive8, H::AbletonLive9, H::AbletonLive10,
            H::AbletonLive11, H::AbletonLiveGeneric }, "Ableton Live" },
        { { H::AppleGarageBand }, "GarageBand" },
        { { H::AppleLogic }, "Logic Pro" },
        { { H::AppleMainStage }, "MainStage" },
        { { H::Ardour }, "Ardour" },
        { { H::AvidProTools }, "Pro Tools" },
        { { H::BitwigStudio }, "Bitwig" },
        { { H::FruityLoops }, "FL Studio" },
        { { H::Reaper }, "Reaper" },
        { { H::Renoise }, "Renoise" },
        { { H::SteinbergCubase4, H::SteinbergCubase5, H::SteinbergCubase5Bridged, H::SteinbergCubase6,
            H::SteinbergCubase7, H::SteinbergCubase8, H::SteinbergCubase8_5, H::SteinbergCubase9,
            H::SteinbergCubase9_5, H::SteinbergCubase10, H::SteinbergCubase10_5, H::SteinbergCubaseGeneric }, "Cubase" },
        { { H::StudioOne }, "Studio One" } };

    for (const auto& [types, name] : families)
        if (std::find (types.begin(), types.end(), type) != types.end())
            return name;
    return "Other";
}

void setCrashReportHostContext (bool pluginMode, const juce::String& hostName,
                                const juce::String& hostDaw, const juce::String& pluginFormat)
{
    const juce::String mode = pluginMode ? "plugin" : "standalone";
    setCrashReportTag ("host.mode", mode);

    std::vector<std::pair<juce::String, juce::var>> context { { "mode", mode } };
    // Runs parallel to tagNames: index 1 pairs the context key "daw" with the tag "host.daw". The
    // two must keep the same order and length. The pointers refer to the parameters and last as
    // long as the call.
    const std::pair<const char*, const juce::String*> fields[] = { { "name", &hostName }, { "daw", &hostDaw }, { "format", &pluginFormat } };
    const char* tagNames[] = { "host.name", "host.daw", "plugin.format" };

    for (size_t i = 0; i < std::size (fields); ++i)
    {
        // An empty value gets neither a tag nor a context entry.
        if (fields[i].second->isEmpty())
            continue;
        setCrashReportTag (tagNames[i], *fields[i].second);
        context.emplace_back (fields[i].first, *fields[i].second);
    }
    setCrashReportContext ("host", context);
}

void setCrashReportSystemContext()
{
    const auto os = juce::SystemStats::getOperatingSystemName();
    setCrashReportTag ("system.os", os);

    std::vector<std::pair<juce::String, juce::var>> context { { "os", os } };
    if (const auto cpu = readCpuModel(); cpu.isNotEmpty())
        context.emplace_back ("cpu", cpu);
    const int memoryMB = juce::SystemStats::getMemorySizeInMegabytes();
    context.emplace_back ("numCores", juce::SystemStats::getNumCpus());
    context.emplace_back ("memoryMB", memoryMB);
    // Divides by a double to keep the fraction: 16000 MB is reported as 15.625 GB.
    context.emplace_back ("memoryGB", memoryMB / 1024.0);
    setCrashReportContext ("system", context);
}

juce::File getLogsFolder()
{
    // No migration from here: the migration logs its result, and logging
    // needs this folder, so migrating here would recurse into itself.
    static const juce::File folder = getAppDataFolderLocation().getChildFile ("logs");
    return folder;
}

void appendSentryInitLog (const juce::String& message)
{
    // Guards the shared stream, both its opening and the writing, so lines from different threads
    // do not mix.
    static std::mutex logMutex;
    static std::unique_ptr<juce::FileOutputStream> stream;

    const std::lock_guard lock (logMutex);
    // Opened by the first message and then kept. If opening fails the stream stays null: that
    // message is lost and the next one tries again.
    if (stream == nullptr)
    {
        const auto file = getLogsFolder().getChildFile ("sentry_init.log");
        // getLogsFolder() only names the folder, so it has to be made before the file can open.
        file.getParentDirectory().createDirectory();
        auto s = std::make_unique<juce::FileOutputStream> (file, 16384);
        if (! s->openedOk())
            return;
        stream = std::move (s);
    }

    *stream << "[" << juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S") << "] " << message << "\n";
    // Without this, lines would wait in the 16384-byte buffer and be lost in a crash.
    stream->flush();
}
