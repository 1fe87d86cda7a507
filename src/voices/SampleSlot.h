#pragma once

#include "AudioSampleImporter.h"

#include <memory>

/** The installed sample of a sample voice, behind a spin lock.

    Writers (the message thread and the sample-loading threads) replace the
    pointer; the audio thread copies it. The lock is held only for that one
    pointer copy or swap, never while a sample is built or freed, so the audio
    thread never waits on more than a reference-count change.
*/
struct SampleSlot
{
    using Sample = std::shared_ptr<const AudioSampleImporter::ImportedSample>;

    /** Any thread. A shared copy of the installed sample (empty when none). */
    Sample get() const noexcept
    {
        const juce::SpinLock::ScopedLockType lock (spinLock);
        return sample;
    }

    /** Writing side. Puts the new sample in place and hands back the old one,
        so its reference is dropped by the caller, outside the lock. */
    Sample exchange (Sample newSample) noexcept
    {
        const juce::SpinLock::ScopedLockType lock (spinLock);
        std::swap (sample, newSample);
        return newSample;
    }

    juce::SpinLock spinLock;
    Sample sample;
};
