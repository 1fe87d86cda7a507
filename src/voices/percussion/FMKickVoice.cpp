/*
 * Plays a two-oscillator FM kick computed right here, without a separate model class. For each
 * sample the modulator's sine bends the carrier's frequency, the carrier passes through a sine
 * shaper and two low-pass stages, and the result is scaled by the amplitude envelope, volume and
 * declick gain. Pitch and FM envelopes start at 1 with a hit and shrink by a constant factor per
 * sample. The phases carry over from hit to hit and return to 0 on a reset or a bad sample. The
 * voice turns itself inactive when the amplitude envelope ends.
 */
#include "FMKickVoice.h"

#include "PercussionCommon.h"

#include "parameters/catalogue/DefinitionRow.h"

#include <juce_dsp/juce_dsp.h>

using namespace ParameterRegistry;

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float pi = juce::MathConstants<float>::pi;

// The sine series up to the ninth power, good for arguments within [-pi, pi]. At pi itself it
// gives about 0.007 where the sine is 0, and beyond that the error grows quickly, so callers
// reduce the argument first.
float taylorSine (float x) noexcept
{
    const auto x2 = x * x;
    return x * (1.0f + x2 * (-0.16666667f + x2 * (0.008333332f + x2 * (-0.0001984127f + x2 * 2.7557314e-6f))));
}

/** 0.001^(1/n): the per-sample factor that falls by 60 dB over the decay. */
float sixtyDecibelFactor (float decayMs, float rate) noexcept
{
    // Less than 1 ms, or a non-finite decay, counts as 1 ms, which also avoids a division by zero.
    // For 255 ms at 48 kHz there are 12240 samples and the factor is about 0.999436.
    const auto samples = decayMs < 1.0f || ! std::isfinite (decayMs) ? rate / 1000.0f : decayMs * rate / 1000.0f;
    return std::pow (0.001f, 1.0f / samples);
}

/** Raw values arrive unclamped; the envelope settings are held to their
    definition ranges so an absurd depth cannot drive the carrier off any scale. */
void storeLimited (float& target, float value, float minimum, float maximum) noexcept
{
    // A NaN would slip through the limits, since it fails both comparisons; parameterChanged turns
    // it away beforehand.
    target = juce::jlimit (minimum, maximum, value);
}

// The phases add up in double precision: in float the rounding of tens of
// thousands of steps a hit drifts them by a milliradian a hit, otherwise at
// each rate, and a kick that carries its phases from hit to hit drifts apart.
constexpr double phaseCycle = (double) twoPi;

/** Back into [0, 2 pi) from anywhere; a phase too large to reduce restarts at 0. */
double wrapPhase (double phase) noexcept
{
    if (phase >= 0.0 && phase < phaseCycle)
        return phase;

    if (! std::isfinite (phase) || std::abs (phase) > 1.0e6)
        return 0.0;

    // floor rounds downwards, so negative phases come out right as well: -1 lies in turn -1 and
    // becomes 5.283.
    const auto wrapped = phase - phaseCycle * std::floor (phase / phaseCycle);
    // A tiny negative phase can round up to a full cycle, which is outside the half-open range; it
    // becomes 0.
    return wrapped >= 0.0 && wrapped < phaseCycle ? wrapped : 0.0;
}
} // namespace

std::vector<ParameterDefinition> FMKickVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_fmkick_pitch_a", "Pitch A", 18, 100, 34, 1, "Hz", "%.2f", "Carrier (Osc A) base frequency." },
        { "voice_fmkick_pitch_b", "Pitch B", 20, 400, 72, 1, "Hz", "%.2f", "Modulator (Osc B) frequency." },
        { "voice_fmkick_fm_amount", "FM Amount", 0, 1, 0.13, 0.01, "%", "%.2f", "FM depth: Osc B modulates Osc A frequency." },
        { "voice_fmkick_fm_env_depth", "FM Env", 0, 1, 0.93, 0.01, "%", "%.2f",
          "FM envelope depth - how much extra FM is added on trigger." },
        { "voice_fmkick_fm_env_decay", "FM Decay", 1, 500, 255, 1, "ms", "%.0f", "FM envelope decay time." },
        { "voice_fmkick_pitch_env_depth", "Pitch Env", -2, 2, 0.6, 0.01, "", "%.2f",
          "Pitch envelope depth. Positive sweeps pitch up on trigger, negative sweeps down." },
        { "voice_fmkick_pitch_env_decay", "Pitch Decay", 1, 1500, 764, 1, "ms", "%.0f", "Pitch envelope decay time." },
        { "voice_fmkick_volume", "Volume", 0, 1, 0.85, 0.01, "%", "%.2f", "Overall output level." },
        { "voice_fmkick_decay", "Decay", 0, 1, 0.8, 0.01, "%", "%.0f",
          "Amplitude envelope decay time (0-1, mapped to 0-800ms via n^3 curve)." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_fmkick_pitch_a"));
    makeFrequencyPitch (definitionWithId (list, "voice_fmkick_pitch_b"));
    definitionWithId (list, "voice_fmkick_fm_amount").scalingCurve = ScalingCurve::Exponential;
    definitionWithId (list, "voice_fmkick_decay").scalingCurve = ScalingCurve::Exponential;

    for (auto* id : { "voice_fmkick_fm_env_depth", "voice_fmkick_fm_env_decay",
                      "voice_fmkick_pitch_env_depth", "voice_fmkick_pitch_env_decay" })
        definitionWithId (list, id).subcategory = ParameterGroup::Envelope;

    for (auto* id : { "voice_fmkick_volume", "voice_fmkick_decay" })
        definitionWithId (list, id).subcategory = ParameterGroup::Amplifier;

    return list;
}

//==============================================================================
FMKickVoice::FMKickVoice()
{
    createParametersFromDefinitions (getStaticParameterDefinitions());
    // Seconds for the fade-in and the fade-out; at 48 kHz that is 60 and 48 samples.
    setDeclickFadeTimes (0.00125f, 0.001f);
}

juce::String FMKickVoice::getDescription() const
{
    return "2-operator FM kick drum. Sine modulator (Osc B) drives FM on a sine carrier (Osc A) with independent "
           "pitch and FM envelopes for punchy transient shaping.";
}

std::vector<ParameterDefinition> FMKickVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

//==============================================================================
float FMKickVoice::fastSinePositive (float x) noexcept
{
    // Expects a phase already wrapped to [0, 2 pi). The upper half is moved down by a turn to
    // where the series is accurate: 5 becomes -1.283, with the same sine of about -0.959. A phase
    // that rounds up to 2 pi in the cast to float becomes 0.
    if (! std::isfinite (x))
        return 0.0f;

    if (x > pi)
        x -= twoPi;
    else if (x < 0.0f)
        x += twoPi;

    return taylorSine (x);
}

float FMKickVoice::fastSineWrapped (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    // 0.15915494 is 1 / (2 pi). Adding a half before floor picks the nearest whole turn and leaves
    // [-pi, pi]: for 10 that is turn 2, and the rest is -2.566.
    return taylorSine (x - twoPi * std::floor (x * 0.15915494f + 0.5f));
}

// Keeps the last result and calls pow again only when the decay or the rate differs, as render
// asks for both factors on each active block.
float FMKickVoice::DecayFactor::get (float newDecayMs, float newRate) noexcept
{
    if (newDecayMs != decayMs || newRate != rate)
    {
        decayMs = newDecayMs;
        rate = newRate;
        factor = sixtyDecibelFactor (newDecayMs, newRate);
    }

    return factor;
}

//==============================================================================
void FMKickVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    const auto rate = (float) getSampleRate();

    amplitudeEnvelope.prepare ({ (double) rate, 512, 1 });
    amplitudeEnvelope.setAttackTime (0.001f);
    amplitudeEnvelope.setDecayTime (amplitudeDecayMs / 1000.0f);

    createModulatedParameters();

    // 50265.484 is 2 pi times 8000, so w0 is the angle per sample of an 8 kHz cutoff. At 48 kHz it
    // is about 1.047 and the one-pole coefficient about 0.649.
    const auto w0 = 50265.484f / rate;
    onePoleCoefficient = 1.0f - std::exp (-w0);
    const auto cosW0 = std::cos (w0);
    const auto alpha = std::sin (w0) / 0.2f;
    const auto a0 = 1.0f + alpha;
    // The usual second-order low-pass with its coefficients divided by a0 beforehand, so the
    // recurrence in render needs no division. A constant input passes at gain 1: at 48 kHz the b
    // terms sum to 0.1876, and so does 1 + a1 + a2.
    b0 = b2 = 0.5f * (1.0f - cosW0) / a0;
    b1 = (1.0f - cosW0) / a0;
    a1 = -2.0f * cosW0 / a0;
    a2 = (1.0f - alpha) / a0;
    clearFilterState();

    const auto rampLength = percussion::smootherRampLength (getSampleRate());
    // Each ramp is seated at the value stored in the voice, so settings received before this
    // prepare are kept.
    volumeSmoother.reseat (volume, rampLength);
    pitchASmoother.reseat (pitchA, rampLength);
    pitchBSmoother.reseat (pitchB, rampLength);
    fmAmountSmoother.reseat (fmAmount, rampLength);

    // The five settings that render reads per block. The decays and the FM envelope depth have no
    // position; render takes them from the members that parameterChanged writes.
    percussion::lookUpPosition (*this, "voice_fmkick_volume", volumePosition);
    percussion::lookUpPosition (*this, "voice_fmkick_pitch_a", pitchAPosition);
    percussion::lookUpPosition (*this, "voice_fmkick_pitch_b", pitchBPosition);
    percussion::lookUpPosition (*this, "voice_fmkick_fm_amount", fmAmountPosition);
    percussion::lookUpPosition (*this, "voice_fmkick_pitch_env_depth", pitchDepthPosition);

    buildParameterCache();
    pushParameterValues();
}

void FMKickVoice::reset() noexcept
{
    DrumVoice::reset();
    amplitudeEnvelope.reset();
    // A new hit does not do this: startHit leaves the phases where the last hit put them.
    carrierPhase = modulatorPhase = 0.0;
    pitchEnvelope = fmEnvelope = 0.0f;
    clearFilterState();
    // The ramps sit at the values given, as a prepare seats them.
    const auto rampLength = volumeSmoother.getRampLength();
    volumeSmoother.restart (volume, rampLength);
    pitchASmoother.restart (pitchA, rampLength);
    pitchBSmoother.restart (pitchB, rampLength);
    fmAmountSmoother.restart (fmAmount, rampLength);
}

void FMKickVoice::clearFilterState() noexcept
{
    onePoleState = x1 = x2 = y1 = y2 = 0.0f;
}

//==============================================================================
void FMKickVoice::onTrigger() noexcept
{
    // The old hit is still fading out or a new one is already waiting. Starting now would jump the
    // envelopes under a sounding tail; render starts the waiting hit through onDeferredTrigger.
    if (isFadingOut() || isRetriggerPending())
        return;

    startHit();
}

void FMKickVoice::onDeferredTrigger() noexcept
{
    startHit();
}

void FMKickVoice::startHit() noexcept
{
    amplitudeEnvelope.trigger();
    // Both envelopes start at full height whatever was left of the last hit. The oscillators are
    // not restarted, so the fade-in below has to cover whatever level they begin at.
    pitchEnvelope = 1.0f;
    fmEnvelope = 1.0f;
    startDeclickFadeIn();
}

void FMKickVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // Must come before the limits, which do not stop a NaN.
    if (! std::isfinite (value))
        return;

    // The smoothers ramp towards these raw values until the next block value
    // arrives, so they are held to the definition ranges like the block values.
    if (id == "voice_fmkick_volume")
    {
        storeLimited (volume, value, 0.0f, 1.0f);
        volumeSmoother.retarget (volume);
    }
    else if (id == "voice_fmkick_pitch_a")
    {
        storeLimited (pitchA, value, 18.0f, 100.0f);
        pitchASmoother.retarget (pitchA);
    }
    else if (id == "voice_fmkick_pitch_b")
    {
        storeLimited (pitchB, value, 20.0f, 400.0f);
        pitchBSmoother.retarget (pitchB);
    }
    else if (id == "voice_fmkick_fm_amount")
    {
        storeLimited (fmAmount, value, 0.0f, 1.0f);
        fmAmountSmoother.retarget (fmAmount);
    }
    else if (id == "voice_fmkick_decay")
    {
        // The cube gives fine control of short decays: 0.8 gives 409.6 ms and 0.5 gives 100 ms. At
        // 0.1 it is 0.8 ms, and the envelope gets its floor of 1 ms.
        amplitudeDecayMs = 800.0f * value * value * value;
        amplitudeEnvelope.setDecayTime (amplitudeDecayMs < 1.0f ? 0.001f : amplitudeDecayMs / 1000.0f);
    }
    else if (id == "voice_fmkick_pitch_env_depth")   storeLimited (pitchEnvelopeDepth, value, -2.0f, 2.0f);
    else if (id == "voice_fmkick_pitch_env_decay")   storeLimited (pitchEnvelopeDecayMs, value, 1.0f, 1500.0f);
    else if (id == "voice_fmkick_fm_env_depth")      storeLimited (fmEnvelopeDepth, value, 0.0f, 1.0f);
    else if (id == "voice_fmkick_fm_env_decay")      storeLimited (fmEnvelopeDecayMs, value, 1.0f, 500.0f);
}

//==============================================================================
void FMKickVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    // For this render only: the host's thread gets its own mode back.
    const juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();
    // Read ahead of the activity test, which needs it for the volume smoother.
    const auto blockVolume = getParameterValueAt (volumePosition, 0.0f);

    if (! percussion::beginActiveBlock (*this, buffer, volumeSmoother, blockVolume))
        return;

    percussion::OutputChannels outputs (buffer);

    const auto blockPitchA = getParameterValueAt (pitchAPosition, 0.0f);
    const auto blockPitchB = getParameterValueAt (pitchBPosition, 0.0f);
    const auto blockFmAmount = getParameterValueAt (fmAmountPosition, 0.0f);
    const auto blockPitchDepth = getParameterValueAt (pitchDepthPosition, 0.0f);

    const auto rate = (float) getSampleRate();
    // Fetched once per block, so a decay changed during the block takes effect with the next one.
    const auto kp = pitchDecayFactor.get (pitchEnvelopeDecayMs, rate);
    const auto kf = fmDecayFactor.get (fmEnvelopeDecayMs, rate);
    const auto modulatorStep = phaseCycle / (double) rate;

    for (int i = 0; i < numSamples; ++i)
    {
        // True means that a fade-out has ended with a hit waiting. The hit starts before the gain
        // and the envelopes are read, so this sample already belongs to it.
        if (processDeclick())
            onDeferredTrigger();

        const auto g = getDeclickGain();
        const auto v = volumeSmoother.advance (blockVolume);
        const auto a = pitchASmoother.advance (blockPitchA);
        const auto b = pitchBSmoother.advance (blockPitchB);
        const auto m = fmAmountSmoother.advance (blockFmAmount);

        // Taken before the decay step below, so the first sample of a hit sees the full 1.
        const auto pe = pitchEnvelope;
        const auto fe = fmEnvelope;
        // The fifth power by multiplication: a call to pow per sample cost a fifth of the voice.
        const auto peClamped = juce::jmax (pe, 0.0f);
        const auto peSquared = peClamped * peClamped;
        // With pitch A at 34 Hz and depth 0.6 the hit starts at 54.4 Hz. When the envelope has
        // fallen to 0.5 its fifth power is 0.031 and the pitch is down to 34.6 Hz, so the sweep is
        // over long before the envelope. A depth of -2 would start at -34 Hz, hence the floor of 1
        // Hz.
        const auto fc = juce::jmax (1.0f, a * (1.0f + blockPitchDepth * (peSquared * peSquared * peClamped)));
        const auto index = m + fmEnvelopeDepth * fe;
        pitchEnvelope = pe * kp;
        fmEnvelope = fe * kf;

        const auto u = fastSinePositive ((float) modulatorPhase);
        modulatorPhase += modulatorStep * (double) b;
        // One subtraction covers the ordinary step, a small part of a turn; wrapPhase then catches
        // anything else, including a non-finite phase.
        if (modulatorPhase >= phaseCycle)
            modulatorPhase -= phaseCycle;
        modulatorPhase = wrapPhase (modulatorPhase);

        // In turns per sample. At fc = 54.4 and index = 1.06 the modulator swings the frequency by
        // up to 288 Hz either way, so f can be negative and the carrier can run backwards.
        const auto f = (fc + 5.0f * fc * u * index) / rate;
        // This sine is fed through a second one, sin(pi/2 * s), which leaves 0 and the peaks in
        // place and lifts what lies between: 0.5 becomes 0.707.
        const auto s = fastSinePositive ((float) carrierPhase);
        // |s| stays near 1, so the argument lies within (-pi, pi) and needs no wrapping.
        const auto c = taylorSine (juce::MathConstants<float>::halfPi * s);
        carrierPhase += phaseCycle * (double) f;
        // Unlike the modulator, the carrier can leave the range at either end, because its step
        // can be negative.
        if (carrierPhase >= phaseCycle)
            carrierPhase -= phaseCycle;
        else if (carrierPhase < 0.0)
            carrierPhase += phaseCycle;
        carrierPhase = wrapPhase (carrierPhase);

        onePoleState += onePoleCoefficient * (c - onePoleState);
        const auto filtered = b0 * onePoleState + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value moves first; in the other order x2 and y2 would receive the new sample
        // and the filter would lose one step of memory.
        x2 = x1;
        x1 = onePoleState;
        y2 = y1;
        y1 = filtered;

        // Applied after the filters, so their memory holds the unscaled signal and does not smear
        // the envelope.
        const auto e = amplitudeEnvelope.processSample();
        auto out = filtered * e * v * g;

        if (! std::isfinite (out))
        {
            out = 0.0f;
            // A bad value in the filter memory would feed itself back into each later sample. The
            // envelopes are left running, so the hit goes on from phase 0.
            clearFilterState();
            carrierPhase = modulatorPhase = 0.0;
        }

        outputs.write (i, out);

        // A pending retrigger keeps the loop alive after the envelope has ended, because the
        // waiting hit is started by processDeclick.
        if (! amplitudeEnvelope.isActive() && ! isFadingOut() && ! isRetriggerPending())
        {
            // The phases rest where the 48 kHz hit leaves them, whatever part
            // of a sample this rate's hit ends short of it.
            if (const auto shortfall = amplitudeEnvelope.getEndShortfall(); shortfall != 0.0)
            {
                // Moves both phases on by the missing fraction of a step, using this last sample's
                // frequencies: a shortfall of 0.5 adds half a step. This keeps the next hit's
                // starting phases alike across sample rates.
                modulatorPhase = wrapPhase (modulatorPhase + modulatorStep * (double) b * shortfall);
                carrierPhase = wrapPhase (carrierPhase + phaseCycle * (double) f * shortfall);
            }

            setActive (false);
            resetDeclick();
            // The loop ends early, so the rest of the block has to be silenced here.
            outputs.clearFrom (i + 1);
            return;
        }
    }
}
