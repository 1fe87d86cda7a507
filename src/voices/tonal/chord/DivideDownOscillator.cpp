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
    const Steps ramp { (targetIncrement - increment) * steps, (target1 - level1) * steps, (target2 - level2) * steps,
                       (target4 - level4) * steps, (target8 - level8) * steps };

    // Once the speed and levels have come within rounding of their targets,
    // a step leaves them as they are: the whole call keeps them.
    const auto held = increment + ramp.increment == increment && level1 + ramp.level1 == level1
                   && level2 + ramp.level2 == level2 && level4 + ramp.level4 == level4 && level8 + ramp.level8 == level8;

    if (held)
        renderRamped<true> (ramp, out, size);
    else
        renderRamped<false> (ramp, out, size);
}

template <bool held>
void DivideDownOscillator::renderRamped (const Steps& ramp, float* out, int size) noexcept
{
    // Three passes over a chunk: the phase, the levels and the corrections at
    // the waveform's steps, which carry from sample to sample; the waveform
    // itself, which needs only its own sample's and so runs in lanes; and the
    // output, a sample late, with the corrections that fall on it.
    constexpr int chunk = 64;
    float phases[chunk], levels1[chunk], levels2[chunk], levels4[chunk], levels8[chunk], starts[chunk], nexts[chunk];
    int segments[chunk], corrected[chunk];
    float corrections[chunk];

    for (int offset = 0; offset < size; offset += chunk)
    {
        const auto length = size - offset < chunk ? size - offset : chunk;
        int numCorrected = 0;

        for (int i = 0; i < length; ++i)
        {
            if constexpr (! held)
            {
                increment += ramp.increment;
                level1 += ramp.level1;
                level2 += ramp.level2;
                level4 += ramp.level4;
                level8 += ramp.level8;
            }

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
                    corrected[numCorrected] = i;
                    corrections[numCorrected++] = 0.5f * tau * tau * jump;
                    next -= 0.5f * (1.0f - tau) * (1.0f - tau) * jump;
                }

                segment = newSegment;
            }

            phases[i] = phase;
            segments[i] = segment;
            starts[i] = next;

            if constexpr (! held)
            {
                levels1[i] = level1;
                levels2[i] = level2;
                levels4[i] = level4;
                levels8[i] = level8;
            }
        }

        for (int i = 0; i < length; ++i)
        {
            const auto p = phases[i];
            const auto fraction = p - (float) segments[i];
            const auto l1 = held ? level1 : levels1[i];
            const auto l2 = held ? level2 : levels2[i];
            const auto l4 = held ? level4 : levels4[i];
            const auto l8 = held ? level8 : levels8[i];
            nexts[i] = starts[i] + (l1 * (p - 4.0f) * 0.125f
                                    + l2 * ((float) (segments[i] & 3) + fraction - 2.0f) * 0.25f
                                    + l4 * ((float) (segments[i] & 1) + fraction - 1.0f) * 0.5f
                                    + l8 * (fraction - 0.5f));
        }

        // Each sample goes out as the one before it made it, corrected at a step.
        float late[chunk];
        late[0] = nextSample;

        for (int i = 1; i < length; ++i)
            late[i] = nexts[i - 1];

        for (int c = 0; c < numCorrected; ++c)
            late[corrected[c]] += corrections[c];

        nextSample = nexts[length - 1];

        for (int i = 0; i < length; ++i)
            out[offset + i] += 2.0f * late[i];
    }
}
} // namespace plaits
