#pragma once

#include <juce_dsp/juce_dsp.h>

/** The two channels of a stereo effect as the first two lanes of one SIMD
    register, so that a recursion the channels share in form runs once for
    both: each lane does the arithmetic its channel would do alone, operation
    for operation, and so gives the same numbers to the bit.

    Pure functions; any thread.
*/
struct StereoLanes
{
    using Register = juce::dsp::SIMDRegister<float>;

    static Register of (float left, float right) noexcept
    {
       #if JUCE_USE_SSE_INTRINSICS && ! defined (__AVX__)
        // In registers: through memory the wide load would wait for the two narrow stores.
        return Register::fromNative (_mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right)));
       #else
        alignas (sizeof (Register)) float values[Register::size()] {};
        values[0] = left;
        values[1] = right;
        return Register::fromRawArray (values);
       #endif
    }

    using DoubleRegister = juce::dsp::SIMDRegister<double>;

    static DoubleRegister of (double left, double right) noexcept
    {
       #if JUCE_USE_SSE_INTRINSICS && ! defined (__AVX__)
        return DoubleRegister::fromNative (_mm_unpacklo_pd (_mm_set_sd (left), _mm_set_sd (right)));
       #else
        alignas (sizeof (DoubleRegister)) double values[DoubleRegister::size()] {};
        values[0] = left;
        values[1] = right;
        return DoubleRegister::fromRawArray (values);
       #endif
    }

    static float left (Register lanes) noexcept            { return lanes.get (0); }
    static float right (Register lanes) noexcept           { return lanes.get (1); }
    static double left (DoubleRegister lanes) noexcept     { return lanes.get (0); }
    static double right (DoubleRegister lanes) noexcept    { return lanes.get (1); }
};
