#pragma once

#include <algorithm>

namespace juce::dsp { struct ProcessSpec; }

/** A four-stage transistor-ladder low-pass (24 dB per octave), run four times
    per sample with the input interpolated between samples, with input drive,
    passband-gain compensation and resonance feedback through a rational soft
    clip: the filter of the bass-line voice. The stage memories are kept in
    double precision.

    Held by value by its voice; used only by the voice's render thread.
    prepare() keeps the stage memories, as a re-tune does; reset() clears them.
*/
class TransistorLadderFilter
{
public:
    TransistorLadderFilter() = default;

    //==============================================================================
    /** 5000 Hz, feedback 0.8, passband gain 0.5, drive 0.5 for the prepared rate. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Clears the stage memories and the previous input. */
    void reset() noexcept;

    //==============================================================================
    /** Stored as given; computed with at least 5 Hz and at most 0.425 x rate. */
    void setFrequency (float hz) noexcept;

    /** Feedback 4 r, 0 at or below 0, 7.2 from 1.8 on. */
    void setResonance (float resonance) noexcept;

    /** 0 .. 0.5; re-applies the stored drive. */
    void setPassbandGain (float gain) noexcept;

    /** 0 .. 4; above 1 the gain is compensated by the passband gain. */
    void setInputDrive (float drive) noexcept;

    //==============================================================================
    float processSample (float x) noexcept;
    void process (float* samples, int numSamples) noexcept;

    //==============================================================================
    float getFrequency() const noexcept      { return frequency; }
    float getFeedbackGain() const noexcept   { return feedbackGain; }
    float getDrive() const noexcept          { return drive; }
    float getDriveGain() const noexcept      { return driveGain; }
    float getAlpha() const noexcept          { return alpha; }

private:
    float sampleRate = 44100.0f;
    float oversampledPeriod = 1.0f / (4.0f * 44100.0f);
    float alpha = 1.0f;
    double stageInputs[4] {};
    double stageOutputs[4] {};
    float feedbackGain = 0.8f;
    float frequency = 5000.0f;
    float resonanceCompensation = 1.0f;
    float passbandGain = 0.5f;
    float drive = 0.5f;
    float driveGain = 0.5f;
    float previousInput = 0.0f;
};

// Inline: the voice retunes the filter on every sample.
inline void TransistorLadderFilter::setFrequency (float hz) noexcept
{
    frequency = hz;

    auto f = hz > 5.0f ? hz : 5.0f;
    f = std::min (f, 0.425f * sampleRate);

    const auto w = 2.0f * f * 3.141592653589793f * oversampledPeriod;
    const auto w2 = w * w;
    alpha = 0.9892f * w - 0.4324f * w2 + 0.1381f * w * w2 - 0.0202f * w2 * w2;
    resonanceCompensation = 1.006f + 0.0536f * w - 0.095f * w2 - 0.05f * w2 * w2;
}

inline void TransistorLadderFilter::setResonance (float r) noexcept
{
    if (r >= 1.8f)
        feedbackGain = 7.2f;
    else if (r > 0.0f)
        feedbackGain = 4.0f * r;
    else
        feedbackGain = 0.0f;
}
