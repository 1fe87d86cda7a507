#pragma once

#include "DspGuards.h"
#include "LinearDelayLine.h"

#include <juce_dsp/juce_dsp.h>

#include <random>

/** A short delay whose read position wanders around a centre delay, driven by
    smoothed random targets: rate times per second a new target in -1..1 is
    drawn, and the modulation glides to it by a tenth of the distance per sample.

    Inert until prepared (it passes its input through and ignores its setters).
    Owned by value by the modal hi-hat voices and AuxFeedbackDelay; used only by
    the thread that renders its owner. Every instance starts from the same
    fixed seed, and prepare() and setSeed() restart the wander from the seed,
    so its modulation depends only on the seed its owner gives it and what it
    drew since, never on the run or on other instances.
*/
class VibratoProcessor
{
public:
    static constexpr std::uint32_t defaultSeed = 5489u;

    VibratoProcessor();

    //==============================================================================
    /** Sizes the delay line for the maximum depth and clears it; the depth in
        samples drops to 0 and the centre delay to 1 until setDepth() is called,
        and the wander restarts from the seed. */
    void prepare (const juce::dsp::ProcessSpec& spec, float maximumDepthMs);

    /** Clears the delay line and restarts the modulation (nothing before prepare). */
    void reset() noexcept;

    /** Restarts the random sequence from the seed, as setSeed() does. */
    void restartWander() noexcept;

    //==============================================================================
    /** Limited to 0.1 .. 20000 Hz. */
    void setRate (float hz) noexcept;

    /** Limited to 0 .. the maximum depth. */
    void setDepth (float ms) noexcept;

    /** Keeps the seed and restarts the random sequence and the wander it
        drives: equal seeds give equal modulation from here on, whatever was
        drawn before. */
    void setSeed (std::uint32_t newSeed) noexcept;

    //==============================================================================
    float processSample (float x) noexcept;
    void process (float* samples, int numSamples) noexcept;

    //==============================================================================
    float getDepthSamples() const noexcept          { return depthSamples; }
    float getCentreDelay() const noexcept           { return centreDelay; }
    float getRate() const noexcept                  { return rate; }
    float getDepthMs() const noexcept               { return depthMs; }
    std::size_t getMaxDelaySamples() const noexcept { return maxDelaySamples; }

private:
    float getNextModulation() noexcept;
    float drawTarget() noexcept;

    double sampleRate = 44100.0;
    float rate = 5.0f;
    float maxDepthMs = 20.0f;
    float depthMs = 0.0f;
    float depthSamples = 0.0f;
    float centreDelay = 2.0f;
    bool prepared = false;
    std::size_t maxDelaySamples = 1;
    float longestDelay = 1.0f;   // the longest read, kept as a float for the per-sample limit
    LinearDelayLine delayLine;

    std::uint32_t seed = defaultSeed;
    std::mt19937 randomEngine;
    float randomRange[2] { -1.0f, 1.0f };
    float randomPhase = 0.0f;
    float randomIncrement = 0.0f;
    float randomValue = 0.0f;
    float randomTarget = 0.0f;
    float smoothing = 0.0f;
};

// Inline: the modal hi-hats run one per sample inside their aux bus.
inline float VibratoProcessor::getNextModulation() noexcept
{
    randomPhase += randomIncrement;

    if (randomPhase >= 1.0f)
    {
        randomPhase -= 1.0f;
        randomTarget = drawTarget();
    }

    randomValue += (randomTarget - randomValue) * smoothing;
    return randomValue;
}

inline float VibratoProcessor::processSample (float x) noexcept
{
    if (! prepared)
        return x;

    auto delay = getNextModulation() * depthSamples + centreDelay;
    delay = delay < 1.0f ? 1.0f : juce::jmin (delay, longestDelay);
    jassert (delay >= 1.0f && delay <= longestDelay);

    const auto y = delayLine.popSampleWithin (delay);
    delayLine.pushSample (dsp_guards::finiteInput (x));
    return y;
}
