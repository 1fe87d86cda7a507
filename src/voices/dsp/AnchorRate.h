#pragma once

#include <cmath>

/** Conversions for the DSP that was tuned sample by sample at 48 kHz: a
    per-sample factor, a follower's step, a count of samples or a noise level
    that sounds right at 48 kHz, turned into the one that sounds the same at a
    higher rate, so that a song plays alike in a session at any rate.

    At 48 kHz and below each gives back its argument to the bit: the tunings
    stand as they are there (44.1 kHz is within a tenth of them, and what
    sessions at those rates play stays as it was). Worked out when a setting
    or the rate changes, never per sample: each costs a power or a root.
    Header-only, allocation-free, any thread.
*/
namespace anchor_rate
{
/** The rate the per-sample constants were tuned at. */
constexpr double rate = 48000.0;

/** Where a conversion applies: above 48 kHz only, or below it as well, for
    the few tunings that would otherwise sound at 44.1 kHz further from
    48 kHz than a song may move (a decay a sixth longer, say). */
enum class Scope { aboveAnchor, everyRate };

/** Samples of the anchor rate per sample at the given rate, above 48 kHz
    (and below it for Scope::everyRate); else 1. */
inline double stepsPerSample (double sampleRate, Scope scope = Scope::aboveAnchor) noexcept
{
    const auto converts = scope == Scope::everyRate ? sampleRate > 0.0 : sampleRate > rate;
    return converts && std::isfinite (sampleRate) ? rate / sampleRate : 1.0;
}

/** Samples at the rate per sample at 48 kHz, above 48 kHz; 1 at 48 kHz and below. */
inline double samplesPerAnchorSample (double sampleRate) noexcept
{
    return 1.0 / stepsPerSample (sampleRate);
}

/** The extra samples a line needs to read between 48 kHz points (none at
    48 kHz and below; see LinearDelayLine::setAnchorSpan()). */
inline int anchorSpanMargin (double sampleRate) noexcept
{
    const auto span = samplesPerAnchorSample (sampleRate);
    return span > 1.0 ? (int) std::ceil (span) : 0;
}

/** A factor applied once a sample (a decay, x *= factor) that falls as much
    per second at the rate as the given one does at 48 kHz. */
inline float perSampleFactor (float factor, double sampleRate, Scope scope = Scope::aboveAnchor) noexcept
{
    const auto steps = stepsPerSample (sampleRate, scope);

    if (steps == 1.0 || ! (factor > 0.0f))
        return factor;

    return (float) std::pow ((double) factor, steps);
}

/** The step of a follower, y += step (x - y), that follows as fast per
    second at the rate as the given step does at 48 kHz. */
inline float followerStep (float step, double sampleRate) noexcept
{
    const auto steps = stepsPerSample (sampleRate);

    if (steps == 1.0 || ! (step > 0.0f) || ! (step < 1.0f))
        return step;

    return (float) (1.0 - std::pow (1.0 - (double) step, steps));
}

/** A length of samples at 48 kHz as samples at the rate, the same time. */
inline double samples (double samplesAtAnchor, double sampleRate) noexcept
{
    return samplesAtAnchor / stepsPerSample (sampleRate);
}

/** The highest cutoff of the filters that stop at a third of the rate: no
    higher than at 48 kHz (16 kHz), so that a filter opened to its top, or
    swept there, sounds alike at any higher rate. */
inline float highestCutoff (float sampleRate) noexcept
{
    return (sampleRate < (float) rate ? sampleRate : (float) rate) / 3.0f;
}

/** The gain that keeps white noise drawn once a sample as loud per hertz as
    at 48 kHz: at a higher rate the same draws spread over a wider band. 1 at
    48 kHz and below, where the host's band holds all of that noise's band. */
inline float noiseGain (double sampleRate) noexcept
{
    const auto steps = stepsPerSample (sampleRate);
    return steps < 1.0 ? (float) std::sqrt (1.0 / steps) : 1.0f;
}
} // namespace anchor_rate
