#pragma once

#include "StepAutomationData.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>

/** The stored data of one track in one pattern: its 64 step flags and its
    step automation, an immutable snapshot that is shared, never edited in
    place (an edit builds a new snapshot). Never null. */
struct PatternTrackEntry
{
    using Snapshot = std::shared_ptr<const vurn::StepAutomationData>;

    std::array<bool, vurn::StepAutomationData::numSteps> steps {};
    Snapshot stepAutomation = vurn::StepAutomationData::empty();

    const vurn::StepAutomationData& getStepAutomation() const noexcept
    {
        return stepAutomation != nullptr ? *stepAutomation : *vurn::StepAutomationData::empty();
    }

    bool operator== (const PatternTrackEntry& other) const
    {
        return steps == other.steps && getStepAutomation() == other.getStepAutomation();
    }
};

/** The 8 stored patterns of the sequencer, each a map from trackId to that
    track's PatternTrackEntry, and the index of the current pattern (whose
    data the live tracks hold; its slot is as new as its last store).

    Owned by the Sequencer, which runs every pattern operation.

    Threads. A pattern switch may run on the audio thread while the message
    thread edits the bank, so every access to the slots happens while holding
    the bank's own access flag:
    - the audio thread (or the bounce thread) only ever tries to take it
      (tryLock()): a switch that finds the bank busy is posted as pending and
      applied by the thread that releases the bank (see Sequencer);
    - other threads wait for it (lock()); the audio thread holds it for the
      length of one switch, which neither allocates nor frees.
    A switch on the audio thread never frees a snapshot: the ones it replaces
    are parked among the retired ones (preallocated places) and freed later
    on the message thread (collectRetired()). Nor does it create entries:
    every track has one in every pattern, made when the track is added and
    by the state restore.
    Structural track edits and the state restore change the slots under the
    write side of the sequencer's tracksLock, which excludes every switch.
*/
class PatternBank
{
public:
    static constexpr int numPatterns = 8;
    static constexpr int numSteps = vurn::StepAutomationData::numSteps;
    static constexpr int maxRetired = 256;

    using TrackPattern = PatternTrackEntry;
    using Pattern = std::map<juce::String, PatternTrackEntry>;
    using Patterns = std::array<Pattern, numPatterns>;
    using Snapshot = PatternTrackEntry::Snapshot;

    PatternBank() = default;
    ~PatternBank();

    //==============================================================================
    /** Any thread, lock-free. */
    int getCurrentPattern() const noexcept { return currentPatternIndex.load(); }
    /** Written only once the new pattern's data is in the live tracks. */
    void setCurrentPatternIndex (int index) noexcept { currentPatternIndex.store (juce::jlimit (0, numPatterns - 1, index)); }

    //==============================================================================
    // Slot access: hold the access flag (or the write side of tracksLock).

    /** No allocation. The stored entry of a track in a pattern, or null. */
    PatternTrackEntry* find (int pattern, const juce::String& trackId) noexcept;
    const PatternTrackEntry* find (int pattern, const juce::String& trackId) const noexcept;
    /** Creates an empty entry when missing; null for a bad pattern index. */
    PatternTrackEntry* findOrCreate (int pattern, const juce::String& trackId);

    const Pattern& getPattern (int pattern) const noexcept { return patterns[(size_t) juce::jlimit (0, numPatterns - 1, pattern)]; }
    Pattern* getPatternForEdit (int pattern) noexcept;

    /** Gives every pattern without an entry for the id an empty one. */
    void addTrack (const juce::String& trackId);
    void removeTrack (const juce::String& trackId);
    /** Empties all 8 patterns and makes pattern 0 current (the reset to an
        empty state is the only caller and wants both). */
    void clear();

    /** A deep copy of all slots. */
    Patterns copyPatterns() const { return patterns; }
    /** No allocation: exchanges all slots with the given ones. */
    void swapPatterns (Patterns& other) noexcept { std::swap (patterns, other); }

    //==============================================================================
    // The access flag.

    /** Any thread, never waits. */
    bool tryLock() noexcept;
    /** Not the audio thread: waits (yielding) while a switch runs. */
    void lock() noexcept;
    void unlock() noexcept;

    struct ScopedAccess
    {
        explicit ScopedAccess (PatternBank& b) noexcept : bank (b) { bank.lock(); }
        ~ScopedAccess() noexcept { bank.unlock(); }
        PatternBank& bank;
        JUCE_DECLARE_NON_COPYABLE (ScopedAccess)
    };

    /** Any thread, lock-free. Posts a switch for whoever holds the bank next. */
    void postPendingSwitch (int index) noexcept { pendingSwitch.store (index); }
    /** Any thread, lock-free. The posted switch (taken once), or -1. */
    int takePendingSwitch() noexcept { return pendingSwitch.exchange (-1); }
    bool hasPendingSwitch() const noexcept { return pendingSwitch.load() >= 0; }

    //==============================================================================
    // Retired snapshots; hold the access flag.

    /** True when n more snapshots can be parked. */
    bool canRetire (int n) const noexcept { return numRetired + n <= maxRetired; }
    /** No allocation: parks a snapshot so the audio thread does not free it. */
    void retire (Snapshot&& snapshot) noexcept;

    /** Message thread: takes the bank and frees the parked snapshots after
        releasing it. */
    void collectRetired();
    int getNumRetired() const noexcept { return numRetired; }

private:
    Patterns patterns;
    std::atomic<int> currentPatternIndex { 0 };
    std::atomic<bool> busy { false };
    std::atomic<int> pendingSwitch { -1 };

    std::array<Snapshot, maxRetired> retired;
    int numRetired = 0;

    JUCE_DECLARE_NON_COPYABLE (PatternBank)
};
