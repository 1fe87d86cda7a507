#pragma once

#include "../parameters/ModulatedParameter.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>

/** One track of the sequencer. Index 0 of the track list is the master track.

    Owned by the Sequencer. The track list and each track's maps are built
    on the message thread; afterwards the audio thread and the host-parameter
    bridges only look entries up and write their inputs, which allocates
    nothing.

    The engine issue grows this into the full track record. Until then the
    voice and the effects are represented by their parameter maps alone: the
    voice's map stands in for the voice, and an effect exists when its map
    does.
*/
struct SequencerTrack
{
    /** Parameter id to value; lookups by id neither lock nor allocate. */
    using ParameterMap = std::map<juce::String, vurn::ModulatedParameter>;

    enum class Effect
    {
        Filter = 0, Delay, Reverb, Distortion, Amplifier, EQ, Compressor
    };
    static constexpr int numEffects = 7;

    SequencerTrack() = default;

    /** Message thread. A track whose maps are built from the registered
        definitions: the master effects for the master track, otherwise the
        effects, mixer, trigger and the given voice type. An empty voice type
        makes a track without a voice. */
    static std::unique_ptr<SequencerTrack> create (const juce::String& trackId, const juce::String& voiceType, bool isMaster);

    //==============================================================================
    /** Any thread, no allocation. Null when the map has no such entry. */
    vurn::ModulatedParameter* findParameter (const juce::String& id) noexcept;
    vurn::ModulatedParameter* findVoiceParameter (const juce::String& id) noexcept;
    vurn::ModulatedParameter* findEffectParameter (Effect effect, const juce::String& id) noexcept;
    bool hasVoice() const noexcept { return voiceType.isNotEmpty(); }
    bool hasEffect (Effect effect) const noexcept { return effects[(size_t) effect] != nullptr; }

    /** Audio or message thread. Routes a value by the id's prefix to the effect
        that owns it (clamped and snapped to its definition), or to the voice. */
    void applyParameter (const juce::String& id, float value) noexcept;

    //==============================================================================
    juce::String trackId;
    bool isMaster = false;
    juce::String customName;
    juce::String voiceType;
    juce::String voiceName; // the voice's display name; empty for none

    ParameterMap parameters; // the track's own record of every value
    ParameterMap voiceParameters; // stands in for the voice's parameter map
    std::array<std::unique_ptr<ParameterMap>, numEffects> effects;

    // Pattern options, in the sequencer's terms; clamped by the Sequencer's setters.
    std::atomic<int> length { 16 };
    std::atomic<int> clockDivider { 1 };
    std::atomic<float> swing { 50.0f };
    std::atomic<float> humanize { 0.0f };
    std::atomic<int> chokeGroup { -1 };
    std::atomic<int> playbackMode { 0 };
};
