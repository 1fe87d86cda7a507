#pragma once

#include "samples/SamplePreviewManager.h"
#include "support/TestEnvironment.h"
#include "shell/PreviewSampleDecoding.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace quaro::test
{
/** Writes a sine peaking at 0.5 with sox, started with an argument vector. */
inline juce::File makeSoxFile (const juce::String& name, double rate, int channels, const juce::String& soxLength, double hz = 441.0)
{
    const auto dir = temporaryHome().getChildFile ("preview-files");
    dir.createDirectory();
    const auto file = dir.getChildFile (name);
    juce::ChildProcess sox;
    // The rate goes on the null input too, so the sine is made at that rate, not resampled to it.
    const juce::StringArray args { "sox", "-r", juce::String (rate, 0), "-n", "-r", juce::String (rate, 0), "-c", juce::String (channels),
                                   file.getFullPathName(), "synth", soxLength, "sine", juce::String (hz, 3), "vol", "0.5" };
    if (! sox.start (args, juce::ChildProcess::wantStdErr) || ! sox.waitForProcessToFinish (30000) || sox.getExitCode() != 0)
        ADD_FAILURE() << "sox failed for " << name << ": " << sox.readAllProcessOutput();
    return file;
}

inline juce::File makeSoxFile (const juce::String& name, double rate, int channels, double seconds, double hz = 441.0)
{
    return makeSoxFile (name, rate, channels, juce::String (seconds, 6), hz);
}

/** A file whose bytes no decoder accepts, or any placeholder a fake decoder reads. */
inline juce::File makeTextFile (const juce::String& name, const juce::String& text = "not audio")
{
    const auto dir = temporaryHome().getChildFile ("preview-files");
    dir.createDirectory();
    const auto file = dir.getChildFile (name);
    file.replaceWithText (text);
    return file;
}

/** Ready and failed notices as they arrive from any thread. */
class NoticeRecorder
{
public:
    struct Notice
    {
        bool ready = false;
        juce::String path, text;
        double duration = 0.0;
        std::thread::id thread;
    };

    void attach (SamplePreviewManager& m)
    {
        m.setOnPreviewReady ([this] (const juce::String& p, const juce::String& name, double d) { add ({ true, p, name, d, std::this_thread::get_id() }); });
        m.setOnPreviewFailed ([this] (const juce::String& p, const juce::String& e) { add ({ false, p, e, 0.0, std::this_thread::get_id() }); });
    }

    /** Waits (bounded) until n notices came; returns them all. */
    std::vector<Notice> waitFor (size_t n, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> l (mutex);
        cv.wait_for (l, std::chrono::milliseconds (timeoutMs), [&] { return notices.size() >= n; });
        return notices;
    }

    std::vector<Notice> all()
    {
        const std::lock_guard<std::mutex> l (mutex);
        return notices;
    }

private:
    void add (Notice n)
    {
        const std::lock_guard<std::mutex> l (mutex);
        notices.push_back (std::move (n));
        cv.notify_all();
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Notice> notices;
};

/** A decoder that makes a buffer of a fixed size for any existing file and
    holds every decode until the test opens the gate. */
class GatedDecoder
{
public:
    explicit GatedDecoder (int samples = 4410, int channels = 1, bool gated = true)
        : numSamples (samples), numChannels (channels), open (! gated) {}

    SamplePreviewManager::Decoder decoder()
    {
        return [this] (const juce::File& f) -> std::unique_ptr<SamplePreviewManager::DecodedSample>
        {
            {
                std::unique_lock<std::mutex> l (mutex);
                started.push_back (f.getFullPathName());
                cv.notify_all();
                cv.wait (l, [&] { return open; });
            }
            if (f.getFileExtension() == ".bad")
                return {};
            auto d = std::make_unique<SamplePreviewManager::DecodedSample>();
            d->numChannels = numChannels;
            d->numSamples = numSamples;
            d->sampleRate = 44100.0;
            // A ".short" file carries too little data for its size: the conversion fails.
            const auto bytes = f.getFileExtension() == ".short" ? 2 : (size_t) numSamples * (size_t) numChannels * 2;
            d->pcm16.setSize (bytes, true);
            return d;
        };
    }

    /** Waits until n decodes have begun. */
    bool waitForStarted (size_t n)
    {
        std::unique_lock<std::mutex> l (mutex);
        return cv.wait_for (l, std::chrono::seconds (10), [&] { return started.size() >= n; });
    }

    void release()
    {
        const std::lock_guard<std::mutex> l (mutex);
        open = true;
        cv.notify_all();
    }

    std::vector<juce::String> startedPaths()
    {
        const std::lock_guard<std::mutex> l (mutex);
        return started;
    }

private:
    const int numSamples, numChannels;
    std::mutex mutex;
    std::condition_variable cv;
    bool open;
    std::vector<juce::String> started;
};

/** Runs the message loop until the condition holds (bounded). */
inline bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

/** Waits until all the pool's jobs have ended. */
inline bool waitForIdle (SamplePreviewManager& m, const std::vector<juce::String>& paths)
{
    return dispatchUntil ([&]
                          {
                              for (const auto& p : paths)
                                  if (m.isPending (p))
                                      return false;
                              return m.getNumQueuedJobs() == 0;
                          });
}
} // namespace quaro::test
