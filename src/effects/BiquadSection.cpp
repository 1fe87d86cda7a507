/*
 * Runs two equally long chains of filter sections, one per channel, in step through a shared
 * vector register. Coefficients and memories are gathered from the sections into lanes, each frame
 * passes through the whole chain, and the memories are scattered back at the end, so the next
 * block continues from them.
 */
#include "BiquadSection.h"

#include "StereoLanes.h"

template <std::size_t N>
void BiquadSection::processPairedSeries (const std::array<BiquadSection*, N>& leftSections,
                                         const std::array<BiquadSection*, N>& rightSections,
                                         float* left, float* right, int numSamples, Snap snap) noexcept
{
    using Lanes = StereoLanes::Register;

    if (snap == Snap::atEnd)
    {
        // processBlock() leaves a section without coefficients alone; processSeries() then goes section by section.
        for (std::size_t k = 0; k < N; ++k)
        {
            // One inactive section on either side sends both channels down the scalar path.
            // Snap::everySample skips this check because processSample() has none.
            if (! (leftSections[k]->active && rightSections[k]->active))
            {
                processSeries (leftSections, left, numSamples);
                processSeries (rightSections, right, numSamples);
                return;
            }
        }
    }

    std::array<std::array<Lanes, 5>, N> c;
    std::array<Lanes, N> v1, v2;

    for (std::size_t k = 0; k < N; ++k)
    {
        for (std::size_t j = 0; j < 5; ++j)
            c[k][j] = StereoLanes::of (leftSections[k]->c[j], rightSections[k]->c[j]);

        // Working copies: a section listed twice would run from two separate memories, and the
        // later write-back would win.
        v1[k] = StereoLanes::of (leftSections[k]->v1, rightSections[k]->v1);
        v2[k] = StereoLanes::of (leftSections[k]->v2, rightSections[k]->v2);
    }

    // snapped(), lane by lane: NaN fails both comparisons and becomes 0 too.
    const auto low = Lanes::expand (-1.0e-8f), high = Lanes::expand (1.0e-8f);
    const auto snapLanes = [low, high] (Lanes x) noexcept
    {
        // A comparison yields all ones or all zeros per lane, so the AND keeps 2e-8 whole and
        // clears 5e-9.
        return x & (Lanes::lessThan (x, low) | Lanes::greaterThan (x, high));
    };
    const auto everySample = snap == Snap::everySample;

    for (int i = 0; i < numSamples; ++i)
    {
        auto x = StereoLanes::of (left[i], right[i]);

        for (std::size_t k = 0; k < N; ++k)
        {
            auto out = c[k][0] * x + v1[k];

            // Snapped before the memories are updated, since processSample() feeds the snapped
            // output back.
            if (everySample)
                out = snapLanes (out);

            // Needs v2 from the previous frame, so it must come before the line that overwrites
            // v2.
            v1[k] = c[k][1] * x - c[k][3] * out + v2[k];
            v2[k] = c[k][2] * x - c[k][4] * out;
            x = out;
        }

        left[i] = StereoLanes::left (x);
        right[i] = StereoLanes::right (x);
    }

    for (std::size_t k = 0; k < N; ++k)
    {
        // Only the memories are snapped here; the samples already written stay as computed, as in
        // processBlock().
        if (! everySample)
        {
            v1[k] = snapLanes (v1[k]);
            v2[k] = snapLanes (v2[k]);
        }

        leftSections[k]->v1 = StereoLanes::left (v1[k]);
        leftSections[k]->v2 = StereoLanes::left (v2[k]);
        rightSections[k]->v1 = StereoLanes::right (v1[k]);
        rightSections[k]->v2 = StereoLanes::right (v2[k]);
    }
}

// The template's body lives in this source file, so other files can link only to the chain lengths
// instantiated here; a new length needs its own line.
template void BiquadSection::processPairedSeries<2> (const std::array<BiquadSection*, 2>&, const std::array<BiquadSection*, 2>&,
                                                     float*, float*, int, Snap) noexcept;
template void BiquadSection::processPairedSeries<4> (const std::array<BiquadSection*, 4>&, const std::array<BiquadSection*, 4>&,
                                                     float*, float*, int, Snap) noexcept;
