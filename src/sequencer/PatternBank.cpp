/*
 * Keeps the step data of each track per pattern and guards it with a one-flag spin lock. Callers
 * take the flag, look up or change entries and release it. Snapshots that get replaced are parked
 * in a fixed array by retire, and collectRetired frees them once the flag is released.
 */
#include "PatternBank.h"

#include <thread>

PatternBank::~PatternBank() = default;

PatternTrackEntry* PatternBank::find (int pattern, const juce::String& trackId) noexcept
{
    if (! juce::isPositiveAndBelow (pattern, numPatterns))
        return nullptr;

    auto& p = patterns[(size_t) pattern];
    const auto it = p.find (trackId);
    return it != p.end() ? &it->second : nullptr;
}

const PatternTrackEntry* PatternBank::find (int pattern, const juce::String& trackId) const noexcept
{
    return const_cast<PatternBank*> (this)->find (pattern, trackId);
}

PatternTrackEntry* PatternBank::findOrCreate (int pattern, const juce::String& trackId)
{
    if (! juce::isPositiveAndBelow (pattern, numPatterns))
        return nullptr;
    return &patterns[(size_t) pattern][trackId];
}

PatternBank::Pattern* PatternBank::getPatternForEdit (int pattern) noexcept
{
    return juce::isPositiveAndBelow (pattern, numPatterns) ? &patterns[(size_t) pattern] : nullptr;
}

void PatternBank::addTrack (const juce::String& trackId)
{
    for (auto& p : patterns)
        p.try_emplace (trackId);
}

void PatternBank::removeTrack (const juce::String& trackId)
{
    for (auto& p : patterns)
        p.erase (trackId);
}

void PatternBank::clear()
{
    for (auto& p : patterns)
        p.clear();
    currentPatternIndex.store (0);
}

//==============================================================================
bool PatternBank::tryLock() noexcept
{
    bool expected = false;
    return busy.compare_exchange_strong (expected, true, std::memory_order_acquire);
}

// Not re-entrant: a thread that already holds the flag would spin here for good. collectRetired
// locks through ScopedAccess, so it has to be called without the flag.
void PatternBank::lock() noexcept
{
    while (! tryLock())
        std::this_thread::yield();
}

void PatternBank::unlock() noexcept
{
    // The release store pairs with the acquire in tryLock, so the next holder sees the slot
    // changes made before it.
    busy.store (false, std::memory_order_release);
}

void PatternBank::retire (Snapshot&& snapshot) noexcept
{
    if (snapshot == nullptr)
        return;

    jassert (numRetired < maxRetired); // callers check canRetire() first
    if (numRetired < maxRetired)
        retired[(size_t) numRetired++] = std::move (snapshot);
}

void PatternBank::collectRetired()
{
    std::array<Snapshot, maxRetired> freed;
    {
        const ScopedAccess access (*this);
        // Moving from a shared_ptr leaves it null, so these places are empty again for retire.
        for (int i = 0; i < numRetired; ++i)
            freed[(size_t) i] = std::move (retired[(size_t) i]);
        numRetired = 0;
    }
    // freed goes out of scope here, outside the flag.
}
