/*
 * Carries out the page's track actions by checking the payload, calling the state manager once the
 * checks pass and putting the outcome into words. The add and switch actions also ask the
 * processor whether the host allows the MIDI-only voice, and starting a new song uses it to reach
 * the preset host. Failures come back in different ways, as a negative index, as false or as an
 * exception, and each is turned into an error reply. The handlers hold no state and share one
 * signature, so they can be registered alike.
 */
#include "TrackActions.h"

#include "../../persistence/StrictJson.h"
#include "../../persistence/presets/Presets.h"
#include "../../shell/RI909Processor.h"
#include "../../state/SequencerStateManager.h"
#include "ActionServices.h"
#include "PayloadFields.h"
#include "PayloadValidators.h"

namespace
{
constexpr const char* midiMachineType = "MidiMachine";

// Track index 0 is the master, so in replies the master is track 1 and the first drum track is
// track 2.
juce::String trackNumber (int trackIndex) { return juce::String (trackIndex + 1); }

int readTrackIndex (const juce::var& payload)
{
    // -1 fails the index check: a payload without a track names none.
    return PayloadFields::readIntField (payload, "trackIndex", -1);
}

/** The refusal of a MIDI-only voice in a host that keeps hardware MIDI to itself, or "". */
juce::String checkMidiMachineAllowed (const juce::String& voiceType, RI909Processor& processor)
{
    // Other voices return before the router is asked. The comparison is exact, including upper and
    // lower case.
    if (voiceType != midiMachineType)
        return {};
    // The restriction doubles as the name put into the message; an empty one means the voice is
    // allowed.
    const auto restriction = processor.getMidiOutputRouter().getHostRestriction();
    return restriction.isEmpty() ? juce::String() : "MIDI Machine is not available in " + restriction;
}

/** The index check's message, or "". */
juce::String checkTrack (int trackIndex, SequencerStateManager& stateManager)
{
    return PayloadValidators::validateTrackIndex (trackIndex, stateManager.getSequencer().getNumTracks());
}
} // namespace

namespace TrackActions
{
using BridgeReplies::replyError;

void handleAddMachine (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor& processor, const BridgeReply& reply)
{
    const auto machineType = PayloadFields::readStringField (payload, "machineType", {});
    if (machineType.isEmpty())
        return replyError (reply, "Machine type cannot be empty");
    if (const auto refusal = checkMidiMachineAllowed (machineType, processor); refusal.isNotEmpty())
        return replyError (reply, refusal);
    // Checked ahead of the add so that a full song gets its own message; the negative index below
    // covers whatever else makes the add fail.
    if (stateManager.getSequencer().getNumTracks() >= Sequencer::maxTracks)
        return replyError (reply, "No track added: all " + juce::String (Sequencer::maxTracks) + " tracks are in use");

    // The manager brings every track's host volume in line after the add.
    const int index = stateManager.addTrack (machineType);
    if (index < 0)
        return replyError (reply, "Failed to add machine " + machineType);
    reply ("Machine added at track " + trackNumber (index));
}

void handleRemoveTrack (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readTrackIndex (payload);
    if (const auto message = checkTrack (index, stateManager); message.isNotEmpty())
        return replyError (reply, message);
    // The master is counted among the tracks, so index 0 passes the range check and needs this
    // refusal of its own.
    if (index == 0)
        return replyError (reply, "The master track cannot be removed");

    stateManager.removeTrack (index);
    // The number is the one the track had before it was removed.
    reply ("Drum track " + trackNumber (index) + " removed");
}

void handleSwitchTrackVoice (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor& processor, const BridgeReply& reply)
{
    const int index = readTrackIndex (payload);
    const auto processorName = PayloadFields::readStringField (payload, "processorName", {});
    if (const auto message = checkTrack (index, stateManager); message.isNotEmpty())
        return replyError (reply, message);
    if (processorName.isEmpty())
        return replyError (reply, "Processor name cannot be empty");
    // The same check as when adding a track, so a restricted host cannot get the voice by
    // switching an existing track to it.
    if (const auto refusal = checkMidiMachineAllowed (processorName, processor); refusal.isNotEmpty())
        return replyError (reply, refusal);

    if (! stateManager.switchTrackVoice (index, processorName))
        return replyError (reply, "Failed to switch track " + trackNumber (index) + " to " + processorName);

    reply ("Track " + trackNumber (index) + " voice switched to " + processorName);
}

void handleDuplicateTrack (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readTrackIndex (payload);
    if (const auto message = checkTrack (index, stateManager); message.isNotEmpty())
        return replyError (reply, message);

    // Filled in by the manager when it has a reason to give; if it stays empty, the general
    // message is used instead.
    juce::String why;
    const int copy = stateManager.duplicateTrack (index, &why);
    if (copy < 0)
        return replyError (reply, why.isNotEmpty() ? why : "Failed to duplicate track " + trackNumber (index));
    reply ("Track " + trackNumber (index) + " duplicated to track " + trackNumber (copy));
}

void handleToggleTrackLock (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readTrackIndex (payload);
    if (const auto message = checkTrack (index, stateManager); message.isNotEmpty())
        return replyError (reply, message);

    // The payload carries no wanted state: each call flips the lock, and the reply does not say
    // which way it went.
    stateManager.toggleTrackLock (index);
    reply ("Track " + trackNumber (index) + " lock toggled");
}

void handleSetTrackName (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readTrackIndex (payload);
    // A missing name reads as empty and is passed on like any other. The reply quotes the name, so
    // an empty one still shows.
    const auto name = PayloadFields::readStringField (payload, "name", {});
    if (const auto message = checkTrack (index, stateManager); message.isNotEmpty())
        return replyError (reply, message);

    stateManager.setTrackName (index, name);
    reply ("Track " + trackNumber (index) + " renamed to " + vurn::StrictJson::quoted (name));
}

void handleReorderTracks (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor&, const BridgeReply& reply)
{
    const int from = PayloadFields::readIntField (payload, "fromDisplayIndex", -1);
    const int to = PayloadFields::readIntField (payload, "toDisplayIndex", -1);
    // Display indices count drum tracks only, from 0, with the master left out. With 9 tracks in
    // the song there are 8 drum tracks, and 0 to 7 are valid; the -1 read for a missing field
    // fails the check.
    const int numDrumTracks = stateManager.getSequencer().getNumTracks() - 1;
    // The move itself ignores a display index past the last drum track.
    if (! PayloadValidators::isIndexInRange (from, numDrumTracks) || ! PayloadValidators::isIndexInRange (to, numDrumTracks))
        return replyError (reply, "Invalid display indices");

    try
    {
        // Takes the display indices as they are, so do not add the master's offset here.
        stateManager.moveTrack (from, to);
        reply ("Tracks reordered successfully");
    }
    catch (const std::exception& e)
    {
        // An exception from the move becomes an error reply, so the page still gets its answer.
        replyError (reply, "Error reordering tracks: " + juce::String (e.what()));
    }
    catch (...)
    {
        // Catches what does not derive from std::exception, which the handler above would let
        // through.
        replyError (reply, "Unknown error occurred while reordering tracks");
    }
}

void handleResetMasterTrackToDefaults (const juce::var&, SequencerStateManager& stateManager, RI909Processor&, const BridgeReply& reply)
{
    try
    {
        stateManager.resetMasterTrackParameters();
        reply ("Master track parameters reset to defaults");
    }
    catch (const std::exception& e)
    {
        replyError (reply, e.what());
    }
}

void handleNewState (const juce::var&, SequencerStateManager& stateManager, RI909Processor& processor, const BridgeReply& reply)
{
    try
    {
        auto& sequencer = stateManager.getSequencer();
        // The order matters: the sequencer is emptied before the master effects are set up and the
        // tracks reset, so that the clearing does not undo the later steps.
        sequencer.clearToEmptyState();
        sequencer.setupMasterEffects();
        sequencer.resetAllTracks();
        // A temporary built on the preset host for this one call; none of it is kept here.
        Presets (processor.getPresetHost()).clearCurrentPreset();
        // As any song load: the host parameters follow and the history goes.
        processor.getPresetHost().songStateRestored();
        // Comes last, once sequencer, preset and host parameters have changed, so that listeners
        // are told of the finished state and not of one half-way.
        stateManager.refreshAndNotify();
        reply ("New empty state created");
    }
    catch (const std::exception& e)
    {
        replyError (reply, e.what());
    }
}

void handleSetSelectedTrackIndex (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readTrackIndex (payload);
    stateManager.setSelectedTrackIndex (index);
    // Gives the raw index counted from 0, unlike the other replies here, which count from 1.
    reply ("Selected track index set to " + juce::String (index));
}
} // namespace TrackActions

void ActionFamilies::registerTrackActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace TrackActions;
    // The unnamed parameters in some handlers are there to keep this common signature; dropping
    // one would break its registration.
    setServiceHandler (d, 10, c, handleAddMachine);
    setServiceHandler (d, 11, c, handleRemoveTrack);
    setServiceHandler (d, 16, c, handleSwitchTrackVoice);
    setServiceHandler (d, 17, c, handleDuplicateTrack);
    setServiceHandler (d, 33, c, handleToggleTrackLock);
    setServiceHandler (d, 52, c, handleNewState);
    setServiceHandler (d, 56, c, handleSetTrackName);
    setServiceHandler (d, 83, c, handleReorderTracks);
    setServiceHandler (d, 97, c, handleResetMasterTrackToDefaults);
    setServiceHandler (d, 100, c, handleSetSelectedTrackIndex);
}
