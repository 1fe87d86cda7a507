#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

/** Inline replacements for the maths library's exp2, log2, exp and tanh
    on the effects' per-sample paths: no call, no table, and a relative error
    of a few parts in 10^7 (a few float roundings), far below anything a
    listener or the effects' reference renders can tell apart.

    Pure functions of their arguments; any thread.
*/
struct EffectMath
{
    /** 2^x; arguments beyond the float exponent range saturate (2^-126 .. 2^127), NaN stays NaN. */
    static float exp2 (float x) noexcept
    {
        if (x != x)
            return x;

        x = x < -126.0f ? -126.0f : (x > 127.0f ? 127.0f : x);
        const auto whole = std::floor (x + 0.5f);
        const auto f = x - whole;   // -0.5 .. 0.5

        // Taylor series of 2^f = e^(f ln 2) to the 7th power: truncation below 1.2e-8.
        constexpr float c1 = 0.693147180559945f, c2 = 0.240226506959101f, c3 = 0.0555041086648216f,
                        c4 = 0.00961812910762848f, c5 = 0.00133335581464284f, c6 = 0.000154035303933816f,
                        c7 = 1.52527338040598e-5f;
        const auto p = 1.0f + f * (c1 + f * (c2 + f * (c3 + f * (c4 + f * (c5 + f * (c6 + f * c7))))));
        const auto n = (std::int32_t) whole;

        // 2^127 does not fit one scale factor; split it in two halves.
        const auto half = n / 2;
        return p * std::bit_cast<float> ((half + 127) << 23) * std::bit_cast<float> ((n - half + 127) << 23);
    }

    /** log2 (x) for a positive, normal, finite x. */
    static float log2 (float x) noexcept
    {
        const auto bits = std::bit_cast<std::int32_t> (x);
        auto exponent = (float) (((bits >> 23) & 0xff) - 127);
        auto m = std::bit_cast<float> ((bits & 0x007fffff) | 0x3f800000);   // 1 .. 2

        if (m > 1.41421356f)
        {
            m *= 0.5f;
            exponent += 1.0f;
        }

        // log2 m = 2 atanh (s) / ln 2 with s = (m - 1) / (m + 1), |s| <= 0.172.
        const auto s = (m - 1.0f) / (m + 1.0f);
        const auto s2 = s * s;
        constexpr float c1 = 2.88539008177793f, c3 = 0.961796693925976f, c5 = 0.577078016355585f,
                        c7 = 0.412198583111132f, c9 = 0.320598897975325f, c11 = 0.262308189252539f;
        return exponent + s * (c1 + s2 * (c3 + s2 * (c5 + s2 * (c7 + s2 * (c9 + s2 * c11)))));
    }

    static float exp (float x) noexcept            { return exp2 (x * 1.44269504088896f); }

    static float tanh (float x) noexcept
    {
        const auto a = std::abs (x);

        if (! (a >= 0.0625f))
        {
            if (x != x)
                return x;

            // Odd Taylor series; the first dropped term is below 1e-15.
            const auto x2 = x * x;
            return x * (1.0f + x2 * (-0.333333333333333f + x2 * (0.133333333333333f + x2 * (-0.053968253968254f + x2 * 0.0218694885361552f))));
        }

        const auto t = exp2 (-2.88539008177793f * a);   // e^(-2|x|)
        const auto y = (1.0f - t) / (1.0f + t);
        return x < 0.0f ? -y : y;
    }
};
