#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

/** The process-wide "debug.log" in the logs folder. It receives a start-up
    banner once per process. Any thread. */
class DebugLog
{
public:
    static DebugLog& getInstance();

    /** Opens the file and writes the banner; later calls do nothing. */
    void open();

    bool isOpen() const noexcept { return opened.load(); }
    juce::String getLogFilePath() const;

    ~DebugLog();

private:
    DebugLog() = default;

    mutable std::mutex mutex;
    std::unique_ptr<juce::FileOutputStream> stream;
    juce::String logFilePath;
    std::atomic<bool> opened { false };
};
