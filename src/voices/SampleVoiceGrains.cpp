// The granular half of SampleVoice's rendering: the render loop schedules the
// grains sample by sample, and each grain's run is then rendered over a chunk
// in one pass, without branches, so it vectorises.
#include "SampleVoice.h"
#include "effects/ProcessorFeatures.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#if JUCE_USE_SSE_INTRINSICS
 #include <emmintrin.h>

 #if JUCE_GCC || JUCE_CLANG
  #include <immintrin.h>
  #define QUARO_GRAINS_EIGHT_AT_A_TIME 1
 #endif
#endif

namespace
{
// The Hann window sin²(πa / L) at age a of a grain of length L is cos²(theta)
// with theta = π (a - L / 2) / L in [-π/2, π/2). There this even polynomial,
// fitted at the Chebyshev nodes of theta², is within 6e-8 of the cosine (float
// rounding), and it needs no state carried from sample to sample.
constexpr float cosineTerms[] { 9.999999404e-01f, -4.999990463e-01f, 4.166357219e-02f, -1.385362935e-03f,
                                2.315241727e-05f };
constexpr int lastTerm = (int) std::size (cosineTerms) - 1;

float hannWindow (float theta) noexcept
{
    const auto u = theta * theta;
    auto c = cosineTerms[lastTerm];

    for (int term = lastTerm - 1; term >= 0; --term)
        c = cosineTerms[term] + u * c;

    return c * c;
}

/** Interleaved 16-bit frames; last is the index of the last frame. */
struct PcmFrames
{
    const juce::int16* pcm = nullptr;
    size_t stride = 1;
    int last = 0;
};

/** One grain's run: the grain at the run's first sample, and its length. */
struct RunShape
{
    double position = 0.0, increment = 0.0;
    int age = 0, lengthSamples = 1, numSamples = 0;
    float halfStep = 0.0f; // of the window's theta, per half sample

    int firstTheta() const noexcept      { return 2 * age - lengthSamples; }
};

enum class Channels { one, two };

/** Adds a grain's run, windowed and read between frames, to left (and to
    right for Channels::two) in PCM units. A read outside the frames takes the
    nearest end frame; at the last position the pair read is (last - 1, last)
    with a fraction of 1, which gives the last frame exactly, since (b - a) * 1
    + a is exact for whole numbers. */
template <Channels channels>
void addGrainRun (const PcmFrames& frames, const RunShape& run, size_t leftChannel, size_t rightChannel,
                  float* left, float* right) noexcept
{
    const auto lastPosition = (double) frames.last;
    const auto lastIndex = juce::jmax (frames.last - 1, 0);
    const auto nextOffset = frames.last > 0 ? frames.stride : 0;
    const auto halfStep = run.halfStep;
    const auto firstTheta = run.firstTheta();

    for (int k = 0; k < run.numSamples; ++k)
    {
        auto p = run.position + (double) k * run.increment;
        p = p > 0.0 ? p : 0.0; // NaN reads the first frame
        p = p < lastPosition ? p : lastPosition;
        const auto index = juce::jmin ((int) p, lastIndex);
        const auto f = (float) (p - (double) index);
        const auto* frame = frames.pcm + (size_t) index * frames.stride;
        const auto theta = firstTheta + 2 * k;
        // A grain starts from silence: its first window is 0 exactly.
        const auto window = theta == -run.lengthSamples ? 0.0f : hannWindow ((float) theta * halfStep);

        const auto a0 = (float) frame[leftChannel], b0 = (float) frame[nextOffset + leftChannel];
        left[k] += window * ((b0 - a0) * f + a0);

        if constexpr (channels == Channels::two)
        {
            const auto a1 = (float) frame[rightChannel], b1 = (float) frame[nextOffset + rightChannel];
            right[k] += window * ((b1 - a1) * f + a1);
        }
    }
}

#if JUCE_USE_SSE_INTRINSICS
__m128 hannWindow (__m128 theta) noexcept
{
    const auto u = _mm_mul_ps (theta, theta);
    auto c = _mm_set1_ps (cosineTerms[lastTerm]);

    for (int term = lastTerm - 1; term >= 0; --term)
        c = _mm_add_ps (_mm_set1_ps (cosineTerms[term]), _mm_mul_ps (u, c));

    return _mm_mul_ps (c, c);
}

/** addGrainRun four samples at a time, for a run that reads only between
    frames (every position in [0, last)), of frames of one channel (read as
    channel 0) or two (read as 0 and 1). The position steps in 32.32 fixed
    point, exact from sample to sample; its fraction is read to 24 bits, as a
    float holds it. left and right have room for three floats past the run,
    which get 0 added. */
template <Channels channels>
void addGrainRunFourAtATime (const PcmFrames& frames, const RunShape& run, std::int64_t position,
                             std::int64_t increment, float* left, float* right) noexcept
{
    jassert (frames.stride == (channels == Channels::two ? 2 : 1));

    const auto halfStep = _mm_set1_ps (run.halfStep);
    const auto lastLane = _mm_set1_epi32 (run.numSamples - 1);
    const auto firstSample = _mm_set1_epi32 (-run.lengthSamples);
    const auto firstTheta = run.firstTheta();
    const auto fractionScale = _mm_set1_ps (1.0f / 16777216.0f);
    const auto step = _mm_set1_epi64x (4 * increment);
    auto p01 = _mm_set_epi64x (position + increment, position);
    auto p23 = _mm_set_epi64x (position + 3 * increment, position + 2 * increment);
    auto theta = _mm_setr_epi32 (firstTheta, firstTheta + 2, firstTheta + 4, firstTheta + 6);
    auto lanes = _mm_setr_epi32 (0, 1, 2, 3);

    for (int k = 0; k < run.numSamples; k += 4)
    {
        const auto high = _mm_shuffle_ps (_mm_castsi128_ps (p01), _mm_castsi128_ps (p23), _MM_SHUFFLE (3, 1, 3, 1));
        const auto low = _mm_shuffle_ps (_mm_castsi128_ps (p01), _mm_castsi128_ps (p23), _MM_SHUFFLE (2, 0, 2, 0));
        const auto f = _mm_mul_ps (_mm_cvtepi32_ps (_mm_srli_epi32 (_mm_castps_si128 (low), 8)), fractionScale);
        // Lanes past the run add 0, and a grain's first window is 0 exactly.
        const auto silent = _mm_or_si128 (_mm_cmpgt_epi32 (lanes, lastLane), _mm_cmpeq_epi32 (theta, firstSample));
        const auto window = _mm_andnot_ps (_mm_castsi128_ps (silent), hannWindow (_mm_mul_ps (_mm_cvtepi32_ps (theta), halfStep)));

        alignas (16) std::int32_t at[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (at), _mm_castps_si128 (high));

        // a and b: the frames before and after each of the four positions,
        // channel 0 in the low four 16-bit values and channel 1 in the high.
        __m128i a, b;

        if constexpr (channels == Channels::two)
        {
            const auto pair = [&frames] (std::int32_t i) { return _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (frames.pcm + 2 * (size_t) i)); };
            const auto t01 = _mm_unpacklo_epi16 (pair (at[0]), pair (at[1]));
            const auto t23 = _mm_unpacklo_epi16 (pair (at[2]), pair (at[3]));
            a = _mm_unpacklo_epi32 (t01, t23);
            b = _mm_unpackhi_epi32 (t01, t23);
        }
        else
        {
            const auto pair = [&frames] (std::int32_t i)
            {
                std::int32_t bits;
                std::memcpy (&bits, frames.pcm + (size_t) i, sizeof (bits));
                return _mm_cvtsi32_si128 (bits);
            };
            a = _mm_unpacklo_epi32 (_mm_unpacklo_epi16 (pair (at[0]), pair (at[1])),
                                    _mm_unpacklo_epi16 (pair (at[2]), pair (at[3])));
            b = _mm_unpackhi_epi64 (a, a);
        }

        const auto widen = [] (__m128i lowFour) { return _mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpacklo_epi16 (lowFour, lowFour), 16)); };
        const auto add = [&window, &f] (float* sums, __m128 before, __m128 after)
        {
            const auto read = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (after, before), f), before);
            _mm_storeu_ps (sums, _mm_add_ps (_mm_loadu_ps (sums), _mm_mul_ps (window, read)));
        };

        add (left + k, widen (a), widen (b));

        if constexpr (channels == Channels::two)
            add (right + k, widen (_mm_unpackhi_epi64 (a, a)), widen (_mm_unpackhi_epi64 (b, b)));

        p01 = _mm_add_epi64 (p01, step);
        p23 = _mm_add_epi64 (p23, step);
        theta = _mm_add_epi32 (theta, _mm_set1_epi32 (8));
        lanes = _mm_add_epi32 (lanes, _mm_set1_epi32 (4));
    }
}

/** The run's first position and step in 32.32 fixed point, when every
    position of the run lies in [0, last) and so reads between two frames.
    That holds for the lanes of a last vector step that reach past the run,
    too: they read frames, even though they add nothing. */
std::optional<std::pair<std::int64_t, std::int64_t>> fixedPointSteps (const PcmFrames& frames, const RunShape& run) noexcept
{
    constexpr int widestStep = 8;
    const auto lastLane = (run.numSamples + widestStep - 1) / widestStep * widestStep - 1;
    const auto lastPosition = (double) frames.last;
    const auto end = run.position + (double) lastLane * run.increment;

    // Also keeps NaN, and numbers too large to convert, out.
    if (! (run.position >= 0.0 && run.position <= lastPosition && end >= 0.0 && end <= lastPosition))
        return {};

    constexpr double one = 4294967296.0;
    const auto position = (std::int64_t) (run.position * one);
    const auto increment = (std::int64_t) (run.increment * one);
    const auto last = position + (std::int64_t) lastLane * increment;
    const auto limit = (std::int64_t) frames.last << 32;

    if (position < 0 || position >= limit || last < 0 || last >= limit)
        return {};

    return std::pair { position, increment };
}

 #if QUARO_GRAINS_EIGHT_AT_A_TIME
std::atomic<bool> fourLanesOnly { false };

/** addGrainRunFourAtATime eight samples at a time on processors with AVX2:
    the same operations in the same order, so the same sums bit for bit. left
    and right have room for seven floats past the run. */
template <Channels channels>
__attribute__ ((target ("avx2")))
void addGrainRunEightAtATime (const PcmFrames& frames, const RunShape& run, std::int64_t position,
                              std::int64_t increment, float* left, float* right) noexcept
{
    const auto halfStep = _mm256_set1_ps (run.halfStep);
    const auto lastLane = _mm256_set1_epi32 (run.numSamples - 1);
    const auto firstSample = _mm256_set1_epi32 (-run.lengthSamples);
    const auto fractionScale = _mm256_set1_ps (1.0f / 16777216.0f);
    const auto step = _mm256_set1_epi64x (8 * increment);
    const auto lowsThenHighs = _mm256_setr_epi32 (0, 2, 4, 6, 1, 3, 5, 7);
    auto p03 = _mm256_setr_epi64x (position, position + increment, position + 2 * increment, position + 3 * increment);
    auto p47 = _mm256_add_epi64 (p03, _mm256_set1_epi64x (4 * increment));
    auto theta = _mm256_add_epi32 (_mm256_set1_epi32 (run.firstTheta()), _mm256_setr_epi32 (0, 2, 4, 6, 8, 10, 12, 14));
    auto lanes = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    const auto* pcm = frames.pcm;

    for (int k = 0; k < run.numSamples; k += 8)
    {
        const auto x03 = _mm256_permutevar8x32_epi32 (p03, lowsThenHighs);
        const auto x47 = _mm256_permutevar8x32_epi32 (p47, lowsThenHighs);
        const auto low = _mm256_permute2x128_si256 (x03, x47, 0x20);
        const auto high = _mm256_permute2x128_si256 (x03, x47, 0x31);
        const auto f = _mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_srli_epi32 (low, 8)), fractionScale);

        const auto silent = _mm256_or_si256 (_mm256_cmpgt_epi32 (lanes, lastLane), _mm256_cmpeq_epi32 (theta, firstSample));
        const auto angle = _mm256_mul_ps (_mm256_cvtepi32_ps (theta), halfStep);
        const auto u = _mm256_mul_ps (angle, angle);
        auto c = _mm256_set1_ps (cosineTerms[lastTerm]);

        for (int term = lastTerm - 1; term >= 0; --term)
            c = _mm256_add_ps (_mm256_set1_ps (cosineTerms[term]), _mm256_mul_ps (u, c));

        const auto window = _mm256_andnot_ps (_mm256_castsi256_ps (silent), _mm256_mul_ps (c, c));

        // Each 32-bit value holds two 16-bit ones: the channels of a frame,
        // or, for one channel, a frame and the next.
        __m256 before0, after0, before1 {}, after1 {};

        if constexpr (channels == Channels::two)
        {
            const auto* base = reinterpret_cast<const int*> (pcm);
            const auto before = _mm256_i32gather_epi32 (base, high, 4);
            const auto after = _mm256_i32gather_epi32 (base + 1, high, 4);
            before0 = _mm256_cvtepi32_ps (_mm256_srai_epi32 (_mm256_slli_epi32 (before, 16), 16));
            after0 = _mm256_cvtepi32_ps (_mm256_srai_epi32 (_mm256_slli_epi32 (after, 16), 16));
            before1 = _mm256_cvtepi32_ps (_mm256_srai_epi32 (before, 16));
            after1 = _mm256_cvtepi32_ps (_mm256_srai_epi32 (after, 16));
        }
        else
        {
            const auto both = _mm256_i32gather_epi32 (reinterpret_cast<const int*> (pcm), high, 2);
            before0 = _mm256_cvtepi32_ps (_mm256_srai_epi32 (_mm256_slli_epi32 (both, 16), 16));
            after0 = _mm256_cvtepi32_ps (_mm256_srai_epi32 (both, 16));
        }

        const auto read0 = _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (after0, before0), f), before0);
        _mm256_storeu_ps (left + k, _mm256_add_ps (_mm256_loadu_ps (left + k), _mm256_mul_ps (window, read0)));

        if constexpr (channels == Channels::two)
        {
            const auto read1 = _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (after1, before1), f), before1);
            _mm256_storeu_ps (right + k, _mm256_add_ps (_mm256_loadu_ps (right + k), _mm256_mul_ps (window, read1)));
        }

        p03 = _mm256_add_epi64 (p03, step);
        p47 = _mm256_add_epi64 (p47, step);
        theta = _mm256_add_epi32 (theta, _mm256_set1_epi32 (16));
        lanes = _mm256_add_epi32 (lanes, _mm256_set1_epi32 (8));
    }
}
 #endif
#endif

/** Adds a run to left, and to right when the channels differ; four or eight
    samples at a time where the frames' layout allows. */
void addRun (const PcmFrames& frames, const RunShape& run, size_t leftChannel, size_t rightChannel,
             float* left, float* right) noexcept
{
    const auto two = rightChannel != leftChannel;

   #if JUCE_USE_SSE_INTRINSICS
    if (leftChannel == 0 && frames.stride == (two ? 2u : 1u) && (! two || rightChannel == 1))
    {
        if (const auto steps = fixedPointSteps (frames, run))
        {
            using Kernel = void (*) (const PcmFrames&, const RunShape&, std::int64_t, std::int64_t, float*, float*) noexcept;
            Kernel kernel = two ? addGrainRunFourAtATime<Channels::two> : addGrainRunFourAtATime<Channels::one>;

           #if QUARO_GRAINS_EIGHT_AT_A_TIME
            if (ProcessorFeatures::hasAvx2 && ! fourLanesOnly.load (std::memory_order_relaxed))
                kernel = two ? addGrainRunEightAtATime<Channels::two> : addGrainRunEightAtATime<Channels::one>;
           #endif

            kernel (frames, run, steps->first, steps->second, left, right);
            return;
        }
    }
   #endif

    if (two)
        addGrainRun<Channels::two> (frames, run, leftChannel, rightChannel, left, right);
    else
        addGrainRun<Channels::one> (frames, run, leftChannel, rightChannel, left, right);
}
} // namespace

//==============================================================================
void SampleVoice::scheduleGrains (int t, const Region& region, const std::array<double, numLayers>& rates,
                                  const BlockValues& values) noexcept
{
    const auto frames = (double) playbackFrames;
    const auto isReverse = reverse.load (std::memory_order_relaxed);
    const auto rate = DrumVoice::getSampleRate();

    const auto size = grainSizeSmoother.advance (values.grainSize);
    const auto smoothedSpray = spraySmoother.advance (values.spray);
    const auto count = grainCountSmoother.advance (values.grainCount);

    const auto shortest = (int) (0.000001 * rate);
    const auto longest = (int) (0.1 * rate);
    const auto grainLength = juce::jlimit (shortest, juce::jmax (shortest, longest), (int) ((double) size * 0.001 * rate));
    const auto perGrain = juce::jmax ((int) count, 2);

    // The interval is worked out again only when what it depends on moves.
    if (grainLength != intervalLength || perGrain != intervalCount)
    {
        intervalLength = grainLength;
        intervalCount = perGrain;
        spawnInterval = juce::jmax (grainLength / perGrain, 1);
    }

    const auto interval = spawnInterval;

    for (size_t i = 0; i < (size_t) numLayers; ++i)
    {
        if (i != 0 && ! layers[i].active)
            continue;

        if (++grainSpawnCounters[i] < interval)
            continue;

        auto spawnPoint = isReverse ? region.end - layers[i].position : layers[i].position + region.start;
        spawnPoint = juce::jlimit (0.0, frames - 1.0, spawnPoint);

        for (auto& grain : grainBanks[i])
        {
            // A grain sounds for at least the sample it starts on.
            const auto end = grain.chunkOffset + juce::jmax (grain.lengthSamples - grain.age, 1);

            if (grain.active && t < end)
                continue;

            if (grain.active)
                queueGrainRun (grain, end - grain.chunkOffset);

            auto position = spawnPoint;

            if (smoothedSpray > 0.0f)
            {
                const auto r = random.nextUnit();
                position += (2.0 * (double) r - 1.0) * frames * 0.5 * (double) smoothedSpray;
            }

            // Spray wraps around the whole sample, not the region.
            position = std::fmod (position, frames);
            if (position < 0.0)
                position += frames;

            grain = { position, isReverse ? -rates[i] : rates[i], 0, grainLength, true, t,
                      (float) (juce::MathConstants<double>::pi / (2.0 * (double) juce::jmax (grainLength, 1))) };
            grainSpawnCounters[i] = 0;
            break;
        }
    }

    for (size_t i = 0; i < (size_t) numLayers; ++i)
        if (i == 0 || layers[i].active)
            layers[i].position += rates[i];
}

void SampleVoice::queueGrainRun (const Grain& grain, int numSamples) noexcept
{
    // A grain of no length has a window of 0 throughout.
    if (grain.lengthSamples <= 0 || numSamples <= 0)
        return;

    jassert (numGrainRuns < maxGrainRuns);
    grainRuns[(size_t) numGrainRuns++] = { grain.position, grain.increment, grain.age, grain.lengthSamples,
                                           grain.chunkOffset, numSamples, grain.halfStep };
}

void SampleVoice::renderGrainChunk (juce::AudioBuffer<float>& buffer, int chunkStart, int numSamples) noexcept
{
    jassert (numSamples > 0 && numSamples <= grainChunk);

    // The grains of a layer that is off stay where they are until it comes on again.
    for (size_t i = 0; i < (size_t) numLayers; ++i)
    {
        if (i != 0 && ! layers[i].active)
            continue;

        for (auto& grain : grainBanks[i])
        {
            if (! grain.active)
                continue;

            const auto run = juce::jmin (juce::jmax (grain.lengthSamples - grain.age, 1), numSamples - grain.chunkOffset);
            queueGrainRun (grain, run);
            grain.position += (double) run * grain.increment;
            grain.age += run;
            grain.active = grain.age < grain.lengthSamples;
            grain.chunkOffset = 0;
        }
    }

    const PcmFrames frames { playbackPcm, (size_t) playbackChannels, playbackFrames - 1 };
    const auto numChannels = buffer.getNumChannels();

    // Output channel c plays the sample's channel min (c, channels - 1), two at a time.
    for (int first = 0; first < numChannels; first += 2)
    {
        const auto hasSecond = first + 1 < numChannels;
        const auto leftChannel = (size_t) juce::jmin (first, playbackChannels - 1);
        const auto rightChannel = (size_t) juce::jmin (first + 1, playbackChannels - 1);
        const auto both = hasSecond && rightChannel != leftChannel;

        std::fill_n (chunkLeft.begin(), numSamples, 0.0f);
        if (both)
            std::fill_n (chunkRight.begin(), numSamples, 0.0f);

        for (int r = 0; r < numGrainRuns; ++r)
        {
            const auto& run = grainRuns[(size_t) r];
            addRun (frames, { run.position, run.increment, run.age, run.lengthSamples, run.numSamples, run.halfStep },
                    leftChannel, both ? rightChannel : leftChannel,
                    chunkLeft.data() + run.chunkOffset, chunkRight.data() + run.chunkOffset);
        }

        // The PCM scale, a power of two, is applied once to the sums.
        auto* out = buffer.getWritePointer (first, chunkStart);
        for (int k = 0; k < numSamples; ++k)
            out[k] += chunkLeft[(size_t) k] * pcmToFloat * chunkGains[(size_t) k];

        if (hasSecond)
        {
            const auto& second = both ? chunkRight : chunkLeft;
            auto* outSecond = buffer.getWritePointer (first + 1, chunkStart);
            for (int k = 0; k < numSamples; ++k)
                outSecond[k] += second[(size_t) k] * pcmToFloat * chunkGains[(size_t) k];
        }
    }

    numGrainRuns = 0;
    chunkPosition = 0;
}

void SampleVoice::limitGrainVectorsToFourLanes (bool shouldLimit) noexcept
{
   #if QUARO_GRAINS_EIGHT_AT_A_TIME
    fourLanesOnly = shouldLimit;
   #else
    juce::ignoreUnused (shouldLimit);
   #endif
}
