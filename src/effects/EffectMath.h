#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
#endif

/** Inline replacements for the maths library on the effects' per-sample
    paths, without a call, a table or a branch (so loops over a block of
    them vectorise): floor and round exactly, exp2, log2 and tanh to a
    relative error of a few parts in 10^7 (a few float roundings), far below
    anything a listener or the effects' reference renders can tell apart.

    Pure functions of their arguments; any thread.
*/
struct EffectMath
{
    /** 2^x; arguments beyond the float exponent range saturate (2^-126 .. 2^127), NaN stays NaN.
        Always inlined: in a large unit of the unity build the compiler may
        otherwise call it from a per-sample loop. */
    [[gnu::always_inline]] static float exp2 (float x) noexcept
    {
        const auto clamped = x > -126.0f ? (x < 127.0f ? x : 127.0f) : -126.0f;   // NaN lands on -126
        const auto whole = (clamped + roundingShift) - roundingShift;             // rounded to a whole number
        const auto f = clamped - whole;                                           // -0.5 .. 0.5

        // Taylor series of 2^f = e^(f ln 2) to the 7th power: truncation below 1.2e-8.
        constexpr float c1 = 0.693147180559945f, c2 = 0.240226506959101f, c3 = 0.0555041086648216f,
                        c4 = 0.00961812910762848f, c5 = 0.00133335581464284f, c6 = 0.000154035303933816f,
                        c7 = 1.52527338040598e-5f;
        const auto p = 1.0f + f * (c1 + f * (c2 + f * (c3 + f * (c4 + f * (c5 + f * (c6 + f * c7))))));

        // 2^127 does not fit one scale factor, so the power is applied in two halves.
        const auto n = (std::int32_t) whole;
        const auto half = n >> 1;
        const auto y = p * std::bit_cast<float> ((half + 127) << 23) * std::bit_cast<float> ((n - half + 127) << 23);
        return x == x ? y : x;
    }

    /** log2 (x) for a positive, normal, finite x. */
    static float log2 (float x) noexcept
    {
        const auto bits = std::bit_cast<std::int32_t> (x);
        const auto mantissa = std::bit_cast<float> ((bits & 0x007fffff) | 0x3f800000);   // 1 .. 2
        const auto high = mantissa > 1.41421356f;
        const auto m = high ? mantissa * 0.5f : mantissa;
        const auto exponent = (float) (((bits >> 23) & 0xff) - 127) + (high ? 1.0f : 0.0f);

        // log2 m = 2 atanh (s) / ln 2 with s = (m - 1) / (m + 1), |s| <= 0.172.
        const auto s = (m - 1.0f) / (m + 1.0f);
        const auto s2 = s * s;
        constexpr float c1 = 2.88539008177793f, c3 = 0.961796693925976f, c5 = 0.577078016355585f,
                        c7 = 0.412198583111132f, c9 = 0.320598897975325f, c11 = 0.262308189252539f;
        return exponent + s * (c1 + s2 * (c3 + s2 * (c5 + s2 * (c7 + s2 * (c9 + s2 * c11)))));
    }

    /** x where it is above 0, else 0 (NaN too), as one instruction: a
        compiler left alone turns the choice into a branch, which a signal's
        sign would mispredict. */
    static float positivePart (float x) noexcept
    {
       #if defined (__SSE2__) || defined (_M_X64)
        return _mm_cvtss_f32 (_mm_max_ps (_mm_set1_ps (x), _mm_setzero_ps()));
       #else
        return x > 0.0f ? x : 0.0f;
       #endif
    }

    /** std::floor, exactly. */
    static float floor (float x) noexcept
    {
        const auto t = truncate (x);
        return t > x ? t - 1.0f : t;
    }

    /** std::round (halves away from zero), exactly. */
    static float round (float x) noexcept
    {
        const auto t = truncate (x);
        const auto fraction = x - t;   // exact
        return fraction >= 0.5f ? t + 1.0f : (fraction <= -0.5f ? t - 1.0f : t);
    }

    static float tanh (float x) noexcept
    {
        const auto a = std::abs (x);

        // Small arguments: the odd Taylor series; its first dropped term is below 1e-15 there.
        const auto x2 = x * x;
        const auto series = x * (1.0f + x2 * (-0.333333333333333f + x2 * (0.133333333333333f
                                 + x2 * (-0.053968253968254f + x2 * 0.0218694885361552f))));

        // Otherwise (1 - e^-2|x|) / (1 + e^-2|x|), whose cancellation costs little above 1/16.
        const auto t = exp2 (-2.88539008177793f * a);
        const auto y = (1.0f - t) / (1.0f + t);
        const auto large = x < 0.0f ? -y : y;

        return a >= 0.0625f ? large : series;   // NaN takes the series and stays NaN
    }

    /** samples[i] = tanh (gain * samples[i]) over a block, four lanes at a time. */
    static void scaledTanh (float* samples, int numSamples, float gain) noexcept;

private:
    /** Adding and taking away 1.5 * 2^23 rounds a float below 2^22 to the nearest whole number. */
    static constexpr float roundingShift = 12582912.0f;

    /** Towards zero, keeping -0; a float from 2^23 up is whole already, and NaN stays NaN. */
    static float truncate (float x) noexcept
    {
        const auto small = std::abs (x) < 8388608.0f;
        const auto t = std::copysign ((float) (std::int32_t) (small ? x : 0.0f), x);
        return small ? t : x;
    }
};
