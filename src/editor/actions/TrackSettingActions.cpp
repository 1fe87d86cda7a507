/*
 * Sets single properties of a track, such as its length, swing or playback mode, from the page's
 * messages. Most of them differ only in key, default, check, setter and wording, so each is a
 * constant table entry that one template carries out: read, check the track, check the value, set,
 * reply. The exported handlers just pair an entry with that template. The MIDI output has a
 * handler of its own because it sets two texts together.
 */
#include "TrackSettingActions.h"

#include "../../persistence/StateTreeFormat.h"
#include "../../state/SequencerStateManager.h"
#include "PayloadFields.h"
#include "StateManagerHandler.h"

namespace TrackSettingActions
{
namespace
{
using namespace PayloadFields;
using BridgeReplies::replyError;
using Manager = SequencerStateManager;

constexpr int maxTrackLength = 64;
// One more than the highest mode, so valid modes run from 0 to 5. Adding a mode means raising this
// too, or the check refuses it.
constexpr int numPlaybackModes = 6; // forward, reverse, even, odd, random, pendulum

/** One setting: its payload key and default, an optional check of the value
    (the refusal's message, else empty), the setter, and the words and unit
    of the reply. */
template <typename Value>
struct Setting
{
    const char* key;
    Value defaultValue;
    // May be null, in which case the value goes to the setter exactly as it was read.
    juce::String (*check) (Value);
    // The setter must take the track index and exactly this value type and return nothing. One of
    // another shape does not fit the table and needs its own handler.
    void (Manager::*setter) (int, Value);
    const char* words;
    // The default lets entries without a unit leave it out, which is why it has to stay the last
    // field.
    const char* unit = "";
};

juce::String valueText (int value) { return juce::String (value); }
juce::String valueText (float value) { return StateTree::formatFloatG (value); }

// The two overloads let the template pick the reader by the type of the default value. An int
// entry must therefore have an int default, a float entry a float one.
int readValue (const juce::var& payload, const char* key, int fallback) { return readIntField (payload, key, fallback); }
float readValue (const juce::var& payload, const char* key, float fallback) { return readFloatField (payload, key, fallback); }

// The value is read first but judged last, so a bad track is reported before a bad value. For
// trackIndex 2 and length 32 the reply is "Track 3 length set to 32".
template <typename Value>
void apply (const Setting<Value>& setting, const juce::var& payload, Manager& manager, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    const auto value = readValue (payload, setting.key, setting.defaultValue);
    if (auto message = ActionFamilies::validateTrack (track, manager); message.isNotEmpty())
        return replyError (reply, message);
    if (setting.check != nullptr)
        if (auto message = setting.check (value); message.isNotEmpty())
            return replyError (reply, message);

    (manager.*setting.setter) (track, value);
    // Repeats the value from the payload; it is not read back from the manager.
    reply ("Track " + juce::String (track + 1) + " " + setting.words + " set to " + valueText (value) + setting.unit);
}

juce::String checkLength (int length)
{
    // Both ends are included: 1 and 64 pass, 0 and 65 are refused.
    return length >= 1 && length <= maxTrackLength
               ? juce::String()
               : "Track length must be between 1 and " + juce::String (maxTrackLength);
}

juce::String checkPlaybackMode (int mode)
{
    return juce::isPositiveAndBelow (mode, numPlaybackModes) ? juce::String() : "Invalid playback mode " + juce::String (mode);
}

// A default is applied, not refused: a payload with a valid track but no "length" sets that track
// to 16 steps.
const Setting<int> length { "length", 16, checkLength, &Manager::setTrackLength, "length" };
const Setting<int> stepPosition { "stepPosition", 0, nullptr, &Manager::setTrackStepPosition, "step position" };
const Setting<int> clockDivider { "divider", 1, nullptr, &Manager::setTrackClockDivider, "clock divider" };
const Setting<float> swing { "swing", 50.0f, nullptr, &Manager::setTrackSwing, "swing", "%" };
const Setting<float> humanize { "humanize", 0.0f, nullptr, &Manager::setTrackHumanize, "humanize", "ms" };
const Setting<int> chokeGroup { "chokeGroup", -1, nullptr, &Manager::setTrackChokeGroup, "choke group" };
const Setting<int> playbackMode { "playbackMode", 0, checkPlaybackMode, &Manager::setTrackPlaybackMode, "playback mode" };
} // namespace

// These thin functions exist because registration takes a plain function pointer, which cannot
// carry a table entry with it.
void handleSetTrackLength (const juce::var& p, Manager& m, const BridgeReply& r)       { apply (length, p, m, r); }
void handleSetTrackStepPosition (const juce::var& p, Manager& m, const BridgeReply& r) { apply (stepPosition, p, m, r); }
void handleSetTrackClockDivider (const juce::var& p, Manager& m, const BridgeReply& r) { apply (clockDivider, p, m, r); }
void handleSetTrackSwing (const juce::var& p, Manager& m, const BridgeReply& r)        { apply (swing, p, m, r); }
void handleSetTrackHumanize (const juce::var& p, Manager& m, const BridgeReply& r)     { apply (humanize, p, m, r); }
void handleSetTrackChokeGroup (const juce::var& p, Manager& m, const BridgeReply& r)   { apply (chokeGroup, p, m, r); }
void handleSetTrackPlaybackMode (const juce::var& p, Manager& m, const BridgeReply& r) { apply (playbackMode, p, m, r); }

void handleSetTrackMidiOutput (const juce::var& payload, Manager& manager, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    // Missing texts read as empty and are not refused; only the track is checked.
    const auto identifier = readStringField (payload, "identifier", {});
    const auto name = readStringField (payload, "name", {});
    if (auto message = ActionFamilies::validateTrack (track, manager); message.isNotEmpty())
        return replyError (reply, message);

    manager.setTrackMidiOutput (track, identifier, name);
    // The identifier alone decides the wording: when it is empty the reply says "Default", even if
    // a name was sent, though the manager receives both as read.
    reply ("Track " + juce::String (track + 1) + " MIDI output set to " + (identifier.isEmpty() ? juce::String ("Default") : name));
}
} // namespace TrackSettingActions

//==============================================================================
void ActionFamilies::registerTrackSettingActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace TrackSettingActions;
    // A new setting needs a table entry, a thin handler declared in the header and a line here
    // with the page's code for it.
    setStateManagerHandler (d, c, 13, handleSetTrackLength);        // SET_TRACK_LENGTH
    setStateManagerHandler (d, c, 14, handleSetTrackStepPosition);  // SET_TRACK_STEP_POSITION
    setStateManagerHandler (d, c, 15, handleSetTrackClockDivider);  // SET_TRACK_CLOCK_DIVIDER
    setStateManagerHandler (d, c, 18, handleSetTrackSwing);         // SET_TRACK_SWING
    setStateManagerHandler (d, c, 19, handleSetTrackHumanize);      // SET_TRACK_HUMANIZE
    setStateManagerHandler (d, c, 190, handleSetTrackChokeGroup);   // SET_TRACK_CHOKE_GROUP
    setStateManagerHandler (d, c, 223, handleSetTrackMidiOutput);   // SET_TRACK_MIDI_OUTPUT
    setStateManagerHandler (d, c, 227, handleSetTrackPlaybackMode); // SET_TRACK_PLAYBACK_MODE
}
