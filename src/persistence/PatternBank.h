#pragma once

#include "../sequencer/StepAutomationData.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>

/** The 8 stored patterns of the sequencer and the index of the current one.

    Each pattern maps a trackId to that track's stored data: its 64 step flags
    and its step automation (an immutable snapshot, shared, never edited).

    The current pattern lives in the tracks themselves; its entries here are
    vacant (no snapshot) until the sequencer switches away from it. That is
    what lets a switch run on the audio thread: it moves the live snapshot
    into the vacant slot of the old pattern and the stored one out of the new
    pattern's slot, so nothing is allocated or freed.

    Owned by the Sequencer. Entries are added and removed on the message
    thread under the write side of the sequencer's tracksLock; the switch runs
    under its read side.
*/
class PatternBank
{
public:
    static constexpr int numPatterns = 8;
    static constexpr int numSteps = 64;

    struct TrackPattern
    {
        std::array<bool, numSteps> steps {};
        /** Null while this is the current pattern (the track holds the live data). */
        std::shared_ptr<const vurn::StepAutomationData> stepAutomation;
    };

    using Pattern = std::map<juce::String, TrackPattern>;

    PatternBank() = default;

    //==============================================================================
    /** Any thread. */
    int getCurrentPattern() const noexcept { return currentPattern.load(); }
    /** Under the read side; the caller moves the data (see Sequencer::setCurrentPattern). */
    void setCurrentPatternIndex (int index) noexcept { currentPattern.store (juce::jlimit (0, numPatterns - 1, index)); }

    /** No allocation. The stored entry of a track in a pattern, or null. */
    TrackPattern* find (int pattern, const juce::String& trackId) noexcept;
    const TrackPattern* find (int pattern, const juce::String& trackId) const noexcept;

    const Pattern& getPattern (int pattern) const noexcept { return patterns[(size_t) juce::jlimit (0, numPatterns - 1, pattern)]; }

    //==============================================================================
    /** Message thread, under the write side. Gives every pattern without an
        entry for the id an empty one (no steps, no rows). */
    void addTrack (const juce::String& trackId);
    void removeTrack (const juce::String& trackId);
    /** Empties all 8 patterns; the current pattern becomes 0. */
    void clear();

private:
    std::array<Pattern, numPatterns> patterns;
    std::atomic<int> currentPattern { 0 };

    JUCE_DECLARE_NON_COPYABLE (PatternBank)
};
