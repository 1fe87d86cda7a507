#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vurn
{
/** One LFO mapping: a parameter of a track, by the track's stable id, with a
    depth of -1..1 and whether the LFO's output is used bipolar. */
struct LfoMapping
{
    juce::String trackId;
    juce::String paramId;
    float depth = 1.0f;
    bool bipolar = true;

    bool operator== (const LfoMapping&) const = default;
};

/** The settings of one LFO, as a plain value. LfoManager publishes one per
    slot as an immutable snapshot and hands out copies.
*/
struct LfoState
{
    enum Waveform
    {
        Sine = 0, Triangle, Square, SawUp, SawDown, SampleAndHold, RampUp, RampDown, Exponential
    };

    static constexpr int numWaveforms = 9;
    static constexpr int numDivisions = 16;
    static constexpr float minFreeRate = 0.01f;
    static constexpr float maxFreeRate = 100.0f;

    int waveform = Sine;
    int syncMode = 0; // 0 free, 1 synced to the transport
    float freeRate = 1.0f; // Hz
    int division = 4; // index into the division table; 4 is one beat
    float phase = 0.0f; // offset 0..1 added to the running phase
    juce::String color;
    std::vector<LfoMapping> mappings;

    bool operator== (const LfoState&) const = default;
};
} // namespace vurn
