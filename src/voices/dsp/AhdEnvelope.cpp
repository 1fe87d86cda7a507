/*
 * Produces a stage level multiplied by a separate guard gain that hides restarts. trigger() either
 * starts the attack at once or only requests it, and processSample() then carries the request out
 * when the fade-out reaches 0. Each step updates the guard first and the stage second. For a
 * steady hold, getSteadyLength() and skipSteady() replace many single steps and have to agree with
 * processSample() on the step that leaves the hold.
 */
#include "AhdEnvelope.h"

#include <algorithm>
#include <cmath>
#include <juce_core/juce_core.h>

namespace
{
constexpr float fadeInSeconds = 0.00125f;
constexpr float fadeOutSeconds = 0.001f;
constexpr float audibleLevel = 0.01f;
} // namespace

void AhdEnvelope::prepare (double newSampleRate) noexcept
{
    sampleRate = (float) newSampleRate;

    if (newSampleRate > 0.0)
    {
        fadeInStep = 1.0f / (fadeInSeconds * (float) newSampleRate);
        fadeOutStep = 1.0f / (fadeOutSeconds * (float) newSampleRate);
    }
    else
    {
        fadeInStep = 1.0f / (fadeInSeconds * 44100.0f);
        fadeOutStep = 1.0f / (fadeOutSeconds * 44100.0f);
    }

    reset();
}

void AhdEnvelope::reset() noexcept
{
    level = 0.0f;
    stage = Stage::idle;
    stageSamples = 0;
    gain = 1.0f;
    fadingIn = fadingOut = restartPending = false;
}

// Takes effect on the next step, even inside a running stage: the step count stays, so a length
// now at or below it ends that stage.
void AhdEnvelope::setStages (float newAttackMs, float newHoldMs, float newDecayMs, float newCurve) noexcept
{
    attackMs = newAttackMs;
    holdMs = newHoldMs;
    decayMs = newDecayMs;
    curve = newCurve;
}

void AhdEnvelope::trigger() noexcept
{
    const auto sounding = stage != Stage::idle || fadingIn || fadingOut;

    if (sounding && level * gain > audibleLevel)
    {
        // The gain fades from wherever it stands, and the old stage keeps advancing underneath
        // until the fade ends.
        fadingOut = true;
        fadingIn = false;
        restartPending = true;
        return;
    }

    level = 0.0f;
    stage = Stage::attack;
    stageSamples = 0;
    gain = 0.0f;
    fadingIn = true;
    fadingOut = false;
    restartPending = false;
}

float AhdEnvelope::shape (float x) const noexcept
{
    // Both branches keep 0 at 0 and 1 at 1. At x = 0.5, a curve of 0.5 gives about 0.35 and a
    // curve of -0.5 about 0.65.
    if (curve > 0.0f)
        return std::pow (x, 1.0f + curve);

    if (curve < 0.0f)
        return 1.0f - std::pow (1.0f - x, 1.0f - curve);

    return x;
}

float AhdEnvelope::processSample() noexcept
{
    if (fadingOut)
    {
        const auto g = gain - fadeOutStep;

        if (fadeOutStep <= 0.0f || g <= 0.0f)
        {
            gain = 0.0f;
            fadingOut = false;

            if (restartPending)
            {
                fadingIn = true;
                stage = Stage::attack;
                stageSamples = 0;
                restartPending = false;
            }
        }
        else
        {
            gain = g;
        }
    }
    else if (fadingIn)
    {
        const auto g = gain + fadeInStep;

        if (fadeInStep <= 0.0f || g >= 1.0f)
        {
            gain = 1.0f;
            fadingIn = false;
        }
        else
        {
            gain = g;
        }
    }

    // Read after the guard update, because a restart there has just set the count to 0.
    const auto n = (float) stageSamples;

    switch (stage)
    {
        case Stage::idle:
            level = 0.0f;
            break;

        case Stage::attack:
        {
            // A length of 4 steps gives positions 0, 0.25, 0.5 and 0.75; the fifth step outputs 1
            // and enters the hold. A length of 0 still takes one step.
            const auto d = stageLength (attackMs);
            if (d <= 0.0f || n >= d) { level = 1.0f; stage = Stage::hold; stageSamples = 0; }
            else                     { level = shape (n / d); ++stageSamples; }
            break;
        }

        case Stage::hold:
        {
            const auto d = stageLength (holdMs);
            if (d <= 0.0f || n >= d) { level = 1.0f; stage = Stage::decay; stageSamples = 0; }
            else                     { level = 1.0f; ++stageSamples; }
            break;
        }

        case Stage::decay:
        {
            const auto d = stageLength (decayMs);
            if (d <= 0.0f || n >= d) { level = 0.0f; stage = Stage::idle; stageSamples = 0; }
            else                     { level = 1.0f - shape (n / d); ++stageSamples; }
            break;
        }

        default:
            break;
    }

    return level * gain;
}

int AhdEnvelope::getSteadyLength (int limit) const noexcept
{
    if (stage != Stage::hold || fadingIn || fadingOut || limit <= 0)
        return 0;

    // A step holds while its count, exact as a float well past the longest
    // hold, lies below the hold's length; the step that finds it there moves
    // on to the decay and still gives the hold's output.
    // A length beyond a float's whole numbers (or not a number) is left to
    // processSample(), whose float count decides there.
    const auto d = stageLength (holdMs);
    if (! (d < maxSteadyHold))
        return 0;

    // The extra 1 is the step that leaves the hold, which still outputs level 1.
    return (int) std::min<std::int64_t> ((std::int64_t) limit, remainingHold (d) + 1);
}

std::int64_t AhdEnvelope::remainingHold (float d) const noexcept
{
    // With length 3.5 and count 1, the counts 1, 2 and 3 still hold, so ceil gives 4 - 1 = 3. The
    // signed 64-bit difference can go below 0 when the hold was shortened, and is then raised to
    // 0.
    const auto holding = d > 0.0f ? (std::int64_t) std::ceil (d) - (std::int64_t) stageSamples : 0;
    return std::max<std::int64_t> (holding, 0);
}

void AhdEnvelope::skipSteady (int numSteps) noexcept
{
    if (numSteps <= 0)
        return;

    jassert (numSteps <= getSteadyLength (numSteps));
    level = 1.0f;

    // With 3 holding steps left, skipping 4 includes the leaving step and starts the decay at
    // count 0; skipping 3 stays in the hold and leaves that step to the next call.
    if ((std::int64_t) numSteps > remainingHold (stageLength (holdMs)))
    {
        stage = Stage::decay;
        stageSamples = 0;
        return;
    }

    stageSamples += (std::uint32_t) numSteps;
}
