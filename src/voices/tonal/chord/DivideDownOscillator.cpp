#include "DivideDownOscillator.h"

#include <cmath>

namespace plaits
{
void DivideDownOscillator::render (const float* registration, float* out, int size, float f, float gain) noexcept
{
    if (size <= 0 || ! std::isfinite (f) || ! (f > 0.0f))
        return;

    // High notes run the phase at half speed per octave and shift the
    // registration up by one octave (a sawtooth and a square) to keep each
    // entry at its pitch.
    auto targetIncrement = 8.0f * f;
    int shift = 0;

    while (targetIncrement > 0.5f)
    {
        targetIncrement *= 0.5f;
        shift += 2;
    }

    if (shift > 7)
        return;

    float b[registrationSize] {};

    for (int j = shift; j < registrationSize; ++j)
        b[j] = registration[j - shift];

    // A square is twice a sawtooth minus the sawtooth an octave up.
    const auto target1 = (b[0] + 2.0f * b[1]) * gain;
    const auto target2 = (b[2] - b[1] + 2.0f * b[3]) * gain;
    const auto target4 = (b[4] - b[3] + 2.0f * b[5]) * gain;
    const auto target8 = (b[6] - b[5]) * gain;

    const auto steps = 1.0f / (float) size;
    const auto incrementStep = (targetIncrement - increment) * steps;
    const auto step1 = (target1 - level1) * steps;
    const auto step2 = (target2 - level2) * steps;
    const auto step4 = (target4 - level4) * steps;
    const auto step8 = (target8 - level8) * steps;

    for (int i = 0; i < size; ++i)
    {
        increment += incrementStep;
        level1 += step1;
        level2 += step2;
        level4 += step4;
        level8 += step8;

        auto thisSample = nextSample;
        auto next = 0.0f;
        phase += increment;
        auto newSegment = (int) phase;

        if (newSegment != segment)
        {
            auto jump = 0.0f;

            if (newSegment >= 8)
            {
                phase -= 8.0f;
                newSegment = 0;
                jump = -(level1 + level2 + level4 + level8);
            }
            else if (newSegment == 4)
            {
                jump = -(level2 + level4 + level8);
            }
            else if (newSegment == 2 || newSegment == 6)
            {
                jump = -(level4 + level8);
            }
            else if ((newSegment & 1) != 0)
            {
                jump = -level8;
            }

            if (jump != 0.0f && increment > 0.0f)
            {
                const auto tau = (phase - (float) newSegment) / increment;
                thisSample += 0.5f * tau * tau * jump;
                next -= 0.5f * (1.0f - tau) * (1.0f - tau) * jump;
            }

            segment = newSegment;
        }

        const auto fraction = phase - (float) segment;
        next += level1 * (phase - 4.0f) * 0.125f
              + level2 * ((float) (segment & 3) + fraction - 2.0f) * 0.25f
              + level4 * ((float) (segment & 1) + fraction - 1.0f) * 0.5f
              + level8 * (fraction - 0.5f);
        nextSample = next;
        out[i] += 2.0f * thisSample;
    }
}
} // namespace plaits
