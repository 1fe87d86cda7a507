/*
 * Holds one encoded text and the version it belongs to, so that late results can be told from
 * current ones. An install calls invalidate or setReady; a background job runs between beginJob
 * and finishJob; getIfReady hands out the text only while dirty is false. Compound changes are
 * made under the lock.
 */
#include "SampleEncodingCache.h"

void SampleEncodingCache::invalidate (Version installedVersion)
{
    const juce::ScopedLock sl (lock);
    encodedData.clear();
    describedVersion = installedVersion;
    dirty = true;
}

void SampleEncodingCache::setReady (Version installedVersion, const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    encodedData = text;
    describedVersion = installedVersion;
    dirty = false;
}

void SampleEncodingCache::beginJob (Version jobVersion)
{
    const juce::ScopedLock sl (lock);
    latestJob = jobVersion;
    jobPending = true;
    inProgress = true;
}

// The two tests are separate on purpose. If job 3 ends after install 4 queued job 4, it changes
// nothing; if install 4 brought its own text, job 3 still clears the flag.
void SampleEncodingCache::finishJob (Version jobVersion, const juce::String* text)
{
    const juce::ScopedLock sl (lock);

    if (text != nullptr && jobVersion == describedVersion)
    {
        encodedData = *text;
        dirty = false;
    }

    if (jobPending && jobVersion == latestJob)
    {
        jobPending = false;
        inProgress = false;
    }
}

void SampleEncodingCache::storeIfCurrent (Version version, const juce::String& text)
{
    const juce::ScopedLock sl (lock);

    if (version == describedVersion)
    {
        encodedData = text;
        dirty = false;
    }
}

std::optional<juce::String> SampleEncodingCache::getIfReady() const
{
    const juce::ScopedLock sl (lock);

    if (dirty || encodedData.isEmpty())
        return std::nullopt;

    return encodedData;
}

bool SampleEncodingCache::waitWhileEncoding (juce::uint32 timeoutMs) const
{
    const auto started = juce::Time::getMillisecondCounter();

    while (inProgress.load())
    {
        // Unsigned subtraction stays right when the millisecond counter wraps.
        if (juce::Time::getMillisecondCounter() - started > timeoutMs)
            return false;

        juce::Thread::yield();
    }

    return true;
}
