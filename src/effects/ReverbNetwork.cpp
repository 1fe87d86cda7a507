/*
 * Computes a reverb in which each channel sends one shared input through parallel damped combs,
 * then through all-passes in series, and mixes the result with the dry signal. While a setting
 * glides, processStereo() works sample by sample; once all are steady it runs each stage over a
 * whole stretch, with vector kernels where the processor has them. Both ways use the same delay
 * lines, line indexes and comb memories, so they can alternate between calls. setSampleRate()
 * gives the lines their lengths and so comes before any processing.
 */
#include "ReverbNetwork.h"

#include "BufferSilence.h"
#include "ProcessorFeatures.h"

#include <atomic>

#if defined (__SSE2__) || defined (_M_X64)
 #include <xmmintrin.h>
#endif

#if (defined (__GNUC__) || defined (__clang__)) && defined (__x86_64__)
 // These compilers can build single functions for AVX2 while the rest of the file keeps the
 // baseline, so such a function may be called only after a check at run time.
 #define QUARO_REVERB_EIGHT_LANES 1
 #include <immintrin.h>
#endif

namespace
{
#if QUARO_REVERB_EIGHT_LANES
// Shared by every network in the process. It is atomic because it may be set while another thread
// is processing.
std::atomic<bool> reverbFourLanesOnly { false };

// Transposes eight rows of eight in place: lane c of row j becomes what lane j of row c was.
// Applying it twice restores the input, so the comb kernel uses it in both directions.
[[gnu::target ("avx2")]] inline void transposeEight (__m256* r) noexcept
{
    __m256 t[8], u[8];

    // Interleaves neighbouring rows within each 128-bit half: rows a and b give a0 b0 a1 b1 | a4
    // b4 a5 b5, then a2 b2 a3 b3 | a6 b6 a7 b7.
    for (int k = 0; k < 8; k += 2)
    {
        t[k] = _mm256_unpacklo_ps (r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps (r[k], r[k + 1]);
    }

    // Joins the pairs into fours: 0x44 takes the low two lanes of each half and 0xee the high two,
    // so the first result is a0 b0 c0 d0 | a4 b4 c4 d4.
    for (int k = 0; k < 8; k += 4)
    {
        u[k] = _mm256_shuffle_ps (t[k], t[k + 2], 0x44);
        u[k + 1] = _mm256_shuffle_ps (t[k], t[k + 2], 0xee);
        u[k + 2] = _mm256_shuffle_ps (t[k + 1], t[k + 3], 0x44);
        u[k + 3] = _mm256_shuffle_ps (t[k + 1], t[k + 3], 0xee);
    }

    // Joins rows a to d with rows e to h: 0x20 takes both low halves, giving rows 0 to 3, and 0x31
    // both high halves, giving rows 4 to 7.
    for (int k = 0; k < 4; ++k)
    {
        r[k] = _mm256_permute2f128_ps (u[k], u[k + 4], 0x20);
        r[k + 4] = _mm256_permute2f128_ps (u[k], u[k + 4], 0x31);
    }
}

/** The combs' quads eight samples at a time, a channel's eight combs to a
    register: each lane does its comb's arithmetic in its order (AVX2 brings
    no fused multiply-add), so the same numbers. Returns the samples done. */
[[gnu::target ("avx2")]] int runCombOctets (float* const* lines, float* last, const float* input,
                                                     float* sumLeft, float* sumRight, int numSamples,
                                                     float damp, float feedbackLevel) noexcept
{
    const auto keep = _mm256_set1_ps (1.0f - damp), dampLanes = _mm256_set1_ps (damp);
    const auto feedback = _mm256_set1_ps (feedbackLevel), guard = _mm256_set1_ps (0.1f);
    // The left channel's comb memories are entries 0 to 7 and the right one's 8 to 15, as
    // runCombs() lays them out.
    __m256 state[2] { _mm256_loadu_ps (last), _mm256_loadu_ps (last + 8) };
    int i = 0;

    // Only whole groups of eight are done. Of a span of 29, this loop does 24, the four-lane loop
    // 4 and the single path the last one.
    for (; i + 8 <= numSamples; i += 8)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            auto* const* group = lines + 8 * channel;
            __m256 columns[8];
            auto sum = _mm256_setzero_ps();

            // Comb by comb from zero, as the single path adds them.
            for (int c = 0; c < 8; ++c)
            {
                columns[c] = _mm256_loadu_ps (group[c] + i);
                sum = _mm256_add_ps (sum, columns[c]);
            }

            // The sums are stored before the transpose, while each register still holds eight
            // successive samples of one comb.
            _mm256_storeu_ps ((channel == 0 ? sumLeft : sumRight) + i, sum);
            transposeEight (columns);

            // After the transpose, columns[j] holds sample j of all eight combs. The steps must
            // run in time order, since each needs the filter state left by the one before.
            for (int j = 0; j < 8; ++j)
            {
                auto filtered = _mm256_add_ps (_mm256_mul_ps (columns[j], keep), _mm256_mul_ps (state[channel], dampLanes));
                // Adding and subtracting 0.1 rounds tiny values to zero: 1e-20 vanishes in the
                // sum, so the decaying tail does not linger in slow denormal numbers. The two
                // operations must not be folded into none.
                filtered = _mm256_sub_ps (_mm256_add_ps (filtered, guard), guard);
                state[channel] = filtered;
                const auto temp = _mm256_add_ps (_mm256_broadcast_ss (input + i + j), _mm256_mul_ps (filtered, feedback));
                columns[j] = _mm256_sub_ps (_mm256_add_ps (temp, guard), guard);
            }

            transposeEight (columns);

            for (int c = 0; c < 8; ++c)
                _mm256_storeu_ps (group[c] + i, columns[c]);
        }
    }

    // The states go back to the caller, so the narrower loops carry on from the sample where this
    // one stopped.
    _mm256_storeu_ps (last, state[0]);
    _mm256_storeu_ps (last + 8, state[1]);
    return i;
}
#endif
} // namespace

ReverbNetwork::ReverbNetwork (Lines lines)
{
    setParameters (Parameters());

    // With any other choice the lines are not sized here, and setSampleRate() must follow before
    // use.
    if (lines == Lines::at44100)
        setSampleRate (44100.0);
}

void ReverbNetwork::setParameters (const Parameters& newParameters) noexcept
{
    constexpr float wetScaleFactor = 3.0f, dryScaleFactor = 2.0f;
    const auto wet = newParameters.wetLevel * wetScaleFactor;
    dryGain.setTargetValue (newParameters.dryLevel * dryScaleFactor);
    // Width splits the wet level between a channel's own output and the other one's. A wetLevel of
    // 0.5 gives wet 1.5; at width 0.5 that makes 1.125 and 0.375, and at width 1 nothing crosses
    // over.
    wetGain1.setTargetValue (0.5f * wet * (1.0f + newParameters.width));
    wetGain2.setTargetValue (0.5f * wet * (1.0f - newParameters.width));
    // Unlike the other settings this one does not glide. Freezing sets it to 0, so no new input
    // enters the combs.
    gain = isFrozen (newParameters.freezeMode) ? 0.0f : 0.015f;
    // Must be stored before updateDamping(), which reads the settings from here.
    parameters = newParameters;
    updateDamping();
}

void ReverbNetwork::updateDamping() noexcept
{
    constexpr float roomScaleFactor = 0.28f, roomOffset = 0.7f, dampScaleFactor = 0.4f;

    if (isFrozen (parameters.freezeMode))
    {
        // With no damping and a feedback of 1, the combs repeat what they hold without decay.
        damping.setTargetValue (0.0f);
        feedback.setTargetValue (1.0f);
    }
    else
    {
        damping.setTargetValue (parameters.damping * dampScaleFactor);
        // A roomSize of 0.5 gives 0.84 and one of 1 gives 0.98; staying below 1 is what lets the
        // tail die away.
        feedback.setTargetValue (parameters.roomSize * roomScaleFactor + roomOffset);
    }
}

void ReverbNetwork::setSampleRate (double sampleRate)
{
    jassert (sampleRate > 0);
    static constexpr short combTunings[] { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };   // at 44100 Hz
    static constexpr short allPassTunings[] { 556, 441, 341, 225 };
    // The right channel's lines are this much longer, so that its echoes differ from the left
    // one's although both channels get the same input.
    constexpr int stereoSpread = 23;
    const auto rate = (int) sampleRate;

    for (int c = 0; c < 2; ++c)
    {
        // Whole-number arithmetic rounds the length down: at 48000 Hz the first comb gets 1214
        // samples on the left and 1239 on the right. The product stays within int even at 192000
        // Hz, where the largest is 314,880,000.
        for (int i = 0; i < numCombs; ++i)
            combs[(size_t) c][(size_t) i].line.setSize ((rate * (combTunings[i] + c * stereoSpread)) / 44100);

        for (int i = 0; i < numAllPasses; ++i)
            allPasses[(size_t) c][(size_t) i].line.setSize ((rate * (allPassTunings[i] + c * stereoSpread)) / 44100);
    }

    // setSize() leaves each line silent, and the comb filters' memories must be cleared with them
    // or a trace of the old tail would feed back in.
    for (auto& comb : combs[0]) comb.last = 0.0f;
    for (auto& comb : combs[1]) comb.last = 0.0f;

    constexpr double smoothTime = 0.01;

    for (auto* value : { &damping, &feedback, &dryGain, &wetGain1, &wetGain2 })
        value->reset (sampleRate, smoothTime);
}

// Silences the tail but leaves line lengths, indexes and gliding settings alone. An index may stay
// where it is, since every position now holds zero.
void ReverbNetwork::reset() noexcept
{
    for (auto& channel : combs)
    {
        for (auto& comb : channel)
        {
            comb.line.clear();
            comb.last = 0.0f;
        }
    }

    for (auto& channel : allPasses)
        for (auto& allPass : channel)
            allPass.line.clear();
}

void ReverbNetwork::Line::setSize (int newSize)
{
    // A line of no samples would give runCombs() and runAllPasses() empty stretches, and their
    // loops would not advance.
    newSize = juce::jmax (1, newSize);

    // A new buffer comes cleared; only a kept one needs clearing.
    if (newSize != size)
    {
        // The old index could lie past the end of a shorter buffer.
        index = 0;
        buffer.assign ((size_t) newSize, 0.0f);
        size = newSize;
        return;
    }

    clear();
}

void ReverbNetwork::Line::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
}

// Decides whether processStereo() may take the block path, which uses the targets and never
// advances a glide.
bool ReverbNetwork::isSteady() const noexcept
{
    return ! (damping.isSmoothing() || feedback.isSmoothing() || dryGain.isSmoothing()
              || wetGain1.isSmoothing() || wetGain2.isSmoothing());
}

void ReverbNetwork::runCombs (std::array<std::array<Comb, numCombs>, 2>& channels, const float* input,
                              float* outputLeft, float* outputRight, int numSamples, float damp, float feedbackLevel) noexcept
{
    // The memories are copied into one flat array, left channel first, which the kernels load
    // straight into registers; they are written back after the last stretch.
    std::array<float, numLines> last;
    std::array<float*, numLines> line;

    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t k = 0; k < numCombs; ++k)
            last[c * numCombs + k] = channels[c][k].last;

    // Split where any line wraps, so that every line is read and written
    // along a contiguous stretch; the sixteen recursions overlap.
    for (int done = 0; done < numSamples;)
    {
        // If one line is 20 samples from its end and 64 are wanted, the first stretch is 20 and
        // the next up to 44. The line pointers are taken anew each time because the indexes have
        // moved.
        auto span = numSamples - done;

        for (std::size_t c = 0; c < 2; ++c)
        {
            for (std::size_t k = 0; k < numCombs; ++k)
            {
                auto& l = channels[c][k].line;
                span = juce::jmin (span, l.size - l.index);
                line[c * numCombs + k] = l.buffer.data() + l.index;
            }
        }

        const auto* x = input + done;
        auto* sumLeft = outputLeft + done;
        auto* sumRight = outputRight + done;
        const auto quads = runCombQuads (line.data(), last.data(), x, sumLeft, sumRight, span, damp, feedbackLevel);

        // Finishes the samples the kernels left over, or does them all where there is no kernel.
        for (int i = quads; i < span; ++i)
        {
            for (std::size_t c = 0; c < 2; ++c)
            {
                float sum = 0;

                for (std::size_t k = c * numCombs; k < (c + 1) * numCombs; ++k)
                {
                    // The old sample is read before its place is overwritten. It goes undamped
                    // into the sum, while the damped value feeds only the line.
                    const auto out = line[k][i];
                    auto filtered = (out * (1.0f - damp)) + (last[k] * damp);
                    undenormalise (filtered);
                    last[k] = filtered;
                    auto temp = x[i] + (filtered * feedbackLevel);
                    undenormalise (temp);
                    line[k][i] = temp;
                    sum += out;
                }

                (c == 0 ? sumLeft : sumRight)[i] = sum;
            }
        }

        // A stretch never passes the end of a line, so an index can only land exactly on the size,
        // and setting it to 0 loses nothing.
        for (auto& channel : channels)
            for (auto& comb : channel)
                if ((comb.line.index += span) >= comb.line.size)
                    comb.line.index = 0;

        done += span;
    }

    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t k = 0; k < numCombs; ++k)
            channels[c][k].last = last[c * numCombs + k];
}

// Keeps the comb kernel from using eight lanes, for every network at once; a later stretch picks
// the change up. Without that kernel it does nothing.
void ReverbNetwork::limitToFourLanes (bool shouldLimit) noexcept
{
   #if QUARO_REVERB_EIGHT_LANES
    reverbFourLanesOnly = shouldLimit;
   #else
    juce::ignoreUnused (shouldLimit);
   #endif
}

// Returns how many samples it has done from the start of the stretch, with last brought up to that
// point; the caller must do the rest.
int ReverbNetwork::runCombQuads (float* const* lines, float* last, const float* input, float* sumLeft, float* sumRight,
                                 int numSamples, float damp, float feedbackLevel) noexcept
{
   #if defined (__SSE2__) || defined (_M_X64)
    // The sixteen combs' recursions side by side, four to a register: each
    // lane does its comb's arithmetic in its order. A line is read four
    // samples at a time and turned into four samples of four combs.
    int i = 0;

   #if QUARO_REVERB_EIGHT_LANES
    // The eight-lane kernel has two channels of eight combs written into its loops.
    static_assert (numLines == 16);

    // Calling it without AVX2 would execute instructions the processor lacks. A relaxed load is
    // enough because the flag protects no other data and either choice gives the same numbers.
    if (ProcessorFeatures::hasAvx2 && ! reverbFourLanesOnly.load (std::memory_order_relaxed))
        i = runCombOctets (lines, last, input, sumLeft, sumRight, numSamples, damp, feedbackLevel);
   #endif

    constexpr int groups = numLines / 4;
    const auto keep = _mm_set1_ps (1.0f - damp), dampLanes = _mm_set1_ps (damp);
    const auto feedback = _mm_set1_ps (feedbackLevel), guard = _mm_set1_ps (0.1f);
    __m128 state[groups];

    // Loaded only now, so that the states include what the eight-lane loop has just done.
    for (int g = 0; g < groups; ++g)
        state[g] = _mm_loadu_ps (last + 4 * g);

    for (; i + 4 <= numSamples; i += 4)
    {
        __m128 rows[groups][4], columns[groups][4];

        for (int g = 0; g < groups; ++g)
        {
            // The rows are kept as read for the sums below, since the columns get transposed and
            // overwritten.
            for (int c = 0; c < 4; ++c)
                columns[g][c] = rows[g][c] = _mm_loadu_ps (lines[4 * g + c] + i);

            _MM_TRANSPOSE4_PS (columns[g][0], columns[g][1], columns[g][2], columns[g][3]);
        }

        // A channel's sum of its combs' outputs, comb by comb from zero as the single path adds them.
        for (int channel = 0; channel < 2; ++channel)
        {
            auto sum = _mm_setzero_ps();

            // Groups 0 and 1 are the left channel, 2 and 3 the right. Adding in another order
            // could round differently and no longer match the single path.
            for (int g = channel * groups / 2; g < (channel + 1) * groups / 2; ++g)
                for (int c = 0; c < 4; ++c)
                    sum = _mm_add_ps (sum, rows[g][c]);

            _mm_storeu_ps ((channel == 0 ? sumLeft : sumRight) + i, sum);
        }

        const auto x = _mm_loadu_ps (input + i);
        // Each register repeats one input sample four times, because all combs take the same
        // input.
        const __m128 xs[4] { _mm_shuffle_ps (x, x, 0x00), _mm_shuffle_ps (x, x, 0x55),
                             _mm_shuffle_ps (x, x, 0xaa), _mm_shuffle_ps (x, x, 0xff) };

        // Time is the outer loop because each step needs the state of the last; the groups inside
        // it do not depend on each other.
        for (int j = 0; j < 4; ++j)
        {
            for (int g = 0; g < groups; ++g)
            {
                auto filtered = _mm_add_ps (_mm_mul_ps (columns[g][j], keep), _mm_mul_ps (state[g], dampLanes));
                filtered = _mm_sub_ps (_mm_add_ps (filtered, guard), guard);
                state[g] = filtered;
                const auto temp = _mm_add_ps (xs[j], _mm_mul_ps (filtered, feedback));
                columns[g][j] = _mm_sub_ps (_mm_add_ps (temp, guard), guard);
            }
        }

        for (int g = 0; g < groups; ++g)
        {
            _MM_TRANSPOSE4_PS (columns[g][0], columns[g][1], columns[g][2], columns[g][3]);

            for (int c = 0; c < 4; ++c)
                _mm_storeu_ps (lines[4 * g + c] + i, columns[g][c]);
        }
    }

    for (int g = 0; g < groups; ++g)
        _mm_storeu_ps (last + 4 * g, state[g]);

    return i;
   #else
    juce::ignoreUnused (lines, last, input, sumLeft, sumRight, numSamples, damp, feedbackLevel);
    return 0;
   #endif
}

void ReverbNetwork::runAllPasses (std::array<AllPass, numAllPasses>& channel, float* samples, int numSamples) noexcept
{
    // Each all-pass in turn over the whole run: a line is only ever read
    // before the sample that overwrites it, so the order within one is kept,
    // and no sample of a stretch waits on another.
    for (auto& allPass : channel)
    {
        auto& l = allPass.line;

        for (int done = 0; done < numSamples;)
        {
            // Ends at the line's wrap, so reads and writes stay contiguous and no position is
            // visited twice in one stretch.
            const auto span = juce::jmin (numSamples - done, l.size - l.index);
            auto* line = l.buffer.data() + l.index;
            auto* io = samples + done;
            int i = 0;

           #if defined (__SSE2__) || defined (_M_X64)
            const auto half = _mm_set1_ps (0.5f), guard = _mm_set1_ps (0.1f);

            for (; i + 4 <= span; i += 4)
            {
                // Both values are loaded before either store, as the samples are replaced in
                // place. An input of 1 with 0.5 buffered writes 1.25 to the line and gives -0.5.
                const auto input = _mm_loadu_ps (io + i);
                const auto buffered = _mm_loadu_ps (line + i);
                const auto temp = _mm_add_ps (input, _mm_mul_ps (buffered, half));
                _mm_storeu_ps (line + i, _mm_sub_ps (_mm_add_ps (temp, guard), guard));
                _mm_storeu_ps (io + i, _mm_sub_ps (buffered, input));
            }
           #endif

            // Takes the last few samples of the stretch, or the whole of it without SSE2.
            for (; i < span; ++i)
            {
                const auto input = io[i];
                const auto buffered = line[i];
                auto temp = input + (buffered * 0.5f);
                undenormalise (temp);
                line[i] = temp;
                io[i] = buffered - input;
            }

            if ((l.index += span) >= l.size)
                l.index = 0;

            done += span;
        }
    }
}

void ReverbNetwork::processSteadyRun (float* left, float* right, int numSamples) noexcept
{
    // The work arrays on the stack hold maxRun samples; processStereo() splits longer blocks to
    // fit.
    jassert (numSamples <= maxRun);
    std::array<float, maxRun> input, outL, outR;

    for (int i = 0; i < numSamples; ++i)
        input[(size_t) i] = (left[i] + right[i]) * gain;

    // Not gliding, each setting's next value is its target.
    const auto damp = damping.getTargetValue();
    const auto feedbackLevel = feedback.getTargetValue();
    runCombs (combs, input.data(), outL.data(), outR.data(), numSamples, damp, feedbackLevel);
    // Each channel's all-passes replace its comb sum in place, so they can only run once
    // runCombs() has finished the whole run.
    runAllPasses (allPasses[0], outL.data(), numSamples);
    runAllPasses (allPasses[1], outR.data(), numSamples);

    const auto dry = dryGain.getTargetValue();
    const auto wet1 = wetGain1.getTargetValue();
    const auto wet2 = wetGain2.getTargetValue();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto l = outL[(size_t) i], r = outR[(size_t) i];
        // The dry part reads left[i] before it is replaced; the line below needs only the copies l
        // and r and its own channel.
        left[i] = l * wet1 + r * wet2 + left[i] * dry;
        right[i] = r * wet1 + l * wet2 + right[i] * dry;
    }
}

void ReverbNetwork::processStereo (float* left, float* right, int numSamples) noexcept
{
    // Asked once per call: a block that starts during a glide goes sample by sample to its end,
    // even if the glide finishes on the way.
    if (isSteady())
    {
        for (int start = 0; start < numSamples; start += maxRun)
            processSteadyRun (left + start, right + start, juce::jmin (maxRun, numSamples - start));

        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto input = (left[i] + right[i]) * gain;
        float outL = 0, outR = 0;

        // Each setting is advanced exactly once per sample, whatever the number of combs, so that
        // a glide lasts its intended time.
        const auto damp = damping.getNextValue();
        const auto feedbackLevel = feedback.getNextValue();

        for (int j = 0; j < numCombs; ++j)
        {
            outL += combs[0][(size_t) j].process (input, damp, feedbackLevel);
            outR += combs[1][(size_t) j].process (input, damp, feedbackLevel);
        }

        // The all-passes run in series, each fed by the one before, whereas the combs above are
        // summed side by side.
        for (int j = 0; j < numAllPasses; ++j)
        {
            outL = allPasses[0][(size_t) j].process (outL);
            outR = allPasses[1][(size_t) j].process (outR);
        }

        const auto dry = dryGain.getNextValue();
        const auto wet1 = wetGain1.getNextValue();
        const auto wet2 = wetGain2.getNextValue();

        left[i] = outL * wet1 + outR * wet2 + left[i] * dry;
        right[i] = outR * wet1 + outL * wet2 + right[i] * dry;
    }
}

// Uses the first channel's combs and all-passes alone, and only wetGain1 of the two wet gains, as
// there is no second channel to cross over.
void ReverbNetwork::processMono (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto input = samples[i] * gain;
        float output = 0;

        const auto damp = damping.getNextValue();
        const auto feedbackLevel = feedback.getNextValue();

        for (int j = 0; j < numCombs; ++j)
            output += combs[0][(size_t) j].process (input, damp, feedbackLevel);

        for (int j = 0; j < numAllPasses; ++j)
            output = allPasses[0][(size_t) j].process (output);

        const auto dry = dryGain.getNextValue();
        const auto wet1 = wetGain1.getNextValue();

        samples[i] = output * wet1 + samples[i] * dry;
    }
}

//==============================================================================
float ReverbNetwork::Line::peakOfLatestWrites (int numSamples) const noexcept
{
    // The latest writes sit just below the index, wrapping to the end.
    const auto count = juce::jlimit (0, size, numSamples);
    // With a size of 1000, an index of 10 and a count of 64, this gives 946: the stretch covers
    // 946 to 999 and then 0 to 9.
    const auto first = index >= count ? index - count : index - count + size;
    return BufferSilence::peakOfRing (buffer.data(), size, first, count);
}

// Takes the loudest recent write over every line. The count is limited to each line's size, so a
// large one covers shorter lines whole.
float ReverbNetwork::peakOfLatestWrites (int numSamples) const noexcept
{
    float peak = 0.0f;

    for (const auto& channel : combs)
        for (const auto& comb : channel)
            peak = juce::jmax (peak, comb.line.peakOfLatestWrites (numSamples));

    for (const auto& channel : allPasses)
        for (const auto& allPass : channel)
            peak = juce::jmax (peak, allPass.line.peakOfLatestWrites (numSamples));

    return peak;
}

// After this many samples every line has been overwritten completely, so the same count makes
// peakOfLatestWrites() cover them all. At 44100 Hz it is 1640.
int ReverbNetwork::getLongestLine() const noexcept
{
    int longest = 0;

    for (const auto& channel : combs)
        for (const auto& comb : channel)
            longest = juce::jmax (longest, comb.line.size);

    for (const auto& channel : allPasses)
        for (const auto& allPass : channel)
            longest = juce::jmax (longest, allPass.line.size);

    return longest;
}

// Looks at the glides and the comb memories only. What the delay lines still hold has to be judged
// through peakOfLatestWrites().
bool ReverbNetwork::isAtRest (float level) const noexcept
{
    if (! isSteady())
        return false;

    for (const auto& channel : combs)
        for (const auto& comb : channel)
            if (! (std::abs (comb.last) < level))
                return false;

    return true;
}
