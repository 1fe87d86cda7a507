/*
 * Opens one debug log per process and appends a session banner to it. The mutex guards the stream
 * and path, while the atomic flag lets later calls return without locking.
 */
#include "DebugLog.h"

#include "CrashReporting.h"

DebugLog& DebugLog::getInstance()
{
    static DebugLog instance;
    return instance;
}

DebugLog::~DebugLog()
{
    const std::lock_guard lock (mutex);
    stream.reset();
}

juce::String DebugLog::getLogFilePath() const
{
    const std::lock_guard lock (mutex);
    return logFilePath;
}

void DebugLog::open()
{
    if (opened.load())
        return;

    const std::lock_guard lock (mutex);
    // Checked again under the lock, since another thread may have finished opening after the first
    // check.
    if (opened.load())
        return;

    const auto file = getLogsFolder().getChildFile ("debug.log");
    logFilePath = file.getFullPathName();
    file.getParentDirectory().createDirectory();

    auto s = std::make_unique<juce::FileOutputStream> (file);
    // A failed open leaves the flag false, so a later call tries again; the path is already
    // recorded.
    if (! s->openedOk())
        return;

    stream = std::move (s);
    opened.store (true);

    const juce::String ruler = juce::String::repeatedString ("=", 40);
    juce::String banner;
    banner << "\n"
           << ruler << "\n"
           << "QUARO DEBUG LOG - Session started at " << juce::Time::getCurrentTime().toString (true, true, true, true) << "\n"
           << "Log file: " << logFilePath << "\n"
           << "Tip: tail -f \"" << logFilePath << "\"\n"
           << ruler << "\n";
    stream->writeText (banner, false, false, nullptr);
    stream->flush();
}
