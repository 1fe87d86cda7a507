/*
 * Answers the page's preset requests through the processor's preset host. Registration ties six
 * action codes to functions of one signature; for each request a short-lived Presets object is
 * built, the payload fields are read, one preset operation runs, and its result is turned into the
 * reply. A load that succeeds broadcasts the state before its reply goes out. Nothing is kept here
 * between requests.
 */
#include "PresetActions.h"

#include "../../persistence/presets/Presets.h"
#include "../../shell/RI909Processor.h"
#include "../../state/SequencerStateManager.h"
#include "ActionServices.h"
#include "PayloadFields.h"

namespace PresetActions
{
namespace
{
using namespace PayloadFields;
using BridgeReplies::replyError;

// The result text itself tells success from failure, by an exact, case-sensitive prefix: "Error:
// no such file" is a failure, "error: no such file" is not.
bool isFailure (const juce::String& result) { return result.startsWith ("Error:"); }

/** The page tells a failure by "ERROR:" at the start of the reply. */
void replyResult (const BridgeReply& reply, const juce::String& result)
{
    if (isFailure (result))
        return replyError (reply, result);
    reply (result);
}

/** The snapshot rebuilt from the engine and sent as a full update. */
void broadcastState (SequencerStateManager& manager)
{
    manager.updateState ([] (auto&) {});
}
} // namespace

void handleLoadPresetDirect (const juce::var& payload, Presets& presets, SequencerStateManager& manager, const BridgeReply& reply)
{
    const auto result = presets.loadPresetFromFile (readStringField (payload, "filePath", {}));
    // Also after a failure, so the page shows the song it still has.
    broadcastState (manager);
    replyResult (reply, result);
}

// The preset arrives as text, not as a path. Empty text is refused before the loader runs, and a
// failed load sends no broadcast, unlike the load from a path.
void handleLoadPresetFromData (const juce::var& payload, Presets& presets, SequencerStateManager& manager, const BridgeReply& reply)
{
    const auto xml = readStringField (payload, "xmlContent", {});
    const auto name = readStringField (payload, "fileName", "Imported Preset");
    if (xml.isEmpty())
        return replyError (reply, "No preset data provided");

    const auto result = presets.loadPresetFromData (xml, name);
    if (! isFailure (result))
        broadcastState (manager);
    replyResult (reply, result);
}

void handleDeletePreset (const juce::var& payload, Presets& presets, SequencerStateManager&, const BridgeReply& reply)
{
    reply (presets.deletePresetFile (readStringField (payload, "filePath", {})));
}

void handleSaveVoicePreset (const juce::var& payload, Presets& presets, SequencerStateManager&, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    const auto name = readStringField (payload, "filename", {});
    const auto voiceType = readStringField (payload, "voiceType", {});
    if (name.isEmpty())
        return replyError (reply, "Filename is required");
    if (voiceType.isEmpty())
        return replyError (reply, "Voice type is required");

    replyResult (reply, presets.saveVoicePreset (track, name, voiceType));
}

void handleListVoicePresets (const juce::var& payload, Presets& presets, SequencerStateManager&, const BridgeReply& reply)
{
    const auto voiceType = readStringField (payload, "voiceType", {});
    if (voiceType.isEmpty())
        return replyError (reply, "Voice type is required");

    reply (juce::var (presets.listVoicePresets (voiceType)));
}

void handleLoadVoicePreset (const juce::var& payload, Presets& presets, SequencerStateManager& manager, const BridgeReply& reply)
{
    const auto path = readStringField (payload, "filePath", {});
    const int track = readTrackIndex (payload);
    if (path.isEmpty())
        return replyError (reply, "File path is required");

    // One undo step, and the track's host parameters follow what it loaded.
    const auto before = manager.createUndoSnapshot();
    // The first snapshot has to be taken ahead of this call and the second after it; otherwise
    // both sides of the undo step would hold the same state. A failed load records no step.
    const auto result = presets.loadVoicePreset (path, track);
    if (! isFailure (result))
    {
        manager.recordStateAction ("Load Voice Preset", before, manager.createUndoSnapshot());
        manager.syncHostParameters();
        broadcastState (manager);
    }
    replyResult (reply, result);
}
} // namespace PresetActions

//==============================================================================
void ActionFamilies::registerPresetActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace PresetActions;
    // Requests are matched by these numbers, so one changed here must change on the page too.
    const std::pair<int, Handler*> handlers[] = {
        { 70, handleLoadPresetDirect }, { 180, handleLoadPresetFromData }, { 74, handleDeletePreset },
        { 141, handleSaveVoicePreset }, { 142, handleListVoicePresets },  { 143, handleLoadVoicePreset },
    };
    for (const auto& [code, handler] : handlers)
        setServiceHandler (d, code, c, [handler] (const juce::var& payload, SequencerStateManager& manager,
                                                  RI909Processor& processor, const BridgeReply& reply)
        {
            // Built anew for each request and gone when the handler returns, so a handler must not
            // leave a reference to it in work that outlives the call.
            Presets presets (processor.getPresetHost());
            handler (payload, presets, manager, reply);
        });
}
