#include "OutputOversampler.h"

#include <cmath>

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

/** Runs a sample pair through both branches of a half-band filter: lanes 0
    and 1 through the direct cascade, lanes 2 and 3 through the delayed one. */
template <typename Branches>
inline Quad runBranches (Branches& b, Quad x) noexcept
{
    const int last = b.sections - 1;
    for (int k = 0; k <= last; ++k)
    {
        const auto alpha = load (b.alpha[(size_t) k].v);
        const auto out = add (mul (alpha, x), load (b.state[(size_t) k].v));
        store (b.state[(size_t) k].v, sub (x, mul (alpha, out)));
        x = (k == last && b.lastSectionDirectOnly) ? lowFromHighFrom (out, x) : out;
    }
    return x;
}

template <typename Branches>
void snapStates (Branches& b) noexcept
{
    for (int k = 0; k < b.sections; ++k)
        store (b.state[(size_t) k].v, snapped (load (b.state[(size_t) k].v)));
}

/** One stereo sample at the rate of stage S (lanes 0 and 1) up through that
    stage and the ones after it and back down to the same rate. */
template <int S, int Stages, typename Stage>
inline Quad upAndDown (Stage* stages, Quad x) noexcept
{
    auto& stage = stages[S];
    // Lanes 0-1: the even sample of the doubled rate, lanes 2-3: the odd one.
    Quad doubled = runBranches (stage.up, x);

    if constexpr (S + 1 < Stages)
    {
        // In time order: the even sample goes through the next stage first.
        const auto even = upAndDown<S + 1, Stages> (stages, lowsOf (doubled, doubled));
        const auto odd = upAndDown<S + 1, Stages> (stages, highsTwice (doubled));
        doubled = lowsOf (even, odd);
    }

    // The even samples feed the direct branch, the odd ones the delayed one,
    // whose output pairs with the next direct output.
    const auto filtered = runBranches (stage.down, doubled);
    const auto out = mul (add (load (stage.delayedOutput.v), filtered), splat (0.5f));
    store (stage.delayedOutput.v, highsTwice (filtered));
    return out;
}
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

    thiranWholeDelay = (int) std::floor (fractionalDelay);
    float fraction = fractionalDelay - (float) thiranWholeDelay;
    if (fraction < 0.618f && thiranWholeDelay >= 1)
    {
        ++fraction;
        --thiranWholeDelay;
    }
    thiranAlpha = (1.0f - fraction) / (1.0f + fraction);
    thiranInterpolates = fraction != 0.0f;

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
    history.fill (0.0f);
    historyPos = 0;
    thiranLeft = thiranRight = 0.0f;
}

void OutputOversampler::process (float* left, float* right, int numSamples) noexcept
{
    jassert (left != nullptr && right != nullptr);

    switch (numStages)
    {
        case 1:  processStages<1> (left, right, numSamples); break;
        case 2:  processStages<2> (left, right, numSamples); break;
        case 3:  processStages<3> (left, right, numSamples); break;
        default: processStages<4> (left, right, numSamples); break;
    }

    for (int n = 0; n < numStages; ++n)
    {
        snapStates (stages[(size_t) n].up);
        snapStates (stages[(size_t) n].down);
    }
}

template <int Stages>
void OutputOversampler::processStages (float* left, float* right, int numSamples) noexcept
{
    const bool delays = fractionalDelay > 0.0f;
    constexpr int mask = historySize - 1;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto out = upAndDown<0, Stages> (stages.data(), stereoTwice (left[i], right[i]));
        float l = lane0 (out), r = lane1 (out);

        if (delays)
        {
            historyPos = (historyPos + 1) & mask;
            history[(size_t) (2 * historyPos)] = l;
            history[(size_t) (2 * historyPos + 1)] = r;

            const int newer = 2 * ((historyPos - thiranWholeDelay) & mask);
            const int older = 2 * ((historyPos - thiranWholeDelay - 1) & mask);
            if (thiranInterpolates)
            {
                thiranLeft = history[(size_t) older] + thiranAlpha * (history[(size_t) newer] - thiranLeft);
                thiranRight = history[(size_t) older + 1] + thiranAlpha * (history[(size_t) newer + 1] - thiranRight);
                l = thiranLeft;
                r = thiranRight;
            }
            else
            {
                l = history[(size_t) newer];
                r = history[(size_t) newer + 1];
            }
        }

        left[i] = l;
        right[i] = r;
    }
}
