/*
 * Reads and edits the settings of single tracks, and the order of the tracks. The settings are
 * mostly atomics on the track, so what needs care is the track list itself. The getters built on
 * getOr and the setters that return bool try for the list's lock when they run on the audio
 * thread, and give up rather than wait. The void setters look the track up without a lock, so they
 * must be called where the list cannot change under them. moveTrack changes the list and holds the
 * write lock while it does.
 */
#include "Sequencer.h"

#include "../parameters/ParameterRegistry.h"
#include "../voices/DrumVoice.h"

namespace
{
// Ties a registry type to the group its parameters are listed under. Two types may share a group:
// the EQ's parameters appear with the filter's.
struct EffectGroup
{
    const char* group;
    const char* typeName;
};

// The order here is the order in which getTrackParameterInfos lists the effects' parameters, after
// those of the voice.
constexpr EffectGroup effectGroups[] = {
    { "Filter", "FilterProcessor" },   { "Filter", "EQProcessor" },        { "Amplifier", "AmplifierProcessor" },
    { "Delay", "DelayProcessor" },     { "Reverb", "ReverbProcessor" },    { "Compressor", "CompressorProcessor" },
    { "Distortion", "DistortionProcessor" },
};

/** The host routing calls the option setters and getters on the audio
    thread, where the list must not be walked while a structural edit holds
    it; there the call is skipped and the setter says so, so that the routing
    tries again in a later block. The message thread is the only writer of
    the list, so it needs no lock. */
struct RenderThreadGuard
{
    // On the audio thread the try either enters a read or leaves locked false. On other threads
    // the short circuit skips the lock, and locked is true without one being held.
    explicit RenderThreadGuard (const TracksLock& lock) noexcept
        : onRenderThread (Sequencer::isRenderThread()), locked (! onRenderThread || lock.tryEnterRead()), tracksLock (lock)
    {
    }

    ~RenderThreadGuard()
    {
        // locked alone does not say that there is a read to leave: it is also true on the message
        // thread, which entered none.
        if (onRenderThread && locked)
            tracksLock.exitRead();
    }

    // locked means that the list may be walked, not that a lock is held. Members are initialised
    // in the order they are declared, and locked is worked out from onRenderThread, so that one
    // must stay first.
    const bool onRenderThread, locked;
    const TracksLock& tracksLock;
};

/** Runs edit on the track when it can be reached; false when it cannot. */
template <typename Edit>
bool editReachableTrack (const Sequencer& s, int track, Edit&& edit) noexcept
{
    // Lives until the function returns, so that on the audio thread the read lock covers both the
    // lookup and the edit.
    const RenderThreadGuard guard (s.tracksLock);
    auto* t = guard.locked ? s.getTrack (track) : nullptr;
    // A busy lock and an index without a track give the same false; the caller cannot tell them
    // apart.
    if (t == nullptr)
        return false;
    edit (*t);
    return true;
}

// Loads one atomic of the track through a member pointer. The fallback stands in for a missing
// track and also for a list that is busy on the audio thread, so there a getter may return, say,
// length 16 for a track whose length is 8.
template <typename T, typename Member>
T getOr (const Sequencer& s, int track, Member member, T fallback) noexcept
{
    const RenderThreadGuard guard (s.tracksLock);
    const auto* t = guard.locked ? s.getTrack (track) : nullptr;
    // The cast lets the atomic hold another type than the one the getter returns.
    return t != nullptr ? (T) (t->*member).load() : fallback;
}
} // namespace

//==============================================================================
bool Sequencer::isTrackLocked (int track) const noexcept { return getOr (*this, track, &SequencerTrack::locked, false); }

void Sequencer::setTrackLocked (int track, bool shouldLock) noexcept
{
    if (auto* t = getTrack (track))
        t->locked.store (shouldLock);
}

void Sequencer::toggleTrackLocked (int track) noexcept
{
    if (auto* t = getTrack (track))
        t->locked.store (! t->locked.load());
}

float Sequencer::getTrackVolume (int track) const noexcept { return getOr (*this, track, &SequencerTrack::mixerVolume, 1.0f); }

void Sequencer::setTrackVolume (int track, float volume) noexcept
{
    if (auto* t = getTrack (track))
        t->mixerVolume.store (juce::jlimit (0.0f, 2.0f, volume));
}

float Sequencer::getTrackPan (int track) const noexcept { return getOr (*this, track, &SequencerTrack::mixerPan, 0.0f); }

void Sequencer::setTrackPan (int track, float pan) noexcept
{
    if (auto* t = getTrack (track))
        t->mixerPan.store (juce::jlimit (-1.0f, 1.0f, pan));
}

bool Sequencer::isTrackMuted (int track) const noexcept { return getOr (*this, track, &SequencerTrack::mixerMute, false); }

void Sequencer::setTrackMuted (int track, bool muted) noexcept
{
    if (auto* t = getTrack (track))
        t->mixerMute.store (muted);
}

bool Sequencer::isTrackSoloed (int track) const noexcept { return getOr (*this, track, &SequencerTrack::mixerSolo, false); }

// An exclusive solo first clears the flag on every track, this one included, and then sets it
// here. Taking a solo away leaves the other tracks' solos alone, even when exclusive is set.
void Sequencer::setTrackSolo (int track, bool solo, bool exclusive) noexcept
{
    auto* t = getTrack (track);
    if (t == nullptr)
        return;
    if (exclusive && solo)
        for (auto& other : tracks)
            other->mixerSolo.store (false);
    t->mixerSolo.store (solo);
}

// Solo outranks mute: as soon as one track is soloed, only the solo flags decide, and a track both
// soloed and muted still triggers. A track without a voice cannot trigger. The list is walked here
// without a lock.
bool Sequencer::trackCanTrigger (int track) const noexcept
{
    const auto* t = getTrack (track);
    if (t == nullptr || t->voice == nullptr)
        return false;

    // Starts at 1, so a solo flag on the track at index 0 does not silence the others.
    for (size_t i = 1; i < tracks.size(); ++i)
        if (tracks[i]->mixerSolo.load())
            return t->mixerSolo.load();

    return ! t->mixerMute.load();
}

//==============================================================================
int Sequencer::getTrackLength (int track) const noexcept { return getOr (*this, track, &SequencerTrack::length, 16); }

bool Sequencer::setTrackLength (int track, int steps, bool notify) noexcept
{
    return editReachableTrack (*this, track, [&] (SequencerTrack& t)
    {
        const int n = juce::jlimit (1, 64, steps);
        t.length.store (n);
        // Keeps the cursor inside the new length: a track at step 12 cut from 16 steps to 8 lands
        // on step 7.
        t.stepPosition.store (juce::jlimit (0, n - 1, t.stepPosition.load()));
        notifyIfAsked (notify);
    });
}

int Sequencer::getTrackStepPosition (int track) const noexcept { return getOr (*this, track, &SequencerTrack::stepPosition, 0); }

void Sequencer::setTrackStepPosition (int track, int position) noexcept
{
    auto* t = getTrack (track);
    if (t == nullptr)
        return;
    // The length is at least 1 when it comes from setTrackLength, so the upper bound here does not
    // fall below 0.
    t->stepPosition.store (juce::jlimit (0, t->length.load() - 1, position));
    callStateChange();
}

int Sequencer::getTrackClockDivider (int track) const noexcept { return getOr (*this, track, &SequencerTrack::clockDivider, 1); }

bool Sequencer::setTrackClockDivider (int track, int divider, bool notify) noexcept
{
    return editReachableTrack (*this, track, [&] (SequencerTrack& t)
    {
        t.clockDivider.store (juce::jlimit (1, 8, divider));
        notifyIfAsked (notify);
    });
}

float Sequencer::getTrackSwing (int track) const noexcept { return getOr (*this, track, &SequencerTrack::swing, 50.0f); }

// False means only that the track could not be reached. A refused NaN still returns true, so the
// caller does not offer the same value again in each block.
bool Sequencer::setTrackSwing (int track, float swing, bool notify) noexcept
{
    return editReachableTrack (*this, track, [&] (SequencerTrack& t)
    {
        // A NaN from outside is refused rather than clamped into a value.
        if (std::isnan (swing))
            return;
        t.swing.store (juce::jlimit (50.0f, 75.0f, swing));
        notifyIfAsked (notify);
    });
}

float Sequencer::getTrackHumanize (int track) const noexcept { return getOr (*this, track, &SequencerTrack::humanize, 0.0f); }

bool Sequencer::setTrackHumanize (int track, float ms, bool notify) noexcept
{
    return editReachableTrack (*this, track, [&] (SequencerTrack& t)
    {
        // As in setTrackSwing, the old value stays, nobody is notified and the setter returns
        // true.
        if (std::isnan (ms))
            return;
        t.humanize.store (juce::jlimit (0.0f, 50.0f, ms));
        notifyIfAsked (notify);
    });
}

int Sequencer::getTrackChokeGroup (int track) const noexcept { return getOr (*this, track, &SequencerTrack::chokeGroup, -1); }

bool Sequencer::setTrackChokeGroup (int track, int group, bool notify) noexcept
{
    return editReachableTrack (*this, track, [&] (SequencerTrack& t)
    {
        // Any negative group becomes -1, the value for no group; the others end at 7. So -5 is
        // stored as -1 and 12 as 7.
        t.chokeGroup.store (group < 0 ? -1 : juce::jmin (7, group));
        notifyIfAsked (notify);
    });
}

int Sequencer::getTrackPlaybackMode (int track) const noexcept { return getOr (*this, track, &SequencerTrack::playbackMode, 0); }

bool Sequencer::setTrackPlaybackMode (int track, int mode, bool notify) noexcept
{
    return editReachableTrack (*this, track, [&] (SequencerTrack& t)
    {
        t.playbackMode.store (juce::jlimit (0, 5, mode));
        notifyIfAsked (notify);
    });
}

//==============================================================================
bool Sequencer::isParameterLocked (int track, const juce::String& paramId) const
{
    const auto* t = getTrack (track);
    return t != nullptr && t->isParameterLocked (paramId);
}

void Sequencer::toggleParameterLock (int track, const juce::String& paramId)
{
    // The lock is read before the subscript adds a missing entry, as the right side of an
    // assignment is evaluated first.
    if (auto* t = getTrack (track))
        t->parameterLocks[paramId] = ! t->isParameterLocked (paramId);
}

void Sequencer::setParameterLock (int track, const juce::String& paramId, bool shouldLock)
{
    if (auto* t = getTrack (track))
        t->parameterLocks[paramId] = shouldLock;
}

//==============================================================================
void Sequencer::moveTrack (int from, int to)
{
    // The track at index 0 neither moves nor gives up its place, so both indices start at 1.
    const int count = getNumTracks();
    if (from < 1 || from >= count || to < 1 || to >= count || from == to)
        return;

    const TracksLock::ScopedWrite sl (tracksLock);
    // The count is read again under the lock, as the first check ran without it.
    if (juce::jmax (from, to) >= getNumTracks())
        return;

    auto moving = std::move (tracks[(size_t) from]);
    tracks.erase (tracks.begin() + from);
    // The index to is the final place, counted after the removal. Moving 1 to 3 in M A B C leaves
    // M B C once A is out, and inserting at 3 gives M B C A.
    tracks.insert (tracks.begin() + to, std::move (moving));

    // Pending events name their track by index.
    for (size_t i = 0; i < tracks.size(); ++i)
        for (auto& e : tracks[i]->pendingEvents)
            e.trackIndex = (int) i;

    // These run after the new order is complete and while the write lock is still held, so that no
    // reader sees the new order with the old connections.
    connectBusVoices();
    resolveModulationTargets();
    callStateChange();
}

//==============================================================================
float Sequencer::getTrackParameterValue (int track, const juce::String& paramId) const
{
    const auto* t = getTrack (track);
    return t != nullptr ? t->getParameterValue (paramId) : 0.0f;
}

vurn::ModulatedParameter* Sequencer::findTrackParameter (int track, const juce::String& paramId) noexcept
{
    auto* t = getTrack (track);
    return t != nullptr ? t->findParameter (paramId) : nullptr;
}

// The edit path that respects locks: a locked track or a locked parameter keeps its value and
// nothing is recorded. While recording and playing, the value also goes into the step the track is
// on.
void Sequencer::setTrackParameter (int track, const juce::String& paramId, float value)
{
    auto* t = getTrack (track);
    if (paramId.isEmpty() || t == nullptr || t->locked.load() || t->isParameterLocked (paramId))
        return;

    t->setParameterValue (paramId, value);

    if (recording.load() && playing.load())
        setStepParameter (track, t->stepPosition.load(), paramId, value);
}

bool Sequencer::applyHostTrackParameter (int trackIndex, const juce::String& paramId, float value) noexcept
{
    // Routing reads the track's route table, which a structural edit may be
    // rebuilding; the caller keeps the value and tries again next block.
    const TracksLock::ScopedTryRead sl (tracksLock);
    // This tries the lock on whichever thread it runs, unlike RenderThreadGuard. The track and
    // parameter locks that setTrackParameter checks are not checked here, and no step is recorded.
    auto* t = sl.isLocked() ? getTrack (trackIndex) : nullptr;
    if (t == nullptr)
        return false;

    // An id the track's voice lacks is taken as applied: there is nothing to retry.
    t->setParameterValue (paramId, value);
    return true;
}

// The voice's parameters come first, then those of the effects in the order of effectGroups. A
// track without a voice gets just the effects' part, and a missing track an empty list.
std::vector<ParameterInfo> Sequencer::getTrackParameterInfos (int track) const
{
    std::vector<ParameterInfo> infos;
    const auto* t = getTrack (track);
    if (t == nullptr)
        return infos;

    if (t->voice != nullptr)
        infos = t->voice->getCachedParameterInfos();

    const auto& registry = ParameterRegistry::Registry::getInstance();
    for (const auto& g : effectGroups)
    {
        for (const auto& d : registry.getDefinitionsForType (g.typeName))
        {
            // trackScope: 1 only the master track, 2 only the sequencer's tracks.
            if ((t->isMaster && d.trackScope == 2) || (! t->isMaster && d.trackScope == 1))
                continue;
            infos.push_back ({ d.id, d.name, g.group, d.minValue, d.maxValue, d.step, d.defaultValue, (int) d.scalingCurve });
        }
    }
    return infos;
}

//==============================================================================
void storeVoiceParameterValue (DrumVoice& voice, const juce::String& id, float value)
{
    // An id the registry does not know is dropped, as there would be no range to limit it to.
    const auto* d = ParameterRegistry::Registry::getInstance().findDefinition (id);
    if (d == nullptr)
        return;

    // The value is limited first and then moved to the nearest step counted from the minimum. With
    // a range of 0 to 1 and a step of 0.25, 0.6 is 2.4 steps, which rounds to 2 and gives 0.5. A
    // step of 0 leaves the value continuous.
    float v = juce::jlimit (d->minValue, d->maxValue, value);
    if (d->step > 0.0f)
        v = d->minValue + d->step * std::round ((v - d->minValue) / d->step);

    // The voice's map is only ever added to (its nodes never move), and this
    // runs on the message thread while the voice is not rendering.
    auto& map = const_cast<ParameterMap&> (voice.getParameters());
    if (auto it = map.find (id); it != map.end())
    {
        // Sets the base slot alone, so whatever the parameter's other inputs hold stays in place.
        it->second.setInput (vurn::ModulatedParameter::baseSlot, v);
        return;
    }

    // The constructor takes the maximum before the minimum.
    vurn::ModulatedParameter p (d->scalingCurve, d->maxValue, d->minValue);
    p.setInput (vurn::ModulatedParameter::baseSlot, v);
    map.emplace (id, std::move (p));
}

