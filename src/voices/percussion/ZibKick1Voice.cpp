/*
 * Renders a kick whose waveform moves from sine through triangle and saw to square, with a falling
 * pitch, added harmonics and a soft clipper. A trigger sets the amplitude and pitch envelopes to
 * 1; render derives their slopes anew for each block and steps them per sample. Six parameters run
 * through smoothers, while the two decay times are used as read. The finished sample is kept in
 * lastOutput and feeds the next one, so output smoothing and drive form a loop. prepare has to run
 * before render, as it sets the ramps, the positions and the low-pass coefficient.
 */
#include "ZibKick1Voice.h"

#include "parameters/catalogue/DefinitionRow.h"

#include "voices/dsp/AnchorRate.h"
#include "voices/dsp/DspGuards.h"
#include "voices/dsp/PolyBlep.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> ZibKick1Voice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_zibkick1_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f",
          "Overall kick level. Turn up for more presence, down for subtlety." },
        { "voice_zibkick1_pitch", "Pitch", 20, 300, 38, 1, "Hz", "%.2f",
          "Base frequency of the sine wave. Low for deep sub-bass, higher for punchy kicks." },
        { "voice_zibkick1_decay", "Decay", 0, 1, 0.21, 0.01, "%", "%.2f",
          "Amplitude decay speed. Low for tight, short kicks, high for long, booming tails." },
        { "voice_zibkick1_pitch_env_depth", "Pitch Env", 0, 1, 1, 0.01, "", "%.2f",
          "Pitch envelope depth. Negative for classic kick pitch drop, positive for upward sweep." },
        { "voice_zibkick1_pitch_env_decay", "Pitch Decay", 0.01, 2, 0.44, 0.01, "s", "%.2f",
          "Pitch envelope decay time. Short for fast pitch snap, long for slow glide." },
        { "voice_zibkick1_grit", "Grit", 0, 1, 0.16, 0.01, "", "%.2f",
          "Harmonic content amount. Low for pure sine, high for dirty, saturated character." },
        { "voice_zibkick1_shape", "Shape", 0, 1, 0.17, 0.01, "%", "%.2f",
          "Waveform shape. 0% = sine, 33% = triangle, 66% = saw, 100% = square. Saw/square are filtered to retain warmth." },
        { "voice_zibkick1_drive", "Drive", 0, 10, 4.25, 0.01, "dB", "%.2f",
          "Soft clipper drive in dB. Adds warmth and saturation to the kick." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_zibkick1_pitch"));
    return list;
}

namespace
{
// The index of an id here addresses delivered, ranges and positions, so the order has to agree
// with the Parameter enum.
constexpr const char* const parameterIds[] { "voice_zibkick1_volume", "voice_zibkick1_pitch", "voice_zibkick1_decay",
                                             "voice_zibkick1_pitch_env_depth", "voice_zibkick1_pitch_env_decay",
                                             "voice_zibkick1_grit", "voice_zibkick1_shape", "voice_zibkick1_drive" };
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float oneThird = 1.0f / 3.0f;
constexpr float twoThirds = 2.0f / 3.0f;

struct Waveforms
{
    float saw, square, triangle;
};

// Takes the place in the cycle t, from 0 to 1, and the cycle fraction per sample dt. The naive
// shapes are built first and then corrected near their edges, which softens the aliasing of the
// jumps.
Waveforms bandLimitedWaveforms (float t, float dt) noexcept
{
    t = juce::jlimit (0.0f, 0.9999f, t);
    auto t2 = t + 0.5f;

    if (t2 >= 1.0f)
        t2 -= 1.0f;

    // At t = 0.25 this gives saw -0.5, square 1 and triangle 0; the triangle peaks at t = 0.5.
    Waveforms w { 2.0f * t - 1.0f, t < 0.5f ? 1.0f : -1.0f, t < 0.5f ? 4.0f * t - 1.0f : 3.0f - 4.0f * t };

    // Below this step, about 4.4 Hz at 44100 Hz, the naive shapes are used as they are.
    if (dt >= 0.0001f)
    {
        const auto b1 = poly_blep::correction (t, dt), b2 = poly_blep::correction (t2, dt);
        w.saw -= b1;
        // The square jumps up at t = 0 and down at t = 0.5, so it needs both corrections with
        // opposite signs. The saw jumps only at the wrap and takes the first alone.
        w.square += b1 - b2;
        w.triangle += 4.0f * dt * (b1 - b2);
    }

    return w;
}
} // namespace

ZibKick1Voice::ZibKick1Voice()
{
    percussion::loadRanges (getStaticParameterDefinitions(), parameterIds, ranges);
    setDeclickFadeTimes (0.00125f, 0.001f);
}

ZibKick1Voice::~ZibKick1Voice() = default;

std::vector<ParameterDefinition> ZibKick1Voice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

//==============================================================================
void ZibKick1Voice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    createModulatedParameters();

    const auto ramp = percussion::smootherRampLength (newSampleRate);
    // render addresses the smoothers by fixed names, so this order has to agree with those names
    // and with the same list in reset.
    const Parameter smoothedParameters[numSmoothed] { volumeValue, pitchValue, depthValue, gritValue, shapeValue, driveValue };

    for (int i = 0; i < numSmoothed; ++i)
        smoothers[i].reseat (delivered[smoothedParameters[i]], ramp);

    percussion::lookUpPositions (*this, parameterIds, positions);
    buildParameterCache();
    pushParameterValues();

    const auto rate = dsp_guards::usableSampleRate (newSampleRate);
    // One-pole low-pass at 800 Hz; at 44100 Hz the coefficient is about 0.108.
    lowPassCoefficient = 1.0f - std::exp (-twoPi * 800.0f / rate);
    lowPass = 0.0f;

    setCallbackInterval (500);
    sampleCounter = 0;
}

void ZibKick1Voice::reset() noexcept
{
    DrumVoice::reset();
    phase = amplitude = amplitudeStep = pitchEnvelope = lastOutput = lowPass = 0.0f;
    // The ramps sit at the values given, as a prepare seats them.
    const Parameter smoothedParameters[numSmoothed] { volumeValue, pitchValue, depthValue, gritValue, shapeValue, driveValue };
    for (int i = 0; i < numSmoothed; ++i)
        smoothers[i].reseatAfresh (delivered[smoothedParameters[i]], smoothers[i].getRampLength());
}

void ZibKick1Voice::parameterChanged (const juce::String& id, float value) noexcept
{
    // A non-finite value is dropped, keeping the last good one for the next reseating of the
    // ramps.
    if (! std::isfinite (value))
        return;

    for (int i = 0; i < numParameters; ++i)
    {
        if (id == parameterIds[i])
        {
            delivered[i] = ranges[i].clip (value);
            return;
        }
    }
}

//==============================================================================
void ZibKick1Voice::startEnvelopes() noexcept
{
    amplitude = 1.0f;
    pitchEnvelope = 1.0f;
    startDeclickFadeIn();
}

void ZibKick1Voice::onTrigger() noexcept
{
    // When the hit may start at once, the phase and the filter memory run on from where they
    // stood.
    if (! percussion::mayStartHit (*this))
        return;

    startEnvelopes();
}

void ZibKick1Voice::onDeferredTrigger() noexcept
{
    // A deferred hit starts from a clean state: zero phase, and no remainder of the previous hit
    // in the output smoothing or the low-pass.
    phase = 0.0f;
    lastOutput = 0.0f;
    lowPass = 0.0f;
    startEnvelopes();
}

void ZibKick1Voice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);
    const auto numSamples = buffer.getNumSamples();

    float block[numParameters];

    for (int k = 0; k < numParameters; ++k)
        block[k] = getParameterValueAt (positions[k], 0.0f);

    if (! isActive())
    {
        percussion::renderSilence (buffer, &smoothers[volumeSmoothed], block[volumeValue]);
        return;
    }

    percussion::OutputChannels out (buffer);
    const auto rate = (float) getSampleRate();
    // A decay of 0.21 at 44100 Hz lasts about 9261 samples. The floor of 0.02 s prevents a
    // division by zero and leaves at least 882 samples at that rate. Set per block, the slope also
    // changes for a hit in progress.
    amplitudeStep = 1.0f / (juce::jmax (block[decayValue], 0.02f) * rate);
    // The pitch envelope falls to a thousandth within the pitch decay time. Taking the power once
    // per block leaves one multiplication per sample.
    pitchMultiplier = std::pow (0.001f, 1.0f / (rate * juce::jmax (block[pitchDecayValue], 0.001f)));

    for (int i = 0; i < numSamples; ++i)
    {
        // Stepped before the silence test, so a fade-out goes on even when the amplitude has
        // already reached zero.
        processDeclick();

        if (amplitude <= 0.0f)
        {
            smoothers[volumeSmoothed].advance (block[volumeValue]);
            // The next hit then smooths up from silence instead of from the last sounding sample.
            lastOutput = 0.0f;
            out.write (i, 0.0f);

            if (percussion::mayStartHit (*this))
            {
                // The decay has run out: nothing but the volume ramp moves
                // until the next hit, which finds the kick sounding.
                rest();
                // Sample i has just been written, so clearing begins with the one after it.
                out.clearFrom (i + 1);
                return;
            }

            continue;
        }

        const auto p = smoothers[pitchSmoothed].advance (block[pitchValue]);
        const auto d = smoothers[depthSmoothed].advance (block[depthValue]);
        const auto g = smoothers[gritSmoothed].advance (block[gritValue]);
        const auto v = smoothers[volumeSmoothed].advance (block[volumeValue]);
        const auto s = smoothers[shapeSmoothed].advance (block[shapeValue]);
        const auto k = smoothers[driveSmoothed].advance (block[driveValue]);

        const auto theta = phase;
        // The upper limit keeps rounding from pushing t to 1, where the cycle has already begun
        // again.
        const auto t = juce::jlimit (0.0f, 0.9999f, theta / twoPi);
        // With pitch 38 and depth 1 the hit begins at 76 Hz and falls back towards 38 Hz.
        const auto f = p * (1.0f + d * pitchEnvelope);
        const auto dt = f / rate;
        const auto waves = bandLimitedWaveforms (t, dt);

        float w;

        if (s <= oneThird)
        {
            // Shape 0.17 gives 0.49 sine and 0.51 triangle. Neighbouring zones meet without a
            // step: at one third both sides give the pure triangle, at two thirds the filtered
            // saw.
            w = (1.0f - 3.0f * s) * std::sin (theta) + 3.0f * s * waves.triangle;
        }
        else if (s <= twoThirds)
        {
            // The filter runs only in the upper two zones and holds its value while the shape is
            // in the first.
            lowPass += lowPassCoefficient * (waves.saw - lowPass);
            const auto a = 3.0f * (s - oneThird);
            w = (1.0f - a) * waves.triangle + a * lowPass;
        }
        else
        {
            const auto b = 3.0f * (s - twoThirds);
            lowPass += lowPassCoefficient * ((1.0f - b) * waves.saw + b * waves.square - lowPass);
            w = lowPass;
        }

        // The harmonics carry the same weight as the sine, so they vanish as the shape reaches one
        // third. The half-angle term runs from 0 to pi within a cycle and is zero at both ends, so
        // the phase wrap causes no jump in it.
        if (g > 0.0f && s < oneThird)
            w += (1.0f - 3.0f * s) * g * (0.3f * std::sin (2.0f * theta) + 0.15f * std::sin (3.0f * theta)
                                          + 0.2f * std::sin (0.5f * theta));

        // The output's smoothing was set per sample at 48 kHz: its step is
        // taken again, for the rate, only when the grit moves.
        if (g != followGrit)
        {
            followGrit = g;
            // Before the rate adjustment the step runs from 0.5 at grit 0 down to 0.1 at grit 1,
            // so more grit means slower, duller following.
            followStep = anchor_rate::followerStep (0.1f + 0.4f * (1.0f - g), rate);
        }

        // lastOutput holds the sample after the drive, so the smoothing starts from the clipped
        // value.
        auto y = lastOutput + (v * amplitude * getDeclickGain() * w - lastOutput) * followStep;

        // The arctangent keeps the result within -1 and 1. A drive of 4.25 dB is a gain of about
        // 1.63, which turns an input of 1.0 into about 0.65; at 0 dB the curve is bypassed.
        if (k > 0.0f)
            y = (2.0f / juce::MathConstants<float>::pi) * std::atan (std::pow (10.0f, k / 20.0f) * y);

        phase = theta + twoPi * f / rate;

        if (phase >= twoPi)
            phase -= twoPi;

        pitchEnvelope *= pitchMultiplier;
        // Clamped at zero, so the test at the top of the loop ends the hit on the following
        // sample.
        amplitude = juce::jmax (0.0f, amplitude - amplitudeStep);

        // Cleaned before it is stored, because a NaN in lastOutput would spread to all later
        // samples of the hit.
        y = percussion::finiteOrZero (y);
        lastOutput = y;
        out.write (i, y);
    }
}
