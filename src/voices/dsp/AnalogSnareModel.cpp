/*
 * Turns a trigger into a snare, one sample per call. A hit starts a pulse and a noise envelope;
 * processSample() shapes them into one input per filter lane, runFilters() advances the lanes
 * together, and the modes are then mixed, clipped and blended with the noise band. The setters
 * that affect tuning mark the coefficients dirty, and the next sample recomputes them before the
 * filters run. The StateVariableFilter objects only work out coefficients, while the sounding
 * state lives in the lanes.
 */
#include "AnalogSnareModel.h"

#include "AnchorRate.h"
#include "DrumModelShapes.h"
#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

using namespace drum_model_shapes;

namespace
{
constexpr float modeRatios[AnalogSnareModel::numModes] { 1.0f, 2.0f, 3.18f, 4.16f, 5.62f };
}

void AnalogSnareModel::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    // Its noise and modes decay per sample: at 44.1 kHz too they follow 48 kHz,
    // where they would otherwise ring a sixth longer.
    anchorScale = (float) (1.0 / anchor_rate::stepsPerSample (sampleRate, anchor_rate::Scope::everyRate));
    noiseGain = anchor_rate::noiseGain (sampleRate);
    pulseLength = (std::int32_t) ((double) sampleRate * 0.001);
    pulseDecay = 1.0f - 1.0f / (float) ((double) sampleRate * 0.0001);
    frequency = relativeFrequency (200.0f, sampleRate, 0.4f);
    tone = 1.0f;
    accent = 0.6f;
    snappy = 0.7f;
    decay = 0.3f;
    sustain = false;
    triggerPending = false;

    for (auto& resonator : modeResonators)
        resonator.prepare (spec);

    noiseFilter.prepare (spec);
    coefficientsDirty = true;
    reset();
}

// Clearing the lanes is enough to stop the ringing, as the filter objects never process audio
// here. The coefficients, a pending trigger and the noise generator's position are kept.
void AnalogSnareModel::reset() noexcept
{
    pulseCounter = 0;
    pulse = pulseHeight = pulseFollower = noiseEnvelope = 0.0f;

    for (int i = 0; i < numModes; ++i)
        modePhases[i] = 0.0f;

    for (int lane = 0; lane < numLanes; ++lane)
        lanes.input[lane] = lanes.low[lane] = lanes.band[lane] = lanes.bandOutput[lane] = 0.0f;
}

void AnalogSnareModel::setAccent (float x) noexcept      { accent = clampUnit (x); }
void AnalogSnareModel::setSnappy (float x) noexcept      { snappy = clampUnit (x); coefficientsDirty = true; }

void AnalogSnareModel::setFrequency (float hz) noexcept
{
    frequency = relativeFrequency (hz, sampleRate, 0.4f);
    coefficientsDirty = true;
}

void AnalogSnareModel::setTone (float x) noexcept
{
    // Stored doubled, so a setting of 0.5 becomes 1. A NaN fails the first comparison and becomes
    // 0.
    tone = x > 0.0f ? (x < 1.0f ? 2.0f * x : 2.0f) : 0.0f;
    coefficientsDirty = true;
}

void AnalogSnareModel::setDecay (float x) noexcept
{
    decay = clampDecay (x);
    coefficientsDirty = true;
}

void AnalogSnareModel::updateCoefficients() noexcept
{
    const auto rate = sampleRate;
    const auto s = snappy;
    const auto d = decay;
    // A cubic that rises throughout and meets 0 and 1 at the ends but is flatter between: decay
    // 0.3 gives 0.237, which makes q about 6300.
    const auto shapedDecay = ((d - 1.0f) * d + 1.0f) * d;
    const auto q = 2000.0f * std::exp2 (shapedDecay * oneTwelfth * 84.0f);
    // More decay or snappy brings the factor closer to 1. With snappy 0.7 and decay 0.3 it is
    // about 0.99937 at 48 kHz, a time constant near 33 ms.
    noiseDecay = anchor_rate::perSampleFactor (1.0f - 0.0017f * std::exp2 ((10.0f * s + 50.0f) * (-d) * oneTwelfth), rate,
                                              anchor_rate::Scope::everyRate);
    leak = (2.0f - s) * s * 0.1f;
    // Reaches both ends before the control does: 0 below about 0.045 and 1 above about 0.955.
    // Snappy 0.7 gives 0.72.
    snappyMix = juce::jlimit (0.0f, 1.0f, s * 1.1f - 0.05f);

    for (int i = 0; i < numModes; ++i)
    {
        // The upper ratios could pass half the rate: 0.1 x 5.62 = 0.562 is held at 0.499. The
        // phase wrap in processSample() relies on this limit too.
        const auto fi = juce::jmin (frequency * modeRatios[i], 0.499f);
        modeFrequencies[i] = fi;
        modeResonators[i].setFrequency (rate * fi);

        // The modes ring as long in seconds as at 48 kHz: their quality
        // follows the frequency relative to that rate.
        const auto fi48 = fi * anchorScale;
        // The upper modes get a quarter of the first one's q. At 200 Hz and decay 0.3 the first
        // mode's resonance is about 5.3 and the second's, at twice the pitch, about 2.6.
        const auto product = i == 0 ? fi48 * q : fi48 * (0.25f * q);
        modeResonators[i].setResonance ((float) ((double) product * 0.2));
    }

    // The two branches meet at the same gains (1.5, 2.15, then zeros), so moving the tone across
    // the border makes no jump. A stored tone of 1 gives 1, 1.45, 1, 1, 1.
    if (tone < 0.666667f)
    {
        const auto u = 1.5f * tone;
        gains[0] = 1.5f + 4.5f * (1.0f - u) * (1.0f - u);
        gains[1] = 0.15f + 2.0f * u;
        gains[2] = gains[3] = gains[4] = 0.0f;
    }
    else
    {
        const auto u = 3.0f * (tone - 0.666667f);
        gains[0] = 1.5f - 0.5f * u;
        gains[1] = 2.15f - 0.7f * u;
        gains[2] = u;
        gains[3] = u * u;
        gains[4] = u * u * u * u;
    }

    // The noise band's width was set for its frequency relative to 48 kHz.
    const auto noiseBand = [] (float f) { return f > 0.0f ? juce::jmin (f, 0.3f) : 0.0f; };
    noiseFilter.setFrequency (noiseBand (16.0f * frequency) * rate);
    noiseFilter.setResonance (noiseBand (16.0f * frequency * anchorScale) * 1.5f);

    // Must follow all the tuning above, since the lanes hear only these copies. The idle lanes
    // keep zero coefficients and limits, so they stay silent.
    for (int lane = 0; lane <= noiseLane; ++lane)
    {
        const auto& tuned = lane < numModes ? modeResonators[lane] : noiseFilter;
        lanes.coefficient[lane] = tuned.getFrequencyCoefficient();
        lanes.damping[lane] = tuned.getDamping();
        lanes.drive[lane] = tuned.getDrive();
        lanes.bandLimit[lane] = tuned.getBandLimit();
    }

    coefficientsDirty = false;
}

void AnalogSnareModel::runFilters() noexcept
{
    // Two passes of the state-variable filter on every lane at once; only the
    // band-pass output is used.
    float firstBand[numLanes];

    for (int lane = 0; lane < numLanes; ++lane)
    {
        const auto x = lanes.input[lane];
        auto low = lanes.low[lane], band = lanes.band[lane];
        const auto coefficient = lanes.coefficient[lane], damping = lanes.damping[lane];
        const auto drive = lanes.drive[lane], limit = lanes.bandLimit[lane];

        // Order matters: low takes the old band, high takes the new low, and the new band takes
        // that high. The cubic drive term damps loud swings before the clamp bounds them.
        auto notch = x - damping * band;
        low = low + coefficient * band;
        auto high = notch - low;
        band = coefficient * high + band - ((band * drive) * band) * band;
        band = std::clamp (band, -limit, limit);
        firstBand[lane] = band;

        notch = x - damping * band;
        low = low + coefficient * band;
        high = notch - low;
        band = coefficient * high + band - ((band * drive) * band) * band;
        band = std::clamp (band, -limit, limit);

        lanes.low[lane] = low;
        lanes.band[lane] = band;
        lanes.bandOutput[lane] = 0.5f * firstBand[lane] + 0.5f * band;
    }
}

float AnalogSnareModel::processSample (bool triggerNow) noexcept
{
    if (triggerNow || triggerPending)
    {
        triggerPending = false;
        pulseCounter = pulseLength;
        // Set outright rather than added, so a fast retrigger restarts the noise at the same level
        // instead of building up.
        noiseEnvelope = 2.0f;
        pulseHeight = 3.0f + 7.0f * accent;
    }

    // Retuning costs six sines and a dozen powers: only when a setting moved.
    if (coefficientsDirty)
        updateCoefficients();

    if (pulseCounter > 0)
    {
        --pulseCounter;
        pulse = pulseCounter > 0 ? pulseHeight : pulseHeight - 1.0f;
    }
    else
    {
        pulse *= pulseDecay;
    }

    const auto p = pulse;

    // A peak hold, not a follower: from the first hit on it sits at 0.75.
    pulseFollower = juce::jmin (juce::jmax (pulseFollower, p), 0.75f);

    // The first mode gets the pulse above the held level, the others only a small share: at a
    // pulse of 7.2 that is about 6.49 against 0.19.
    const auto firstExcitation = (p - pulseFollower) + 0.006f * p;
    const auto otherExcitation = 0.026f * p;

    for (int i = 0; i < numModes; ++i)
    {
        // The phases run outside sustain as well, so switching it on picks up sines already in
        // motion.
        modePhases[i] += modeFrequencies[i];

        if (modePhases[i] >= 1.0f)
            modePhases[i] -= 1.0f;
    }

    // One draw per sample, even in silence, so a reproducible render needs the same seed and the
    // same number of samples since seeding.
    auto noise = 2.0f * random.nextUnit() - 1.0f;

    if (noise < 0.0f)
        noise = 0.0f;

    // Band-passed below: only its level per hertz needs to follow the rate.
    noise *= noiseGain;

    noiseEnvelope *= noiseDecay;
    const auto amplitude = sustain ? accent * decay : noiseEnvelope;
    const auto noiseInput = amplitude * snappyMix * 2.0f * noise;

    // Every lane's input in one loop that vectorises, so that the filters'
    // pass reads whole vectors rather than waiting on single stores.
    alignas (16) float excitations[numLanes];

    for (int lane = 0; lane < numLanes; ++lane)
    {
        const auto x = lane == 0 ? firstExcitation : (lane < numModes ? otherExcitation : (lane == noiseLane ? noiseInput : 0.0f));
        // Keeps the unfiltered input for the leak in the mix below; only the lane's copy goes
        // through the finite-value guard.
        excitations[lane] = x;
        lanes.input[lane] = dsp_guards::finiteInput (x);
    }

    runFilters();

    auto shell = 0.0f;

    for (int i = 0; i < numModes; ++i)
    {
        if (sustain)
            shell += gains[i] * std::sin (juce::MathConstants<float>::twoPi * modePhases[i]) * (accent * decay) * 0.25f;
        else
            shell += gains[i] * (lanes.bandOutput[i] + excitations[i] * leak);
    }

    const auto clipped = softClip (shell);
    // Only the shell is faded here, because the noise was already scaled by snappyMix on its way
    // into the filter. Snappy 0.7 leaves the shell at 0.28.
    return (1.0f - snappyMix) * clipped + lanes.bandOutput[noiseLane];
}

void AnalogSnareModel::process (float* output, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        output[i] = processSample (false);
}
