/*
 * Applies the page's edits to track parameters, steps, volumes, track options and the macro and
 * LFO mappings. Most edits go to the sequencer first and are then read back, so the cached page
 * state holds what the engine kept, not what was asked for. Volumes, track options and accepted
 * track parameters are passed on to the host as well. Direct writes to the cached state call
 * ensureSnapshotFresh first, then take stateLock, and listeners are told only after that lock is
 * released.
 */
#include "SequencerStateManager.h"

#include "../sequencer/Sequencer.h"
#include "StateManagerHost.h"

namespace
{
// Takes the text before the first underscore: "osc_pitch" gives "osc". An id without an underscore
// (index -1) or with a leading one (index 0) has no category and gives an empty string.
juce::String categoryOf (const juce::String& paramId)
{
    const auto underscore = paramId.indexOfChar ('_');
    return underscore >= 1 ? paramId.substring (0, underscore) : juce::String();
}

// These values go to pushTrackOptionToHost as the option's index, from 0 for lengthOption to 5 for
// playbackModeOption. Inserting or moving an entry changes the number the host side receives for
// the others.
enum TrackOption { lengthOption = 0, clockDividerOption, swingOption, humanizeOption, chokeGroupOption, playbackModeOption };

// Track 0 is the master and is clamped to its own ceiling; the other tracks use the mixer ceiling.
constexpr float maxTrackVolume = SequencerTrack::maxMixerVolume, maxMasterVolume = SequencerTrack::maxMasterVolume;

void setHostVolume (juce::RangedAudioParameter& parameter, float volume)
{
    // getValue() is normalised, so the volume is converted to 0..1 before the two are compared. A
    // parameter already at the value is skipped, which spares the host a needless change
    // notification.
    if (const auto normalised = parameter.convertTo0to1 (volume); normalised != parameter.getValue())
        parameter.setValueNotifyingHost (normalised);
}

juce::RangedAudioParameter* findHostVolume (StateManagerHost& host, int trackIndex)
{
    // The id ends in the plain track index, so track 3 is "trackVolume_3". The result is null when
    // no such parameter exists, and callers test for that.
    return host.getParameterState().getParameter ("trackVolume_" + juce::String (trackIndex));
}

/** The raw value the mix reads and the host's parameter both get the volume,
    so what plays, what the host shows and what it saves agree. */
void writeHostTrackVolume (StateManagerHost& host, int trackIndex, float volume)
{
    // Tracks beyond the last volume parameter have nothing to write on the host's side.
    if (! juce::isPositiveAndBelow (trackIndex, SequencerStateManager::maxTrackVolumeParameters))
        return;
    // The raw value takes the volume in its own units, while setHostVolume converts it to 0..1 for
    // the parameter.
    if (auto* raw = host.getRawTrackVolume (trackIndex))
        raw->exchange (volume);
    if (auto* parameter = findHostVolume (host, trackIndex))
        setHostVolume (*parameter, volume);
}
} // namespace

//==============================================================================
void SequencerStateManager::setTrackParameter (int trackIndex, const juce::String& paramId, float value)
{
    if (paramId.isEmpty())
        return;

    auto& seq = *sequencer;
    // A missing track, a locked track and a locked parameter all count as refused. The engine call
    // below still runs, but the host is not told, or it would show an edit that never took effect.
    const bool refused = seq.getTrack (trackIndex) == nullptr || seq.isTrackLocked (trackIndex)
                         || seq.isParameterLocked (trackIndex, paramId);
    seq.setTrackParameter (trackIndex, paramId, value);
    if (! refused)
        host.pushTrackParameterToHost (trackIndex, paramId, value);

    // The page hears what the engine holds, so a refused or clamped edit
    // puts its control back.
    const auto* own = seq.findTrackParameter (trackIndex, paramId);
    // The base value is the setting before modulation. If the track has no parameter object of its
    // own for this id, a refused edit falls back to the engine's reading and an accepted one to
    // the requested value.
    const auto held = own != nullptr ? own->getBaseValue() : (refused ? seq.getTrackParameterValue (trackIndex, paramId) : value);
    const auto position = seq.getTrackStepPosition (trackIndex);
    // While recording and playing, an accepted edit can also land on the step now under the
    // playhead. Asking the engine whether that step holds a value decides if the cached step needs
    // an update too.
    const bool stepWritten = ! refused && seq.isRecording() && seq.isPlaying()
                             && seq.hasStepParameter (trackIndex, position, paramId);

    // Starts as the held value, so the notification still carries a usable number if the lambda
    // below is not run.
    float modulated = held;
    editCachedParameter (trackIndex, paramId, [&] (vurn::UIParameter& p)
    {
        // Only input 0, the base, is replaced. The value read back afterwards can differ from it,
        // and the notification sends both.
        p.value.setInput (0, held);
        modulated = p.value.getValue();
        // The playhead can lie outside the fixed-size cached arrays, so the position is checked
        // before it is used as an index.
        if (stepWritten && juce::isPositiveAndBelow (position, vurn::UIParameter::numSteps))
        {
            p.stepHasValue[(size_t) position] = true;
            p.stepValues[(size_t) position] = seq.getStepParameter (trackIndex, position, paramId);
        }
    });

    notifyParameterChanged (trackIndex, paramId, categoryOf (paramId), held, modulated);
}

void SequencerStateManager::setStepParameter (int trackIndex, int stepIndex, const juce::String& paramId, float value)
{
    // An unknown track is dropped here, before the engine, the cache or a listener sees it.
    if (! juce::isPositiveAndBelow (trackIndex, sequencer->getNumTracks()))
        return;

    sequencer->setStepParameter (trackIndex, stepIndex, paramId, value);

    // The flag and the value are read back, because the engine may not have taken the edit.
    // Without a step value, 0 is sent along with has = false, so a 0 means a real step value only
    // when the flag is true.
    const bool has = sequencer->hasStepParameter (trackIndex, stepIndex, paramId);
    const auto held = has ? sequencer->getStepParameter (trackIndex, stepIndex, paramId) : 0.0f;
    // A step outside the cached arrays is still sent to the engine and the listeners; only the
    // page's copy skips it.
    if (juce::isPositiveAndBelow (stepIndex, vurn::UIParameter::numSteps))
        editCachedParameter (trackIndex, paramId, [&] (vurn::UIParameter& p)
        {
            p.stepHasValue[(size_t) stepIndex] = has;
            p.stepValues[(size_t) stepIndex] = held;
        });

    notifyStepParameterChanged (trackIndex, stepIndex, paramId, has, held);
}

void SequencerStateManager::clearStepParameter (int trackIndex, int stepIndex, const juce::String& paramId)
{
    sequencer->clearStepParameter (trackIndex, stepIndex, paramId);

    // A locked track or parameter keeps its value, and the page hears so.
    const bool has = sequencer->hasStepParameter (trackIndex, stepIndex, paramId);
    const auto held = has ? sequencer->getStepParameter (trackIndex, stepIndex, paramId) : 0.0f;
    if (juce::isPositiveAndBelow (stepIndex, vurn::UIParameter::numSteps))
        editCachedParameter (trackIndex, paramId, [&] (vurn::UIParameter& p)
        {
            p.stepHasValue[(size_t) stepIndex] = has;
            p.stepValues[(size_t) stepIndex] = held;
        });

    notifyStepParameterChanged (trackIndex, stepIndex, paramId, has, held);
}

// Works in four passes: note which steps hold values, clear them in the engine, read the cache
// back from the engine, then notify. The noting must come first, because after the clear nothing
// tells which steps had a value.
void SequencerStateManager::clearTrackStepAutomation (int trackIndex)
{
    const auto length = juce::jmin (sequencer->getTrackLength (trackIndex), vurn::UIParameter::numSteps);

    // Holds copies of the ids, not references into the state, because the list is used after the
    // lock is released and the state may have been rebuilt by then.
    std::vector<std::pair<int, juce::String>> noted;
    {
        // Brings the cached state up to date before it is searched; a stale copy would leave steps
        // out of the list and their listeners untold.
        ensureSnapshotFresh();
        const juce::ScopedReadLock lock (stateLock);
        if (juce::isPositiveAndBelow (trackIndex, (int) state.tracks.size()))
            for (const auto& p : state.tracks[(size_t) trackIndex]->parameters)
                for (int s = 0; s < length; ++s)
                    if (p.stepHasValue[(size_t) s])
                        noted.emplace_back (s, p.id);
    }

    sequencer->clearTrackStepAutomation (trackIndex);

    {
        // Read back: locked parameters keep their values.
        ensureSnapshotFresh();
        const juce::ScopedWriteLock lock (stateLock);
        if (juce::isPositiveAndBelow (trackIndex, (int) state.tracks.size()))
            for (auto& p : state.tracks[(size_t) trackIndex]->parameters)
                for (int s = 0; s < vurn::UIParameter::numSteps; ++s)
                {
                    // Each cached step is asked for, not just the noted ones, so the copy matches
                    // the engine in every slot.
                    const bool has = sequencer->hasStepParameter (trackIndex, s, p.id);
                    p.stepHasValue[(size_t) s] = has;
                    p.stepValues[(size_t) s] = has ? sequencer->getStepParameter (trackIndex, s, p.id) : 0.0f;
                }
    }

    // A noted step that still has its value was kept by a lock, so no removal is reported for it.
    // The loop runs outside the lock, which lets listeners read the state.
    for (const auto& [step, id] : noted)
        if (! sequencer->hasStepParameter (trackIndex, step, id))
            notifyStepParameterChanged (trackIndex, step, id, false, 0.0f);
}

void SequencerStateManager::clearTrackParameterAutomation (int trackIndex, const juce::String& paramId)
{
    // The lock is tested up front because the cache below is emptied without asking the engine
    // again. Without this return, a locked parameter would look cleared on the page while the
    // engine kept its values.
    if (sequencer->isTrackLocked (trackIndex) || sequencer->isParameterLocked (trackIndex, paramId))
        return;

    const auto length = juce::jmin (sequencer->getTrackLength (trackIndex), vurn::UIParameter::numSteps);
    std::vector<int> steps;
    {
        // As in clearTrackStepAutomation, the filled steps are collected before the engine forgets
        // them.
        ensureSnapshotFresh();
        const juce::ScopedReadLock lock (stateLock);
        if (juce::isPositiveAndBelow (trackIndex, (int) state.tracks.size()))
            for (const auto& p : state.tracks[(size_t) trackIndex]->parameters)
                if (p.id == paramId)
                {
                    for (int s = 0; s < length; ++s)
                        if (p.stepHasValue[(size_t) s])
                            steps.push_back (s);
                    // Ids are taken as unique within a track, so the search ends at the first
                    // match.
                    break;
                }
    }

    sequencer->clearParameterStepAutomation (trackIndex, paramId);

    editCachedParameter (trackIndex, paramId, [] (vurn::UIParameter& p)
    {
        // Empties all cached steps, including those past the track's current length.
        p.stepHasValue.fill (false);
        p.stepValues.fill (0.0f);
    });

    for (const auto step : steps)
        notifyStepParameterChanged (trackIndex, step, paramId, false, 0.0f);
}

void SequencerStateManager::toggleParameterLock (int trackIndex, const juce::String& paramId)
{
    sequencer->toggleParameterLock (trackIndex, paramId);
    // The new state is read from the engine instead of flipping the cached flag, so the two cannot
    // drift apart.
    const bool locked = sequencer->isParameterLocked (trackIndex, paramId);
    editCachedParameter (trackIndex, paramId, [locked] (vurn::UIParameter& p) { p.locked = locked; });
    notifyQuickStateListeners();
}

void SequencerStateManager::setParameterLocks (int trackIndex, const juce::StringArray& paramIds, bool locked)
{
    for (const auto& id : paramIds)
    {
        sequencer->setParameterLock (trackIndex, id, locked);
        // Read back for each id, so a lock the engine did not change shows its true state.
        // Listeners hear once after the loop, however many ids were passed.
        const bool now = sequencer->isParameterLocked (trackIndex, id);
        editCachedParameter (trackIndex, id, [now] (vurn::UIParameter& p) { p.locked = now; });
    }
    notifyQuickStateListeners();
}

//==============================================================================
void SequencerStateManager::setStep (int trackIndex, int stepIndex, bool on)
{
    // Track 0 is the master and takes no step triggers.
    if (trackIndex == 0)
        return;

    sequencer->setStep (trackIndex, stepIndex, on);
    if (juce::isPositiveAndBelow (stepIndex, vurn::UITrack::numSteps))
    {
        // The engine's answer: a locked track keeps its step, and so does the page's copy.
        const bool held = sequencer->getStep (trackIndex, stepIndex);
        ensureSnapshotFresh();
        const juce::ScopedWriteLock lock (stateLock);
        if (juce::isPositiveAndBelow (trackIndex, (int) state.tracks.size()))
            state.tracks[(size_t) trackIndex]->steps[(size_t) stepIndex] = held;
    }
}

void SequencerStateManager::setPatternStep (int trackIndex, int stepIndex, int patternIndex, bool on)
{
    if (trackIndex == 0)
        return;

    sequencer->setPatternStep (trackIndex, stepIndex, patternIndex, on);
    // The cached steps show the current pattern only. With pattern 2 current, an edit to pattern 5
    // reaches the engine and leaves the cache alone. The check is needed because getStep takes no
    // pattern index.
    if (patternIndex == sequencer->getCurrentPattern() && juce::isPositiveAndBelow (stepIndex, vurn::UITrack::numSteps))
    {
        const bool held = sequencer->getStep (trackIndex, stepIndex);
        ensureSnapshotFresh();
        const juce::ScopedWriteLock lock (stateLock);
        if (juce::isPositiveAndBelow (trackIndex, (int) state.tracks.size()))
            state.tracks[(size_t) trackIndex]->steps[(size_t) stepIndex] = held;
    }
}

void SequencerStateManager::setPatternStepParameter (int trackIndex, int stepIndex, int patternIndex,
                                                     const juce::String& paramId, float value)
{
    sequencer->setPatternStepParameter (trackIndex, stepIndex, patternIndex, paramId, value);
}

void SequencerStateManager::clearPatternStepParameter (int trackIndex, int stepIndex, int patternIndex, const juce::String& paramId)
{
    sequencer->clearPatternStepParameter (trackIndex, stepIndex, patternIndex, paramId);
}

// Asks the engine and not the cached copy, so it takes no stateLock and needs no refresh first.
// The two step parameter getters below work the same way.
bool SequencerStateManager::isStepActive (int trackIndex, int stepIndex) const
{
    return sequencer->getStep (trackIndex, stepIndex);
}

bool SequencerStateManager::hasStepParameter (int trackIndex, int stepIndex, const juce::String& paramId) const
{
    return sequencer->hasStepParameter (trackIndex, stepIndex, paramId);
}

float SequencerStateManager::getStepParameterValue (int trackIndex, int stepIndex, const juce::String& paramId) const
{
    return sequencer->getStepParameter (trackIndex, stepIndex, paramId);
}

//==============================================================================
void SequencerStateManager::setTrackVolume (int trackIndex, float volume)
{
    // One value everywhere: the engine, the page and the host see the same clamped volume.
    const auto clamped = juce::jlimit (0.0f, trackIndex == 0 ? maxMasterVolume : maxTrackVolume,
                                       std::isfinite (volume) ? volume : 0.0f);
    // The volume is finite and in range by now. NaN and infinity became 0 above: NaN compares
    // false with both limits and would slip through jlimit, and infinity would otherwise end at
    // full volume.
    sequencer->setTrackVolume (trackIndex, clamped);
    writeHostTrackVolume (host, trackIndex, clamped);
    writeTrackField (trackIndex, &vurn::UITrack::volume, clamped);
    notifyQuickStateListeners();
}

void SequencerStateManager::setTrackMute (int trackIndex, bool muted)
{
    sequencer->setTrackMuted (trackIndex, muted);
    // The cache takes the engine's answer, not the requested flag.
    writeTrackField (trackIndex, &vurn::UITrack::mute, sequencer->isTrackMuted (trackIndex));
    notifyQuickStateListeners();
}

void SequencerStateManager::setTrackSolo (int trackIndex, bool solo, bool exclusive)
{
    sequencer->setTrackSolo (trackIndex, solo, exclusive);
    {
        ensureSnapshotFresh();
        const juce::ScopedWriteLock lock (stateLock);
        // All tracks are read again, since an exclusive solo can change tracks other than the one
        // clicked. Track 0, the master, is written as not soloed.
        for (size_t t = 0; t < state.tracks.size(); ++t)
            state.tracks[t]->solo = t > 0 && sequencer->isTrackSoloed ((int) t);
    }
    notifyQuickStateListeners();
}

void SequencerStateManager::setMasterVolume (float volume)
{
    // Same rule as in setTrackVolume: a volume that is not finite becomes 0, the rest is held
    // between 0 and the master ceiling.
    const auto clamped = juce::jlimit (0.0f, maxMasterVolume, std::isfinite (volume) ? volume : 0.0f);
    sequencer->setTrackVolume (0, clamped);
    writeHostTrackVolume (host, 0, clamped);
    // No state notification, but the next copy must not put the fader back.
    writeTrackField (0, &vurn::UITrack::volume, clamped);
    // The master is announced as track -1 with its own id and category, although the engine and
    // the cache keep it as track 0. Base and modulated value are the same here.
    notifyParameterChanged (-1, "masterVolume", "Core", clamped, clamped);
}

void SequencerStateManager::syncHostParameters()
{
    syncTrackVolumeParameters();
    host.pushSongValuesToHost();
    // A voice preset brings its track's name with it.
    host.refreshTrackParameterNames();
}

void SequencerStateManager::syncTrackVolumeParameters()
{
    // Stops at the track count or the number of volume parameters, whichever comes first.
    // Parameters already at the engine's volume are skipped by setHostVolume.
    for (int i = 0; i < sequencer->getNumTracks() && i < maxTrackVolumeParameters; ++i)
    {
        if (auto* parameter = findHostVolume (host, i))
            setHostVolume (*parameter, sequencer->getTrackVolume (i));
    }
}

//==============================================================================
void SequencerStateManager::setTrackLength (int trackIndex, int length)
{
    // 0 becomes 1 and 100 becomes 64. The engine, the host and the cache all get this same number.
    const auto clamped = juce::jlimit (1, 64, length);
    sequencer->setTrackLength (trackIndex, clamped, true);
    host.pushTrackOptionToHost (trackIndex, lengthOption, (float) clamped);
    writeTrackField (trackIndex, &vurn::UITrack::length, clamped);
}

void SequencerStateManager::setTrackStepPosition (int trackIndex, int position)
{
    sequencer->setTrackStepPosition (trackIndex, position);
    // The engine's position is stored, which may not be the one asked for.
    writeTrackField (trackIndex, &vurn::UITrack::stepPosition, sequencer->getTrackStepPosition (trackIndex));
    notifyQuickStateListeners();
}

// This setter and the four after it share one order: set the engine, read back what it holds, push
// that to the host as a float, then write the cache. Pushing the requested value instead could
// leave the host showing something the engine does not play.
void SequencerStateManager::setTrackClockDivider (int trackIndex, int divider)
{
    sequencer->setTrackClockDivider (trackIndex, divider, true);
    const auto held = sequencer->getTrackClockDivider (trackIndex);
    host.pushTrackOptionToHost (trackIndex, clockDividerOption, (float) held);
    writeTrackField (trackIndex, &vurn::UITrack::clockDivider, held);
}

void SequencerStateManager::setTrackSwing (int trackIndex, float swing)
{
    sequencer->setTrackSwing (trackIndex, swing, true);
    const auto held = sequencer->getTrackSwing (trackIndex);
    host.pushTrackOptionToHost (trackIndex, swingOption, held);
    writeTrackField (trackIndex, &vurn::UITrack::swing, held);
}

void SequencerStateManager::setTrackHumanize (int trackIndex, float milliseconds)
{
    sequencer->setTrackHumanize (trackIndex, milliseconds, true);
    const auto held = sequencer->getTrackHumanize (trackIndex);
    host.pushTrackOptionToHost (trackIndex, humanizeOption, held);
    writeTrackField (trackIndex, &vurn::UITrack::humanize, held);
}

void SequencerStateManager::setTrackChokeGroup (int trackIndex, int group)
{
    sequencer->setTrackChokeGroup (trackIndex, group, true);
    const auto held = sequencer->getTrackChokeGroup (trackIndex);
    host.pushTrackOptionToHost (trackIndex, chokeGroupOption, (float) held);
    writeTrackField (trackIndex, &vurn::UITrack::chokeGroup, held);
}

void SequencerStateManager::setTrackPlaybackMode (int trackIndex, int mode)
{
    sequencer->setTrackPlaybackMode (trackIndex, mode, true);
    const auto held = sequencer->getTrackPlaybackMode (trackIndex);
    host.pushTrackOptionToHost (trackIndex, playbackModeOption, (float) held);
    writeTrackField (trackIndex, &vurn::UITrack::playbackMode, held);
}

void SequencerStateManager::setTrackMidiOutput (int trackIndex, const juce::String& identifier, const juce::String& name)
{
    sequencer->setTrackMidiOutput (trackIndex, identifier, name, false);
    // All three fields are read after the engine call, since the connection state can only be
    // known once the output has been set.
    writeTrackField (trackIndex, &vurn::UITrack::midiOutIdentifier, sequencer->getTrackMidiOutIdentifier (trackIndex));
    writeTrackField (trackIndex, &vurn::UITrack::midiOutName, sequencer->getTrackMidiOutName (trackIndex));
    writeTrackField (trackIndex, &vurn::UITrack::midiOutConnected, sequencer->isTrackMidiOutputConnected (trackIndex));
}

void SequencerStateManager::refreshAndBroadcast()
{
    refreshAndNotify();
}

void SequencerStateManager::setEffectOrder (int trackIndex, const juce::StringArray& processorNames)
{
    sequencer->setEffectOrder (trackIndex, processorNames);
    notifyQuickStateListeners();
}

//==============================================================================
void SequencerStateManager::setMacroName (int macroIndex, const juce::String& name)
{
    sequencer->macroManager.setMacroName (macroIndex, name);
    // Guards the host's parameter lookup against an index outside the macros.
    if (juce::isPositiveAndBelow (macroIndex, numMacros))
        host.refreshMacroParameterName (macroIndex);
    // The cached state is rebuilt before listeners are told, so they find the new name in it.
    refreshStateFromSequencer();
    notifyQuickStateListeners();
}

void SequencerStateManager::addMacroMapping (int macroIndex, const juce::String& trackId, const juce::String& paramId, float range)
{
    sequencer->addMacroMapping (macroIndex, trackId, paramId, range);
    // Mapping edits, for macros and LFOs alike, are announced with the full state, while a macro
    // rename sends only the quick one.
    notifyFullStateListeners();
}

void SequencerStateManager::removeMacroMapping (int macroIndex, const juce::String& trackId, const juce::String& paramId)
{
    sequencer->removeMacroMapping (macroIndex, trackId, paramId);
    notifyFullStateListeners();
}

void SequencerStateManager::clearMacroMappings (int macroIndex)
{
    sequencer->clearMacroMappings (macroIndex);
    notifyFullStateListeners();
}

void SequencerStateManager::addLfoMapping (int lfoIndex, const juce::String& trackId, const juce::String& paramId, bool bipolar, float depth)
{
    // The engine takes depth before bipolar, the reverse of this method's order. Bool and float
    // convert into each other silently, so a swapped pair would still compile.
    sequencer->addLfoMapping (lfoIndex, trackId, paramId, depth, bipolar);
    notifyFullStateListeners();
}

void SequencerStateManager::removeLfoMapping (int lfoIndex, const juce::String& trackId, const juce::String& paramId)
{
    sequencer->removeLfoMapping (lfoIndex, trackId, paramId);
    notifyFullStateListeners();
}

void SequencerStateManager::setLfoMappingDepth (int lfoIndex, const juce::String& trackId, const juce::String& paramId, float depth)
{
    sequencer->setLfoMappingDepth (lfoIndex, trackId, paramId, depth);
    notifyFullStateListeners();
}

void SequencerStateManager::setLfoMappingBipolar (int lfoIndex, const juce::String& trackId, const juce::String& paramId, bool bipolar)
{
    sequencer->setLfoMappingBipolar (lfoIndex, trackId, paramId, bipolar);
    notifyFullStateListeners();
}

void SequencerStateManager::clearLfoMappings (int lfoIndex)
{
    sequencer->clearLfoMappings (lfoIndex);
    notifyFullStateListeners();
}
