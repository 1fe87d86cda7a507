#include "ChordTable.h"

#include "BufferAllocator.h"
#include "PitchRatio.h"

#include <algorithm>
#include <cmath>

namespace plaits
{
namespace
{
// 0.01, 11.99 and 7.01 double a neighbouring note one cent away.
constexpr float chordSemitones[ChordTable::numChords][ChordTable::notesPerChord] {
    { 0.0f, 0.01f, 11.99f, 12.0f },  // octave
    { 0.0f, 7.0f, 7.01f, 12.0f },    // fifth
    { 0.0f, 3.0f, 7.0f, 12.0f },     // minor
    { 0.0f, 3.0f, 7.0f, 10.0f },     // minor 7th
    { 0.0f, 3.0f, 10.0f, 14.0f },    // minor 9th
    { 0.0f, 3.0f, 10.0f, 17.0f },    // minor 11th
    { 0.0f, 4.0f, 7.0f, 12.0f },     // major
    { 0.0f, 4.0f, 7.0f, 11.0f },     // major 7th
    { 0.0f, 4.0f, 11.0f, 14.0f },    // major 9th
    { 0.0f, 5.0f, 7.0f, 12.0f },     // sus4
    { 0.0f, 2.0f, 9.0f, 16.0f },     // 69
    { 0.0f, 4.0f, 7.0f, 9.0f },      // 6th
    { 0.0f, 7.0f, 16.0f, 23.0f },    // 10th
    { 0.0f, 4.0f, 7.0f, 10.0f },     // dominant 7th
    { 0.0f, 7.0f, 10.0f, 13.0f },    // dominant 7th (b9)
    { 0.0f, 3.0f, 6.0f, 10.0f },     // half diminished
    { 0.0f, 3.0f, 6.0f, 9.0f },      // full diminished
};
} // namespace

float ChordTable::getSemitones (int row, int note) noexcept
{
    return chordSemitones[std::clamp (row, 0, numChords - 1)][std::clamp (note, 0, notesPerChord - 1)];
}

void ChordTable::init (BufferAllocator& allocator) noexcept
{
    ratioTable = allocator.allocate<float> ((std::size_t) (numChords * notesPerChord));
    count = numChords;
    hysteresis = 0.075f;
    scale = (float) numChords;
    offset = -0.5f;
    currentChord = 0;
}

void ChordTable::reset() noexcept
{
    if (ratioTable == nullptr)
        return;

    for (int row = 0; row < numChords; ++row)
        for (int note = 0; note < notesPerChord; ++note)
            ratioTable[row * notesPerChord + note] = semitonesToRatio (chordSemitones[row][note]);
}

int ChordTable::chooseChord (float chordPosition) noexcept
{
    if (! std::isfinite (chordPosition))
        return currentChord;

    // The 1.02 stretch lets the last row take a usable share of the range.
    const auto c = 1.02f * chordPosition * scale + offset;
    const auto v = c > (float) currentChord ? c - hysteresis + 0.5f : c + hysteresis + 0.5f;

    if (v < 0.0f)
        currentChord = 0;
    else if (v >= (float) count)
        currentChord = count - 1;
    else
        currentChord = (int) v;

    return currentChord;
}

std::uint32_t ChordTable::computeInversion (float inversion, float* ratios, float* levels) const noexcept
{
    if (ratioTable == nullptr)
    {
        std::fill (ratios, ratios + numVoices, 1.0f);
        std::fill (levels, levels + numVoices, 0.0f);
        return 0;
    }

    const auto x = 20.0f * (std::isfinite (inversion) ? std::clamp (inversion, 0.0f, 1.0f) : 0.0f);
    const auto n = (int) x;
    const auto t = x - (float) n;
    const auto q = n / 4;
    const auto m = n % 4;
    const auto* notes = ratioTable + currentChord * notesPerChord;
    std::uint32_t mask = 0;

    // Each note keeps its oscillator while it climbs, so phases stay continuous;
    // note m crossfades into its upper octave on the slot below it.
    for (int k = 0; k < notesPerChord; ++k)
    {
        const auto slot = (k + numVoices - q) % numVoices;
        const auto below = (slot + numVoices - 1) % numVoices;
        const auto ratio = notes[k] * (float) (1 << ((n + 3 - k) / 4)) * 0.25f;

        if (k < m)
        {
            ratios[below] = ratio;
            levels[below] = 0.25f;
        }
        else if (k == m)
        {
            ratios[slot] = ratio;
            ratios[below] = 2.0f * ratio;
            levels[below] = 0.25f * t;
            levels[slot] = 0.25f * (1.0f - t);
        }
        else
        {
            ratios[slot] = ratio;
            levels[slot] = 0.25f;
        }

        if (k == 0)
            mask = m == 0 ? (1u << slot) | (1u << below) : 1u << below;
    }

    return mask;
}
} // namespace plaits
