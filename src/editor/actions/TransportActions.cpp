/*
 * Turns the page's transport, tempo, volume and audition requests into calls on the state manager,
 * its sequencer and the processor. Registration at the end ties numeric action codes to the
 * handlers, and a request then runs straight through: read the payload with fallbacks, check it
 * where a range or the host matters, apply it, reply with text. Checks come before the first
 * setter, so a refused request leaves the state as it was. The handlers keep nothing between
 * calls.
 */
#include "TransportActions.h"

#include "../../persistence/StateTreeFormat.h"
#include "../../shell/RI909Processor.h"
#include "../../state/SequencerStateManager.h"
#include "ActionServices.h"
#include "PayloadFields.h"

namespace
{
constexpr const char* hostOwnsTransport = "Transport controlled by host DAW - use DAW transport controls";
// Both ends are allowed, since the check refuses only values strictly outside: 20 and 200 pass,
// 200.5 does not.
constexpr float minTempo = 20.0f, maxTempo = 200.0f;
constexpr float silentVolume = 0.01f, maxMasterVolume = 1.0f;
// The step a trigger passes for "the current step while playing".
constexpr int currentStep = -2;
} // namespace

namespace TransportActions
{
using BridgeReplies::replyError;

void handlePlay (const juce::var&, SequencerStateManager& stateManager, RI909Processor& processor, const BridgeReply& reply)
{
    // This refusal goes out through the plain reply, not replyError as the tempo and volume
    // refusals do.
    if (processor.isPluginMode())
        return reply (hostOwnsTransport);
    stateManager.startPlayback();
    reply ("Transport started");
}

void handleStop (const juce::var&, SequencerStateManager& stateManager, RI909Processor& processor, const BridgeReply& reply)
{
    if (processor.isPluginMode())
        return reply (hostOwnsTransport);
    stateManager.stopPlayback();
    reply ("Transport stopped");
}

void handleSetRecording (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor&, const BridgeReply& reply)
{
    // Without a usable "recording" field the fallback is false, so such a request switches
    // recording off.
    const bool recording = PayloadFields::readBoolField (payload, "recording", false);
    stateManager.setRecording (recording);
    reply (juce::String ("Recording state set to ") + (recording ? "true" : "false"));
}

void handleSetTempo (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor& processor, const BridgeReply& reply)
{
    // The fallback lies inside the allowed range, so a payload without a tempo sets 120 and is not
    // refused.
    const float tempo = PayloadFields::readFloatField (payload, "tempo", 120.0f);
    if (tempo < minTempo || tempo > maxTempo)
        return replyError (reply, "Tempo must be between 20 and 200 BPM");
    // The host's transport would put its own tempo back at the next block.
    if (processor.isTempoFromHost())
        return replyError (reply, "The host sets the tempo");

    stateManager.setTempo (tempo);
    processor.exchangeSharedTempo (tempo);
    reply ("Tempo set to " + StateTree::formatFloatG (tempo));
}

void handleSetMasterVolume (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor&, const BridgeReply& reply)
{
    // Low values are snapped, not refused: 0.005 and -0.3 both become 0, 0.01 stays as it is, and
    // 1.2 is an error. The reply names the volume after snapping.
    auto volume = PayloadFields::readFloatField (payload, "volume", 0.75f);
    if (volume < silentVolume)
        volume = 0.0f;
    else if (volume > maxMasterVolume)
        return replyError (reply, "Volume must be between 0.0 and 1.0");

    stateManager.setMasterVolume (volume);
    reply ("Master volume set to " + StateTree::formatFloatG (volume));
}

void handleTriggerTrack (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor&, const BridgeReply& reply)
{
    // The velocity is read by the page's contract only: the step data sets the hit.
    const int trackIndex = PayloadFields::readIntField (payload, "trackIndex", -1);
    stateManager.getSequencer().triggerTrack (trackIndex, 0, currentStep);
    reply ("ok");
}

void handlePreviewStep (const juce::var& payload, SequencerStateManager& stateManager, RI909Processor&, const BridgeReply& reply)
{
    // A missing index becomes -1 and is passed on unchecked; the reply is "ok" either way.
    const int trackIndex = PayloadFields::readIntField (payload, "trackIndex", -1);
    const int stepIndex = PayloadFields::readIntField (payload, "stepIndex", -1);
    stateManager.getSequencer().triggerTrackAtStep (trackIndex, stepIndex);
    reply ("ok");
}
} // namespace TransportActions

void ActionFamilies::registerTransportActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace TransportActions;
    // Both codes share one handler, so a change to it affects both.
    for (int code : { 0, 81 })
        setServiceHandler (d, code, c, handlePlay);
    for (int code : { 1, 82 })
        setServiceHandler (d, code, c, handleStop);
    setServiceHandler (d, 2, c, handleSetRecording);
    setServiceHandler (d, 3, c, handleSetTempo);
    for (int code : { 4, 78 })
        setServiceHandler (d, code, c, handleSetMasterVolume);
    setServiceHandler (d, 119, c, handleTriggerTrack);
    setServiceHandler (d, 191, c, handlePreviewStep);
}
