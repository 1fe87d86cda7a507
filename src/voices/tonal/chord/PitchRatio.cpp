/*
 * Splits a pitch into whole semitones and 1/256 steps, then multiplies one entry from each table,
 * so that a call computes no power.
 */
#include "PitchRatio.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace plaits
{
namespace
{
template <typename Entry>
std::array<float, 256> makeTable (Entry entry)
{
    std::array<float, 256> table {};

    for (int i = 0; i < 256; ++i)
        table[(size_t) i] = entry (i);

    return table;
}

// Filled during static initialisation, before any engine exists.
const std::array<float, 256> coarse = makeTable ([] (int i) { return (float) std::pow (2.0, (i - 128) / 12.0); });
const std::array<float, 256> fine = makeTable ([] (int j) { return (float) std::pow (2.0, j / (256.0 * 12.0)); });
} // namespace

float semitonesToRatio (float semitones) noexcept
{
    // NaN would pass both range tests below and has no defined int value, so it is replaced first.
    if (! std::isfinite (semitones))
        semitones = 0.0f;

    if (semitones < -128.0f)
        return coarse[0];

    if (semitones > 127.0f)
        return coarse[255];

    // For 0.5, shifted is 128.5: whole 128 gives 1, and fraction 128 gives 2^(128/3072), half a
    // semitone.
    const auto shifted = semitones + 128.0f;
    const auto whole = std::min (255, (int) shifted);
    const auto fraction = std::min (255, (int) ((shifted - (float) whole) * 256.0f));
    return coarse[(size_t) whole] * fine[(size_t) fraction];
}
} // namespace plaits
