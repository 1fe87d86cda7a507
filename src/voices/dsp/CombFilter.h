#pragma once

#include "DspGuards.h"
#include "LinearDelayLine.h"

#include <juce_dsp/juce_dsp.h>

/** A feedback comb filter tuned by a frequency: y[n] = x[n] + g y[n - d],
    with d = rate / frequency read by linear interpolation.

    Inert until prepared (it passes its input through and ignores tuning);
    prepare() sizes the delay line for the lowest frequency and is the only
    place that allocates. Owned by value by the filter effect and the modal
    hi-hat voices; used only by the thread that renders its owner.
*/
class CombFilter
{
public:
    CombFilter() = default;

    //==============================================================================
    /** Sizes the delay line for the lowest tunable frequency and clears it; the
        tuning is forgotten, so the next setFrequency() always retunes. */
    void prepare (const juce::dsp::ProcessSpec& spec, float lowestFrequencyHz = 40.0f);

    /** Clears the delay line (nothing before prepare). */
    void reset() noexcept;

    //==============================================================================
    /** Limited to lowest frequency .. rate / 2; changes under 0.001 Hz are ignored. */
    void setFrequency (float hz) noexcept;

    /** Limited to 0..0.99; works before prepare too. */
    void setFeedback (float gain) noexcept;

    //==============================================================================
    float processSample (float x) noexcept;
    void process (float* samples, int numSamples) noexcept;

    /** processSample() of each input into out (which may not be in); a run
        shorter than the delay goes in two passes over the line. */
    void processRun (const float* in, float* out, int numSamples) noexcept;

    //==============================================================================
    float getDelaySamples() const noexcept           { return delaySamples; }
    float getFeedback() const noexcept               { return feedback; }
    std::size_t getMaxDelaySamples() const noexcept  { return maxDelaySamples; }

private:
    double sampleRate = 44100.0;
    float lowestFrequency = 40.0f;
    float currentFrequency = 0.0f;
    float delaySamples = 1.0f;
    float feedback = 0.6f;
    std::size_t maxDelaySamples = 1;
    bool prepared = false;
    LinearDelayLine delayLine;
};

// Inline: the modal hi-hats run four of these per sample.
inline float CombFilter::processSample (float x) noexcept
{
    if (! prepared)
        return x;

    const auto y = dsp_guards::finiteInput (x) + delayLine.popSample() * feedback;
    delayLine.pushSample (y);
    return y;
}
