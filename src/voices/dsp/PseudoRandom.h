#pragma once

#include <cstdint>

/** A small per-object pseudo-random generator for noise in the DSP blocks.

    It draws the same range and distribution as the C library's rand() on this
    platform (uniform integers 0 .. 2^31 - 1) but keeps its state in the owning
    block, so the audio thread never touches the library's process-wide,
    lock-guarded generator, and a block given a seed renders the same noise every
    time. A default-constructed generator starts from seed 0, whatever else the
    process made before: its owner seeds it (the sequencer seeds each voice from
    its track's id), so nothing about the sound depends on the order in which
    objects happened to be built.

    Owned by value by the block that uses it; used only by the thread that
    renders that block.
*/
class PseudoRandom
{
public:
    PseudoRandom() noexcept                       { setSeed (0); }
    explicit PseudoRandom (std::uint32_t seed) noexcept { setSeed (seed); }

    /** Restarts the sequence; equal seeds give equal sequences. */
    void setSeed (std::uint32_t seed) noexcept
    {
        state = 0;
        nextUnsigned();
        state += 0x853c49e6748fea9bULL + seed;
        nextUnsigned();
    }

    /** A uniform integer in 0 .. 2^31 - 1, as rand() returns. */
    std::int32_t nextInt() noexcept              { return (std::int32_t) (nextUnsigned() >> 1); }

    /** nextInt() scaled by 2^-31 in single precision: a value in 0 .. 1. */
    float nextUnit() noexcept                    { return (float) nextInt() * 4.656612873077393e-10f; }

    /** Moves past one draw without making it, for an owner whose sound does
        not hear it but must stay in step with the sequence. */
    void skip() noexcept                         { advanceState(); }

private:
    std::uint64_t advanceState() noexcept
    {
        const auto old = state;
        state = old * 6364136223846793005ULL + 1442695040888963407ULL;
        return old;
    }

    // PCG-XSH-RR: one 64-bit multiply-add per draw, with full-period 32-bit output.
    std::uint32_t nextUnsigned() noexcept
    {
        const auto old = advanceState();
        const auto shifted = (std::uint32_t) (((old >> 18u) ^ old) >> 27u);
        const auto rotation = (std::uint32_t) (old >> 59u);
        return (shifted >> rotation) | (shifted << ((32u - rotation) & 31u));
    }

    std::uint64_t state = 0;
};
