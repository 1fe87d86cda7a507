/*
 * Maps parameter values to the sound model's settings, runs the model at its own rate and
 * resamples its output into the host's buffer. parameterChanged clips a value, keeps it in
 * delivered and gives its mapped form to the model, while render glides the same four settings
 * sample by sample towards the block's values and reapplies each one that has moved far enough. A
 * hit only raises startPending; the next active render turns it into the model's trigger, and the
 * next model sample opens the envelope. prepare and reset both clear the model's settings along
 * with its state, so each hands them back before it returns.
 */
#include "HiHatVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

#include "voices/dsp/DspGuards.h"
#include "voices/dsp/HermiteInterpolation.h"

#include <juce_dsp/juce_dsp.h>

using namespace ParameterRegistry;

std::vector<ParameterDefinition> HiHatVoice::getStaticParameterDefinitions()
{
    // The rows follow the header's starting positions, volume at 0 and the four smoothed values at
    // 1 to 4, and the defaults equal the initial values of volume and delivered. Accent and
    // sustain have no row: they arrive only through parameterChanged.
    auto list = makeDefinitions ({
        { "voice_hihat_volume", "Volume", 0, 1, 0.56, 0.01, "%", "%.2f",
          "Overall hi-hat output level. Turn up for louder cymbals, down for softer." },
        { "voice_hihat_decay", "Decay", 0.01, 1.5, 0.8, 0.01, "s", "%.2f",
          "How long the hat rings out. Short for tight closed hats, long for open cymbals." },
        { "voice_hihat_pitch", "Frequency", 500, 12000, 3000, 1, "Hz", "%.2f",
          "Cymbal brightness. Low for dark, mellow hats; high for bright, sizzly hats." },
        { "voice_hihat_tone", "Tone", 0, 1, 0.95, 0.01, "%", "%.2f",
          "Tone character. Low for more resonant and metallic, high for sharper attack." },
        { "voice_hihat_noisiness", "Noisiness", 0, 1, 0.8, 0.01, "%", "%.2f",
          "Mix between tone and noise. Low for pure tonal cymbals, high for sizzly noise." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_hihat_pitch"));
    return list;
}

namespace
{
constexpr const char* volumeId = "voice_hihat_volume";
constexpr const char* accentId = "voice_hihat_accent";
constexpr const char* sustainId = "voice_hihat_sustain";
// The order must match the Smoothed enum, because one index selects the id, range, smoother,
// position and model setting alike.
constexpr const char* const smoothedIds[] { "voice_hihat_decay", "voice_hihat_pitch", "voice_hihat_tone", "voice_hihat_noisiness" };
constexpr float rate48k = 48000.0f;

// The mappings from parameter values to the model's settings. Values beyond
// the parameters' ranges are held to them first, so that no setting can
// push the envelope or the sustain gain out of bounds.
float decayCoefficient (float decay) noexcept
{
    // Written as a negated test so that NaN also lands on the floor, the value a decay of 0 maps
    // to.
    if (! (decay > 0.0f))
        return -1.2f;

    // The default 0.8 gives 1.36 - 1.2 = 0.16, and the top of 1.5 gives 1.35.
    const auto scaled = (float) (1.7f * juce::jmin (decay, 1.5f));
    return scaled - 1.2f;
}

float normalisedFrequency (float hz) noexcept
{
    // A fraction of the model's rate, not the host's: 3000 Hz gives 0.0625.
    return juce::jlimit (0.0f, 1.0f, hz / rate48k);
}

float unitRange (float x) noexcept
{
    return juce::jlimit (0.0f, 1.0f, x);
}

float noisinessAmount (float x) noexcept
{
    // Squaring gives finer control near the tonal end: 0.8 becomes 0.64.
    return x <= 0.0f ? 0.0f : (x < 1.0f ? x * x : 1.0f);
}
} // namespace

//==============================================================================
void HiHatVoice::AnalogHiHatModel::reset() noexcept
{
    // Settings return to fixed starting values here, so callers must apply their own afterwards.
    // The random generator is left alone and its noise sequence carries on.
    accent = 0.8f;
    frequency = 0.0625f;
    tone = 0.5f;
    decay = -0.86f;
    noisiness = 0.64f;
    sustain = trigger = false;
    envelope = noiseClock = noiseSample = sustainGain = 0.0f;
    metal.reset();

    const juce::dsp::ProcessSpec spec { modelRate, 512, 1 };
    bandPass.prepare (spec);
    highPass.prepare (spec);
    bandPassTuning = StateVariableStage::Tuning::of (bandPass);
    highPassTuning = StateVariableStage::Tuning::of (highPass);
    bandPassState = highPassState = {};
    // Makes the next processSample design the filters from the settings in force by then.
    coefficientsAreStale = true;
}

void HiHatVoice::AnalogHiHatModel::updateCoefficients() noexcept
{
    coefficientsAreStale = false;

    // Both factors approach 1 as decay grows, the first more steeply. A decay setting of 0.16
    // gives about 0.99862 here and 0.99821 for cutFall.
    envelopeFall = 1.0f - 0.003f * std::exp2 (-84.0f * decay / 12.0f);
    cutFall = 1.0f - 0.0025f * std::exp2 (-36.0f * decay / 12.0f);

    // Tone spans six octaves, from 150 Hz at 0 to 9600 Hz at 1; the default 0.95 gives about 7800
    // Hz. Both filters share this cutoff.
    auto cutoff = (150.0f / rate48k) * std::exp2 (72.0f * tone / 12.0f);
    cutoff = cutoff > 0.0f ? juce::jmin (cutoff, 16000.0f / rate48k) : 0.0f;

    bandPass.setFrequency (rate48k * cutoff);
    bandPass.setResonance (6.0f * tone + 3.0f);
    highPass.setFrequency (cutoff * rate48k);
    highPass.setResonance (0.5f);
    // Must follow the frequency and resonance calls: processSample steps the filters with these
    // tunings, so a change not copied here would not be heard.
    bandPassTuning = StateVariableStage::Tuning::of (bandPass);
    highPassTuning = StateVariableStage::Tuning::of (highPass);

    // At frequency 0.0625 and noisiness 0.64 this is 21.76 * 0.0625 = 1.36, held to 0.5 below. The
    // cap means noise is redrawn at most every second sample, and one subtraction is enough to
    // wrap the clock.
    clockStep = (16.0f + 16.0f * (1.0f - noisiness)) * frequency;
    clockStep = clockStep > 0.0f ? juce::jmin (clockStep, 0.5f) : 0.0f;
}

float HiHatVoice::AnalogHiHatModel::processSample() noexcept
{
    // Deferred to here so that several settings changed between two samples cost one
    // recalculation.
    if (coefficientsAreStale)
        updateCoefficients();

    if (trigger)
    {
        trigger = false;
        // A shorter decay starts higher to keep its punch. With decay 0.16 and accent 0.8 the
        // start is 1.92 * 0.86, about 1.65.
        envelope = (1.5f + 0.5f * (1.0f - decay)) * (0.3f + 0.7f * accent);
    }

    const auto m = metal.processSample (2.0f * frequency);

    const auto b = StateVariableStage::step (bandPassTuning, bandPassState, m).band;

    noiseClock += clockStep;

    // Between redraws noiseSample is held, so a slower clock gives coarser noise.
    if (noiseClock >= 1.0f)
    {
        noiseClock -= 1.0f;
        noiseSample = random.nextUnit() - 0.5f;
    }

    // A crossfade: noisiness 0 leaves the band-passed metal alone, 1 leaves the noise alone.
    const auto x = b + noisiness * (noiseSample - b);
    sustainGain = accent * decay;
    // Two stages that switch at 0.5. From 1.65 with decay 0.16 the first lasts about 865 samples,
    // or 18 ms. The envelope also falls while sustain is on, so releasing sustain resumes at the
    // level reached by then.
    envelope *= envelope > 0.5f ? envelopeFall : cutFall;

    const auto y = x * (sustain ? sustainGain : envelope);
    return StateVariableStage::step (highPassTuning, highPassState, y).high;
}

//==============================================================================
HiHatVoice::HiHatVoice()
{
    // The clipping limits are read from the definitions, so a range edited in the table also
    // applies in parameterChanged.
    const auto definitions = getStaticParameterDefinitions();
    percussion::loadRanges (definitions, smoothedIds, ranges);
    const char* const volumeIds[] { volumeId };
    percussion::loadRanges (definitions, volumeIds, volumeRange);
}
HiHatVoice::~HiHatVoice() = default;

std::vector<ParameterDefinition> HiHatVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

void HiHatVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    model.reset();

    // Above 1 when the host runs slower than the model: about 1.088 at 44100 Hz, and 0.5 at 96000
    // Hz.
    ratio = (float) (modelRate / (double) dsp_guards::usableSampleRate (newSampleRate));
    resamplePhase = 0.0f;
    std::fill (std::begin (history), std::end (history), 0.0f);

    const auto ramp = percussion::smootherRampLength (newSampleRate);
    volumeSmoother.reseat (volume, ramp);

    for (int i = 0; i < numSmoothed; ++i)
        smoothers[i].reseat (delivered[i], ramp);

    createModulatedParameters();
    percussion::lookUpPositions (*this, smoothedIds, positions);
    percussion::lookUpPosition (*this, volumeId, volumePosition);
    buildParameterCache();
    pushParameterValues();

    // model.reset() above discarded the mapped settings; these calls restore them from the values
    // kept in the voice.
    for (int i = 0; i < numSmoothed; ++i)
        parameterChanged (smoothedIds[i], delivered[i]);

    parameterChanged (accentId, accent);
    parameterChanged (sustainId, sustain);
}

void HiHatVoice::reset() noexcept
{
    DrumVoice::reset();
    // The model's state starts again; the settings it was given stay.
    auto settings = model;
    model.reset();
    model.accent = settings.accent;
    model.frequency = settings.frequency;
    model.tone = settings.tone;
    model.decay = settings.decay;
    model.noisiness = settings.noisiness;
    model.sustain = settings.sustain;
    resamplePhase = 0.0f;
    std::fill (std::begin (history), std::end (history), 0.0f);
    // A hit requested but not yet rendered is dropped.
    startPending = false;
    // The ramps sit at the values given, as a prepare seats them, and the
    // model has them.
    const auto ramp = volumeSmoother.getRampLength();
    volumeSmoother.reseatAfresh (volume, ramp);
    for (int i = 0; i < numSmoothed; ++i)
    {
        smoothers[i].reseatAfresh (delivered[i], ramp);
        // Keeps the first render step from seeing a difference and applying the same value again.
        lastApplied[i] = delivered[i];
        applyToModel (i, delivered[i]);
    }
}

void HiHatVoice::applyToModel (int which, float value) noexcept
{
    model.coefficientsAreStale = true;

    switch (which)
    {
        case decayValue:      model.decay = decayCoefficient (value); break;
        case pitchValue:      model.frequency = normalisedFrequency (value); break;
        case toneValue:       model.tone = unitRange (value); break;
        case noisinessValue:  model.noisiness = noisinessAmount (value); break;
        default:              break;
    }
}

void HiHatVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // A non-finite value is ignored and the previous one stays in force.
    if (! std::isfinite (value))
        return;

    if (id == volumeId)
    {
        volume = volumeRange[0].clip (value);
    }
    else if (id == accentId)
    {
        accent = value;
        // Not smoothed: the envelope reads accent only at a hit, but the sustain gain follows it
        // at the next model sample.
        model.accent = unitRange (value);
    }
    else if (id == sustainId)
    {
        sustain = value;
        model.sustain = value >= 0.5f;
    }
    else
    {
        for (int i = 0; i < numSmoothed; ++i)
        {
            if (id == smoothedIds[i])
            {
                value = ranges[i].clip (value);
                delivered[i] = value;
                applyToModel (i, i == pitchValue && value <= 0.0f ? 3000.0f : value);
                return;
            }
        }
    }
}

//==============================================================================
void HiHatVoice::onTrigger() noexcept
{
    if (! percussion::mayStartHit (*this))
        return;

    // A flag, not a count, so several hits before one render start a single one.
    startPending = true;
    startDeclickFadeIn();
}

void HiHatVoice::onDeferredTrigger() noexcept
{
    startPending = true;
    startDeclickFadeIn();
}

void HiHatVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);
    const auto numSamples = buffer.getNumSamples();
    const auto blockVolume = getParameterValueAt (volumePosition, 0.0f);

    // Returns before startPending is read, so a waiting hit survives, and the model stands still
    // meanwhile.
    if (! isActive())
    {
        percussion::renderSilence (buffer, &volumeSmoother, blockVolume);
        return;
    }

    percussion::OutputChannels out (buffer);

    if (startPending)
    {
        startPending = false;
        model.trigger = true;
    }

    float blockValues[numSmoothed];

    for (int k = 0; k < numSmoothed; ++k)
        blockValues[k] = getParameterValueAt (positions[k], 0.0f);

    // Once every ramp has arrived at its block value, a step repeats the last
    // one's values and applies nothing: the rest of the block skips it.
    auto settled = false;

    for (int i = 0; i < numSamples; ++i)
    {
        // Stepped per output sample, so that a ramp lasts 5 ms whatever the
        // host's block size, and the sound does not depend on it.
        if (! settled)
        {
            settled = true;

            for (int k = 0; k < numSmoothed; ++k)
            {
                const auto value = smoothers[k].advance (blockValues[k]);
                const auto threshold = k == pitchValue ? 0.1f : 0.0001f;

                // Skips recalculating coefficients for tiny moves. lastApplied changes only when a
                // value is applied, so small steps add up until they cross the threshold.
                if (std::abs (value - lastApplied[k]) > threshold)
                {
                    lastApplied[k] = value;
                    applyToModel (k, value);
                }

                settled = settled && smoothers[k].holdsAt (blockValues[k]);
            }
        }

        resamplePhase += ratio;

        // At 44100 Hz most output samples take one model sample and some take two; at 96000 Hz
        // every second one takes none and only the interpolation phase moves.
        while (resamplePhase >= 1.0f)
        {
            history[0] = history[1];
            history[1] = history[2];
            history[2] = history[3];
            history[3] = percussion::finiteOrZero (model.processSample());
            resamplePhase -= 1.0f;
        }

        // At 48 kHz every sample is the model's own, one late. Elsewhere the
        // four last ones give the value between the two middle ones, a sample
        // later still: a straight line between two would dull the top octave.
        const auto s = ratio == 1.0f ? history[2]
                                     : dsp_interpolation::hermite (history[0], history[1], history[2], history[3], resamplePhase);

        // Stepped before the gain is read below, once per output sample.
        processDeclick();
        const auto v = volumeSmoother.advance (blockVolume);
        out.write (i, v * s * getDeclickGain());
    }
}
