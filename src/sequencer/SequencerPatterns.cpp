// The pattern operations of the Sequencer: switching, storing, loading,
// copying and clearing patterns, step edits of any pattern, and one pattern's
// entries by track position (its XML text for undo is written and read in
// persistence/PatternXml.cpp).

#include "Sequencer.h"

namespace
{
using Snapshot = PatternBank::Snapshot;

// These two checks guard the array accesses below, which do no range check of their own.
bool isStepIndex (int step) noexcept { return juce::isPositiveAndBelow (step, PatternBank::numSteps); }
bool isPatternIndex (int pattern) noexcept { return juce::isPositiveAndBelow (pattern, PatternBank::numPatterns); }

// Each step is read on its own, so a step changed during the loop may or may not be included.
void copyLiveSteps (const SequencerTrack& track, std::array<bool, PatternBank::numSteps>& into) noexcept
{
    for (size_t s = 0; s < into.size(); ++s)
        into[s] = track.steps[s].load();
}

// A null source turns all steps off: that is how a pattern without an entry for this track plays.
void setLiveSteps (SequencerTrack& track, const std::array<bool, PatternBank::numSteps>* from) noexcept
{
    for (size_t s = 0; s < track.steps.size(); ++s)
        track.steps[s].store (from != nullptr && (*from)[s]);
}

/** Copy-on-write of one snapshot. */
template <typename Change>
Snapshot editedCopy (const Snapshot& source, Change&& change)
{
    // Snapshots are shared between live tracks, pattern slots and readers, so a published one is
    // never changed in place. A null source starts from empty data.
    auto next = std::make_shared<vurn::StepAutomationData> (source != nullptr ? *source : vurn::StepAutomationData {});
    change (*next);
    return next;
}

void setAutomationValue (vurn::StepAutomationData& data, const juce::String& id, int step, float value)
{
    // The flag, not the value, marks a step as automated, so 0.0 can be a real value. The index
    // operator creates the entry for an id on first use.
    data.flags[id][(size_t) step] = true;
    data.values[id][(size_t) step] = value;
}

void clearAutomationValue (vurn::StepAutomationData& data, const juce::String& id, int step)
{
    // Uses find so that clearing an id without automation adds no empty entry for it.
    if (auto it = data.flags.find (id); it != data.flags.end())
        it->second[(size_t) step] = false;
    if (auto it = data.values.find (id); it != data.values.end())
        it->second[(size_t) step] = 0.0f;
}

/** Releases step locks the old pattern's automation was holding, so voice
    and effects return to the value without them. No allocation. */
void releaseStepOverrides (SequencerTrack& track) noexcept
{
    for (auto& [id, parameter] : track.parameters)
    {
        if (! parameter.isOverrideActive())
            continue;
        // Cleared before getValue is read; otherwise the locked value would be applied once more.
        parameter.clearOverride();
        track.applyParameter (id, parameter.getValue());
    }
}
} // namespace

//==============================================================================
template <typename Edit>
void Sequencer::editPatternBank (Edit&& edit)
{
    {
        // The order is tracksLock, then the bank, as in getPatternEntriesByPosition. Taking them
        // the other way round elsewhere could deadlock. The edit runs with both held, so the track
        // list and the patterns stay put under it.
        const TracksLock::ScopedRead sl (tracksLock);
        {
            const PatternBank::ScopedAccess access (patternBank);
            edit();
        }

        // Switches the audio thread posted while the bank was busy.
        for (int i = 0; i < 2 && patternBank.hasPendingSwitch(); ++i)
        {
            // Makes room first, since a switch that finds too little room for the snapshots it
            // replaces only posts itself again.
            patternBank.collectRetired();
            const PatternBank::ScopedAccess access (patternBank);
            applyPendingPatternSwitch();
        }
    }

    // Frees what was replaced once both locks are gone, so the freeing holds up neither.
    patternBank.collectRetired();
}

void Sequencer::switchPatternNow (int patternIndex) noexcept
{
    // Posted before any lock is tried. If the bank is busy the request is already there for its
    // holder to find, and the render thread can leave at once.
    patternBank.postPendingSwitch (patternIndex);

    if (isRenderThread())
    {
        // Never wait: whoever holds the bank applies the posted switch on release.
        if (! patternBank.tryLock())
            return;
    }
    else
    {
        patternBank.collectRetired(); // room for what this switch replaces
        patternBank.lock();
    }

    applyPendingPatternSwitch();
    patternBank.unlock();

    // A switch posted by another thread while this one held the bank. Bounded:
    // a switch re-posted for want of room waits for the message thread.
    for (int i = 0; i < 2 && patternBank.hasPendingSwitch() && patternBank.tryLock(); ++i)
    {
        // Covers a thread that posted and failed its tryLock just before the unlock above; without
        // this its switch would wait for the next bank user.
        applyPendingPatternSwitch();
        patternBank.unlock();
    }
}

// The caller holds the bank. This can run on the render thread, so it neither creates entries nor
// frees snapshots: it uses find, exchange and retire.
void Sequencer::applyPendingPatternSwitch() noexcept
{
    const int next = patternBank.takePendingSwitch();
    const int old = patternBank.getCurrentPattern();

    if (! isPatternIndex (next) || next == old)
        return;

    // Each track retires one snapshot, so 8 tracks need 8 free places. Checked before anything
    // changes, so a switch happens for all tracks or for none.
    if (! patternBank.canRetire ((int) tracks.size()))
    {
        // Too much waits to be freed: leave the switch to the message thread.
        patternBank.postPendingSwitch (next);
        return;
    }

    for (auto& t : tracks)
    {
        auto* outgoing = patternBank.find (old, t->trackId);
        const auto* incoming = patternBank.find (next, t->trackId);

        // The playing pattern lives in the track, and edits to it go there. They are saved to the
        // old pattern here, before the next line overwrites them.
        if (outgoing != nullptr)
            copyLiveSteps (*t, outgoing->steps);
        setLiveSteps (*t, incoming != nullptr ? &incoming->steps : nullptr);

        // The incoming snapshot stays shared with its slot: a reference, not a copy.
        auto live = t->stepAutomation->exchange (incoming != nullptr ? incoming->stepAutomation
                                                                     : vurn::StepAutomationData::empty());
        // After the swap the old pattern holds the snapshot that was playing, and live holds the
        // one the pattern had stored before, which is no longer needed there.
        if (outgoing != nullptr)
            std::swap (outgoing->stepAutomation, live);
        // Dropping the last reference here would free memory on the audio thread; the bank keeps
        // it until collectRetired.
        patternBank.retire (std::move (live));
    }

    // Runs after the exchange, when the old pattern's automation is no longer live.
    for (auto& t : tracks)
        releaseStepOverrides (*t);

    // Set last, when steps and automation of all tracks belong to the new pattern.
    patternBank.setCurrentPatternIndex (next);
}

//==============================================================================
void Sequencer::storePatternHeld (int patternIndex)
{
    // As with loadPatternHeld, the caller must already hold the bank and a steady track list,
    // which editPatternBank provides.
    if (! isPatternIndex (patternIndex))
        return;

    for (auto& t : tracks)
    {
        auto* entry = patternBank.findOrCreate (patternIndex, t->trackId);
        copyLiveSteps (*t, entry->steps);
        // Shares the live snapshot instead of copying it. Later edits publish a new one, so the
        // stored pattern does not change with them.
        entry->stepAutomation = t->stepAutomation->read();
    }
}

void Sequencer::loadPatternHeld (int patternIndex)
{
    if (! isPatternIndex (patternIndex))
        return;

    // A track without an entry falls silent with empty automation instead of keeping the steps of
    // whatever played before.
    for (auto& t : tracks)
    {
        const auto* entry = patternBank.find (patternIndex, t->trackId);
        setLiveSteps (*t, entry != nullptr ? &entry->steps : nullptr);
        t->stepAutomation->publish (entry != nullptr ? entry->stepAutomation : vurn::StepAutomationData::empty());
    }
}

void Sequencer::storeCurrentPattern()
{
    // The current index is read inside the edit, so no switch can come between reading it and
    // storing.
    editPatternBank ([this] { storePatternHeld (patternBank.getCurrentPattern()); });
}

void Sequencer::storePattern (int patternIndex)
{
    editPatternBank ([&] { storePatternHeld (patternIndex); });
}

void Sequencer::loadPattern (int patternIndex)
{
    // Leaves the current pattern number alone: loading 3 while 1 is current puts the steps of 3
    // into the tracks, and the next switch saves them as 1.
    editPatternBank ([&] { loadPatternHeld (patternIndex); });
}

void Sequencer::copyPattern (int sourceIndex, int destinationIndex)
{
    if (! isPatternIndex (sourceIndex) || ! isPatternIndex (destinationIndex) || sourceIndex == destinationIndex)
        return;

    editPatternBank ([&]
    {
        // The stored entry of the current pattern may lag behind the live steps, so it is brought
        // up to date before being copied.
        const int current = patternBank.getCurrentPattern();
        if (sourceIndex == current)
            storePatternHeld (sourceIndex);

        // Entries share their immutable snapshots, so this is a deep copy.
        *patternBank.getPatternForEdit (destinationIndex) = patternBank.getPattern (sourceIndex);

        // Copying 0 to 1 while 1 plays must also replace the live steps; otherwise the next switch
        // would save the old ones over the copy.
        if (destinationIndex == current)
            loadPatternHeld (destinationIndex);
    });
}

void Sequencer::clearPattern (int patternIndex)
{
    if (! isPatternIndex (patternIndex))
        return;

    editPatternBank ([&]
    {
        // A locked track keeps its steps and step values, stored and playing,
        // as every other edit of its steps does.
        const auto isLocked = [this] (const juce::String& trackId)
        {
            // Entries are keyed by track id, so the lock is looked up by id as well. An entry
            // whose track no longer exists counts as unlocked and is cleared.
            return std::any_of (tracks.begin(), tracks.end(), [&] (const auto& t) { return t->trackId == trackId && t->locked.load(); });
        };

        for (auto& [id, entry] : *patternBank.getPatternForEdit (patternIndex))
        {
            if (isLocked (id))
                continue;
            entry.steps.fill (false);
            entry.stepAutomation = vurn::StepAutomationData::empty();
        }

        // Leaves only the lambda; editPatternBank still applies posted switches afterwards. Other
        // patterns have no live copy to clear.
        if (patternIndex != patternBank.getCurrentPattern())
            return;

        for (auto& t : tracks)
        {
            if (t->locked.load())
                continue;
            // The master's live steps are left alone, as in setPatternStep, but its step values
            // are cleared like the others.
            if (! t->isMaster)
                setLiveSteps (*t, nullptr);
            t->stepAutomation->publish (vurn::StepAutomationData::empty());
        }
    });
}

void Sequencer::setPatternStep (int trackIndex, int stepIndex, int patternIndex, bool value)
{
    if (! isStepIndex (stepIndex) || ! isPatternIndex (patternIndex))
        return;

    editPatternBank ([&]
    {
        // Checked inside the edit, because the number of tracks is only steady once tracksLock is
        // held.
        if (! juce::isPositiveAndBelow (trackIndex, getNumTracks()))
            return;

        auto& track = *tracks[(size_t) trackIndex];
        if (track.isMaster)
            return;

        // For the current pattern the live steps are the ones that count; the stored entry catches
        // up at the next store or switch. Other patterns are written in the bank, where a track
        // needs an id to have an entry.
        if (patternIndex == patternBank.getCurrentPattern())
            track.steps[(size_t) stepIndex].store (value);
        else if (track.trackId.isNotEmpty())
            patternBank.findOrCreate (patternIndex, track.trackId)->steps[(size_t) stepIndex] = value;
    });
}

void Sequencer::setPatternStepParameter (int trackIndex, int stepIndex, int patternIndex, const juce::String& paramId, float value)
{
    // A NaN or infinite value is refused here, before it can be stored and played.
    if (! isStepIndex (stepIndex) || ! isPatternIndex (patternIndex) || ! std::isfinite (value))
        return;

    editPatternBank ([&]
    {
        if (! juce::isPositiveAndBelow (trackIndex, getNumTracks()))
            return;

        auto& track = *tracks[(size_t) trackIndex];
        const auto change = [&] (vurn::StepAutomationData& d) { setAutomationValue (d, paramId, stepIndex, value); };

        // Reading, copying and publishing all happen with the bank held, so of two edits made this
        // way the second starts from the result of the first.
        if (patternIndex == patternBank.getCurrentPattern())
            track.stepAutomation->publish (editedCopy (track.stepAutomation->read(), change));
        else if (track.trackId.isNotEmpty())
        {
            auto* entry = patternBank.findOrCreate (patternIndex, track.trackId);
            entry->stepAutomation = editedCopy (entry->stepAutomation, change);
        }
    });
}

void Sequencer::clearPatternStepParameter (int trackIndex, int stepIndex, int patternIndex, const juce::String& paramId)
{
    if (! isStepIndex (stepIndex) || ! isPatternIndex (patternIndex))
        return;

    editPatternBank ([&]
    {
        if (! juce::isPositiveAndBelow (trackIndex, getNumTracks()))
            return;

        auto& track = *tracks[(size_t) trackIndex];
        // Works on a copy, as setting a value does, so whoever still reads the old snapshot sees
        // it unchanged.
        const auto change = [&] (vurn::StepAutomationData& d) { clearAutomationValue (d, paramId, stepIndex); };

        if (patternIndex == patternBank.getCurrentPattern())
            track.stepAutomation->publish (editedCopy (track.stepAutomation->read(), change));
        else if (track.trackId.isNotEmpty())
        {
            auto* entry = patternBank.findOrCreate (patternIndex, track.trackId);
            entry->stepAutomation = editedCopy (entry->stepAutomation, change);
        }
    });
}

PatternTrackEntry Sequencer::getPatternTrackEntry (int patternIndex, const juce::String& trackId)
{
    // Returns the stored entry, which for the current pattern may be older than the live steps;
    // storeCurrentPattern brings it up to date.
    const PatternBank::ScopedAccess access (patternBank);
    if (const auto* entry = patternBank.find (patternIndex, trackId))
        return *entry;
    return {};
}

std::vector<PatternTrackEntry> Sequencer::getPatternEntriesByPosition (int patternIndex)
{
    std::vector<PatternTrackEntry> entries;
    if (! isPatternIndex (patternIndex))
        return entries;

    const TracksLock::ScopedRead sl (tracksLock);
    const PatternBank::ScopedAccess access (patternBank);

    entries.reserve (tracks.size());
    for (const auto& t : tracks)
    {
        const auto* entry = patternBank.find (patternIndex, t->trackId);
        // A track without an entry still gets an empty one, so element k belongs to track k. An
        // invalid pattern index gives an empty vector instead.
        entries.push_back (entry != nullptr ? *entry : PatternTrackEntry {});
    }
    return entries;
}

void Sequencer::setPatternEntriesByPosition (int patternIndex, std::vector<PatternTrackEntry> entries)
{
    if (! isPatternIndex (patternIndex))
        return;

    editPatternBank ([&]
    {
        // Position decides, not a trackId the entries may have come with.
        for (size_t k = 0; k < entries.size() && k < tracks.size(); ++k)
        {
            // Three entries for five tracks change tracks 0 to 2; surplus entries are ignored.
            // Only steps and automation are taken over.
            auto* entry = patternBank.findOrCreate (patternIndex, tracks[k]->trackId);
            entry->steps = entries[k].steps;
            entry->stepAutomation = std::move (entries[k].stepAutomation);
        }

        // The bank's new entries have to become live too, or the next switch would overwrite them
        // with the old live steps.
        if (patternIndex == patternBank.getCurrentPattern())
            loadPatternHeld (patternIndex);
    });
}

//==============================================================================
void Sequencer::resetAllTracksForLoad()
{
    resetAllTracks();
}

void Sequencer::finishSongLoad()
{
    {
        const TracksLock::ScopedWrite sl (tracksLock);
        resolveModulationTargets();
    }
    // Called after the write lock is released, so the listener side does not run under it.
    notifyStateManagerForUIUpdate();
}

void Sequencer::resetTrack (int trackIndex)
{
    const TracksLock::ScopedWrite sl (tracksLock);
    if (juce::isPositiveAndBelow (trackIndex, getNumTracks()))
        tracks[(size_t) trackIndex]->rebuildParameterMap();
    // Follows the rebuild under the same write lock, so no reader sees the new parameter map with
    // modulation targets still resolved against the old one.
    resolveModulationTargets();
}

void Sequencer::collectRetiredPatternData()
{
    // Frees snapshots that switches have set aside, which also makes room for a switch that was
    // posted again. Not for the audio thread.
    patternBank.collectRetired();
}
