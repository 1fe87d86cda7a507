/*
 * Delays the signal by a time that wanders with seeded random targets. prepare() sizes the line
 * and must come first, since setRate(), setDepth() and reset() return early until it has run. The
 * setters turn Hz and milliseconds into per-sample values, which the inline processSample()
 * combines with the gliding modulation to pick each read position.
 */
#include "VibratoProcessor.h"

#include "AnchorRate.h"
#include "DspGuards.h"

VibratoProcessor::VibratoProcessor()
    : randomEngine (defaultSeed)
{
}

void VibratoProcessor::prepare (const juce::dsp::ProcessSpec& spec, float maximumDepthMs)
{
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    maxDepthMs = maximumDepthMs > 0.0f && std::isfinite (maximumDepthMs) ? maximumDepthMs : 0.0f;

    // For 20 ms at 48 kHz this is 960 + 8 = 968 samples, and the longest read is 966.
    maxDelaySamples = juce::jmax ((std::size_t) 8,
                                  (std::size_t) std::ceil ((double) maxDepthMs * sampleRate / 1000.0) + 8);
    longestDelay = (float) (maxDelaySamples - 2);
    delayLine.setAnchorSpan ((float) anchor_rate::samplesPerAnchorSample (sampleRate));
    delayLine.setMaximumDelayInSamples ((int) maxDelaySamples + anchor_rate::anchorSpanMargin (sampleRate));
    delayLine.reset();

    randomIncrement = (float) ((double) rate / sampleRate);
    restartWander();
    // The wander glides to each new target as fast in seconds as at 48 kHz.
    smoothing = anchor_rate::followerStep (0.1f, sampleRate);
    depthSamples = 0.0f;
    centreDelay = 1.0f;
    prepared = true;
}

// Does not reseed: the new target continues the random sequence, whereas restartWander() begins it
// again.
void VibratoProcessor::reset() noexcept
{
    if (! prepared)
        return;

    delayLine.reset();
    randomPhase = 0.0f;
    randomValue = 0.0f;
    randomTarget = drawTarget();
}

void VibratoProcessor::setRate (float hz) noexcept
{
    if (! prepared)
        return;

    rate = hz >= 0.1f ? juce::jmin (hz, 20000.0f) : 0.1f;
    randomIncrement = (float) ((double) rate / sampleRate);
}

void VibratoProcessor::setDepth (float ms) noexcept
{
    if (! prepared)
        return;

    const auto d = ms >= 0.0f ? juce::jmin (ms, maxDepthMs) : 0.0f;
    depthMs = d;
    depthSamples = d / 1000.0f * (float) sampleRate;
    // One above the depth, so a modulation of -1 reads at 1 sample, the shortest delay: a depth of
    // 96 samples centres at 97.
    centreDelay = juce::jlimit (1.0f, longestDelay, depthSamples + 1.0f);
}

void VibratoProcessor::setSeed (std::uint32_t newSeed) noexcept
{
    seed = newSeed;
    restartWander();
}

void VibratoProcessor::restartWander() noexcept
{
    randomEngine.seed (seed);
    randomPhase = 0.0f;
    randomValue = 0.0f;
    randomTarget = drawTarget();
}

// Maps a draw from 0 .. 1 onto the range, so 0.75 becomes 0.5.
float VibratoProcessor::drawTarget() noexcept
{
    const auto u = std::generate_canonical<float, 24> (randomEngine);
    return randomRange[0] + (randomRange[1] - randomRange[0]) * u;
}

void VibratoProcessor::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}
