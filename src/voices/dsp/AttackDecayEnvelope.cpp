#include "AttackDecayEnvelope.h"

#include "AnchorRate.h"
#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
constexpr float minimumIncrement = 1.1920929e-7f;
} // namespace

void AttackDecayEnvelope::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    segment = (std::uint8_t) Segment::idle;
    anchoredSteps = 0;
    segmentTimes[0] = segmentTimes[1] = segmentTimes[2] = 0.05f;
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    overshootScale = (float) (1.0 / anchor_rate::stepsPerSample (sampleRate));
    minimum = 0.0f;
    maximum = 1.0f;
    updateRange();
    value = 0.0001f;
    curve = 0.0f;
    stepIsStale = true;
}

void AttackDecayEnvelope::reset() noexcept
{
    segment = previousSegment = (std::uint8_t) Segment::idle;
    anchoredSteps = 0;
    anchorHitSamples = endShortfall = 0.0;
    value = 0.0001f;
    curvePosition = 0.0f;
    triggerPending = false;
    stepIsStale = true;
}

void AttackDecayEnvelope::setSegmentTime (Segment which, float seconds) noexcept
{
    segmentTimes[(int) which] = seconds > 0.0f && std::isfinite (seconds) ? seconds : 0.0f;
    stepIsStale = true;
}

void AttackDecayEnvelope::setCurve (float newCurve) noexcept
{
    curve = std::isfinite (newCurve) ? juce::jlimit (-80.0f, 80.0f, newCurve) : 0.0f;
    stepIsStale = true;
}

void AttackDecayEnvelope::setRange (float newMinimum, float newMaximum) noexcept
{
    if (std::isfinite (newMinimum) && std::isfinite (newMaximum))
    {
        minimum = newMinimum;
        maximum = newMaximum;
        updateRange();
    }
}

void AttackDecayEnvelope::updateRange() noexcept
{
    // Taken once here rather than in every step.
    outputSpan = maximum - minimum;
    restingOutput = minimum + outputSpan * 0.0f;
}

void AttackDecayEnvelope::startPendingTrigger() noexcept
{
    triggerPending = false;
    segment = (std::uint8_t) Segment::attack;
    anchoredSteps = 0;
    attackSamples = decaySamples = 0;
    anchorHitSamples = endShortfall = 0.0;
    curvePosition = 0.0f;
    retriggerValue = value;
    stepIsStale = true;
}

void AttackDecayEnvelope::updateStep() noexcept
{
    stepIsStale = false;

    // Truncated toward zero as an unsigned count; a segment shorter than one
    // sample counts as one, so the straight step stays finite.
    const auto exactSamples = juce::jmin (segmentTimes[segment] * sampleRate, 4.0e9f);
    const auto shorterThanOneSample = ! (exactSamples >= 1.0f);
    const auto samples = shorterThanOneSample ? (std::uint32_t) 1 : (std::uint32_t) exactSamples;
    const auto samplesF = (float) samples;

    float span = 0.0f;
    segmentStart = 0.0f;

    if (segment == (std::uint8_t) Segment::attack)
    {
        segmentStart = retriggerValue;
        span = 1.0f - retriggerValue;
    }
    else if (segment == (std::uint8_t) Segment::decay)
    {
        segmentStart = 1.0f;
        span = -1.0f;
    }

    straight = curve == 0.0f;
    float inc;

    if (straight)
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

    increment = inc >= 0.0f ? juce::jmax (inc, minimumIncrement) : juce::jmin (inc, -minimumIncrement);
    curveStep = curve / samplesF;

    // An attack of one sample or less (here or at 48 kHz) jumps to 1 without
    // overshoot, and a steep curve on a short attack overshoots by at most as
    // much as a straight line.
    const auto shorterThanOneAnchorSample = ! (segmentTimes[segment] * (float) anchor_rate::rate >= 1.0f);
    attackCeiling = shorterThanOneSample || shorterThanOneAnchorSample ? 1.0f : 2.0f;
    anchorLanding = 0.0f;

    if (segment == (std::uint8_t) Segment::attack)
        anchorAttackSteps = 0;

    // Where a straight attack crosses 1 at 48 kHz is a matter of its steps'
    // rounding: one step past it or two. At other rates the decay starts where
    // the 48 kHz attack lands, found by taking its steps, so the hit keeps its
    // level and its length (its own overshoot, scaled above 48 kHz, left it a
    // step short at 192 kHz and at 44.1 kHz: 2 % quieter, and ending 2 %
    // sooner). A long attack lands within a hair of 1 at any rate and keeps
    // its own overshoot.
    constexpr std::uint32_t longestReplayedAttack = 4096;

    if (segment == (std::uint8_t) Segment::attack && straight && sampleRate != (float) anchor_rate::rate && ! shorterThanOneAnchorSample)
    {
        const auto anchorSamples = (std::uint32_t) juce::jmin (segmentTimes[segment] * (float) anchor_rate::rate, 4.0e9f);

        if (anchorSamples <= longestReplayedAttack)
        {
            const auto anchorIncrement = juce::jmax (span / (float) anchorSamples, minimumIncrement);
            auto level = retriggerValue;
            auto next = level + anchorIncrement;

            std::uint32_t k = 0;

            for (; level < 1.0f && k <= anchorSamples + 2; ++k)
            {
                level = next;
                next = level + anchorIncrement;
            }

            anchorLanding = juce::jmin (next, attackCeiling);
            anchorAttackSteps = k;
        }
    }

    // Where a straight decay reaches 0 at 48 kHz is a matter of its steps'
    // rounding too, a few samples either way, and at a higher rate, with
    // smaller steps, it rounds otherwise; the sample an attack ends on counts
    // for less time at a higher rate as well. A voice that keeps its phases
    // from hit to hit then starts the next one elsewhere (a kick 4 dB off at
    // 96 kHz). Above 48 kHz the decay lasts as long as the 48 kHz steps from
    // this level take, counted, and a decay that follows a replayed attack
    // ends when the whole 48 kHz hit would.
    constexpr std::uint32_t longestReplayedDecay = 16384;
    anchoredSteps = 0;
    anchorHitSamples = 0.0;

    if (segment == (std::uint8_t) Segment::decay && straight && sampleRate != (float) anchor_rate::rate && value > 0.0f)
    {
        const auto anchorSamples = (std::uint32_t) juce::jmin (segmentTimes[segment] * (float) anchor_rate::rate, 4.0e9f);

        if (anchorSamples >= 1 && anchorSamples <= longestReplayedDecay)
        {
            const auto anchorIncrement = juce::jmin (span / (float) anchorSamples, -minimumIncrement);
            auto level = value;
            std::uint32_t steps = 0;

            for (; level > 0.0f && steps <= 2 * longestReplayedDecay; ++steps)
                level = level + anchorIncrement;

            // The samples the 48 kHz decay and (when it follows one) attack
            // take, the one the decay ends on included, as samples at the rate.
            const auto ratio = (double) sampleRate / anchor_rate::rate;
            const auto followsAttack = previousSegment == (std::uint8_t) Segment::attack && anchorAttackSteps > 0;
            const auto anchorLength = (double) steps + 1.0 + (followsAttack ? (double) anchorAttackSteps + 1.0 : 0.0);
            const auto length = std::lround (anchorLength * ratio) - (followsAttack ? (long) attackSamples : 0L);

            if (! (level > 0.0f) && length >= 1)
            {
                // Below 48 kHz the decay keeps its own steps' end.
                if (sampleRate > (float) anchor_rate::rate)
                    anchoredSteps = (std::uint32_t) length;

                if (followsAttack)
                    anchorHitSamples = anchorLength * ratio;
            }
        }
    }
}

void AttackDecayEnvelope::process (float* output, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        output[i] = processSample();
}
