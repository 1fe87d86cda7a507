#pragma once

#include "DelayLineStore.h"
#include "StateVariableStage.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

/** One channel of the delay effect: a circular store of 4 s (192000 samples
    at 48 kHz and below, as many more as a higher rate needs, up to 192 kHz), read
    at a smoothed fractional delay, with an equal-power crossfade on jumps of
    more than 10 ms and, in the feedback path, a high-pass-then-low-pass band,
    the feedback gain and a soft clipper.

    Owned by value by DelayProcessor. The store (3 MB) is a DelayLineStore:
    it takes memory only where the line has run, or once its owner makes it
    resident. Used only by the rendering thread once prepared, but for
    makeStoreResident().
*/
class FeedbackDelayLine
{
public:
    /** The ring's samples at 48 kHz and below (4 s), and above: the whole store, 4 s at 192 kHz. */
    static constexpr int bufferSize = 192000;
    static constexpr int storeSize = 4 * bufferSize;

    FeedbackDelayLine();

    //==============================================================================
    void prepare (float rate) noexcept;
    /** Silences the store; glide, crossfade and filters keep their state. */
    void clear() noexcept;
    /** clear(), and the filters' states, the glide and any crossfade as a
        prepare leaves them, the delay at its target: as if nothing had run
        through the line. */
    void restart() noexcept;
    float processSample (float x) noexcept;
    /** processSample() of each line over its own channel, the two worked
        side by side with their state held in registers; the same numbers. */
    static void processPair (FeedbackDelayLine& left, FeedbackDelayLine& right,
                             float* leftSamples, float* rightSamples, int numSamples) noexcept
    {
        processPairWhileMoving (left, right, leftSamples, rightSamples, numSamples, Held {});
    }

    /** processPair() while the owner moves the settings: moveSettings() runs
        before each sample, may change anything of either line (and re-aim its
        delay), and answers whether the settings may still move. The run stops
        after the first sample at which they may not; returns the number of
        samples done. */
    template <typename MoveSettings>
    static int processPairWhileMoving (FeedbackDelayLine& left, FeedbackDelayLine& right,
                                       float* leftSamples, float* rightSamples, int numSamples,
                                       MoveSettings&& moveSettings) noexcept;

    /** The largest magnitude among the latest numSamples samples written to the store. */
    float peakOfLatestWrites (int numSamples) const noexcept;
    /** Whether a silent sample would change nothing but the store: the band's
        memories quiet, no crossfade, the glide arrived. */
    bool isAtRest (float level) const noexcept;
    /** Silences the store (unless told it is silent) and the band's memories. */
    enum class Store { holdsSound, isSilent };
    void settleAtRest (Store store) noexcept;

    void updateDelay() noexcept;
    void updateFilter() noexcept;
    /** updateFilter() of both lines: the right one takes the left one's
        design when it has the same rate and filter settings, which is what
        designing it again would give. */
    static void updateFilters (FeedbackDelayLine& left, FeedbackDelayLine& right) noexcept;
    void setTempo (float beatsPerMinute) noexcept;

    /** Message thread, also while the line renders: backs the first numSamples
        of the store (a ring's worth, getRingSize()) with memory, so that the
        rendering thread takes no page fault in them. */
    void makeStoreResident (int numSamples) noexcept   { buffer.makeResident (numSamples); }
    const DelayLineStore& getStore() const noexcept { return buffer; }

    //==============================================================================
    float timeSeconds = 0.3f;
    float feedback = 0.3f;
    float mix = 0.5f;
    float filterFrequency = 20.0f;
    float filterWidth = 100.0f;
    bool synced = false;
    float tempo = 140.0f;
    const char* division = "1/4"; // the name of the length snapped to, from DelayParameterDefinitionsClass::getSyncDivisions()
    float offsetMs = 0.0f;

    float getCurrentDelay() const noexcept     { return motion.currentDelay; }
    float getTargetDelay() const noexcept      { return targetDelay; }
    int getCrossfadeRemaining() const noexcept { return motion.crossfadeRemaining; }
    float getSampleRate() const noexcept       { return sampleRate; }
    std::uint64_t getWriteIndex() const noexcept { return motion.writeIndex; }
    /** How far back a read reaches, in samples: 4 s at the prepared rate, at least bufferSize. */
    int getReach() const noexcept                { return reach; }
    /** The samples of the store the writes run over at the prepared rate. */
    int getRingSize() const noexcept             { return ringSize; }

private:
    /** What a sample changes besides the store: a block loop keeps a copy of
        it in registers, which the store's writes cannot disturb. */
    struct Motion
    {
        std::uint64_t writeIndex = 0;
        float currentDelay = 0.0f;
        float fadeOutDelay = 0.0f;
        int crossfadeRemaining = 0;
        StateVariableStage::State highPassState, lowPassState;
    };

    /** What holds from one sample to the next while no setting moves. */
    struct Held
    {
        float targetDelay, smoothingCoefficient, feedback, mix;
        int crossfadeLength;
        StateVariableStage::Tuning highPass, lowPass;
    };

    Held held() const noexcept
    {
        return { targetDelay, smoothingCoefficient, feedback, mix, crossfadeLength, highPassTuning, lowPassTuning };
    }

    /** Where a sample's delayed value is read: its write index, the delay
        and, while crossfading, the old delay and the two gains. */
    struct TapPlan
    {
        std::uint64_t writeIndex;
        float delay, fadeOutDelay = 0.0f, fadeOutGain = 0.0f, fadeInGain = 0.0f;
        bool fading = false;

        /** Whether its reads reach a sample written within the last n, which may still be pending. */
        bool readsWithin (int n) const noexcept
        {
            const auto pending = (std::uint64_t) n;
            return wholeSamples (delay) <= pending || (fading && wholeSamples (fadeOutDelay) <= pending);
        }
    };

    /** The most samples of a held run whose writes wait while their reads go ahead. */
    static constexpr int maxPendingSamples = 32;

    // A delay lies within 1 .. storeSize - 1, which a 32-bit conversion holds.
    static std::uint64_t wholeSamples (float delay) noexcept   { return (std::uint64_t) (std::int32_t) delay; }
    // The loops below wrap the ring at a constant, one of two sizes: ring.
    template <int ring>
    static float readTap (const float* store, std::uint64_t writeIndex, float delay) noexcept;
    /** The glide and crossfade of one sample, and where it reads. */
    template <int ring>
    static TapPlan planTaps (Motion& m, const Held& h) noexcept;
    template <int ring>
    static float readPlanned (const float* store, const TapPlan& plan) noexcept;

    /** processSample() over a ring of the given size. */
    template <int ring>
    float processSampleIn (float x) noexcept;

    /** processPairWhileMoving() over rings of the given size. */
    template <int ring, typename MoveSettings>
    static int runPairWhileMoving (FeedbackDelayLine& left, FeedbackDelayLine& right,
                                   float* leftSamples, float* rightSamples, int numSamples,
                                   MoveSettings&& moveSettings) noexcept;

    /** runPairWhileMoving() over the whole store, above 48 kHz: kept out of
        the callers, whose loops at 48 kHz and below it would otherwise crowd. */
    template <typename MoveSettings>
    [[gnu::noinline]] static int runStorePairWhileMoving (FeedbackDelayLine& left, FeedbackDelayLine& right,
                                                          float* leftSamples, float* rightSamples, int numSamples,
                                                          MoveSettings&& moveSettings) noexcept
    {
        return runPairWhileMoving<storeSize> (left, right, leftSamples, rightSamples, numSamples, std::forward<MoveSettings> (moveSettings));
    }

    /** Asks for the stretch of the store a few dozen samples on to be on its way to the cache. */
    template <int ring>
    static void prefetchAhead (const float* store, const TapPlan& plan) noexcept;

    template <int ring>
    static std::uint64_t previousIndex (std::uint64_t index) noexcept
    {
        return index > 0 ? index - 1 : (std::uint64_t) (ring - 1);
    }

    void silenceStore() noexcept;
    /** Writes the band's output w fed back onto the input x; returns the mix of the two. */
    template <int ring>
    static float finishSample (std::uint64_t& writeIndex, float feedback, float mix, float* store, float x, float w) noexcept;
    /** finishSample() of both lines, their band outputs in the lanes of w, the inputs x
        replaced by the outputs; the clip and the mix in the lanes too. */
    template <int ring>
    static void finishPair (std::uint64_t& leftIndex, std::uint64_t& rightIndex, const Held& l, const Held& r,
                            float* leftStore, float* rightStore, float& leftX, float& rightX, StereoLanes::Register w) noexcept;

    // A new store reads as zeros, and silencing it writes only the span the
    // line wrote since it was last silent: making and preparing a line writes
    // none of its pages, and clearing one that ran briefly touches no page it
    // never reached (a page's first touch would fault on the rendering thread).
    DelayLineStore buffer { storeSize };
    int ringSize = bufferSize;   // bufferSize at 48 kHz and below, else storeSize
    int reach = bufferSize;      // 4 s at the rate, at least bufferSize, at most ringSize
    int unsilencedWrites = 0; // samples written since the store was last all zeros, at most ringSize
    void noteWrites (int numSamples) noexcept { unsilencedWrites = juce::jmin (ringSize, unsilencedWrites + juce::jmax (0, numSamples)); }
    float longestDelay() const noexcept       { return (float) (reach - 1); }
    Motion motion;
    // They design the band's stages, whose state lives in motion, so
    // that two lines can run theirs side by side in the lanes of a register.
    StateVariableFilter highPassStage, lowPassStage;
    StateVariableStage::Tuning highPassTuning, lowPassTuning;
    float sampleRate = 0.0f;
    float targetDelay = 0.0f;
    float smoothingCoefficient = 0.0f;
    int crossfadeLength = 0;
    float designedFrequency = 0.0f, designedWidth = 0.0f;   // what the stages are tuned for
};

//==============================================================================
// Inline: the block loops below hold a sample's work in registers.

template <int ring>
forcedinline float FeedbackDelayLine::readTap (const float* store, std::uint64_t writeIndex, float delay) noexcept
{
    const auto whole = wholeSamples (delay);
    const auto fraction = delay - (float) whole;
    constexpr auto size = (std::uint64_t) ring;
    // A delay within the ring needs one wrap at most; a division per tap is the dearer way.
    const auto wrap = [] (std::uint64_t index) noexcept
    {
        if (index >= size)
            index -= size;

        return index < size ? index : index % size;
    };
    const auto first = wrap (writeIndex + whole);
    const auto a = store[(size_t) first];
    const auto b = store[(size_t) (first + 1 < size ? first + 1 : wrap (first + 1))];
    return a + (b - a) * fraction;
}

template <int ring>
forcedinline FeedbackDelayLine::TapPlan FeedbackDelayLine::planTaps (Motion& m, const Held& h) noexcept
{
    m.currentDelay += (h.targetDelay - m.currentDelay) * h.smoothingCoefficient;
    TapPlan plan { m.writeIndex, m.currentDelay };

    if (m.crossfadeRemaining > 0)
    {
        m.fadeOutDelay += (m.currentDelay - m.fadeOutDelay) * h.smoothingCoefficient * 0.5f;
        const auto angle = (1.0f - (float) m.crossfadeRemaining / (float) h.crossfadeLength) * juce::MathConstants<float>::halfPi;
        plan.fading = true;
        plan.fadeOutDelay = m.fadeOutDelay;
        plan.fadeOutGain = std::cos (angle);
        plan.fadeInGain = std::sin (angle);
        --m.crossfadeRemaining;
    }

    m.writeIndex = previousIndex<ring> (m.writeIndex);
    return plan;
}

template <int ring>
forcedinline float FeedbackDelayLine::readPlanned (const float* store, const TapPlan& plan) noexcept
{
    const auto delayed = readTap<ring> (store, plan.writeIndex, plan.delay);

    if (! plan.fading)
        return delayed;

    return readTap<ring> (store, plan.writeIndex, plan.fadeOutDelay) * plan.fadeOutGain + delayed * plan.fadeInGain;
}

template <int ring>
forcedinline float FeedbackDelayLine::finishSample (std::uint64_t& writeIndex, float feedback, float mix, float* store, float x, float w) noexcept
{
    const auto v = feedback * w;
    const auto clipped = v < -3.0f ? -1.0f : (v > 3.0f ? 1.0f : v * (v * v + 27.0f) / (9.0f * v * v + 27.0f));

    // A non-finite input must not poison the whole line.
    store[(size_t) writeIndex] = std::isfinite (x) ? clipped + x : clipped;
    writeIndex = previousIndex<ring> (writeIndex);

    return mix * w + (1.0f - mix) * x;
}

template <int ring>
forcedinline void FeedbackDelayLine::finishPair (std::uint64_t& leftIndex, std::uint64_t& rightIndex, const Held& l, const Held& r,
                                                 float* leftStore, float* rightStore, float& leftX, float& rightX,
                                                 StereoLanes::Register w) noexcept
{
   #if JUCE_USE_SSE_INTRINSICS && ! defined (__AVX__)
    // finishSample()'s operations in the same order, lane by lane.
    const auto x = StereoLanes::of (leftX, rightX).value;
    const auto mix = StereoLanes::of (l.mix, r.mix).value;
    const auto v = _mm_mul_ps (StereoLanes::of (l.feedback, r.feedback).value, w.value);
    const auto rational = _mm_div_ps (_mm_mul_ps (v, _mm_add_ps (_mm_mul_ps (v, v), _mm_set1_ps (27.0f))),
                                      _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_set1_ps (9.0f), v), v), _mm_set1_ps (27.0f)));
    const auto below = _mm_cmplt_ps (v, _mm_set1_ps (-3.0f)), above = _mm_cmpgt_ps (v, _mm_set1_ps (3.0f));
    const auto held = _mm_or_ps (_mm_and_ps (below, _mm_set1_ps (-1.0f)), _mm_and_ps (above, _mm_set1_ps (1.0f)));
    const auto clipped = _mm_or_ps (held, _mm_andnot_ps (_mm_or_ps (below, above), rational));
    const auto finite = _mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (std::numeric_limits<float>::infinity()));
    const auto written = _mm_or_ps (_mm_and_ps (finite, _mm_add_ps (clipped, x)), _mm_andnot_ps (finite, clipped));
    const auto out = _mm_add_ps (_mm_mul_ps (mix, w.value), _mm_mul_ps (_mm_sub_ps (_mm_set1_ps (1.0f), mix), x));

    leftStore[(size_t) leftIndex] = _mm_cvtss_f32 (written);
    rightStore[(size_t) rightIndex] = _mm_cvtss_f32 (_mm_shuffle_ps (written, written, _MM_SHUFFLE (1, 1, 1, 1)));
    leftIndex = previousIndex<ring> (leftIndex);
    rightIndex = previousIndex<ring> (rightIndex);
    leftX = _mm_cvtss_f32 (out);
    rightX = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
   #else
    leftX = finishSample<ring> (leftIndex, l.feedback, l.mix, leftStore, leftX, StereoLanes::left (w));
    rightX = finishSample<ring> (rightIndex, r.feedback, r.mix, rightStore, rightX, StereoLanes::right (w));
   #endif
}

template <int ring>
forcedinline void FeedbackDelayLine::prefetchAhead (const float* store, const TapPlan& plan) noexcept
{
    auto index = plan.writeIndex + wholeSamples (plan.delay);
    index = index >= (std::uint64_t) ring ? index - (std::uint64_t) ring : index;
    __builtin_prefetch (store + (index >= 64 ? index - 64 : index));
}

template <typename MoveSettings>
int FeedbackDelayLine::processPairWhileMoving (FeedbackDelayLine& left, FeedbackDelayLine& right,
                                               float* leftSamples, float* rightSamples, int numSamples,
                                               MoveSettings&& moveSettings) noexcept
{
    // The owner prepares both lines for the same rate.
    jassert (left.ringSize == right.ringSize);

    if (left.ringSize == bufferSize) [[likely]]
        return runPairWhileMoving<bufferSize> (left, right, leftSamples, rightSamples, numSamples, std::forward<MoveSettings> (moveSettings));

    return runStorePairWhileMoving (left, right, leftSamples, rightSamples, numSamples, std::forward<MoveSettings> (moveSettings));
}

template <int ring, typename MoveSettings>
int FeedbackDelayLine::runPairWhileMoving (FeedbackDelayLine& left, FeedbackDelayLine& right,
                                           float* leftSamples, float* rightSamples, int numSamples,
                                           MoveSettings&& moveSettings) noexcept
{
    // Held {} in place of a callable: nothing moves.
    constexpr auto moves = ! std::is_same_v<std::decay_t<MoveSettings>, Held>;

    auto leftMotion = left.motion, rightMotion = right.motion;
    auto leftHeld = left.held(), rightHeld = right.held();
    auto* leftStore = left.buffer.data();
    auto* rightStore = right.buffer.data();
    left.noteWrites (numSamples);
    right.noteWrites (numSamples);

    auto highPass = StateVariableStage::pair (leftHeld.highPass, rightHeld.highPass, leftMotion.highPassState, rightMotion.highPassState);
    auto lowPass = StateVariableStage::pair (leftHeld.lowPass, rightHeld.lowPass, leftMotion.lowPassState, rightMotion.lowPassState);
    int i = 0;

    if constexpr (moves)
    {
        // The settings' work for a sample does not wait for the band's
        // recursion, so the two overlap: one sample at a time. The settings
        // may re-aim a delay, which reads and writes the motion, so the glide
        // and crossfade work on the lines' own.
        auto leftIndex = leftMotion.writeIndex, rightIndex = rightMotion.writeIndex;

        while (i < numSamples)
        {
            const auto moving = moveSettings();
            leftHeld = left.held();
            rightHeld = right.held();
            StateVariableStage::retune (highPass, leftHeld.highPass, rightHeld.highPass);
            StateVariableStage::retune (lowPass, leftHeld.lowPass, rightHeld.lowPass);

            const auto leftPlan = planTaps<ring> (left.motion, leftHeld);
            const auto rightPlan = planTaps<ring> (right.motion, rightHeld);

            const auto taps = StereoLanes::of (readPlanned<ring> (leftStore, leftPlan), readPlanned<ring> (rightStore, rightPlan));
            const auto w = lowPass.process (highPass.process (taps).high).low;

            finishPair<ring> (leftIndex, rightIndex, leftHeld, rightHeld, leftStore, rightStore, leftSamples[i], rightSamples[i], w);
            ++i;

            if (! moving)
                break;
        }

        leftMotion = left.motion;
        rightMotion = right.motion;
    }
    else
    {
        // Nothing moves, and the band's recursion is the long wait from one
        // sample to the next: the reads of a stretch of samples go ahead of
        // the writes of the samples before them wherever they reach none of
        // those writes, then the band runs over the stretch alone, then the
        // writes follow. The same numbers as one sample at a time.
        using Lanes = StateVariableStage::Lanes;
        Lanes taps[maxPendingSamples], band[maxPendingSamples];
        int first = 0, count = 0;   // the stretch of samples whose writes wait
        auto leftIndex = leftMotion.writeIndex, rightIndex = rightMotion.writeIndex;

        const auto flush = [&] () noexcept
        {
            // Copies, which the loops keep in registers: the writes below could otherwise reach them.
            auto hp = highPass, lp = lowPass;

            for (int j = 0; j < count; ++j)
                band[j] = lp.process (hp.process (taps[j]).high).low;

            highPass = hp;
            lowPass = lp;

            auto* leftIo = leftSamples + first;
            auto* rightIo = rightSamples + first;
            auto li = leftIndex, ri = rightIndex;
            const auto lh = leftHeld, rh = rightHeld;

            for (int j = 0; j < count; ++j)
                finishPair<ring> (li, ri, lh, rh, leftStore, rightStore, leftIo[j], rightIo[j], band[j]);

            leftIndex = li;
            rightIndex = ri;
            first += count;
            count = 0;
        };

        for (; i < numSamples; ++i)
        {
            const auto leftPlan = planTaps<ring> (leftMotion, leftHeld);
            const auto rightPlan = planTaps<ring> (rightMotion, rightHeld);

            if (count == maxPendingSamples || leftPlan.readsWithin (count) || rightPlan.readsWithin (count))
                flush();

            prefetchAhead<ring> (leftStore, leftPlan);
            prefetchAhead<ring> (rightStore, rightPlan);
            taps[count++] = StereoLanes::of (readPlanned<ring> (leftStore, leftPlan), readPlanned<ring> (rightStore, rightPlan));
        }

        flush();
    }

    leftMotion.highPassState = StateVariableStage::leftStateOf (highPass);
    leftMotion.lowPassState = StateVariableStage::leftStateOf (lowPass);
    rightMotion.highPassState = StateVariableStage::rightStateOf (highPass);
    rightMotion.lowPassState = StateVariableStage::rightStateOf (lowPass);
    left.motion = leftMotion;
    right.motion = rightMotion;
    return i;
}
