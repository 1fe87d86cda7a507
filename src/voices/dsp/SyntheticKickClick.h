#pragma once

#include "StateVariableFilter.h"

/** The synthetic kick's click shaper: an asymmetric slew follower (fast up,
    slow down), a slow high-pass and a resonant 5000 Hz low-pass. The
    followers' steps were set per sample at 48 kHz and follow the rate.

    Held by value inside SyntheticKickModel; used only by its render thread.
*/
class SyntheticKickClick
{
public:
    SyntheticKickClick() = default;

    /** Clears the followers and tunes the filter to 5000 Hz at resonance 1. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;
    void reset() noexcept;

    float processSample (float x) noexcept;
    void process (float* samples, int numSamples) noexcept;

private:
    float slew = 0.0f;
    float highPass = 0.0f;
    float riseStep = 0.5f, fallStep = 0.1f, highPassStep = 0.04f;
    StateVariableFilter filter;
};
