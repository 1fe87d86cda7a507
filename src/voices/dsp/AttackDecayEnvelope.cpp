#include "AttackDecayEnvelope.h"

#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
// (1 + x/1024)^1024 by ten squarings, in single precision.
float approxExp (float x) noexcept
{
    auto y = 1.0f + x * 0.0009765625f;

    for (int i = 0; i < 10; ++i)
        y *= y;

    return y;
}

constexpr float minimumIncrement = 1.1920929e-7f;
} // namespace

void AttackDecayEnvelope::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    segment = (std::uint8_t) Segment::idle;
    segmentTimes[0] = segmentTimes[1] = segmentTimes[2] = 0.05f;
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    minimum = 0.0f;
    maximum = 1.0f;
    value = 0.0001f;
    curve = 0.0f;
}

void AttackDecayEnvelope::reset() noexcept
{
    segment = previousSegment = (std::uint8_t) Segment::idle;
    value = 0.0001f;
    curvePosition = 0.0f;
    triggerPending = false;
}

void AttackDecayEnvelope::setSegmentTime (Segment which, float seconds) noexcept
{
    segmentTimes[(int) which] = seconds > 0.0f && std::isfinite (seconds) ? seconds : 0.0f;
}

void AttackDecayEnvelope::setCurve (float newCurve) noexcept
{
    curve = std::isfinite (newCurve) ? juce::jlimit (-80.0f, 80.0f, newCurve) : 0.0f;
}

void AttackDecayEnvelope::setRange (float newMinimum, float newMaximum) noexcept
{
    if (std::isfinite (newMinimum) && std::isfinite (newMaximum))
    {
        minimum = newMinimum;
        maximum = newMaximum;
    }
}

float AttackDecayEnvelope::processSample() noexcept
{
    if (triggerPending)
    {
        triggerPending = false;
        segment = (std::uint8_t) Segment::attack;
        curvePosition = 0.0f;
        retriggerValue = value;
    }

    // Truncated toward zero as an unsigned count; a segment shorter than one
    // sample counts as one, so the straight step stays finite.
    const auto exactSamples = juce::jmin (segmentTimes[segment] * sampleRate, 4.0e9f);
    const auto shorterThanOneSample = ! (exactSamples >= 1.0f);
    const auto samples = shorterThanOneSample ? (std::uint32_t) 1 : (std::uint32_t) exactSamples;
    const auto samplesF = (float) samples;

    float start = 0.0f, span = 0.0f;

    if (segment == (std::uint8_t) Segment::attack)
    {
        start = retriggerValue;
        span = 1.0f - retriggerValue;
    }
    else if (segment == (std::uint8_t) Segment::decay)
    {
        start = 1.0f;
        span = -1.0f;
    }

    if (previousSegment != segment)
        curvePosition = 0.0f;

    float inc;

    if (curve == 0.0f)
    {
        inc = span / samplesF;
    }
    else
    {
        const auto d = 1.0f - approxExp (curve);
        inc = std::abs (d) < 0.0001f ? span / samplesF : span / d;

        if (! std::isfinite (inc))
            inc = span / samplesF;
    }

    inc = inc >= 0.0f ? juce::jmax (inc, minimumIncrement) : juce::jmin (inc, -minimumIncrement);
    increment = inc;

    auto out = value;
    float newValue;

    if (curve == 0.0f)
    {
        newValue = value + inc;
    }
    else
    {
        curvePosition += curve / samplesF;
        newValue = start + (1.0f - approxExp (curvePosition)) * inc;
    }

    if (! std::isfinite (newValue))
        newValue = 0.0f;

    // An attack of one sample or less jumps to 1 without overshoot, and a steep
    // curve on a short attack overshoots by at most as much as a straight line.
    if (segment == (std::uint8_t) Segment::attack)
        newValue = juce::jmin (newValue, shorterThanOneSample ? 1.0f : 2.0f);

    previousSegment = segment;

    if (segment == (std::uint8_t) Segment::idle)
    {
        out = 0.0f;
        newValue = 0.0f;
    }
    else if (segment == (std::uint8_t) Segment::attack)
    {
        if (out >= 1.0f)
            segment = (std::uint8_t) Segment::decay;
    }
    else if (out <= 0.0f)
    {
        segment = (std::uint8_t) Segment::idle;
        out = 0.0f;
        newValue = 0.0f;
    }

    value = newValue;
    return minimum + (maximum - minimum) * out;
}

void AttackDecayEnvelope::process (float* output, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        output[i] = processSample();
}
