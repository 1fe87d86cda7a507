#pragma once

#include "WaveformOscillator.h"

/** Two sine operators where the modulator's output advances the carrier's
    phase: the tone source of the FM voice.

    The setters only store; the oscillators are retuned at the next sample when
    the frequency or the ratio has changed, so setting the same values again
    costs nothing and keeps the phases. Held by value by its voice; used only by
    the voice's render thread.

    The modulator pushes the carrier's phase once a sample, which makes the
    push a frequency deviation: above 48 kHz it is scaled by 48000 / rate so
    that the deviation in hertz, and with it the timbre, stays as it is there.
*/
class FmOperatorPair
{
public:
    FmOperatorPair() = default;

    /** Both operators at the prepared rate, phase 0; 440 Hz, ratio 2, index 1. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Both phases 0; tuning, index and ratio stay. */
    void reset() noexcept;

    /** Carrier frequency in Hz; the sign is dropped. */
    void setFrequency (float hz) noexcept;

    /** Modulator frequency / carrier frequency; the sign is dropped. */
    void setRatio (float ratio) noexcept;

    /** Stored as index x 0.2, in cycles of carrier phase per unit of modulator. */
    void setIndex (float index) noexcept;

    float processSample() noexcept;
    void process (float* output, int numSamples) noexcept;

    float getIndex() const noexcept       { return index; }
    float getFrequency() const noexcept   { return frequency; }
    float getRatio() const noexcept       { return ratio; }

private:
    WaveformOscillator modulator, carrier;
    float index = 1.0f;
    float pushScale = 1.0f;   // 48000 / rate above 48 kHz, else 1
    float push = 1.0f;        // index x pushScale
    float frequency = 440.0f;
    float appliedFrequency = 440.0f;
    float ratio = 2.0f;
    float appliedRatio = 2.0f;
};
