#include "OutputOversampler.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
using AllpassStructure = juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure;
using Polynomial = juce::dsp::Polynomial<float>;

//==============================================================================
// Four float lanes. Each lane does what a scalar float would, operation for
// operation, so a lane gives the numbers its channel and branch would give alone.
#if JUCE_USE_SSE_INTRINSICS
using Quad = __m128;

inline Quad load (const float* p) noexcept            { return _mm_load_ps (p); }
inline void store (float* p, Quad q) noexcept         { _mm_store_ps (p, q); }
inline Quad add (Quad a, Quad b) noexcept             { return _mm_add_ps (a, b); }
inline Quad sub (Quad a, Quad b) noexcept             { return _mm_sub_ps (a, b); }
inline Quad mul (Quad a, Quad b) noexcept             { return _mm_mul_ps (a, b); }
inline Quad splat (float x) noexcept                  { return _mm_set1_ps (x); }
/** left, right, left, right. */
inline Quad stereoTwice (float l, float r) noexcept   { return _mm_setr_ps (l, r, l, r); }
/** Lanes 0 and 1 of a, then lanes 0 and 1 of b. */
inline Quad lowsOf (Quad a, Quad b) noexcept          { return _mm_movelh_ps (a, b); }
/** Lanes 2 and 3 of a, twice. */
inline Quad highsTwice (Quad a) noexcept              { return _mm_movehl_ps (a, a); }
/** Lanes 0 and 1 of a, lanes 2 and 3 of b. */
inline Quad lowFromHighFrom (Quad a, Quad b) noexcept { return _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 2, 1, 0)); }
inline float lane0 (Quad a) noexcept                  { return _mm_cvtss_f32 (a); }
inline float lane1 (Quad a) noexcept                  { return _mm_cvtss_f32 (_mm_shuffle_ps (a, a, _MM_SHUFFLE (1, 1, 1, 1))); }

/** Zero where the framework's snap-to-zero would: not below -1e-8 nor above 1e-8 (NaN too). */
inline Quad snapped (Quad a) noexcept
{
    const auto keep = _mm_or_ps (_mm_cmplt_ps (a, splat (-1.0e-8f)), _mm_cmpgt_ps (a, splat (1.0e-8f)));
    return _mm_and_ps (a, keep);
}
#else
struct Quad
{
    float v[4];
};

template <typename Op>
inline Quad eachLane (Quad a, Quad b, Op op) noexcept
{
    return { { op (a.v[0], b.v[0]), op (a.v[1], b.v[1]), op (a.v[2], b.v[2]), op (a.v[3], b.v[3]) } };
}

inline Quad load (const float* p) noexcept            { return { { p[0], p[1], p[2], p[3] } }; }
inline void store (float* p, Quad q) noexcept         { std::copy (q.v, q.v + 4, p); }
inline Quad add (Quad a, Quad b) noexcept             { return eachLane (a, b, [] (float x, float y) { return x + y; }); }
inline Quad sub (Quad a, Quad b) noexcept             { return eachLane (a, b, [] (float x, float y) { return x - y; }); }
inline Quad mul (Quad a, Quad b) noexcept             { return eachLane (a, b, [] (float x, float y) { return x * y; }); }
inline Quad splat (float x) noexcept                  { return { { x, x, x, x } }; }
inline Quad stereoTwice (float l, float r) noexcept   { return { { l, r, l, r } }; }
inline Quad lowsOf (Quad a, Quad b) noexcept          { return { { a.v[0], a.v[1], b.v[0], b.v[1] } }; }
inline Quad highsTwice (Quad a) noexcept              { return { { a.v[2], a.v[3], a.v[2], a.v[3] } }; }
inline Quad lowFromHighFrom (Quad a, Quad b) noexcept { return { { a.v[0], a.v[1], b.v[2], b.v[3] } }; }
inline float lane0 (Quad a) noexcept                  { return a.v[0]; }
inline float lane1 (Quad a) noexcept                  { return a.v[1]; }

inline Quad snapped (Quad a) noexcept
{
    for (auto& x : a.v)
        if (! (x < -1.0e-8f || x > 1.0e-8f))
            x = 0.0f;
    return a;
}
#endif

/** Whether every value has all its bits clear. */
bool positiveZeros (const float* values, int count) noexcept
{
    std::uint32_t bits = 0;
    for (int i = 0; i < count; ++i)
    {
        std::uint32_t b;
        std::memcpy (&b, values + i, sizeof (b));
        bits |= b;
    }
    return bits == 0;
}

//==============================================================================
/** Group delay at DC of one half-band filter, in samples of its higher rate,
    worked out from its whole transfer function in float as the framework
    does, so the fractional delay after the stages, and with it every output
    sample, comes out the same. */
float latencyOf (const AllpassStructure& structure)
{
    const float one = 1.0f;
    const auto multiplyPath = [] (const juce::ReferenceCountedArray<juce::dsp::IIR::Coefficients<float>>& path,
                                  Polynomial& numerator, Polynomial& denominator)
    {
        for (auto* section : path)
        {
            const auto* c = section->getRawCoefficients();
            const bool firstOrder = section->getFilterOrder() == 1;
            const float below[] = { 1.0f, firstOrder ? c[2] : c[3], firstOrder ? 0.0f : c[4] };
            numerator = numerator.getProductWith (Polynomial (c, firstOrder ? 2 : 3));
            denominator = denominator.getProductWith (Polynomial (below, firstOrder ? 2 : 3));
        }
    };

    Polynomial directNumerator (&one, 1), directDenominator (&one, 1), delayedNumerator (&one, 1),
        delayedDenominator (&one, 1);
    multiplyPath (structure.directPath, directNumerator, directDenominator);
    multiplyPath (structure.delayedPath, delayedNumerator, delayedDenominator);

    auto numerator = directNumerator.getProductWith (delayedDenominator)
                         .getSumWith (delayedNumerator.getProductWith (directDenominator));
    auto denominator = directDenominator.getProductWith (delayedDenominator);

    juce::dsp::IIR::Coefficients<float> whole;
    whole.coefficients.clearQuick();
    const float inversion = one / denominator[0];
    for (int i = 0; i <= numerator.getOrder(); ++i)
        whole.coefficients.add (numerator[i] * inversion);
    for (int i = 1; i <= denominator.getOrder(); ++i)
        whole.coefficients.add (denominator[i] * inversion);

    constexpr double frequency = 0.0001;
    return static_cast<float> (-whole.getPhaseForFrequency (frequency, 1.0)
                               / (frequency * juce::MathConstants<double>::twoPi));
}

// The allpass coefficients per stage of the design below (direct and delayed
// branches together, up then down). Fixed by the design's constants, so the
// cascades can be unrolled with their states in registers; the constructor
// checks the design against them.
constexpr int upCoefficients[] = { 7, 5, 4, 4 };
constexpr int downCoefficients[] = { 6, 4, 3, 3 };

/** One half-band filter's two branches, loaded for a block: lanes 0 and 1
    through the direct cascade, lanes 2 and 3 through the delayed one, which
    has one section fewer when the count is odd. */
template <int Coefficients>
struct Cascade
{
    static constexpr int sections = (Coefficients + 1) / 2;
    static constexpr bool lastSectionDirectOnly = Coefficients % 2 != 0;

    Quad alpha[(size_t) sections], state[(size_t) sections];

    template <typename Branches>
    void load (const Branches& b) noexcept
    {
        jassert (b.sections == sections && b.lastSectionDirectOnly == lastSectionDirectOnly);
        for (int k = 0; k < sections; ++k)
        {
            alpha[k] = ::load (b.alpha[(size_t) k].v);
            state[k] = ::load (b.state[(size_t) k].v);
        }
    }

    template <typename Branches>
    void save (Branches& b) const noexcept
    {
        for (int k = 0; k < sections; ++k)
            store (b.state[(size_t) k].v, state[k]);
    }

    void snap() noexcept
    {
        for (int k = 0; k < sections; ++k)
            state[k] = snapped (state[k]);
    }

    Quad run (Quad x) noexcept
    {
        for (int k = 0; k < sections; ++k)
        {
            const auto out = add (mul (alpha[k], x), state[k]);
            state[k] = sub (x, mul (alpha[k], out));
            x = (k == sections - 1 && lastSectionDirectOnly) ? lowFromHighFrom (out, x) : out;
        }
        return x;
    }
};

/** Stage S and the ones after it, loaded for a block. */
template <int S, int Stages>
struct Chain
{
    Cascade<upCoefficients[S]> up;
    Cascade<downCoefficients[S]> down;
    Quad delayedOutput;
    Chain<S + 1, Stages> rest;

    template <typename Stage>
    void load (const Stage* stages) noexcept
    {
        up.load (stages[S].up);
        down.load (stages[S].down);
        delayedOutput = ::load (stages[S].delayedOutput.v);
        rest.load (stages);
    }

    template <typename Stage>
    void save (Stage* stages) const noexcept
    {
        up.save (stages[S].up);
        down.save (stages[S].down);
        store (stages[S].delayedOutput.v, delayedOutput);
        rest.save (stages);
    }

    void snap() noexcept
    {
        up.snap();
        down.snap();
        rest.snap();
    }

    /** Up: one stereo sample at this stage's rate (lanes 0 and 1) through
        this stage and the ones after it; writes what the last stage makes,
        in time order, each register the even (lanes 0-1) and odd (2-3)
        samples of the highest rate. */
    void upPath (Quad x, Quad*& highest) noexcept
    {
        const auto doubled = up.run (x);

        if constexpr (S + 1 < Stages)
        {
            rest.upPath (lowsOf (doubled, doubled), highest);
            rest.upPath (highsTwice (doubled), highest);
        }
        else
        {
            *highest++ = doubled;
        }
    }

    /** Down: takes what upPath wrote for one sample at this stage's rate and
        returns it (lanes 0 and 1), brought back down to that rate. */
    Quad downPath (const Quad*& highest) noexcept
    {
        Quad doubled;
        if constexpr (S + 1 < Stages)
        {
            const auto even = rest.downPath (highest);
            const auto odd = rest.downPath (highest);
            doubled = lowsOf (even, odd);
        }
        else
        {
            doubled = *highest++;
        }

        // The even samples feed the direct branch, the odd ones the delayed
        // one, whose output pairs with the next direct output.
        const auto filtered = down.run (doubled);
        const auto out = mul (add (delayedOutput, filtered), splat (0.5f));
        delayedOutput = highsTwice (filtered);
        return out;
    }
};

/** A guard filter's recursion on the stereo pair in lanes 0 and 1 (2 and 3 repeat them). */
struct GuardLanes
{
    explicit GuardLanes (const OutputLowPassFilter::StereoState& s) noexcept
        : coefficients (s), g (splat (s.g)), feedback (splat (s.g + s.r2)), h (splat (s.h)),
          s1 (stereoTwice (s.s1[0], s.s1[1])), s2 (stereoTwice (s.s2[0], s.s2[1]))
    {
    }

    Quad run (Quad x) noexcept
    {
        const auto hp = mul (h, sub (sub (x, mul (feedback, s1)), s2));
        const auto bp = add (mul (g, hp), s1);
        s1 = add (mul (g, hp), bp);
        const auto lp = add (mul (g, bp), s2);
        s2 = add (mul (g, bp), lp);
        return lp;
    }

    OutputLowPassFilter::StereoState state() const noexcept
    {
        auto s = coefficients;
        s.s1[0] = lane0 (s1), s.s1[1] = lane1 (s1);
        s.s2[0] = lane0 (s2), s.s2[1] = lane1 (s2);
        return s;
    }

    /** As OutputLowPassFilter::snapToZero. */
    void snap() noexcept
    {
        using Filter = OutputLowPassFilter;
        s1 = stereoTwice (Filter::snapped (lane0 (s1)), Filter::snapped (lane1 (s1)));
        s2 = stereoTwice (Filter::snapped (lane0 (s2)), Filter::snapped (lane1 (s2)));
    }

    OutputLowPassFilter::StereoState coefficients;
    Quad g, feedback, h, s1, s2;
};

template <int Stages>
struct Chain<Stages, Stages>
{
    template <typename Stage> void load (const Stage*) noexcept {}
    template <typename Stage> void save (Stage*) const noexcept {}
    void snap() noexcept {}
};
} // namespace

//==============================================================================
OutputOversampler::OutputOversampler (int stageCount)
    : numStages (juce::jlimit (1, maxStages, stageCount))
{
    jassert (stageCount == numStages);

    const auto fill = [] (Branches& branches, const AllpassStructure& structure)
    {
        const int direct = structure.directPath.size();
        const int delayed = structure.delayedPath.size() - 1; // its first element is the one-sample delay
        jassert (direct >= delayed && direct - delayed <= 1 && direct <= Branches::maxSections);
        branches.sections = juce::jmin (direct, (int) Branches::maxSections);
        branches.lastSectionDirectOnly = delayed < direct;
        for (int k = 0; k < branches.sections; ++k)
        {
            const float d = structure.directPath.getObjectPointer (k)->coefficients[0];
            const float e = k < delayed ? structure.delayedPath.getObjectPointer (k + 1)->coefficients[0] : 0.0f;
            branches.alpha[(size_t) k] = { { d, d, e, e } };
        }
    };

    float uncompensated = 0.0f;
    for (int n = 0; n < numStages; ++n)
    {
        // The framework's maximum-quality design: the first stage, which sees
        // the audio band, gets half the transition width; later stages need
        // 10 dB more rejection each.
        const float widthUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const float widthDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
        const float stopUp = -90.0f + 10.0f * (float) n;
        const float stopDown = -75.0f + 10.0f * (float) n;

        const auto up = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (widthUp, stopUp);
        const auto down = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (widthDown, stopDown);
        fill (stages[(size_t) n].up, up);
        fill (stages[(size_t) n].down, down);
        jassert (up.directPath.size() + up.delayedPath.size() - 1 == upCoefficients[n]);
        jassert (down.directPath.size() + down.delayedPath.size() - 1 == downCoefficients[n]);

        float stageLatency = latencyOf (up);
        stageLatency += latencyOf (down);
        uncompensated += stageLatency / (float) (1 << (n + 1));
    }

    // The remainder to the next whole sample, kept above 0.618 where the
    // Thiran allpass behaves, by a sample more if need be.
    fractionalDelay = 1.0f - (uncompensated - std::floor (uncompensated));
    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;
    latency = uncompensated + fractionalDelay;

    // The Thiran allpass's split of the delay into whole samples and a
    // fraction; with the delay below 1.618 the whole part always comes out 0,
    // so it only ever mixes the newest sample and the one before.
    int whole = (int) std::floor (fractionalDelay);
    float fraction = fractionalDelay - (float) whole;
    if (fraction < 0.618f && whole >= 1)
    {
        ++fraction;
        --whole;
    }
    jassert (whole == 0 && (fractionalDelay == 0.0f || fraction != 0.0f));
    thiranAlpha = (1.0f - fraction) / (1.0f + fraction);

    reset();
}

void OutputOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.up.state = {};
        stage.down.state = {};
        stage.delayedOutput = {};
    }
    thiranInput = thiranOutput = {};
}

bool OutputOversampler::holdsOnlyZeros (const OutputLowPassFilter& before, const OutputLowPassFilter& after) const noexcept
{
    // A negative zero can come out negative again, so only all-zero bits count.
    const auto zeros = [] (const Lanes& lanes) { return positiveZeros (lanes.v, 4); };

    for (const auto& stage : stages)
    {
        for (const auto* branches : { &stage.up, &stage.down })
            for (const auto& state : branches->state)
                if (! zeros (state))
                    return false;

        if (! zeros (stage.delayedOutput))
            return false;
    }

    return zeros (thiranInput) && zeros (thiranOutput) && before.holdsOnlyZeros() && after.holdsOnlyZeros();
}

void OutputOversampler::process (float* left, float* right, int numSamples, OutputLowPassFilter& before,
                                 OutputLowPassFilter& after) noexcept
{
    process (left, right, numSamples, before, after, { numSamples, numSamples });
}

void OutputOversampler::process (float* left, float* right, int numSamples, OutputLowPassFilter& before,
                                 OutputLowPassFilter& after, SnapGrid grid) noexcept
{
    jassert (left != nullptr && right != nullptr);
    jassert (numSamples <= 0 || (grid.interval > 0 && juce::isPositiveAndNotGreaterThan (grid.firstAfter, grid.interval)));

    switch (numStages)
    {
        case 1:  processStages<1> (left, right, numSamples, before, after, grid); break;
        case 2:  processStages<2> (left, right, numSamples, before, after, grid); break;
        case 3:  processStages<3> (left, right, numSamples, before, after, grid); break;
        default: processStages<4> (left, right, numSamples, before, after, grid); break;
    }
}

template <int Stages>
void OutputOversampler::processStages (float* left, float* right, int numSamples, OutputLowPassFilter& before,
                                       OutputLowPassFilter& after, SnapGrid grid) noexcept
{
    // The states in locals for the block: the samples written could alias members.
    Chain<0, Stages> chain;
    chain.load (stages.data());
    GuardLanes pre (before.getStereoState()), post (after.getStereoState());

    const bool delays = fractionalDelay > 0.0f;
    const auto alpha = splat (thiranAlpha);
    auto previousInput = load (thiranInput.v), previousOutput = load (thiranOutput.v);

    // Up for a run of samples, then down for the same run: each filter sees
    // its samples in the same order as ever, and each loop's recursions are
    // few enough to overlap from sample to sample.
    constexpr int run = 32;
    Quad highest[run << (Stages - 1)];

    int nextSnap = grid.firstAfter;
    for (int start = 0; start < numSamples;)
    {
        const int length = juce::jmin (run, numSamples - start, nextSnap - start);

        Quad* written = highest;
        for (int i = start; i < start + length; ++i)
            chain.upPath (pre.run (stereoTwice (left[i], right[i])), written);

        const Quad* read = highest;
        for (int i = start; i < start + length; ++i)
        {
            auto out = chain.downPath (read);

            if (delays)
            {
                const auto input = out;
                out = add (previousInput, mul (alpha, sub (input, previousOutput)));
                previousInput = input;
                previousOutput = out;
            }

            out = post.run (out);
            left[i] = lane0 (out);
            right[i] = lane1 (out);
        }

        start += length;
        if (start == nextSnap)
        {
            // As the framework's stages and the guard filters snap theirs at a block's end.
            chain.snap();
            pre.snap();
            post.snap();
            nextSnap += grid.interval;
        }
    }

    chain.save (stages.data());
    store (thiranInput.v, previousInput);
    store (thiranOutput.v, previousOutput);
    before.setStereoState (pre.state());
    after.setStereoState (post.state());
}
