#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

/** The saved text of a sample voice's installed sample, with the versions that
    keep it honest.

    Every install gets a version (the voice's sample version after it). The
    cache remembers which version it describes and which encoding job was
    queued last, so a job that finishes late for a sample that has since been
    replaced can neither store its text nor clear the flags of a newer job.

    Shared (std::shared_ptr) between the voice and its encoding jobs, so a job
    that outlives its voice touches only this. Any thread but the audio thread;
    the text is read and written under the lock, the flags are atomics.
*/
class SampleEncodingCache
{
public:
    using Version = int;

    SampleEncodingCache() = default;

    //==============================================================================
    /** A new sample of the given version was installed and has no text yet. */
    void invalidate (Version installedVersion);

    /** A new sample of the given version was installed together with its text. */
    void setReady (Version installedVersion, const juce::String& text);

    /** An encoding job for the given version is about to be queued. */
    void beginJob (Version jobVersion);

    /** An encoding job ended, with its text or (dropped, cancelled) without.
        The text is kept only when the job's version is still the installed
        one; the in-progress flag clears only when no newer job was queued. */
    void finishJob (Version jobVersion, const juce::String* text);

    /** A text encoded on the caller's thread; kept only when its version is
        still the installed one. */
    void storeIfCurrent (Version version, const juce::String& text);

    //==============================================================================
    /** The text, when it describes the installed sample and is not empty. */
    std::optional<juce::String> getIfReady() const;

    /** Yields while an encoding job is pending, for at most the given time;
        true when none is pending any more. */
    bool waitWhileEncoding (juce::uint32 timeoutMs) const;

    bool isDirty() const noexcept               { return dirty.load(); }
    bool isEncodingInProgress() const noexcept  { return inProgress.load(); }

private:
    juce::CriticalSection lock;
    juce::String encodedData;
    Version describedVersion = 0;
    Version latestJob = 0;
    bool jobPending = false;
    std::atomic<bool> dirty { true };
    std::atomic<bool> inProgress { false };

    JUCE_DECLARE_NON_COPYABLE (SampleEncodingCache)
};
