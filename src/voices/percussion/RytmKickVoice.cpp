/*
 * Renders a kick sample by sample from two sines that share one envelope. A trigger only raises
 * startPending and begins a fade-in; render picks the flag up, seats both envelopes and draws new
 * phases, then sends the sum through the age curve, the tone filter and the volume.
 * parameterChanged just stores clipped values in delivered, which seat the ramps in prepare and
 * reset and feed each ramp step, while the ramp targets are read through positions. prepare looks
 * those positions up, so it has to run before the first render.
 */
#include "RytmKickVoice.h"

#include "parameters/catalogue/DefinitionRow.h"
#include "voices/dsp/DspGuards.h"

#include <juce_dsp/juce_dsp.h>

using namespace ParameterRegistry;

std::vector<ParameterDefinition> RytmKickVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_rytmkick_volume", "Volume", 0, 1, 1, 0.01, "%", "%.2f",
          "Overall kick drum level. Turn up for more presence, down for subtlety." },
        { "voice_rytmkick_pitch", "Pitch", 30, 200, 43, 1, "Hz", "%.2f",
          "Base frequency of the kick. Low for sub-bass thump, high for punchy tone." },
        { "voice_rytmkick_decay", "Decay", 0.01, 1.5, 0.38, 0.01, "s", "%.2f",
          "Decay time in seconds. Short for tight kicks, long for deep booming sustain." },
        { "voice_rytmkick_tone", "Tone", 0, 1, 1, 0.01, "%", "%.2f",
          "Filter cutoff brightness. Low for dark bass, high for bright attack click." },
        { "voice_rytmkick_bend", "Bend", 0, 1, 0.73, 0.01, "%", "%.2f",
          "Pitch envelope depth. Low for minimal bend, high for dramatic pitch sweep." },
        { "voice_rytmkick_bend_decay", "Bend Decay", 0.01, 1, 0.03, 0.01, "s", "%.2f",
          "Pitch bend decay time. Low for fast pitch drop, high for gradual slide." },
        { "voice_rytmkick_age", "Age", 0, 1, 0, 0.01, "%", "%.2f",
          "Analog distortion character. Low for clean, high for warm vintage grit." },
    });

    // The curves are set on the finished rows, so these ids have to match the table above letter
    // for letter.
    makeFrequencyPitch (definitionWithId (list, "voice_rytmkick_pitch"));
    useLogarithmicCurve (definitionWithId (list, "voice_rytmkick_decay"));
    useLogarithmicCurve (definitionWithId (list, "voice_rytmkick_bend_decay"));
    return list;
}

namespace
{
// The order has to follow the Parameter enum: the index of a matching id addresses delivered and
// ranges directly, and render reads positions with the same enum.
constexpr const char* const parameterIds[] { "voice_rytmkick_volume", "voice_rytmkick_pitch", "voice_rytmkick_decay",
                                             "voice_rytmkick_tone", "voice_rytmkick_bend", "voice_rytmkick_bend_decay",
                                             "voice_rytmkick_age" };
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float pi = juce::MathConstants<float>::pi;

// One subtraction is enough only while a step stays below a full turn, that is, while the
// frequency is under the sample rate.
float wrap (float phase) noexcept
{
    return phase >= twoPi ? phase - twoPi : phase;
}
} // namespace

RytmKickVoice::RytmKickVoice()
{
    // parameterChanged clips with these ranges, so they are filled before any value can arrive.
    percussion::loadRanges (getStaticParameterDefinitions(), parameterIds, ranges);
    setDeclickFadeTimes (0.00125f, 0.001f);
}

RytmKickVoice::~RytmKickVoice() = default;

std::vector<ParameterDefinition> RytmKickVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

//==============================================================================
void RytmKickVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);

    // All five smoothers get the same length, which is why reset can take it back from the volume
    // ramp alone.
    const auto ramp = percussion::smootherRampLength (newSampleRate);
    volumeSmoother.reseat (delivered[volumeValue], ramp);
    pitchSmoother.reseat (delivered[pitchValue], ramp);
    toneSmoother.reseat (delivered[toneValue], ramp);
    bendSmoother.reseat (delivered[bendValue], ramp);
    ageSmoother.reseat (delivered[ageValue], ramp);

    createModulatedParameters();
    percussion::lookUpPositions (*this, parameterIds, positions);

    toneFilter.prepare ({ getSampleRate(), 512, 1 });
    toneFilter.setResonance (0.7f);
    // NaN makes the cutoff test in render succeed on the next sounding sample, so the filter is
    // given a frequency after every prepare.
    lastCutoff = std::numeric_limits<float>::quiet_NaN();

    bendEnvelope = envelope = lowPhase = 0.0f;
    // The low sine never changes frequency, so its step is worked out once: about 0.0142 radians
    // per sample at 44100 Hz.
    lowIncrement = twoPi * 100.0f / dsp_guards::usableSampleRate (newSampleRate);

    buildParameterCache();
    pushParameterValues();
}

void RytmKickVoice::reset() noexcept
{
    DrumVoice::reset();
    mainPhase = bendEnvelope = envelope = lowPhase = 0.0f;
    // A hit that was raised but not yet rendered is dropped here.
    startPending = false;
    toneFilter.reset();
    // The ramps sit at the values given, as a prepare seats them.
    const auto ramp = volumeSmoother.getRampLength();
    volumeSmoother.reseatAfresh (delivered[volumeValue], ramp);
    pitchSmoother.reseatAfresh (delivered[pitchValue], ramp);
    toneSmoother.reseatAfresh (delivered[toneValue], ramp);
    bendSmoother.reseatAfresh (delivered[bendValue], ramp);
    ageSmoother.reseatAfresh (delivered[ageValue], ramp);
}

void RytmKickVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // A NaN or infinity is ignored and the last good value stays; a stored one would reach the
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
void RytmKickVoice::onTrigger() noexcept
{
    // If a hit may not start yet, nothing is raised here; onDeferredTrigger raises it later.
    if (! percussion::mayStartHit (*this))
        return;

    startPending = true;
    startDeclickFadeIn();
}

void RytmKickVoice::onDeferredTrigger() noexcept
{
    startPending = true;
    startDeclickFadeIn();
}

float RytmKickVoice::smoothed (ParameterSmoother& smoother, Parameter which, float target) noexcept
{
    // The ramp heads for the modulated value; the step's input is the value
    // delivered last, which pulls it back only on the sample after a change.
    smoother.retarget (target);
    return smoother.advance (delivered[which]);
}

void RytmKickVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);
    const auto numSamples = buffer.getNumSamples();

    if (! isActive())
    {
        // Only the volume ramp is handed on while the voice is idle; the other four stay where
        // they are until a hit sounds.
        const auto blockVolume = getParameterValueAt (positions[volumeValue], 0.0f);

        percussion::renderSilence (buffer, &volumeSmoother, blockVolume);
        return;
    }

    percussion::OutputChannels out (buffer);
    const auto rate = (float) getSampleRate();

    for (int i = 0; i < numSamples; ++i)
    {
        // The fade steps before the envelope test, so it also moves on during the silent samples
        // of a run-down envelope.
        processDeclick();
        const auto gain = getDeclickGain();

        const auto d = getParameterValueAt (positions[decayValue], 0.0f);
        // Linear fall over d seconds: 0.38 s at 44100 Hz is 16758 samples. Because d is read on
        // every sample, a change alters the slope of a hit already sounding.
        const auto step = 1.0f / (d * rate);
        const auto start = startPending;
        auto env = 0.0f;

        if (start)
        {
            startPending = false;
            // The first sample already lies one step below full level. The clamp covers a decay
            // shorter than one sample, and as this branch skips the end test, the phases and the
            // bend are still set up.
            envelope = 1.0f - step;
            env = envelope > 0.0f ? envelope : 0.0f;
        }
        else
        {
            envelope -= step;

            // The negated comparison also catches NaN, which would otherwise keep the voice
            // running.
            if (! (envelope > 0.0f) || envelope < 0.001f)
            {
                if (percussion::mayStartHit (*this))
                {
                    setActive (false);
                    return;
                }

                // A retrigger waits for the end of its fade-out: stay silent
                // until then instead of ending and losing the hit.
                envelope = 0.0f;
                out.write (i, 0.0f);
                continue;
            }

            env = envelope;
        }

        if (start)
        {
            mainPhase = random.nextUnit() * 0.1f * pi;
            // The bend shrinks to a thousandth over the bend decay: 0.03 s at 44100 Hz is 1323
            // samples at a factor of about 0.9948. It is fixed for the whole hit, so later changes
            // wait for the next one.
            bendMultiplier = std::pow (0.001f, 1.0f / (juce::jmax (0.001f, delivered[bendDecayValue]) * rate));
            bendEnvelope = bendMultiplier;
        }
        else
        {
            bendEnvelope *= bendMultiplier;
        }

        const auto pitch = smoothed (pitchSmoother, pitchValue, getParameterValueAt (positions[pitchValue], 0.0f));
        const auto bend = smoothed (bendSmoother, bendValue, getParameterValueAt (positions[bendValue], 0.0f));
        const auto main = std::sin (mainPhase);
        // With pitch 43 and bend 0.73 the hit begins near 43 * 1.365 = 58.7 Hz and sinks towards
        // 43 Hz.
        mainPhase = wrap (mainPhase + twoPi * pitch * (1.0f + 0.5f * bend * bendEnvelope) / rate);

        if (start)
            lowPhase = random.nextUnit() * 0.1f * pi;

        lowPhase = wrap (lowPhase + lowIncrement);
        // The envelope enters here and again in the sum below, so the low sine fades with its
        // square: at 0.5 it adds at most 0.3 * 0.25 = 0.075.
        const auto low = 0.3f * env * std::sin (lowPhase);

        auto x = (main + low) * env * gain;

        const auto age = smoothed (ageSmoother, ageValue, getParameterValueAt (positions[ageValue], 0.0f));

        if (age > 0.0f)
        {
            // Quiet signals pass almost unchanged while peaks stay below 1 / k: at age 1, k is 4
            // and an input of 1.0 comes out near 0.245. Age 0 bypasses the curve, because even k =
            // 1 would press 1.0 down to 0.63.
            const auto k = 1.0f + 3.0f * age;
            const auto r = x * k;
            x = r > 0.0f ? (1.0f - std::exp (-r)) / k : (std::exp (r) - 1.0f) / k;
        }

        // The scaling keeps tone above zero: a setting of 0 gives a cutoff of 149.5 Hz, and 1
        // gives 10000 Hz.
        const auto tone = smoothed (toneSmoother, toneValue, 0.99f * getParameterValueAt (positions[toneValue], 0.0f) + 0.01f);
        const auto cutoff = 9950.0f * tone + 50.0f;

        // Moves of up to 0.1 Hz are skipped to spare the filter an update per sample. The test is
        // negated so that the NaN from prepare counts as a move.
        if (! (std::abs (cutoff - lastCutoff) <= 0.1f))
        {
            toneFilter.setFrequency (cutoff);
            lastCutoff = cutoff;
        }

        toneFilter.processSample (x);
        const auto v = smoothed (volumeSmoother, volumeValue, getParameterValueAt (positions[volumeValue], 0.0f));
        out.write (i, percussion::finiteOrZero (v * 0.8f * toneFilter.getLow()));
    }
}
