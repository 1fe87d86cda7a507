#include "EffectMath.h"

// Here rather than inline: the effects' sources are built without trapping
// maths, which lets the compiler turn the selects of tanh into lanes.
void EffectMath::scaledTanh (float* samples, int numSamples, float gain) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = tanh (samples[i] * gain);
}
