/*
 * Carries out transport, tempo, track and pattern edits on the engine and then brings the cached
 * state into line. Small edits write single cached fields, pattern edits and clears refresh the
 * whole snapshot, and edits that add, remove, move or replace tracks end in finishStructuralEdit,
 * which also realigns the host parameters. The state is filled from what the engine reports after
 * the edit, so a value it refused or adjusted shows as it really is.
 */
#include "SequencerStateManager.h"

#include "../persistence/PatternXml.h"
#include "../sequencer/Sequencer.h"
#include "StateManagerHost.h"

// Call this only once the engine edit is complete, since each step works from the track order as
// it stands now.
void SequencerStateManager::finishStructuralEdit()
{
    // Tracks moved or came and went: the host parameters of each index,
    // volumes first, follow the track that sits there now.
    syncTrackVolumeParameters();
    // Goes before the refresh: the engine takes its macro values back during this push, and the
    // snapshot copies them.
    host.pushSongValuesToHost();
    refreshStateFromSequencer();
    notifyFullStateListeners();
    host.refreshTrackParameterNames();
}

//==============================================================================
void SequencerStateManager::startPlayback()
{
    sequencer->start();
    setCachedPlaying (true);
}

// Recording ends together with playback, in the engine and in the cache.
void SequencerStateManager::stopPlayback()
{
    sequencer->stop();
    sequencer->setRecording (false);
    setCachedPlaying (false);
    setCachedRecording (false);
}

void SequencerStateManager::setRecording (bool on)
{
    sequencer->setRecording (on);
    setCachedRecording (on);
}

void SequencerStateManager::setTempo (float bpm)
{
    // NaN and the infinities stop here. With the engine at 120, a NaN leaves it at 120, and 120 is
    // what the listeners are told.
    if (std::isfinite (bpm))
        sequencer->setTempo ((double) bpm);
    // The page shows the tempo that plays: a refused value leaves it as it was.
    ensureSnapshotFresh();
    state.tempo = (float) sequencer->getTempo();
    notifyQuickStateListeners();
}

// Brings the cached tempo after the one that plays, whether the host or the song sets it.
// Listeners hear of it only when the tempo or its source changed, so repeated calls stay quiet.
void SequencerStateManager::followPlayingTempo()
{
    const auto playing = (float) sequencer->getTempo();
    const bool fromHost = host.isTempoFromHost();
    ensureSnapshotFresh();
    {
        const juce::ScopedWriteLock lock (stateLock);
        // Exact comparison works here because the stored tempo came from the same double to float
        // conversion: an unchanged engine tempo gives an equal float.
        if (state.tempo == playing && state.isTempoFromHost == fromHost)
            return;
        state.tempo = playing;
        state.isTempoFromHost = fromHost;
    }
    notifyQuickStateListeners();
}

// The selection lives only in the state. The engine does not know it, a rebuild does not overwrite
// it, and no listener is notified.
void SequencerStateManager::setSelectedTrackIndex (int index)
{
    state.selectedTrackIndex = index;
}

// Returns the new track's index, or -1 when the engine refuses; then neither the state nor the
// host parameters are touched.
int SequencerStateManager::addTrack (const juce::String& processorName)
{
    const auto index = sequencer->addTrack (processorName);
    if (index < 0)
    {
        juce::Logger::writeToLog ("No track added for \"" + processorName + "\": "
                                  + (sequencer->getNumTracks() >= Sequencer::maxTracks ? "every track is taken"
                                                                                        : "unknown voice type"));
        return -1;
    }
    finishStructuralEdit();
    return index;
}

void SequencerStateManager::removeTrack (int trackIndex)
{
    sequencer->removeTrack (trackIndex);
    finishStructuralEdit();
}

bool SequencerStateManager::switchTrackVoice (int trackIndex, const juce::String& processorName)
{
    if (! juce::isPositiveAndBelow (trackIndex, sequencer->getNumTracks()))
        return false;
    if (! sequencer->switchTrackVoice (trackIndex, processorName))
        return false;
    finishStructuralEdit();
    return true;
}

// An index out of range returns -1 before the engine is asked, so errorText stays as the caller
// left it. Only a successful copy counts as a structural edit.
int SequencerStateManager::duplicateTrack (int trackIndex, juce::String* errorText)
{
    if (! juce::isPositiveAndBelow (trackIndex, sequencer->getNumTracks()))
        return -1;
    const auto index = sequencer->duplicateTrack (trackIndex, errorText);
    if (index >= 0)
        finishStructuralEdit();
    return index;
}

// Both indexes leave out the master, so 0 means engine track 1. With five engine tracks the valid
// range is 0 to 3: 3 + 1 is below 5 and passes, 4 + 1 is not and the call does nothing.
void SequencerStateManager::moveTrack (int fromIndex, int toIndex)
{
    if (fromIndex < 0 || toIndex < 0 || juce::jmax (fromIndex, toIndex) + 1 >= sequencer->getNumTracks())
        return;
    sequencer->moveTrack (fromIndex + 1, toIndex + 1);
    finishStructuralEdit();
}

void SequencerStateManager::setTrackName (int trackIndex, const juce::String& name)
{
    sequencer->setTrackCustomName (trackIndex, name);
    // The engine's name: an empty custom name shows the voice's name again.
    writeTrackField (trackIndex, &vurn::UITrack::name, sequencer->getTrackName (trackIndex));
    notifyFullStateListeners();
    host.refreshTrackParameterNames();
}

// The lock is read back after the toggle, so the cache shows the engine's answer and not an
// assumed flip.
void SequencerStateManager::toggleTrackLock (int trackIndex)
{
    sequencer->toggleTrackLocked (trackIndex);
    writeTrackField (trackIndex, &vurn::UITrack::locked, sequencer->isTrackLocked (trackIndex));
    notifyFullStateListeners();
}

void SequencerStateManager::copyPattern (int fromPattern, int toPattern)
{
    sequencer->copyPattern (fromPattern, toPattern);
    refreshStateFromSequencer();
    notifyQuickStateListeners();
}

void SequencerStateManager::setPatternFromXml (int patternIndex, const juce::String& xml)
{
    PatternXml::setPatternFromXml (*sequencer, patternIndex, xml);
    refreshStateFromSequencer();
    notifyQuickStateListeners();
}

// Empties the song's content but keeps its tracks: steps, macros, parameter values and step
// automation go back to their starting point.
void SequencerStateManager::clearAll()
{
    auto& seq = *sequencer;
    seq.clearAllSteps();
    for (int i = 0; i < numMacros; ++i)
    {
        seq.macroManager.clearMappings (i);
        seq.macroManager.setMacroValue (i, 0.0f);
        // Names count from 1, so macro index 0 becomes "Macro 1".
        seq.macroManager.setMacroName (i, "Macro " + juce::String (i + 1));
    }
    // Starts at 0, so the master's parameters are reset too.
    for (int t = 0; t < seq.getNumTracks(); ++t)
        seq.resetTrackParametersToDefaults (t);
    // Last: while recording, the resets above write step values of their own.
    seq.clearAllStepAutomation();
    refreshAndNotify();
}

// The narrow form of clearAll: it makes no call that resets macros or parameters.
void SequencerStateManager::clearAllTriggers()
{
    sequencer->clearAllSteps();
    refreshAndNotify();
}

// Track 0 is the master.
void SequencerStateManager::resetMasterTrackParameters()
{
    sequencer->resetTrackParametersToDefaults (0);
    sequencer->resetTrack (0);
    refreshStateFromSequencer();
    notifyQuickStateListeners();
}
