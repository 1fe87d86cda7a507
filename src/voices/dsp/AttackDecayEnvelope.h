#pragma once

#include <cmath>
#include <cstdint>

namespace juce::dsp { struct ProcessSpec; }

/** A one-shot attack/decay envelope stepped once per sample.

    A trigger restarts the attack from wherever the envelope stands, so a
    retriggered sound never jumps to zero. Segments are straight lines, or
    exponential curves when a curve scalar is set; the output is mapped into a
    minimum..maximum range and lags the internal level by one sample.

    Held by value in the voice or effect that owns it; used only by the thread
    that renders the owner. The curve uses a squaring approximation of exp, so
    nothing in the per-sample step calls the maths library; a segment's step is
    worked out when the segment, a time or the curve changes, not per sample. A segment shorter
    than one sample lasts one sample (a zero-length attack jumps to 1 without
    overshoot), and the attack never runs past 2, so neither an instant attack
    nor a steep curve can make the output infinite or unbounded.

    A straight attack ends a step or two above 1, where the decay starts; above
    48 kHz that overshoot is kept at what it is at 48 kHz, so that the peak
    and the end of a hit do not move with the rate.
*/
class AttackDecayEnvelope
{
public:
    enum class Segment : std::uint8_t { idle = 0, attack = 1, decay = 2 };

    AttackDecayEnvelope() = default;

    //==============================================================================
    /** Back to the defaults for the prepared rate: idle at level 0.0001, every
        segment 0.05 s, range 0..1, straight segments. A pending trigger stays. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Idle at level 0.0001 with no trigger pending; the settings stay. */
    void reset() noexcept;

    //==============================================================================
    void setAttackTime (float seconds) noexcept   { setSegmentTime (Segment::attack, seconds); }
    void setDecayTime (float seconds) noexcept    { setSegmentTime (Segment::decay, seconds); }

    /** 0 gives straight segments; positive and negative values bend the two
        ways. Limited to -80..80, where the exp approximation stays finite. */
    void setCurve (float newCurve) noexcept;

    /** Output at level 0 and at level 1. */
    void setRange (float minimum, float maximum) noexcept;

    /** Restarts the attack at the next processed sample. */
    void trigger() noexcept                       { triggerPending = true; }

    //==============================================================================
    float processSample() noexcept;   // inline below
    void process (float* output, int numSamples) noexcept;

    //==============================================================================
    Segment getSegment() const noexcept           { return (Segment) segment; }
    bool isActive() const noexcept                { return segment != (std::uint8_t) Segment::idle || triggerPending; }

    /** Once a straight hit has ended away from 48 kHz: how many samples at the
        rate it ended before the same hit ends at 48 kHz (negative when after),
        a fraction of a sample that a whole count of samples cannot give. A
        voice that keeps its phases from hit to hit moves them on by it, so its
        next hit starts where it does at 48 kHz. 0 at 48 kHz and for any other
        hit. */
    double getEndShortfall() const noexcept       { return endShortfall; }

private:
    void setSegmentTime (Segment which, float seconds) noexcept;
    void startPendingTrigger() noexcept;
    void updateStep() noexcept;
    void updateRange() noexcept;
    static float approxExp (float x) noexcept;

    std::uint8_t segment = 0;
    std::uint8_t previousSegment = 0;
    float segmentTimes[3] { 0.05f, 0.05f, 0.05f };
    float sampleRate = 44100.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float outputSpan = 1.0f;      // maximum - minimum
    float restingOutput = 0.0f;   // the output at level 0, as an idle step gives it
    float value = 0.0001f;
    float curve = 0.0f;
    float increment = 0.0f;
    float curvePosition = 0.0f;
    float retriggerValue = 0.0f;
    bool triggerPending = false;

    // The current segment's step, from updateStep(); stale after a change of
    // segment, time, curve or retrigger level.
    bool stepIsStale = true;
    bool straight = true;
    float segmentStart = 0.0f;
    float curveStep = 0.0f;
    float attackCeiling = 2.0f;
    float overshootScale = 1.0f;   // rate / 48000 above 48 kHz: the attack lands as far past 1 as at 48 kHz
    float anchorLanding = 0.0f;    // away from 48 kHz, a straight attack's level past 1 at 48 kHz; 0 for none
    std::uint32_t anchoredSteps = 0;   // above 48 kHz, one more than the samples a straight decay has left; 0 for none
    std::uint32_t anchorAttackSteps = 0;   // the 48 kHz attack's samples before the one that ends it, replayed; 0 for none
    std::uint32_t attackSamples = 0;       // the samples the running attack has taken at the rate
    std::uint32_t decaySamples = 0;        // and the running decay
    double anchorHitSamples = 0.0;         // away from 48 kHz, the 48 kHz hit's length in samples at the rate; 0 for none
    double endShortfall = 0.0;
};

//==============================================================================
// Inline: most voices step one or two of these per sample.
inline float AttackDecayEnvelope::approxExp (float x) noexcept
{
    // (1 + x/1024)^1024 by ten squarings, in single precision.
    auto y = 1.0f + x * 0.0009765625f;

    for (int i = 0; i < 10; ++i)
        y *= y;

    return y;
}

inline float AttackDecayEnvelope::processSample() noexcept
{
    if (triggerPending)
        startPendingTrigger();

    if (segment == (std::uint8_t) Segment::idle)
    {
        previousSegment = segment;
        value = 0.0f;
        return restingOutput;
    }

    if (previousSegment != segment)
        curvePosition = 0.0f;

    if (stepIsStale)
        updateStep();

    auto out = value;
    float newValue;

    if (straight)
    {
        newValue = value + increment;
    }
    else
    {
        curvePosition += curveStep;
        newValue = segmentStart + (1.0f - approxExp (curvePosition)) * increment;
    }

    if (! std::isfinite (newValue))
        newValue = 0.0f;

    previousSegment = segment;

    if (segment == (std::uint8_t) Segment::attack)
    {
        ++attackSamples;

        // Nor past where the 48 kHz attack lands, where this rate's steps are longer.
        const auto ceiling = anchorLanding > 0.0f ? anchorLanding : attackCeiling;
        newValue = newValue < ceiling ? newValue : ceiling;

        if (out >= 1.0f)
        {
            segment = (std::uint8_t) Segment::decay;
            stepIsStale = true;

            if (anchorLanding > 0.0f)
            {
                newValue = anchorLanding;
            }
            else if (overshootScale != 1.0f)
            {
                const auto overshoot = 1.0f + (newValue - 1.0f) * overshootScale;
                newValue = overshoot < attackCeiling ? overshoot : attackCeiling;
            }
        }
    }
    else if (++decaySamples, anchoredSteps > 0 ? --anchoredSteps == 0 : out <= 0.0f)
    {
        if (anchorHitSamples > 0.0)
            endShortfall = anchorHitSamples - (double) attackSamples - (double) decaySamples;

        segment = (std::uint8_t) Segment::idle;
        stepIsStale = true;
        out = 0.0f;
        newValue = 0.0f;
    }
    else if (anchoredSteps > 0)
    {
        // The count ends the decay; a level a rounding early at 0 waits there.
        out = out > 0.0f ? out : 0.0f;
        newValue = newValue > 0.0f ? newValue : 0.0f;
    }

    value = newValue;
    return minimum + outputSpan * out;
}
