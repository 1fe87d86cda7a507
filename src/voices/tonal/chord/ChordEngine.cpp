/*
 * Renders the chord block by block: the controls are smoothed, a chord row and its inversion give
 * five ratios and levels, and each voice is mixed from a divide-down and a wavetable oscillator.
 * The smoothed morph drives both the organ registration and the crossfade to wavetables. init()
 * has to come first, then reset(), which fills the ratio table that init() only allocates; without
 * a table all voice levels are zero.
 */
#include "ChordEngine.h"

#include "ChordWavetableData.h"
#include "PitchRatio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace plaits
{
namespace
{
// Levels of: sawtooth and square at the fundamental, one octave and two octaves up.
constexpr float registrationPresets[8][ChordEngine::numPresetLevels] {
    { 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f },
    { 0.33f, 0.0f, 0.33f, 0.0f, 0.33f, 0.0f },
    { 0.33f, 0.0f, 0.0f, 0.33f, 0.0f, 0.33f },
    { 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f },
    { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.5f },
    { 0.0f, 0.1f, 0.1f, 0.0f, 0.2f, 0.6f },
};

// The morph at which each voice starts to cross into its wavetable; voice 1 goes first.
constexpr float wavetableThresholds[ChordTable::numVoices] { 0.55f, 0.47f, 0.49f, 0.51f, 0.53f };

static_assert (chordWavetableCount == ChordWavetableOscillator::numTables);

constexpr const std::int16_t* wavetables[chordWavetableCount] {
    chordWavetableData[0], chordWavetableData[1], chordWavetableData[2], chordWavetableData[3],
    chordWavetableData[4], chordWavetableData[5], chordWavetableData[6], chordWavetableData[7],
    chordWavetableData[8], chordWavetableData[9], chordWavetableData[10], chordWavetableData[11],
    chordWavetableData[12], chordWavetableData[13], chordWavetableData[14],
};

// Cycles per sample of note 9 (13.75 Hz) at the internal rate.
constexpr float note9Frequency = 0.00028722224f;
// Tunes the whole engine slightly flat.
constexpr float detune = 0.998f;

// A NaN passes through std::clamp and would stay in the smoothed controls for good, since each
// call builds on the last value.
float finiteOr (float x, float fallback) noexcept
{
    return std::isfinite (x) ? x : fallback;
}
} // namespace

void ChordEngine::init (BufferAllocator& allocator) noexcept
{
    for (auto& oscillator : divideDown)
        oscillator = {};

    for (auto& oscillator : wavetable)
        oscillator = {};

    chords.init (allocator);
    smoothedMorph = 0.0f;
    smoothedInversion = 0.0f;
}

// Refills the ratios only; oscillator phases, smoothed controls and the current chord stay as they
// are.
void ChordEngine::reset() noexcept
{
    chords.reset();
}

void ChordEngine::computeRegistration (float position, float* levels) noexcept
{
    // Staying below 7 keeps row k + 1 inside the eight presets: position 0.5 gives p = 3.4995, so
    // k = 3 and nearly half of row 4.
    const auto p = std::clamp (finiteOr (position, 0.0f), 0.0f, 1.0f) * 6.999f;
    const auto k = std::min ((int) p, 6);
    const auto t = p - (float) k;

    for (int j = 0; j < numPresetLevels; ++j)
        levels[j] = registrationPresets[k][j] + (registrationPresets[k + 1][j] - registrationPresets[k][j]) * t;
}

void ChordEngine::render (const EngineParameters& parameters, float* out, float* aux, int size) noexcept
{
    if (size <= 0)
        return;

    // One step of a tenth per call, whatever the size, so the glide time depends on the chunk
    // length. A non-finite input holds the current value.
    smoothedMorph += (std::clamp (finiteOr (parameters.morph, smoothedMorph), 0.0f, 1.0f) - smoothedMorph) * 0.1f;
    smoothedInversion += (std::clamp (finiteOr (parameters.inversion, smoothedInversion), 0.0f, 1.0f) - smoothedInversion) * 0.1f;

    chords.chooseChord (parameters.chordPosition);

    float registration[registrationSize] {};
    // Rising morph walks the presets backwards, from the last at 0 to the first at about 0.465,
    // just before the first voice starts its crossfade at 0.47.
    computeRegistration (std::max (0.0f, 1.0f - 2.15f * smoothedMorph), registration);

    float ratios[ChordTable::numVoices] {}, levels[ChordTable::numVoices] {};
    const auto rootMask = chords.computeInversion (smoothedInversion, ratios, levels);

    std::fill (out, out + size, 0.0f);
    std::fill (aux, aux + size, 0.0f);

    const auto f0 = semitonesToRatio (finiteOr (parameters.note, 69.0f) - 9.0f) * note9Frequency * detune;
    const auto wave = std::max (0.0f, (smoothedMorph - 0.535f) * 2.15f);

    for (int i = 0; i < ChordTable::numVoices; ++i)
    {
        // Each crossfade spans 0.02 of morph: voice 1 runs from 0.47 to 0.49, where voice 2
        // begins.
        const auto wavetableAmount = std::clamp ((smoothedMorph - wavetableThresholds[i]) * 50.0f, 0.0f, 1.0f);
        const auto fi = f0 * ratios[i];
        // The divide-down part fades out between 3/32 and 1/8 of the rate.
        const auto divideDownAmount = (1.0f - wavetableAmount) * std::clamp (4.0f - 32.0f * fi, 0.0f, 1.0f);
        auto* destination = (rootMask & (1u << i)) != 0 ? aux : out;

        if (wavetableAmount != 0.0f)
            wavetable[i].render (wavetables, destination, size, 1.004f * fi, wavetableAmount * levels[i], wave);

        if (divideDownAmount != 0.0f)
            divideDown[i].render (registration, destination, size, fi, divideDownAmount * levels[i]);
    }

    // out takes the root voices before aux is tripled, so the order matters and the two buffers
    // must not overlap.
    for (int j = 0; j < size; ++j)
    {
        out[j] += aux[j];
        aux[j] *= 3.0f;
    }
}
} // namespace plaits
