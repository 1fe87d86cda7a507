/*
 * Removes the constant offset from audio with a second-order high-pass per channel, run in double
 * precision over float samples that are changed in place. prepare() derives one set of
 * coefficients for both channels; after that, a block's state is just the two memories s1 and s2
 * of each section, carried from call to call. A single buffer goes through processBlock(), while
 * processTogether() takes many blockers at once and sorts them into AVX registers or small groups
 * of pairs. These routes share the same recursion, write the memories back after the loop, flush
 * tiny values and then advance the blocker's sample position, so a blocker can change route
 * between blocks.
 */
#include "DCBlockerProcessor.h"

#include "ProcessorFeatures.h"
#include "StereoLanes.h"

#include <complex>
#include <cstring>

#if JUCE_USE_SSE_INTRINSICS && (JUCE_GCC || JUCE_CLANG)
 #include <immintrin.h>
 // Compiles the AVX code by function attribute, which these two compilers offer, so the rest of
 // the file needs no AVX. ProcessorFeatures::hasAvx still decides at run time whether it is
 // entered.
 #define QUARO_DC_BLOCKERS_FOUR_LANES 1
#endif

namespace
{
/** The sums of the squares of a channel's samples, in their order. */
double sumOfSquares (const float* samples, int numSamples) noexcept
{
    // Floating-point sums depend on their order, so this adds sample by sample in double, just as
    // each lane of the AVX loop does for its own channel.
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double) samples[i] * (double) samples[i];
    return sum;
}

#if QUARO_DC_BLOCKERS_FOUR_LANES
/** Two stereo blockers in the four lanes of one register: left, right of
    the first, left, right of the second. A register whose second blocker is
    missing runs the first again in its upper lanes and keeps nothing of
    them. (Filled whole before use, so it is left uncleared.) */
struct FourLanes
{
    // Lane c of the register belongs to sections[c] and samples[c]. squares has one entry per
    // blocker, pointing to two doubles for left and right, or null where no sums are wanted.
    DCBlockerProcessor::Section* sections[4];
    float* samples[4];
    double* squares[2];
    bool second;
};

// The extraction yields the lane's bits as an int, so they are copied bytewise rather than
// converted to a number. The lane is a template argument because the instruction takes it as an
// immediate.
template <int lane>
__attribute__ ((target ("avx"))) inline void storeLane (float* destination, __m128 values) noexcept
{
    const auto bits = _mm_extract_ps (values, lane);
    std::memcpy (destination, &bits, sizeof (float));
}

// Gathers one coefficient or memory from the four sections, with sections[0] in the lowest lane,
// the order in which the samples are loaded and the results stored.
__attribute__ ((target ("avx"))) inline __m256d lanesOf (const FourLanes& g, double DCBlockerProcessor::Section::* member) noexcept
{
    return _mm256_setr_pd (g.sections[0]->*member, g.sections[1]->*member, g.sections[2]->*member, g.sections[3]->*member);
}

/** Section::processPairs() over up to four registers of two blockers each,
    with AVX: lane for lane the operations of a section alone. */
template <int numRegisters>
__attribute__ ((target ("avx")))
void processFourLanes (FourLanes* groups, int numSamples) noexcept
{
    constexpr auto size = (size_t) numRegisters;
    __m256d b0[size], b1[size], b2[size], a1[size], a2[size], s1[size], s2[size], sq[size];
    float* ch[size][4];

    for (size_t r = 0; r < size; ++r)
    {
        const auto& g = groups[r];
        using Section = DCBlockerProcessor::Section;
        b0[r] = lanesOf (g, &Section::b0);
        b1[r] = lanesOf (g, &Section::b1);
        b2[r] = lanesOf (g, &Section::b2);
        a1[r] = lanesOf (g, &Section::a1);
        a2[r] = lanesOf (g, &Section::a2);
        s1[r] = lanesOf (g, &Section::s1);
        s2[r] = lanesOf (g, &Section::s2);
        // The sums start from zero on each call, so the caller's squares are overwritten with this
        // block's values rather than added to.
        sq[r] = _mm256_setzero_pd();
        for (size_t c = 0; c < 4; ++c)
            ch[r][c] = g.samples[c];
    }

    // Four samples of the four channels at a time, turned so that each
    // register holds one sample of every channel, and turned back.
    int i = 0;
    // Takes whole chunks of four and leaves the rest to the single-sample loop below: with 10
    // samples the chunks start at 0 and 4, and samples 8 and 9 remain.
    for (; i + 4 <= numSamples; i += 4)
    {
        // Unrolled, so that the states stay in registers across the chunk.
        #pragma GCC unroll 4
        for (size_t r = 0; r < size; ++r)
        {
            __m128 rows[4];
            for (size_t c = 0; c < 4; ++c)
                rows[c] = _mm_loadu_ps (ch[r][c] + i);
            _MM_TRANSPOSE4_PS (rows[0], rows[1], rows[2], rows[3]);

            for (size_t k = 0; k < 4; ++k)
            {
                const auto x = _mm256_cvtps_pd (rows[k]);
                const auto y = _mm256_add_pd (_mm256_mul_pd (b0[r], x), s1[r]);
                // s1 needs the s2 of the previous sample, so it must be updated before s2 is
                // overwritten on the next line.
                s1[r] = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (b1[r], x), _mm256_mul_pd (a1[r], y)), s2[r]);
                s2[r] = _mm256_sub_pd (_mm256_mul_pd (b2[r], x), _mm256_mul_pd (a2[r], y));
                rows[k] = _mm256_cvtpd_ps (y);
                // The squares are taken from the output after rounding to float, so they match
                // what sumOfSquares() would find in the written buffer.
                const auto back = _mm256_cvtps_pd (rows[k]);
                sq[r] = _mm256_add_pd (sq[r], _mm256_mul_pd (back, back));
            }

            _MM_TRANSPOSE4_PS (rows[0], rows[1], rows[2], rows[3]);
            _mm_storeu_ps (ch[r][0] + i, rows[0]);
            _mm_storeu_ps (ch[r][1] + i, rows[1]);
            // Without a second blocker the upper rows merely repeat the first one's output, so
            // they are dropped.
            if (groups[r].second)
            {
                _mm_storeu_ps (ch[r][2] + i, rows[2]);
                _mm_storeu_ps (ch[r][3] + i, rows[3]);
            }
        }
    }

    for (; i < numSamples; ++i)
    {
        for (size_t r = 0; r < size; ++r)
        {
            // Builds the register one channel at a time: the constants 0x10, 0x20 and 0x30 put the
            // loaded sample into lanes 1, 2 and 3. The arithmetic below must stay the same as in
            // the chunk loop, or the result would depend on how the block length divides by four.
            auto lanes = _mm_load_ss (ch[r][0] + i);
            lanes = _mm_insert_ps (lanes, _mm_load_ss (ch[r][1] + i), 0x10);
            lanes = _mm_insert_ps (lanes, _mm_load_ss (ch[r][2] + i), 0x20);
            lanes = _mm_insert_ps (lanes, _mm_load_ss (ch[r][3] + i), 0x30);
            const auto x = _mm256_cvtps_pd (lanes);
            const auto y = _mm256_add_pd (_mm256_mul_pd (b0[r], x), s1[r]);
            s1[r] = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (b1[r], x), _mm256_mul_pd (a1[r], y)), s2[r]);
            s2[r] = _mm256_sub_pd (_mm256_mul_pd (b2[r], x), _mm256_mul_pd (a2[r], y));
            const auto out = _mm256_cvtpd_ps (y);
            const auto back = _mm256_cvtps_pd (out);
            sq[r] = _mm256_add_pd (sq[r], _mm256_mul_pd (back, back));

            _mm_store_ss (ch[r][0] + i, out);
            storeLane<1> (ch[r][1] + i, out);
            if (groups[r].second)
            {
                storeLane<2> (ch[r][2] + i, out);
                storeLane<3> (ch[r][3] + i, out);
            }
        }
    }

    for (size_t r = 0; r < size; ++r)
    {
        auto& g = groups[r];
        // The aligned stores below require addresses divisible by 32.
        alignas (32) double m1[4], m2[4], sums[4];
        _mm256_store_pd (m1, s1[r]);
        _mm256_store_pd (m2, s2[r]);
        _mm256_store_pd (sums, sq[r]);
        // Only lanes with a blocker of their own are written back, two or four of them. The flush
        // follows the write because it works on the section's members, not on the registers.
        for (size_t c = 0; c < (g.second ? 4u : 2u); ++c)
        {
            g.sections[c]->s1 = m1[c];
            g.sections[c]->s2 = m2[c];
            g.sections[c]->flushMemories();
        }
        for (size_t k = 0; k < (g.second ? 2u : 1u); ++k)
            if (g.squares[k] != nullptr)
            {
                // Blocker k owns lanes 2k and 2k + 1, so the second one's left and right sums come
                // from lanes 2 and 3.
                g.squares[k][0] = sums[2 * k];
                g.squares[k][1] = sums[2 * k + 1];
            }
    }
}

/** The stereo jobs with both sections active, two to a register, four
    registers at a time. */
void processStereoWithAvx (const DCBlockerProcessor::Job* const* jobs, int numJobs, int numSamples) noexcept
{
    constexpr int maxRegisters = 4;
    FourLanes groups[maxRegisters];

    for (int first = 0; first < numJobs; first += 2 * maxRegisters)
    {
        const auto count = juce::jmin (2 * maxRegisters, numJobs - first);
        // Rounds up so that an odd job gets a register to itself. With 11 jobs the first pass
        // takes 8 in four registers; the second takes 3 in two, the last of them half used.
        const auto numRegisters = (count + 1) / 2;

        for (int r = 0; r < numRegisters; ++r)
        {
            auto& g = groups[r];
            const auto& a = *jobs[first + 2 * r];
            g.second = 2 * r + 1 < count;
            // The first job stands in for a missing second one, so the upper lanes still read
            // valid sections and samples.
            const auto& b = g.second ? *jobs[first + 2 * r + 1] : a;
            auto& blockerA = *a.blocker;
            g.sections[0] = &blockerA.leftSection();
            g.sections[1] = &blockerA.rightSection();
            g.sections[2] = &b.blocker->leftSection();
            g.sections[3] = &b.blocker->rightSection();
            g.samples[0] = a.left;
            g.samples[1] = a.right;
            g.samples[2] = b.left;
            g.samples[3] = b.right;
            g.squares[0] = a.squares;
            g.squares[1] = g.second ? b.squares : nullptr;
        }

        // Turns the run-time count into the template argument that fixes the array sizes and loop
        // lengths. The count lies between 1 and 4 here, so the default case means four.
        switch (numRegisters)
        {
            case 1:  processFourLanes<1> (groups, numSamples); break;
            case 2:  processFourLanes<2> (groups, numSamples); break;
            case 3:  processFourLanes<3> (groups, numSamples); break;
            default: processFourLanes<4> (groups, numSamples); break;
        }
    }
}
#endif
} // namespace

// Recomputes the coefficients only if the rate moved by more than 0.1 Hz from the one they were
// made for, and ignores rates of 0.1 Hz or less, which also keeps a zero out of prepare()'s
// division. The filter memories are left as they are.
void DCBlockerProcessor::setSampleRate (double rate)
{
    const auto r = (float) rate;

    if (std::abs (r - preparedSampleRate) > 0.1f && r > 0.1f)
    {
        sampleRate = r;
        prepare (r);
    }
}

// Designs a Butterworth high-pass by the bilinear transform; the tangent places the cutoff exactly
// at cutoffHz despite the transform's frequency warping. The numerator c, -2c, c sums to zero, so
// a constant input settles to nothing, while at half the sample rate the gain is 4c / 4c = 1. Both
// sections get the same values and become active, and their memories are not touched here.
void DCBlockerProcessor::prepare (float rate) noexcept
{
    preparedSampleRate = rate;
    const auto n = std::tan (juce::MathConstants<double>::pi * cutoffHz / (double) rate);
    const auto c = 1.0 / (1.0 + std::sqrt (2.0) * n + n * n);

    for (auto* section : { &leftFilter, &rightFilter })
    {
        section->b0 = c;
        section->b1 = -2.0 * c;
        section->b2 = c;
        section->a1 = 2.0 * c * (n * n - 1.0);
        section->a2 = c * (1.0 - std::sqrt (2.0) * n + n * n);
        section->active = true;
    }
}

void DCBlockerProcessor::resetFilters() noexcept
{
    leftFilter.reset();
    rightFilter.reset();
}

// The two memories are all that a section carries from past input into later output, so small
// memories mean that no audible tail is left. The block length plays no part, and both channels
// must be quiet.
bool DCBlockerProcessor::isAtRest (int) const noexcept
{
    // An inactive section passes its input, zeros included.
    const auto quiet = [] (const Section& s) { return ! s.active || (isBelowRestLevel (s.s1) && isBelowRestLevel (s.s2)); };
    return quiet (leftFilter) && quiet (rightFilter);
}

// The exact form of isAtRest(): the memories must equal zero, not just be small, because
// passZeros() skips the arithmetic altogether.
bool DCBlockerProcessor::holdsOnlyZeros() const noexcept
{
    // Either sign: with zeros coming in, each output sample is 0 + 0, a
    // positive zero, and the flush at the block's end leaves positive zeros.
    const auto zero = [] (const Section& s) { return ! s.active || (s.s1 == 0.0 && s.s2 == 0.0); };
    return zero (leftFilter) && zero (rightFilter);
}

// Stands in for processing a block whose input is all zeros, and leaves the blocker in the state
// that processing would have left. It touches no samples, and holdsOnlyZeros() must be true
// beforehand.
void DCBlockerProcessor::passZeros (int numSamples) noexcept
{
    jassert (holdsOnlyZeros());
    if (numSamples < 1)
        return;

    // An active section's block ends in the flush, which leaves positive
    // zeros; an inactive one keeps what it holds.
    for (auto* section : { &leftFilter, &rightFilter })
        if (section->active)
            section->reset();
    // The position moves on as if the block had been processed, so skipped and processed blocks
    // count alike.
    advanceSamples (numSamples);
}

// Filters the first two channels in place and leaves further ones untouched. A mono buffer uses
// the left section alone, and the right one keeps its memories. An empty buffer returns early
// without advancing the position.
void DCBlockerProcessor::processBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto k = buffer.getNumChannels();

    if (n < 1 || k < 1)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = k != 1 ? buffer.getWritePointer (1) : nullptr;

    if (left != nullptr && right != nullptr)
    {
        Section::processPair (leftFilter, rightFilter, left, right, n);
    }
    else
    {
        if (left != nullptr)
            leftFilter.process (left, n);

        if (right != nullptr)
            rightFilter.process (right, n);
    }

    advanceSamples (n);
}

// Runs many blockers over blocks of one common length. With no samples it returns at once, leaving
// the jobs' squares unwritten.
void DCBlockerProcessor::processTogether (const Job* jobs, int numJobs, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

   #if QUARO_DC_BLOCKERS_FOUR_LANES
    if (ProcessorFeatures::hasAvx)
    {
        // Two stereo blockers to a register; the others one by one.
        constexpr int maxJobs = 64;
        // Pointers are gathered in a fixed array on the stack, so nothing is allocated; longer
        // lists go in batches, 150 jobs as 64, 64 and 22.
        const Job* stereo[maxJobs];

        for (int first = 0; first < numJobs; first += maxJobs)
        {
            const auto count = juce::jmin (maxJobs, numJobs - first);
            auto numStereo = 0;

            for (int j = first; j < first + count; ++j)
            {
                const auto& job = jobs[j];
                // The register loop has no way to let a single lane pass unfiltered, so a job
                // needs both channels and both sections active to join. Others are run at once by
                // processOneByOne(), which also fills their squares and advances them.
                if (job.left != nullptr && job.right != nullptr && job.blocker->leftFilter.active && job.blocker->rightFilter.active)
                    stereo[numStereo++] = &job;
                else
                    processOneByOne (&job, 1, numSamples);
            }

            processStereoWithAvx (stereo, numStereo, numSamples);
            // processStereoWithAvx() does not move the positions, so the gathered jobs are
            // advanced here, once each.
            for (int j = 0; j < numStereo; ++j)
                stereo[j]->blocker->advanceSamples (numSamples);
        }
        return;
    }
   #endif

    processOneByOne (jobs, numJobs, numSamples);
}

// Gathers full stereo jobs into groups of up to four and runs the others as they are met, so jobs
// need not finish in list order. Six full jobs run as four when the fourth is gathered, then two
// after the loop.
void DCBlockerProcessor::processOneByOne (const Job* jobs, int numJobs, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    // Each pair's recursion waits on its own last result, so one pair leaves
    // the arithmetic units idle most of the time; a few side by side fill them.
    constexpr int maxPairs = 4;
    DCBlockerProcessor* blockers[maxPairs] {};
    Section* lefts[maxPairs] {};
    Section* rights[maxPairs] {};
    float* leftSamples[maxPairs] {};
    float* rightSamples[maxPairs] {};
    int pairs = 0;

    // Runs what has been gathered with the loop compiled for that count, advances those blockers
    // and empties the group. With nothing gathered it does nothing, so the closing call needs no
    // check.
    const auto runGathered = [&]
    {
        switch (pairs)
        {
            case 1:  Section::processPair (*lefts[0], *rights[0], leftSamples[0], rightSamples[0], numSamples); break;
            case 2:  Section::processPairs<2> (lefts, rights, leftSamples, rightSamples, numSamples); break;
            case 3:  Section::processPairs<3> (lefts, rights, leftSamples, rightSamples, numSamples); break;
            case 4:  Section::processPairs<4> (lefts, rights, leftSamples, rightSamples, numSamples); break;
            default: break;
        }

        for (int p = 0; p < pairs; ++p)
            blockers[p]->advanceSamples (numSamples);

        pairs = 0;
    };

    for (int j = 0; j < numJobs; ++j)
    {
        const auto& job = jobs[j];
        auto& blocker = *job.blocker;

        if (job.left != nullptr && job.right != nullptr && blocker.leftFilter.active && blocker.rightFilter.active)
        {
            blockers[pairs] = &blocker;
            lefts[pairs] = &blocker.leftFilter;
            rights[pairs] = &blocker.rightFilter;
            leftSamples[pairs] = job.left;
            rightSamples[pairs] = job.right;

            if (++pairs == maxPairs)
                runGathered();

            continue;
        }

        // At least one section is inactive here, so processPair() falls back to handling each
        // channel separately.
        if (job.left != nullptr && job.right != nullptr)
        {
            Section::processPair (blocker.leftFilter, blocker.rightFilter, job.left, job.right, numSamples);
        }
        else if (job.left != nullptr)
        {
            blocker.leftFilter.process (job.left, numSamples);
        }

        blocker.advanceSamples (numSamples);
    }

    // Runs the last, incomplete group. It must come before the sums below, which read the filtered
    // samples.
    runGathered();

    for (int j = 0; j < numJobs; ++j)
        if (auto* squares = jobs[j].squares)
        {
            // A missing channel counts as zero energy.
            squares[0] = jobs[j].left != nullptr ? sumOfSquares (jobs[j].left, numSamples) : 0.0;
            squares[1] = jobs[j].right != nullptr ? sumOfSquares (jobs[j].right, numSamples) : 0.0;
        }
}

// The recursion in transposed direct form II, needing two memories per channel. From cleared
// memories, an input of 1 followed by zeros gives b0 first, then b1 - a1 * b0, which is what s1
// held after the first sample. An inactive section leaves samples and memories alone.
void DCBlockerProcessor::Section::process (float* samples, int numSamples) noexcept
{
    if (! active)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = (double) samples[i];
        const auto y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        samples[i] = (float) y;
    }

    flushMemories();
}

// The limit lies far below audibility yet far above the denormal range, so checking once per block
// is enough for a decaying tail. The memories end as exact positive zeros, which is what lets
// holdsOnlyZeros() become true after a long silence.
void DCBlockerProcessor::Section::flushMemories() noexcept
{
    // Keep denormals out of the feedback memories during silence.
    if (std::abs (s1) < 1.0e-30) s1 = 0.0;
    if (std::abs (s2) < 1.0e-30) s2 = 0.0;
}

namespace
{
/** processPair()'s loop over both active sections, inlined into each of the
    instruction sets it is compiled for. */
[[gnu::always_inline]] inline void runPair (DCBlockerProcessor::Section& left, DCBlockerProcessor::Section& right,
                                            float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    const auto b0 = StereoLanes::of (left.b0, right.b0), b1 = StereoLanes::of (left.b1, right.b1),
               b2 = StereoLanes::of (left.b2, right.b2), a1 = StereoLanes::of (left.a1, right.a1),
               a2 = StereoLanes::of (left.a2, right.a2);
    // The memories live in local values during the loop and reach the sections only after it.
    // Flushing is left to the caller.
    auto s1 = StereoLanes::of (left.s1, right.s1), s2 = StereoLanes::of (left.s2, right.s2);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = StereoLanes::of ((double) leftSamples[i], (double) rightSamples[i]);
        const auto y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        leftSamples[i] = (float) StereoLanes::left (y);
        rightSamples[i] = (float) StereoLanes::right (y);
    }

    left.s1 = StereoLanes::left (s1);
    left.s2 = StereoLanes::left (s2);
    right.s1 = StereoLanes::right (s1);
    right.s2 = StereoLanes::right (s2);
}

#if QUARO_DC_BLOCKERS_FOUR_LANES
// The same operations in VEX form: no copies between them.
__attribute__ ((target ("avx")))
void runPairWithAvx (DCBlockerProcessor::Section& left, DCBlockerProcessor::Section& right,
                     float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    runPair (left, right, leftSamples, rightSamples, numSamples);
}
#endif
} // namespace

// Filters one stereo pair, two channels in step. If either section is inactive, each goes through
// process(), which decides for itself, so an active one is still filtered. Both sample pointers
// must be valid.
void DCBlockerProcessor::Section::processPair (Section& left, Section& right, float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    if (! (left.active && right.active))
    {
        left.process (leftSamples, numSamples);
        right.process (rightSamples, numSamples);
        return;
    }

   #if QUARO_DC_BLOCKERS_FOUR_LANES
    if (ProcessorFeatures::hasAvx)
        runPairWithAvx (left, right, leftSamples, rightSamples, numSamples);
    else
   #endif
        runPair (left, right, leftSamples, rightSamples, numSamples);

    left.flushMemories();
    right.flushMemories();
}

// Runs several independent stereo pairs in step. It does not look at the active flags, so the
// caller must pass active sections only, as processOneByOne() does by its gathering condition.
template <int numPairs>
void DCBlockerProcessor::Section::processPairs (Section* const* lefts, Section* const* rights, float* const* leftSamples,
                                                float* const* rightSamples, int numSamples) noexcept
{
    using Lanes = decltype (StereoLanes::of (0.0, 0.0));
    constexpr auto size = (size_t) numPairs;
    Lanes b0[size], b1[size], b2[size], a1[size], a2[size], s1[size], s2[size];
    float* l[size];
    float* r[size];

    for (int p = 0; p < numPairs; ++p)
    {
        const auto& left = *lefts[p];
        const auto& right = *rights[p];
        b0[p] = StereoLanes::of (left.b0, right.b0);
        b1[p] = StereoLanes::of (left.b1, right.b1);
        b2[p] = StereoLanes::of (left.b2, right.b2);
        a1[p] = StereoLanes::of (left.a1, right.a1);
        a2[p] = StereoLanes::of (left.a2, right.a2);
        s1[p] = StereoLanes::of (left.s1, right.s1);
        s2[p] = StereoLanes::of (left.s2, right.s2);
        l[p] = leftSamples[p];
        r[p] = rightSamples[p];
    }

    // Operation for operation the loop of processPair().
    for (int i = 0; i < numSamples; ++i)
    {
        // The pairs are the inner loop so that, while one waits for its own last result, the
        // arithmetic of the next can proceed. Swapping the loops would give the same output but
        // lose that overlap.
        for (int p = 0; p < numPairs; ++p)
        {
            const auto x = StereoLanes::of ((double) l[p][i], (double) r[p][i]);
            const auto y = b0[p] * x + s1[p];
            s1[p] = b1[p] * x - a1[p] * y + s2[p];
            s2[p] = b2[p] * x - a2[p] * y;
            l[p][i] = (float) StereoLanes::left (y);
            r[p][i] = (float) StereoLanes::right (y);
        }
    }

    for (int p = 0; p < numPairs; ++p)
    {
        auto& left = *lefts[p];
        auto& right = *rights[p];
        left.s1 = StereoLanes::left (s1[p]);
        left.s2 = StereoLanes::left (s2[p]);
        right.s1 = StereoLanes::right (s1[p]);
        right.s2 = StereoLanes::right (s2[p]);
        left.flushMemories();
        right.flushMemories();
    }
}

// Evaluates the transfer function on the unit circle, where z1 and z2 are delays of one and two
// samples. At frequency 0 both are 1 and the numerator b0 + b1 + b2 vanishes for the coefficients
// of prepare(). The rate passed in must be the one the coefficients were designed for, and the
// active flag is not considered.
double DCBlockerProcessor::Section::magnitudeAt (double sampleRate, double frequency) const noexcept
{
    const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const auto z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    return std::abs ((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}
