#pragma once

#include "ModulatedParameter.h"

#include <juce_core/juce_core.h>

namespace vurn
{
/** A track as the macros and LFOs reach it: its id and the parameters they
    write their inputs into, found by id. The sequencer's tracks implement it,
    so the modulation sources build and test without the engine.

    Called on the audio thread (and by the message thread while the track
    cannot render): lookups only, no allocation, no lock.
*/
class ModulationTarget
{
public:
    /** The processors a parameter can reach, as the macro and LFO appliers
        name them. */
    enum class Effect
    {
        Filter = 0, Delay, Reverb, Distortion, Amplifier, EQ, Compressor
    };
    static constexpr int numEffects = 7;

    virtual ~ModulationTarget() = default;

    /** The track's stable identity, as the mappings name it. */
    virtual const juce::String& getTrackId() const noexcept = 0;

    /** The track's own entry of the id; null when its map holds none. */
    virtual ModulatedParameter* findParameter (const juce::String& id) noexcept = 0;
    /** The voice's own entry of the id; null without a voice. */
    virtual const ModulatedParameter* findVoiceParameter (const juce::String& id) const noexcept = 0;
    /** The processor's own entry of the id; null when the track lacks it. */
    virtual ModulatedParameter* findEffectParameter (Effect effect, const juce::String& id) noexcept = 0;

    /** Routes a value to the voice or processor that owns the id. */
    virtual void applyParameter (const juce::String& id, float value) noexcept = 0;
};

/** The tracks the LFOs' mappings name, looked up by trackId. The sequencer
    implements it over its track list. Audio thread: no allocation, no lock.
*/
class ModulationTargets
{
public:
    virtual ~ModulationTargets() = default;

    /** The first track with that id, or null. */
    virtual ModulationTarget* findModulationTarget (const juce::String& trackId) noexcept = 0;
};
} // namespace vurn
