#pragma once

#include "ModulatedParameter.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace vurn
{
/** A track as the macros and LFOs reach it: its id, and the destinations
    their mappings write into, resolved by id once on the message thread so
    the audio thread writes through pointers alone. The sequencer's tracks
    implement it, so the modulation sources build and test without the engine.

    A destination points into the track's parameter map, its routes and its
    processors. It carries the routing generation it was resolved at; the
    track bumps the generation whenever those could have gone (new routes,
    another voice, a moved track), and a stale destination then writes
    nothing until it is resolved again.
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

    /** The track's own handle of how a value is passed on; only the track
        that made it reads it. */
    struct Route
    {
    };

    /** Where one mapping's value goes. */
    struct Destination
    {
        static constexpr int maxEffectEntries = 5; // filter, delay, reverb, distortion, amplifier

        ModulatedParameter* entry = nullptr;    // the track's own entry; when set, the effects are not written
        const Route* passOn = nullptr;          // passes the entry's value on (to the voice)
        const juce::String* passOnId = nullptr; // the same by id, for an entry the routes do not know yet
        std::array<ModulatedParameter*, maxEffectEntries> effectEntries {}; // filled from the front
        std::uint64_t generation = 0;
    };

    /** How a mixer id (mixer_volume, mixer_pan) is reached: the macros write
        the track's own entry, the LFOs search the effects as for any id. */
    enum class MixerEntries { own, searched };

    virtual ~ModulationTarget() = default;

    /** The track's stable identity, as the mappings name it. */
    virtual const juce::String& getTrackId() const noexcept = 0;

    /** Message thread, while the track cannot change under it. The id must
        live as long as the destination: pass the mapping's own string. */
    virtual Destination findDestination (const juce::String& paramId, MixerEntries mixer) = 0;

    /** Audio thread (or the message thread while the track cannot render):
        no lookup, no allocation, no lock. Writes the value into the input of
        the destination's parameters; nothing when the destination is stale. */
    virtual void writeModulation (const Destination& destination, int input, float value) noexcept = 0;
};

/** The tracks the mappings name, by position. The sequencer implements it
    over its track list; the macros and LFOs resolve their mappings against
    it and check, on the audio thread, that a resolved track still stands
    where it stood.
*/
class ModulationTargets
{
public:
    virtual ~ModulationTargets() = default;

    /** Audio thread under the read side of the list's lock, or message thread. */
    virtual int getNumModulationTargets() const noexcept = 0;
    /** Same threads; null outside the list. */
    virtual ModulationTarget* getModulationTarget (int index) const noexcept = 0;
};
} // namespace vurn
