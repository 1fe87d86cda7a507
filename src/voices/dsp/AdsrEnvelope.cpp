/*
 * Moves a level towards the current segment's target by a fixed fraction of the remaining distance
 * per step. processSample() first turns a gate change into a segment change and then takes the
 * step, so a new segment already shapes the sample that sees the edge. The setters convert seconds
 * to those fractions with the control rate, which is why prepare() comes before them.
 */
#include "AdsrEnvelope.h"

#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
float onePoleCoefficient (std::int32_t controlRate, float seconds) noexcept
{
    // Written as a negated test so that NaN also lands here; a coefficient of 1 reaches the target
    // in one step.
    if (! (seconds > 0.0f))
        return 1.0f;

    return 1.0f - std::exp (-1.0f / ((float) controlRate * seconds));
}

constexpr float releaseTarget = -0.01f;
} // namespace

void AdsrEnvelope::prepare (const juce::dsp::ProcessSpec& spec, int controlBlockSize) noexcept
{
    const auto rate = dsp_guards::usableSampleRate (spec.sampleRate);
    controlRate = juce::jmax (1, (int) (rate / (float) juce::jmax (1, controlBlockSize)));

    segment = (std::uint8_t) Segment::idle;
    gateOn = false;
    value = 0.0f;
    sustainLevel = 0.7f;
    // No real time or shape equals -1, so the setAttackTime() call below cannot return early and
    // keep a coefficient made for the previous rate. Decay and release avoid the same early return
    // by computing their coefficient directly.
    attackTime = -1.0f;
    attackShape = -1.0f;
    attackTarget = 0.0f;
    setAttackTime (0.1f, 0.0f);

    decayCoefficient = onePoleCoefficient (controlRate, 0.1f);
    releaseCoefficient = decayCoefficient;
    decayTime = 0.1f;
    releaseTime = 0.1f;
}

void AdsrEnvelope::reset() noexcept
{
    segment = (std::uint8_t) Segment::idle;
    gateOn = false;
    value = 0.0f;
}

void AdsrEnvelope::setAttackTime (float seconds, float shape) noexcept
{
    if (seconds == attackTime && shape == attackShape)
        return;

    attackTime = seconds;
    attackShape = shape;

    if (! (seconds > 0.0f))
    {
        attackCoefficient = 1.0f;
        return;
    }

    auto target = 9.0f * std::pow (shape, 10.0f) + 0.3f * shape + 1.01f;

    // ln (1 - 1/target) is undefined for a target of 1 or below.
    if (! (target > 1.0f) || ! std::isfinite (target))
        target = 1.01f;

    attackTarget = target;
    // Chosen so that a rise from 0 meets 1 after the given seconds. With target 1.01, 0.1 s and
    // 1000 steps per second, ln(0.0099) / 100 is about -0.046, a coefficient of about 0.045. A
    // rise from a higher level takes less time.
    const auto coefficient = 1.0f - std::exp (std::log (1.0f - 1.0f / target) / (seconds * (float) controlRate));
    attackCoefficient = std::isfinite (coefficient) ? juce::jlimit (0.0f, 1.0f, coefficient) : 1.0f;
}

void AdsrEnvelope::setDecayTime (float seconds) noexcept
{
    if (seconds == decayTime)
        return;

    decayTime = seconds;
    decayCoefficient = onePoleCoefficient (controlRate, seconds);
}

void AdsrEnvelope::setReleaseTime (float seconds) noexcept
{
    if (seconds == releaseTime)
        return;

    releaseTime = seconds;
    releaseCoefficient = onePoleCoefficient (controlRate, seconds);
}

void AdsrEnvelope::setSegmentTime (int segmentCode, float seconds) noexcept
{
    switch (segmentCode)
    {
        case (int) Segment::attack:  setAttackTime (seconds, 0.0f); break;
        case (int) Segment::decay:   setDecayTime (seconds); break;
        case (int) Segment::release: setReleaseTime (seconds); break;
        default: break;
    }
}

void AdsrEnvelope::setSustainLevel (float level) noexcept
{
    sustainLevel = std::isfinite (level) ? juce::jlimit (-1.0f, 1.0f, level) : 0.0f;
}

// A soft retrigger climbs from the current level, which avoids a jump.
void AdsrEnvelope::retrigger (bool hard) noexcept
{
    segment = (std::uint8_t) Segment::attack;

    if (hard)
        value = 0.0f;
}

float AdsrEnvelope::processSample (bool gate) noexcept
{
    if (gate && ! gateOn)
    {
        segment = (std::uint8_t) Segment::attack;
        gateOn = true;
    }
    else if (! gate && gateOn)
    {
        segment = (std::uint8_t) Segment::release;
        gateOn = false;
    }

    switch (segment)
    {
        case (std::uint8_t) Segment::attack:
        {
            const auto x = (attackTarget - value) * attackCoefficient + value;

            if (x > 1.0f)
            {
                value = 1.0f;
                segment = (std::uint8_t) Segment::decay;
                return 1.0f;
            }

            value = x;
            return x;
        }

        // There is no sustain segment: the decay keeps running towards the sustain level, so a
        // level changed while the gate is held is approached at the decay rate.
        case (std::uint8_t) Segment::decay:
        case (std::uint8_t) Segment::release:
        {
            const auto isDecay = segment == (std::uint8_t) Segment::decay;
            const auto target = isDecay ? sustainLevel : releaseTarget;
            const auto x = (target - value) * (isDecay ? decayCoefficient : releaseCoefficient) + value;

            if (x < 0.0f)
            {
                value = 0.0f;
                segment = (std::uint8_t) Segment::idle;
                return 0.0f;
            }

            value = x;
            return x;
        }

        default:
            return 0.0f;
    }
}

void AdsrEnvelope::process (float* output, int numSamples, bool gate) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        output[i] = processSample (gate);
}
