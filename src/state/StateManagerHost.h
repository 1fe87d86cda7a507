#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class Sequencer;

/** What the state manager needs of the plug-in that owns it: the engine it
    edits, the host parameters that follow the model and a few facts of the
    session. The processor implements it, so the state layer builds without
    the shell; tests hand in a fake.

    Message thread, except where a member says otherwise.
*/
class StateManagerHost
{
public:
    virtual ~StateManagerHost() = default;

    /** The engine; it outlives the state manager. */
    virtual Sequencer& getSequencer() noexcept = 0;

    /** The host parameters ("trackVolume_0" to "trackVolume_16" among them);
        they outlive the state manager. */
    virtual juce::AudioProcessorValueTreeState& getParameterState() noexcept = 0;

    /** The raw value the audio thread mixes track t's volume by, or null. */
    virtual std::atomic<float>* getRawTrackVolume (int trackIndex) noexcept = 0;

    /** True when a plug-in host made the processor, false in the standalone application. */
    virtual bool isPluginMode() const noexcept = 0;
    virtual juce::String getHostName() const = 0;
    /** Any thread. The host's transport gives the tempo the song plays at,
        so no tempo of the song's own applies. */
    virtual bool isTempoFromHost() const noexcept { return false; }

    /** Any thread. Set while the host moves macro i, or has switched the pattern. */
    virtual bool isMacroChangedByHost (int macroIndex) const noexcept = 0;
    virtual bool isPatternChangedFlagSet() const noexcept = 0;

    /** Renames host parameters after the model and tells the host. */
    virtual void refreshMacroParameterName (int macroIndex) = 0;
    virtual void refreshTrackParameterNames() = 0;

    /** Moves the host parameter bound to a track parameter or a track option
        (0 length .. 5 playback mode) inside one gesture, when there is one. */
    virtual void pushTrackParameterToHost (int trackIndex, const juce::String& paramId, float value) = 0;
    virtual void pushTrackOptionToHost (int trackIndex, int option, float value) = 0;

    /** Sets macro i outside a gesture, with the host parameter following. */
    virtual void setMacroValueOutsideGesture (int macroIndex, float value) = 0;

    /** After the model was replaced or its tracks moved (a restore, an undo,
        a preset, a structural edit): every host parameter takes the value the
        song holds now, and the engine takes back the macro values, which the
        song keeps at the host. */
    virtual void pushSongValuesToHost() = 0;

    /** The song differs from the preset it was loaded from or saved as. */
    virtual void markPresetModified() noexcept = 0;

    /** A restore of the song inside the session (an undo or a redo) left
        something out: the sentence that says what and why, for the page, as
        a host restore's notice reaches it. */
    virtual void noteRestoreNotice (const juce::String& notice) = 0;
};
