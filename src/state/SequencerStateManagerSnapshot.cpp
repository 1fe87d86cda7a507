/*
 * Copies the engine's transport, tracks, parameters and macros into the cached state that readers
 * and listeners get. One rebuild does the whole conversion under the write side of stateLock. With
 * listeners present a refresh rebuilds at once; with none it only sets snapshotStale, and the next
 * read pays for the rebuild. Data flows from the engine to the state, so an edit has to reach the
 * engine before the refresh that should show it.
 */
#include "SequencerStateManager.h"

#include "../parameters/ParameterRegistry.h"
#include "../sequencer/Sequencer.h"
#include "../sequencer/SequencerTrack.h"
#include "../sequencer/StepAutomationHolder.h"
#include "../voices/ParameterInfo.h"
#include "StateManagerHost.h"

namespace
{
// Settings the master and the other tracks share, so both kinds of entry are filled by the same
// calls.
void fillTrackSettings (vurn::UITrack& entry, const Sequencer& sequencer, int t)
{
    entry.length = sequencer.getTrackLength (t);
    entry.stepPosition = sequencer.getTrackStepPosition (t);
    entry.clockDivider = sequencer.getTrackClockDivider (t);
    entry.swing = sequencer.getTrackSwing (t);
    entry.humanize = sequencer.getTrackHumanize (t);
    entry.chokeGroup = sequencer.getTrackChokeGroup (t);
    entry.playbackMode = sequencer.getTrackPlaybackMode (t);
}

// The caller passes the step automation in, so a loop over a track's parameters works from one
// read of it.
vurn::UIParameter makeUiParameter (Sequencer& sequencer, int t, const ParameterInfo& info,
                                   const vurn::StepAutomationData& steps)
{
    vurn::UIParameter p;
    p.id = info.id;
    p.name = info.name;
    p.category = info.group;
    p.minValue = info.minValue;
    p.maxValue = info.maxValue;
    p.step = info.step;

    if (const auto* own = sequencer.findTrackParameter (t, info.id))
        p.value = *own;
    else
    {
        // The track holds no value object for this parameter, so one is built over its range,
        // maximum passed first, with the plain value on input 0.
        p.value = vurn::ModulatedParameter (info.maxValue, info.minValue);
        p.value.setInput (0, sequencer.getTrackParameterValue (t, info.id));
    }

    if (const auto* definition = ParameterRegistry::Registry::getInstance().findDefinition (info.id))
        p.unit = definition->unit;

    p.locked = sequencer.isParameterLocked (t, info.id);

    // No flags row means no step of this parameter is automated, and the step arrays keep their
    // defaults.
    if (const auto* flags = vurn::findStepAutomationFlags (steps, info.id))
    {
        const auto* values = vurn::findStepAutomationValueRow (steps, info.id);
        for (size_t s = 0; s < (size_t) vurn::UIParameter::numSteps; ++s)
        {
            // The flag, not the value, says whether a step is automated: a flagged step holding
            // 0.0 is real automation, while an unflagged one shows 0.0 whatever the value row
            // still holds.
            p.stepHasValue[s] = (*flags)[s];
            p.stepValues[s] = (*flags)[s] && values != nullptr ? (*values)[s] : 0.0f;
        }
    }

    return p;
}

void appendParameters (vurn::UITrack& entry, Sequencer& sequencer, int t)
{
    const auto* track = sequencer.getTrack (t);
    // A missing track or automation holder falls back to the shared empty data, so the dereference
    // below needs no check of its own.
    const auto steps = track != nullptr && track->stepAutomation != nullptr ? track->stepAutomation->read()
                                                                            : vurn::StepAutomationData::empty();
    const auto infos = sequencer.getTrackParameterInfos (t);
    entry.parameters.reserve (infos.size());
    for (const auto& info : infos)
        entry.parameters.push_back (makeUiParameter (sequencer, t, info, *steps));
}
} // namespace

// Returns a copy, so the caller can read it without holding the lock. A rebuild makes new track
// entries instead of refilling the old ones, so it leaves the tracks of an earlier copy alone.
SequencerStateManager::SequencerState SequencerStateManager::getStateSnapshot() const
{
    // Comes before the read lock, because a rebuild takes the same lock for writing.
    ensureSnapshotFresh();
    const juce::ScopedReadLock lock (stateLock);
    return state;
}

void SequencerStateManager::ensureSnapshotFresh() const
{
    if (! snapshotStale)
        return;

    rebuildSnapshot();
    snapshotStale = false;
}

// Builds a single parameter straight from the engine, past the cached state, so it is current even
// while the snapshot is stale.
vurn::UIParameter SequencerStateManager::buildUiParameter (int trackIndex, const ParameterInfo& info) const
{
    const auto* track = sequencer->getTrack (trackIndex);
    const auto steps = track != nullptr && track->stepAutomation != nullptr ? track->stepAutomation->read()
                                                                            : vurn::StepAutomationData::empty();
    return makeUiParameter (*sequencer, trackIndex, info, *steps);
}

void SequencerStateManager::refreshStateFromSequencer()
{
    // Without a page a song load would build a snapshot nobody reads, and
    // build it again for each reset that follows.
    if (getNumListeners() == 0)
    {
        // However many refreshes arrive without a listener, the next read does one rebuild for all
        // of them.
        snapshotStale = true;
        return;
    }

    rebuildSnapshot();
    snapshotStale = false;
}

// Const because const readers trigger it through ensureSnapshotFresh. Fields it does not assign,
// such as selectedTrackIndex, keep their value across a rebuild.
void SequencerStateManager::rebuildSnapshot() const
{
    auto& seq = *sequencer;
    // Held to the end, so a reader under the read lock never meets the track list cleared or half
    // filled.
    const juce::ScopedWriteLock lock (stateLock);

    state.currentStep = seq.getCurrentStep();
    state.isPlaying = seq.isPlaying();
    state.isRecording = seq.isRecording();
    state.tempo = (float) seq.getTempo();
    state.isHostMode = host.isPluginMode();
    state.isStandaloneMode = ! state.isHostMode;
    state.hostName = host.getHostName();
    state.isHostSyncEnabled = seq.hostSyncMode.load();
    state.isTempoFromHost = host.isTempoFromHost();
    state.currentPatternIndex = seq.getCurrentPattern();

    state.tracks.clear();
    const int count = seq.getNumTracks();

    // The master entry is made even when the engine has no tracks, so entry 0 is the master and
    // entry t matches engine track t. Five engine tracks give five entries: the master and tracks
    // 1 to 4.
    auto master = std::make_shared<vurn::UITrack>();
    if (count > 0)
        master->trackId = seq.getTrack (0)->trackId;
    master->name = seq.getTrackName (0);
    master->type = -1;
    master->processorName = "MasterFX";
    master->locked = seq.isTrackLocked (0);
    master->isMaster = true;
    // What the master plays at, not a fixed figure: the page's fader must match the mix.
    master->volume = count > 0 ? seq.getEffectiveTrackVolume (0) : 0.8f;
    fillTrackSettings (*master, seq, 0);
    appendParameters (*master, seq, 0);
    state.tracks.push_back (std::move (master));

    // Steps, pan, mute, solo and MIDI output are filled for these tracks only; the master entry
    // keeps its defaults there.
    for (int t = 1; t < count; ++t)
    {
        auto entry = std::make_shared<vurn::UITrack>();
        entry->trackId = seq.getTrack (t)->trackId;
        entry->name = seq.getTrackName (t);
        entry->type = 0;
        entry->processorName = seq.getTrackProcessorName (t);
        entry->locked = seq.isTrackLocked (t);
        for (int s = 0; s < vurn::UITrack::numSteps; ++s)
            entry->steps[(size_t) s] = seq.getStep (t, s);
        entry->volume = seq.getEffectiveTrackVolume (t);
        entry->pan = seq.getTrackPan (t);
        entry->mute = seq.isTrackMuted (t);
        entry->solo = seq.isTrackSoloed (t);
        fillTrackSettings (*entry, seq, t);
        entry->midiOutIdentifier = seq.getTrackMidiOutIdentifier (t);
        entry->midiOutName = seq.getTrackMidiOutName (t);
        entry->midiOutConnected = seq.isTrackMidiOutputConnected (t);
        appendParameters (*entry, seq, t);
        state.tracks.push_back (std::move (entry));
    }

    // Must be emptied first: the loop stores only macros that have mappings, so a macro that lost
    // its last one would otherwise keep the old list.
    state.macroMappings.clear();
    for (int i = 0; i < numMacros; ++i)
    {
        const auto m = (size_t) i;
        state.macroValues[m] = seq.getMacroValue (i);
        state.macroNames[m] = seq.macroManager.getMacroName (i);
        state.macroColors[m] = seq.macroManager.getMacroColor (i);
        state.macroAutomated[m] = host.isMacroChangedByHost (i);
        if (auto mappings = seq.macroManager.getMappings (i); ! mappings.empty())
            state.macroMappings[i] = std::move (mappings);
    }
}

// The change is followed by a refresh, so it lasts only in fields the rebuild leaves alone; the
// others take the engine's values again. The lock is released before listeners are called.
void SequencerStateManager::updateState (const std::function<void (SequencerState&)>& change)
{
    {
        ensureSnapshotFresh();
        const juce::ScopedWriteLock lock (stateLock);
        change (state);
    }
    refreshAndNotify();
}

void SequencerStateManager::refreshAndNotify()
{
    refreshStateFromSequencer();
    notifyFullStateListeners();
}
