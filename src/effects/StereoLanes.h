#pragma once

#include <juce_dsp/juce_dsp.h>

#include <type_traits>

/** The two channels of a stereo effect as the first two lanes of one SIMD
    register, so that a recursion the channels share in form runs once for
    both: each lane does the arithmetic its channel would do alone, operation
    for operation, and so gives the same numbers to the bit.

    Pure functions; any thread.
*/
struct StereoLanes
{
    using Register = juce::dsp::SIMDRegister<float>;

    /** A register holding left in lane 0 and right in lane 1 (float or double). */
    template <typename Type>
    static juce::dsp::SIMDRegister<Type> of (Type left, Type right) noexcept
    {
        static_assert (std::is_same_v<Type, float> || std::is_same_v<Type, double>);
        using Lanes = juce::dsp::SIMDRegister<Type>;

       #if JUCE_USE_SSE_INTRINSICS && ! defined (__AVX__)
        // In registers: through memory the wide load would wait for the two narrow stores.
        if constexpr (std::is_same_v<Type, float>)
            return Lanes::fromNative (_mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right)));
        else
            return Lanes::fromNative (_mm_unpacklo_pd (_mm_set_sd (left), _mm_set_sd (right)));
       #else
        alignas (sizeof (Lanes)) Type values[Lanes::size()] {};
        values[0] = left;
        values[1] = right;
        return Lanes::fromRawArray (values);
       #endif
    }

    template <typename Type>
    static Type left (juce::dsp::SIMDRegister<Type> lanes) noexcept    { return lanes.get (0); }

    template <typename Type>
    static Type right (juce::dsp::SIMDRegister<Type> lanes) noexcept   { return lanes.get (1); }
};
