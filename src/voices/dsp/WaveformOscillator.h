#pragma once

namespace juce::dsp { struct ProcessSpec; }

/** A sine oscillator whose phase, in cycles, other blocks may push: the
    operators of FmOperatorPair.

    The phase is wrapped only by subtracting 1 once when a step takes it past 1,
    so a phase pushed below 0 climbs back by its increments. Held by value; used
    only by the thread that renders its owner.
*/
class WaveformOscillator
{
public:
    WaveformOscillator() = default;

    /** The spec's rate, amplitude 1, phase 0. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Phase 0; the tuning stays. */
    void reset() noexcept                          { phase = 0.0f; }

    void setFrequency (float hz) noexcept;
    void setAmplitude (float newAmplitude) noexcept;

    /** Moves the phase by the given number of cycles (phase modulation). */
    void pushPhase (float cycles) noexcept;

    float processSample() noexcept;
    void process (float* output, int numSamples) noexcept;

    float getPhase() const noexcept                { return phase; }
    float getFrequency() const noexcept            { return frequency; }

private:
    float amplitude = 1.0f;
    float frequency = 0.0f;
    float sampleRate = 44100.0f;
    float sampleRateReciprocal = 1.0f / 44100.0f;
    float phase = 0.0f;
    float phaseIncrement = 0.0f;
};
