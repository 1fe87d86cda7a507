#include "EffectMath.h"

#include "ProcessorFeatures.h"

#if (defined (__GNUC__) || defined (__clang__)) && defined (__x86_64__) && ! defined (__AVX2__)
 #define QUARO_TANH_EIGHT_LANES 1
#endif

// Here rather than inline: the effects' sources are built without trapping
// maths, which lets the compiler turn the selects of tanh into lanes.
namespace
{
/** The loop, built into each caller for the lanes its target has. */
[[gnu::always_inline]] inline void scaledTanhLoop (float* samples, int numSamples, float gain) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = EffectMath::tanh (samples[i] * gain);
}

#if QUARO_TANH_EIGHT_LANES
// Eight lanes doing each lane's operations as four do (AVX2 brings no fused
// multiply-add), so the same numbers; AVX2 for exp2's whole-number lanes.
__attribute__ ((target ("avx2"))) void scaledTanhEightLanes (float* samples, int numSamples, float gain) noexcept
{
    scaledTanhLoop (samples, numSamples, gain);
}
#endif
} // namespace

void EffectMath::scaledTanh (float* samples, int numSamples, float gain) noexcept
{
   #if QUARO_TANH_EIGHT_LANES
    if (ProcessorFeatures::hasAvx2)
    {
        scaledTanhEightLanes (samples, numSamples, gain);
        return;
    }
   #endif

    scaledTanhLoop (samples, numSamples, gain);
}
