#pragma once

#include "DspGuards.h"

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
    double lastClipOutput = 0.0;  // the first stage's last input; each later stage's is the stage before's output
    double stageOutputs[4] {};
    float feedbackGain = 0.8f;
    float frequency = 5000.0f;
    float resonanceCompensation = 1.0f;
    float passbandGain = 0.5f;
    float drive = 0.5f;
    float driveGain = 0.5f;
    float previousInput = 0.0f;

    static constexpr double inverseStageGain = 1.0 / 1.3;
    static constexpr double stageFeedForward = 0.3 / 1.3;
};

// Inline: the voice retunes and runs the filter sample by sample in a tight loop.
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

inline float TransistorLadderFilter::processSample (float x) noexcept
{
    // Held far beyond the clip's range so that no product with the previous input overflows.
    const auto in = std::clamp (dsp_guards::finiteInput (x) * driveGain, -1.0e6f, 1.0e6f);

    // Each stage is y = k s + c, where c holds only the stage's own memories (its
    // last output and its last input, which is the last output of the stage
    // before), so the cascade's output is k^4 s + C. The clip,
    // s = x/9 + (8/3) x / (x^2 + 3), splits into a product and one quotient; the
    // quotient is taken already scaled by the loop gain, so the resonance loop
    // waits for a square, a sum, a division and a subtraction per pass, and the
    // stage outputs are worked out beside it. Near self-oscillation the loop
    // magnifies every rounding, so it runs in double precision: the regrouped
    // sums then land closer to the exact filter than single precision did.
    const auto k = (double) alpha * inverseStageGain;
    const auto k2 = k * k;
    const auto k3 = k2 * k;
    const auto k4 = k2 * k2;
    const auto keep = 1.0 - (double) alpha;
    const auto carry = (double) alpha * stageFeedForward;
    const auto loopGain = (double) feedbackGain * (double) resonanceCompensation;
    const auto inputGain = 1.0 + loopGain * (double) passbandGain;
    const auto clipLinear = k4 * (1.0 / 9.0);
    const auto clipCurved = k4 * (8.0 / 3.0);
    const auto loopCurved = loopGain * clipCurved;

    // The input moves from this sample towards the previous one over the passes.
    const auto drivenNow = inputGain * (double) in;
    const auto drivenStep = 0.25 * inputGain * ((double) previousInput - (double) in);

    auto clipped = lastClipOutput;
    auto y0 = stageOutputs[0], y1 = stageOutputs[1], y2 = stageOutputs[2], y3 = stageOutputs[3];
    auto u = drivenNow - loopGain * y3;
    auto total = 0.0;

    for (int step = 0; step < 4; ++step)
    {
        const auto c0 = keep * y0 + carry * clipped;
        const auto c1 = keep * y1 + carry * y0;
        const auto c2 = keep * y2 + carry * y1;
        const auto c3 = keep * y3 + carry * y2;
        const auto rest = (k3 * c0 + k2 * c1) + (k * c2 + c3);

        const auto v = std::clamp (u, -3.0, 3.0);
        const auto denominator = v * v + 3.0;
        const auto curved = v / denominator;
        const auto straight = clipLinear * v + rest;

        // The next pass's clip input, from the same quotient scaled beforehand.
        const auto driven = drivenNow + (double) (step + 1) * drivenStep;
        u = (driven - loopGain * straight) - (loopCurved * v) / denominator;

        clipped = v * (1.0 / 9.0) + (8.0 / 3.0) * curved;
        y3 = straight + clipCurved * curved;
        y0 = k * clipped + c0;
        y1 = k * y0 + c1;
        y2 = k * y1 + c2;

        total += y3;
    }

    lastClipOutput = clipped;
    stageOutputs[0] = y0; stageOutputs[1] = y1; stageOutputs[2] = y2; stageOutputs[3] = y3;
    previousInput = in;
    return (float) (0.25 * total);
}
