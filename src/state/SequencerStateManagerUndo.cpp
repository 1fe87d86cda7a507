// SequencerStateManager: the undo history, its transactions, the whole-model
// snapshots and their restore, and the track reads undo works with.

#include "SequencerStateManager.h"

#include "../persistence/SequencerStateRestore.h"
#include "../persistence/SequencerStateWriter.h"
#include "../persistence/StateTreeCodec.h"
#include "../persistence/StateTreeFormat.h"
#include "../sequencer/Sequencer.h"
#include "StateManagerHost.h"
#include "UndoableStateAction.h"

#include <map>

namespace
{
namespace ids = StateTree::ids;

/** Names whose begin always starts a fresh group: a new gesture of the page
    never nests inside one that was left open. */
bool isRestartingGroupName (const juce::String& name)
{
    static const juce::StringArray names { "Parameter Change", "Paint Steps", "Paint Step Automation",
                                           "Clear Step Automation", "Add Step", "Remove Step" };
    return names.contains (name);
}

/** Puts the saved depth back however the undo or redo ends. */
struct ScopedDepth
{
    ScopedDepth (int& d, int during) : depth (d), saved (std::exchange (d, during)) {}
    ~ScopedDepth() { depth = saved; }
    int& depth;
    const int saved;
};

bool sameSample (const juce::ValueTree& element, const StateWriter::TrackSampleData& held)
{
    return ! held.isEmpty()
        && (int) element.getProperty (ids::numChannels, 0) == held.numChannels
        && (int) element.getProperty (ids::numSamples, 0) == held.numSamples
        && element[ids::filename].toString() == held.fileName
        && element[ids::data].toString() == held.data;
}

/** A track's entries of the song's 8 patterns, in the song's own form: its
    "TrackPattern" of each "Pattern", in pattern order. */
juce::ValueTree takeTrackPatterns (const juce::ValueTree& song, const juce::String& trackId)
{
    juce::ValueTree entries (ids::patterns);
    for (const auto& pattern : song.getChildWithName (ids::patterns))
    {
        juce::ValueTree own (ids::pattern);
        if (const auto entry = pattern.getChildWithProperty (ids::trackId, trackId); entry.hasType (ids::trackPattern))
            own.appendChild (entry.createCopy(), nullptr);
        entries.appendChild (own, nullptr);
    }
    return entries;
}

/** Puts a track's entries back into the song's patterns, pattern by pattern
    as the restore reads them. */
void putTrackPatternsBack (juce::ValueTree& song, const juce::ValueTree& entries)
{
    auto patterns = song.getChildWithName (ids::patterns);
    for (int i = 0; i < entries.getNumChildren() && i < patterns.getNumChildren(); ++i)
        for (const auto& entry : entries.getChild (i))
            if (entry.hasType (ids::trackPattern))
                patterns.getChild (i).appendChild (entry.createCopy(), nullptr);
}
} // namespace

//==============================================================================
bool SequencerStateManager::undo()
{
    return stepThroughHistory (HistoryStep::back);
}

bool SequencerStateManager::redo()
{
    return stepThroughHistory (HistoryStep::forward);
}

bool SequencerStateManager::stepThroughHistory (HistoryStep step)
{
    const bool backwards = step == HistoryStep::back;
    if (! (backwards ? undoManager.canUndo() : undoManager.canRedo()))
        return false;

    {
        const ScopedDepth depth (undoTransactionDepth, undoRedoDepth);
        if (backwards)
            undoManager.undo();
        else
            undoManager.redo();
        markModified();
    }

    refreshStateFromSequencer();
    notifyFullStateListeners();
    return true;
}

//==============================================================================
void SequencerStateManager::beginUndoTransaction (const juce::String& name)
{
    const auto dropGroup = [this]
    {
        undoTransactionDepth = 0;
        undoTransactionBeforeState = {};
        undoTransactionBeforeSamples = {};
        undoTransactionName = {};
    };

    if (isRestartingGroupName (name) || undoTransactionDepth >= maxUndoGroupDepth)
    {
        if (undoTransactionDepth > 0)
            dropGroup();
        undoTransactionDepth = 1;
    }
    else
    {
        undoTransactionDepth = juce::jmax (0, undoTransactionDepth) + 1;
    }

    if (undoTransactionDepth == 1)
    {
        undoTransactionBeforeState = createUndoSnapshot();
        undoTransactionBeforeSamples = StateRestore::holdSamples (*sequencer);
        undoTransactionName = name;
    }
}

void SequencerStateManager::endUndoTransaction()
{
    if (undoTransactionDepth <= 0)
        return;

    if (--undoTransactionDepth > 0)
        return;

    const auto before = std::exchange (undoTransactionBeforeState, {});
    auto beforeSamples = std::exchange (undoTransactionBeforeSamples, {});
    const auto name = std::exchange (undoTransactionName, {});
    recordUndoAction (name, std::make_unique<UndoableStateAction> (before, createUndoSnapshot(), *this, name,
                                                                   std::move (beforeSamples),
                                                                   StateRestore::holdSamples (*sequencer)));
    markModified();
}

void SequencerStateManager::recordStateAction (const juce::String& description, const juce::ValueTree& before,
                                               const juce::ValueTree& after)
{
    // The page may send trees with embedded audio. Where both trees hold the
    // audio a track holds now, the restore keeps that audio by itself, so the
    // history need not hold it; audio that differs stays, so undo and redo
    // can bring it back.
    const auto heldSample = [this] (const juce::String& trackId)
    {
        const TracksLock::ScopedRead sl (sequencer->tracksLock);
        for (const auto& t : sequencer->tracks)
            if (t->trackId == trackId)
                return StateWriter::captureTrackSample (*t);
        return StateWriter::TrackSampleData {};
    };

    std::map<juce::String, bool> onlyHeldAudio; // trackId -> every sample element names the held audio
    for (const auto* tree : { &before, &after })
        if (tree->hasType (ids::sequencer))
            for (const auto& child : *tree)
                if (const auto sample = child.getChildWithName (ids::sampleData); child.hasType (ids::track) && sample.isValid())
                {
                    const auto id = child[ids::trackId].toString();
                    const auto [it, isNew] = onlyHeldAudio.try_emplace (id, true);
                    it->second = it->second && sameSample (sample, heldSample (id));
                }

    const auto withoutHeldAudio = [&onlyHeldAudio] (const juce::ValueTree& tree)
    {
        auto copy = tree;
        for (int i = 0; i < tree.getNumChildren(); ++i)
        {
            const auto child = tree.getChild (i);
            const auto found = onlyHeldAudio.find (child[ids::trackId].toString());
            if (found == onlyHeldAudio.end() || ! found->second || ! child.getChildWithName (ids::sampleData).isValid())
                continue;
            if (copy == tree)
                copy = tree.createCopy();
            auto c = copy.getChild (i);
            c.removeChild (c.getChildWithName (ids::sampleData), nullptr);
        }
        return copy;
    };

    // The audio held now stands in for what the trees leave out, both ways.
    const auto held = StateRestore::holdSamples (*sequencer);
    recordUndoAction (description, std::make_unique<UndoableStateAction> (withoutHeldAudio (before),
                                                                          withoutHeldAudio (after),
                                                                          *this, description, held, held));
    markModified();
}

void SequencerStateManager::recordUndoActions (const juce::String& name,
                                               std::vector<std::unique_ptr<juce::UndoableAction>> actions)
{
    if (actions.empty())
        return;

    // Its own transaction, begun before the first action, so it never joins
    // whatever was recorded last.
    undoManager.beginNewTransaction (name);
    for (auto& action : actions)
        undoManager.perform (action.release());
    undoManager.beginNewTransaction();
}

void SequencerStateManager::recordUndoAction (const juce::String& name, std::unique_ptr<juce::UndoableAction> action)
{
    std::vector<std::unique_ptr<juce::UndoableAction>> actions;
    actions.push_back (std::move (action));
    recordUndoActions (name, std::move (actions));
}

//==============================================================================
juce::ValueTree SequencerStateManager::createUndoSnapshot()
{
    auto tree = StateWriter::writeSequencerStateTree (*sequencer, StateWriter::IncludeSamples::no);
    for (const auto* property : { "playing", "recording", "currentStep" })
        tree.removeProperty (property, nullptr);
    return tree;
}

juce::String SequencerStateManager::createUndoSnapshotXml()
{
    return createUndoSnapshot().toXmlString();
}

bool SequencerStateManager::restoreState (const juce::ValueTree& tree, const StateRestore::HeldSamples& held)
{
    if (! tree.hasType (ids::sequencer))
        return false;

    auto& seq = *sequencer;
    const bool wasPlaying = seq.isPlaying();
    const bool wasRecording = seq.isRecording();
    const int step = seq.getCurrentStep();

    // As a structural edit: the restore quiets the voices, so the output
    // fades out around the swap instead of clicking.
    StateRestore::Outcome outcome;
    seq.runInsideOutputFade ([&]
    {
        outcome = StateRestore::restoreFromValueTree (seq, tree, held);
        seq.syncMidiOutSlots();

        if (! wasPlaying)
        {
            seq.stop();
            seq.setCurrentStep (juce::jlimit (0, Sequencer::numSteps - 1, step));
        }
        if (wasRecording)
            seq.setRecording (true);
    });

    // The tracks may sit at other indexes now: every host parameter, the
    // volumes the mix plays among them, follows the restored song.
    syncTrackVolumeParameters();
    host.pushSongValuesToHost();
    seq.jumpToMixVolumes();
    refreshStateFromSequencer();
    notifyQuickStateListeners();
    // The host's names follow the tracks there too: an undo of a move, a
    // removal or a voice switch puts other tracks at the indexes.
    host.refreshTrackParameterNames();

    // The page hears of a sample left out as it hears of one a host restore left out.
    if (const auto notice = outcome.describe (seq); notice.isNotEmpty())
        host.noteRestoreNotice (notice);

    if (undoTransactionDepth != undoRedoDepth)
        undoManager.beginNewTransaction ("Restore State");
    return true;
}

void SequencerStateManager::restoreRemovedTrack (int trackIndex, const juce::String& trackXml)
{
    auto track = StateTreeCodec::readXmlText (trackXml);
    if (! track.hasType (ids::track))
        return;

    // The removal took the track out of every pattern: its entries travel
    // inside its XML and go back into the song's patterns.
    const auto entries = track.getChildWithName (ids::patterns);
    track.removeChild (entries, nullptr);

    // The other tracks need no audio in the tree: the restore keeps what a
    // sample track of the same id holds.
    auto tree = StateWriter::writeSequencerStateTree (*sequencer, StateWriter::IncludeSamples::no);
    tree.addChild (track, juce::jmax (0, trackIndex), nullptr);
    putTrackPatternsBack (tree, entries);
    restoreState (tree);
}

juce::String SequencerStateManager::getTrackStateXml (int trackIndex)
{
    const auto tree = StateWriter::writeSequencerStateTree (*sequencer, StateWriter::IncludeSamples::yes);
    if (! juce::isPositiveAndBelow (trackIndex, tree.getNumChildren()))
        return {};

    auto track = tree.getChild (trackIndex).createCopy();
    if (track.hasType (ids::track))
        track.appendChild (takeTrackPatterns (tree, track[ids::trackId].toString()), nullptr);
    return track.toXmlString();
}

void SequencerStateManager::markModified() noexcept
{
    host.markPresetModified();
}

void SequencerStateManager::forgetHistory()
{
    undoManager.clearUndoHistory();
    undoTransactionDepth = 0;
    undoTransactionBeforeState = {};
    undoTransactionBeforeSamples = {};
    undoTransactionName = {};
}

//==============================================================================
juce::String SequencerStateManager::getTrackId (int trackIndex) const
{
    const TracksLock::ScopedRead sl (sequencer->tracksLock);
    const auto* t = sequencer->getTrack (trackIndex);
    return t != nullptr ? t->trackId : juce::String();
}

int SequencerStateManager::findTrackIndex (const juce::String& trackId) const
{
    if (trackId.isEmpty())
        return -1;

    const TracksLock::ScopedRead sl (sequencer->tracksLock);
    for (int i = 0; i < sequencer->getNumTracks(); ++i)
        if (sequencer->getTrack (i)->trackId == trackId)
            return i;
    return -1;
}

void SequencerStateManager::setTrackLock (int trackIndex, bool locked)
{
    if (sequencer->isTrackLocked (trackIndex) != locked)
        toggleTrackLock (trackIndex);
}

void SequencerStateManager::setMacroValue (int macroIndex, float value)
{
    host.setMacroValueOutsideGesture (macroIndex, value);
}
