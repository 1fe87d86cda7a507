#pragma once

#include <cstdint>

namespace juce::dsp { struct ProcessSpec; }

/** A gate-driven attack/decay/sustain/release envelope of one-pole segments.

    Each segment covers a fixed fraction of the remaining distance to its
    target per control step. The attack heads for a target above 1 (set by its
    shape), so it crosses 1 in finite time; the release heads for -0.01, so it
    reaches 0 in finite time. Exponentials are evaluated only in the setters,
    and only when a time or shape has changed.

    Held by value by its owner (the filter envelope of the filter effect);
    used only by the thread that renders the owner. A shape whose attack target
    would be 1 or below (shapes of about -0.68 to -0.034) has no finite
    coefficient; such a shape takes the target of shape 0.
*/
class AdsrEnvelope
{
public:
    enum class Segment : std::uint8_t { idle = 0, attack = 1, decay = 2, release = 4 };

    AdsrEnvelope() = default;

    //==============================================================================
    /** Defaults for the prepared rate: idle, gate off, level 0, sustain 0.7,
        0.1 s for each segment with attack shape 0. One processSample() is one
        control step; a control block of n samples steps at rate / n. */
    void prepare (const juce::dsp::ProcessSpec& spec, int controlBlockSize = 1) noexcept;

    /** Idle at level 0 with the gate off; times and levels stay. */
    void reset() noexcept;

    //==============================================================================
    void setAttackTime (float seconds, float shape) noexcept;
    void setDecayTime (float seconds) noexcept;
    void setReleaseTime (float seconds) noexcept;

    /** 1 attack (with shape 0), 2 decay, 4 release; other codes do nothing. */
    void setSegmentTime (int segmentCode, float seconds) noexcept;

    /** The decay target, limited to -1..1; below 0 the decay ends in idle. */
    void setSustainLevel (float level) noexcept;

    /** Restarts the attack, from 0 when hard; the gate is left alone. */
    void retrigger (bool hard) noexcept;

    //==============================================================================
    float processSample (bool gate) noexcept;
    void process (float* output, int numSamples, bool gate) noexcept;

    //==============================================================================
    Segment getSegment() const noexcept   { return (Segment) segment; }
    float getValue() const noexcept       { return value; }
    int getControlRate() const noexcept   { return controlRate; }

private:
    float sustainLevel = 0.7f;
    float value = 0.0f;
    float attackShape = 0.0f;
    float attackTarget = 1.01f;
    float attackTime = 0.1f;
    float decayTime = 0.1f;
    float releaseTime = 0.1f;
    float attackCoefficient = 1.0f;
    float decayCoefficient = 1.0f;
    float releaseCoefficient = 1.0f;
    std::int32_t controlRate = 44100;
    std::uint8_t segment = 0;
    bool gateOn = false;
};
