#pragma once

#include <cstdint>

namespace plaits
{
class BufferAllocator;

/** The chord engine's 17 four-note chords: the choice of a row with
    hysteresis, and the spread of the chosen row over the engine's five voices
    by the inversion amount.

    Part of the chord engine; its ratio table lives in the engine owner's
    buffer. Used only by the thread that renders the engine.
*/
class ChordTable
{
public:
    static constexpr int numChords = 17;
    static constexpr int notesPerChord = 4;
    static constexpr int numVoices = 5;

    /** The semitone offsets of a row's notes. */
    static float getSemitones (int row, int note) noexcept;

    //==============================================================================
    /** Takes the ratio table from the allocator; back to chord 0. */
    void init (BufferAllocator& allocator) noexcept;

    /** Fills the ratio table from the semitone offsets. */
    void reset() noexcept;

    /** Picks the row for a position 0..1, keeping the current row until the
        position passes a boundary by more than the hysteresis; returns it. */
    int chooseChord (float chordPosition) noexcept;

    /** Spreads the current row over the five voices for an inversion 0..1;
        returns the mask of the voices that hold the root. */
    std::uint32_t computeInversion (float inversion, float* ratios, float* levels) const noexcept;

    int getCurrentChord() const noexcept        { return currentChord; }

private:
    int count = numChords;
    float hysteresis = 0.075f;
    float scale = (float) numChords;
    float offset = -0.5f;
    int currentChord = 0;
    float* ratioTable = nullptr;
};
} // namespace plaits
