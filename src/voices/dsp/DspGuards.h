#pragma once

#include <cmath>

/** Numeric guards shared by the DSP blocks, so that a bad rate or a
    non-finite input can never put NaN or infinity into a block's state. */
namespace dsp_guards
{
/** The rate a block works at: the given one, or 44100 Hz when it is not a
    positive finite number. */
inline float usableSampleRate (double rate) noexcept
{
    return rate > 0.0 && std::isfinite (rate) ? (float) rate : 44100.0f;
}

/** The input sample, or 0 when it is not finite. */
inline float finiteInput (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}
} // namespace dsp_guards
