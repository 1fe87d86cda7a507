/*
 * Answers the page's questions about settings and applies its changes to them through the
 * processor. Most setters run inside replySettingsChange, which makes the change, then asks the
 * processor whether saving failed, and builds the JSON reply from that or from a caught exception.
 * The block size and link handlers reply with plain text instead, and the drum-track setter builds
 * its own reply because it also returns the resulting value. Registration at the end binds every
 * handler to its action number.
 */
#include "PreferenceActions.h"

#include "../../persistence/StrictJson.h"
#include "../../shell/RI909Processor.h"
#include "../../state/SequencerStateManager.h"
#include "../PageObject.h"
#include "../SystemBrowser.h"
#include "ActionServices.h"
#include "PayloadFields.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

namespace PreferenceActions
{
namespace
{
using namespace PayloadFields;
using PageObject::make;

void replyJson (const BridgeReply& reply, const juce::var& value) { reply (vurn::StrictJson::toString (value)); }

juce::var successObject() { return make ({ { "success", true } }); }
juce::var failureObject (const juce::String& message) { return make ({ { "success", false }, { "error", message } }); }

/** The answer to a settings change whose save failed, saying why; none after a save that succeeded. */
std::optional<juce::var> settingsSaveFailure (const RI909Processor& processor)
{
    // Reports on the processor's latest save, so it has to be asked after the change, not before.
    if (const auto& why = processor.getSettingsSaveFailure(); why.isNotEmpty())
        return failureObject ("Failed to save settings: " + why);
    return std::nullopt;
}

/** Runs a settings change and answers {"success":true}, or the failure with
    why the settings could not be saved or the exception's message: the
    shape of every settings setter's reply. */
template <typename Change>
void replySettingsChange (const BridgeReply& reply, const RI909Processor& processor, Change&& change)
{
    // The save is checked only when the change returned normally; an exception skips that check
    // and its message becomes the error text. Replying from one place keeps the result shape the
    // same for each setter that uses it.
    try
    {
        change();
        replyJson (reply, settingsSaveFailure (processor).value_or (successObject()));
    }
    catch (const std::exception& e)
    {
        replyJson (reply, failureObject (e.what()));
    }
}
} // namespace

void handleGetMinimalState (const juce::var&, SequencerStateManager& manager, RI909Processor& processor, const BridgeReply& reply)
{
    // One snapshot feeds the transport fields, so they describe the same moment. Only currentMode
    // is asked of the processor directly.
    const auto state = manager.getStateSnapshot();
    replyJson (reply, make ({ { "trackCount", (int) state.tracks.size() },
                              { "isPlaying", state.isPlaying },
                              { "isRecording", state.isRecording },
                              { "tempo", PageObject::number (state.tempo) },
                              { "currentStep", state.currentStep },
                              { "isStandaloneMode", state.isStandaloneMode },
                              { "isHostMode", state.isHostMode },
                              { "currentMode", processor.isPluginMode() ? "plugin" : "standalone" } }));
}

void handleOpenUrl (const juce::var& payload, const BridgeReply& reply, const LinkOpener& open)
{
    // A missing "url" or one that is not text reads as empty and is refused here too.
    const auto url = readStringField (payload, "url", {});
    if (url.isEmpty())
        return BridgeReplies::replyError (reply, "Empty URL");

    // The check must stay ahead of the opener, as the opener's result is ignored and could no
    // longer turn the reply into a refusal.
    if (! SystemBrowser::linkToOpen (url).has_value())
        return BridgeReplies::replyError (reply, refusedLinkMessage);

    // Whether a browser started is not the page's concern.
    if (open)
        open (url);
    reply ("URL opened: " + url);
}

void handleSetThemePreferences (const juce::var& payload, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    replySettingsChange (reply, processor, [&]
    {
        // The colours are passed on even when the payload carries only a scale; an absent colour
        // reaches the setter as an empty text.
        processor.setThemeColours (readStringField (payload, "primaryColor", {}), readStringField (payload, "accentColor", {}));
        // Only a present key moves the scale; a value that is not a finite number is ignored by the setter.
        if (payload.hasProperty ("uiScale"))
            processor.setUiScale (readDoubleField (payload, "uiScale", std::numeric_limits<double>::quiet_NaN()));
    });
}

void handleGetUpdatePreferences (const juce::var&, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    try
    {
        // No ignored version is stored as an empty text but sent as JSON null. The page gets the
        // same null when reading it throws, so this query never answers with an error.
        const auto version = processor.getIgnoredUpdateVersion();
        replyJson (reply, make ({ { "ignoredVersion", version.isEmpty() ? juce::var() : juce::var (version) } }));
    }
    catch (const std::exception&)
    {
        reply (R"({"ignoredVersion":null})");
    }
}

void handleSetIgnoredVersion (const juce::var& payload, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    replySettingsChange (reply, processor, [&] { processor.setIgnoredUpdateVersion (readStringField (payload, "version", {})); });
}

void handleSetInternalBlockSize (const juce::var& payload, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    // A missing or non-numeric size becomes 0, which is not among the sizes the message lists, so
    // it is refused like any other unsupported number.
    const int size = readIntField (payload, "blockSize", 0);
    const auto& valid = RI909Processor::validBlockSizes;
    // Only exact members of the processor's list pass: 100 is refused, not rounded to 128. The
    // message spells the sizes out by hand, so it has to be updated whenever that list changes.
    if (std::find (valid.begin(), valid.end(), size) == valid.end())
        return BridgeReplies::replyError (reply, "Invalid block size. Must be 32, 64, 128, 256, 512, 1024, or 2048");

    processor.setInternalBlockSize (size);
    reply ("OK");
}

void handleGetMidiBaseNote (const juce::var&, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    replyJson (reply, make ({ { "success", true }, { "note", processor.getMidiBaseNote() } }));
}

void handleSetMidiBaseNote (const juce::var& payload, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    // A payload without a numeric note sets 36. A fraction is truncated, so 40.9 sets 40.
    replySettingsChange (reply, processor, [&] { processor.setMidiBaseNote (readIntField (payload, "note", 36)); });
}

void handleSetPrivacySettings (const juce::var& payload, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    replySettingsChange (reply, processor, [&] { processor.setAnalyticsEnabled (readBoolField (payload, "analyticsEnabled", true)); });
}

void handleGetPrivacySettings (const juce::var&, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    try
    {
        replyJson (reply, make ({ { "success", true }, { "analyticsEnabled", processor.isAnalyticsEnabled() } }));
    }
    catch (const std::exception& e)
    {
        replyJson (reply, failureObject (e.what()));
    }
}

void handleGetMidiOutputDevices (const juce::var&, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    auto& router = processor.getMidiOutputRouter();
    // Devices are listed only when hardware routing is available. Otherwise the array stays empty
    // and the reply still counts as a success, with the router's restriction text to explain the
    // empty list.
    const bool available = router.isHardwareRoutingAvailable();

    juce::Array<juce::var> devices;
    if (available)
        for (const auto& device : router.getAvailableDevices())
            devices.add (make ({ { "identifier", device.identifier }, { "name", device.name } }));

    replyJson (reply, make ({ { "success", true },
                              { "hardwareRoutingAvailable", available },
                              { "unavailableReason", router.getHostRestriction() },
                              { "forcedChannel", processor.forcedMidiChannel() },
                              { "devices", devices } }));
}

void handleGetDrumTrackMidiOutput (const juce::var&, SequencerStateManager&, RI909Processor&, const BridgeReply& reply)
{
    // The flag is a static atomic of the processor class, shared by all instances in the process,
    // which is why the processor argument goes unused.
    replyJson (reply, make ({ { "success", true }, { "enabled", RI909Processor::drumTrackMidiOutput.load() } }));
}

void handleSetDrumTrackMidiOutput (const juce::var& payload, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    // The object test guards the key lookup, and anything that is not an object yields a void
    // value. That fails the boolean test below just as a missing key, 1 or "true" does, so an
    // unclear request is refused rather than replaced by a default.
    const auto enabled = vurn::StrictJson::isObject (payload) ? payload["enabled"] : juce::var();
    if (! enabled.isBool())
        return replyJson (reply, failureObject ("enabled must be a boolean"));

    processor.setDrumTrackMidiOutputEnabled ((bool) enabled);
    // Evaluated after the setter has run, so a failed save takes precedence. On success the flag
    // is read back instead of echoing the payload, and the page learns the value actually in
    // force.
    replyJson (reply, settingsSaveFailure (processor).value_or (
                          make ({ { "success", true }, { "enabled", RI909Processor::drumTrackMidiOutput.load() } })));
}
} // namespace PreferenceActions

//==============================================================================
void ActionFamilies::registerPreferenceActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace PreferenceActions;
    setServiceHandler (d, 66, c, handleGetMinimalState);        // GET_MINIMAL_STATE
    // Set directly on the dispatcher because opening a link needs neither the state manager nor
    // the processor. The opener is handed in as a function, so the handler itself can run without
    // starting a browser.
    d.setHandler (79, [] (const juce::var& payload, const BridgeReply& reply) // OPEN_URL
    {
        handleOpenUrl (payload, reply, [] (const juce::String& url) { return SystemBrowser::openLink (url); });
    });
    setServiceHandler (d, 114, c, handleSetThemePreferences);   // SET_THEME_PREFERENCES
    setServiceHandler (d, 116, c, handleGetUpdatePreferences);  // GET_UPDATE_PREFERENCES
    setServiceHandler (d, 117, c, handleSetIgnoredVersion);     // SET_IGNORED_VERSION
    setServiceHandler (d, 151, c, handleSetInternalBlockSize);  // SET_INTERNAL_BLOCK_SIZE
    setServiceHandler (d, 212, c, handleGetMidiBaseNote);       // GET_MIDI_BASE_NOTE
    setServiceHandler (d, 213, c, handleSetMidiBaseNote);       // SET_MIDI_BASE_NOTE
    setServiceHandler (d, 214, c, handleSetPrivacySettings);    // SET_PRIVACY_SETTINGS
    setServiceHandler (d, 215, c, handleGetPrivacySettings);    // GET_PRIVACY_SETTINGS
    setServiceHandler (d, 222, c, handleGetMidiOutputDevices);  // GET_MIDI_OUTPUT_DEVICES
    setServiceHandler (d, 225, c, handleGetDrumTrackMidiOutput); // GET_DRUM_TRACK_MIDI_OUTPUT
    setServiceHandler (d, 226, c, handleSetDrumTrackMidiOutput); // SET_DRUM_TRACK_MIDI_OUTPUT
}
