#pragma once

namespace plaits
{
/** 2^(semitones/12) from a coarse table of whole semitones (-128..127) and a
    fine table of 1/256 semitone steps, as the chord engine tunes everything.
    Values below -128 read as -128 and values above 127 as 127 (whole); a
    value that is not finite reads as 0. Any thread, lock-free. */
float semitonesToRatio (float semitones) noexcept;
} // namespace plaits
