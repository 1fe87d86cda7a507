/*
 * Renders an FM tone from up to eight operator pairs that share one amplitude envelope and one
 * index envelope and are summed to stereo. Settings arrive by two paths: parameterChanged() clips
 * and stores what is delivered, while render() reads modulated values once per block, taking pitch
 * and ratio in steps and the smoothed settings through per-sample ramps. Index and frequency are
 * set on each sounding pair before its sample is taken. A hit restarts pairs and envelopes
 * together, and the voice goes inactive once the amplitude envelope is idle and no hit is held
 * back.
 */
#include "DaisyFMVoice.h"

#include "parameters/catalogue/DefinitionRow.h"
#include "parameters/catalogue/UnisonParameterDefinitions.h"

#include <juce_dsp/juce_dsp.h>

using namespace ParameterRegistry;

std::vector<ParameterDefinition> DaisyFMVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_daisyfm_volume", "Volume", 0, 1, 0.75, 0.01, "%", "%.2f",
          "Overall output level. Turn up for louder, down for quieter." },
        { "voice_daisyfm_pitch", "Pitch", 40, 2000, 440, 1, "Hz", "%.2f",
          "Carrier frequency. Low for deep metallic tones, high for bright bells." },
        { "voice_daisyfm_ratio", "Ratio", 0.1, 10, 2, 0.1, "", "%.1f",
          "Modulator to carrier frequency ratio. Integer ratios create harmonic tones, non-integer ratios create inharmonic metallic sounds." },
        { "voice_daisyfm_index", "Index", 0, 10, 1, 0.1, "", "%.1f",
          "FM modulation depth. Low for subtle harmonics, high for complex metallic timbres." },
        { "voice_daisyfm_decay", "Decay", 1, 1500, 500, 1, "ms", "%.2f",
          "Amplitude envelope decay time. Short for quick hits, long for sustained rings." },
        { "voice_daisyfm_index_env_depth", "Index Env", 0, 1, 0.5, 0.01, "%", "%.2f",
          "Index envelope depth. Modulates FM index over time for evolving timbres." },
        { "voice_daisyfm_index_env_decay", "Index Decay", 1, 1000, 200, 1, "ms", "%.2f",
          "Index envelope decay speed. Controls how quickly the FM index changes over time." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_daisyfm_pitch"));

    // The unison definitions follow the seven above, which fits the default positions 7, 8 and 9
    // in the header.
    appendUnisonParameterDefinitions (list, "voice_daisyfm_");
    return list;
}

namespace
{
constexpr const char* pitchId = "voice_daisyfm_pitch";
constexpr const char* ratioId = "voice_daisyfm_ratio";
constexpr const char* decayId = "voice_daisyfm_decay";
constexpr const char* indexEnvDecayId = "voice_daisyfm_index_env_decay";
// Kept in the order of the Smoothed enum, because one index picks the id, range, delivered value,
// ramp and position alike.
constexpr const char* const smoothedIds[] { "voice_daisyfm_volume", "voice_daisyfm_index", "voice_daisyfm_index_env_depth",
                                            "voice_daisyfm_unison_voices", "voice_daisyfm_unison_detune",
                                            "voice_daisyfm_unison_spread" };
constexpr float halfPi = juce::MathConstants<float>::halfPi;

/** Envelope segment times in seconds from milliseconds; never negative. */
float millisecondsToSeconds (float ms) noexcept
{
    return juce::jmax (0.0f, ms) / 1000.0f;
}
} // namespace

DaisyFMVoice::DaisyFMVoice()
{
    const auto definitions = getStaticParameterDefinitions();
    percussion::loadRanges (definitions, smoothedIds, smoothedRanges);
    // parameterChanged() picks these ranges by number, from 0 for pitch to 3 for the index decay,
    // so the order must agree in both places.
    const char* const otherIds[] { pitchId, ratioId, decayId, indexEnvDecayId };
    percussion::loadRanges (definitions, otherIds, otherRanges);

    setDeclickFadeTimes (0.0015f, 0.001f);
}

DaisyFMVoice::~DaisyFMVoice() = default;

std::vector<ParameterDefinition> DaisyFMVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

//==============================================================================
void DaisyFMVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);

    // Without a positive rate the pairs, envelopes and ramps are left as they were.
    if (newSampleRate <= 0.0)
        return;

    // One channel is enough: a pair gives single samples, and render() places them in the stereo
    // field.
    const juce::dsp::ProcessSpec spec { newSampleRate, 512, 1 };

    for (auto& pair : pairs)
    {
        pair.prepare (spec);
        // The stored settings are handed over again, so a change of rate keeps the sound last
        // asked for.
        pair.setFrequency (pitch);
        pair.setRatio (ratio);
        pair.setIndex (smoothedDelivered[indexValue]);
    }

    ampEnvelope.prepare (spec);
    ampEnvelope.setAttackTime (0.001f);
    ampEnvelope.setDecayTime (millisecondsToSeconds (decay));
    indexEnvelope.prepare (spec);
    indexEnvelope.setAttackTime (0.001f);
    indexEnvelope.setDecayTime (millisecondsToSeconds (indexEnvDecay));

    createModulatedParameters();

    const auto ramp = percussion::smootherRampLength (newSampleRate);

    // Each ramp starts on its delivered value, so the first hit does not glide in from an older
    // one.
    for (int i = 0; i < numSmoothed; ++i)
        smoothers[i].reseat (smoothedDelivered[i], ramp);

    percussion::lookUpPositions (*this, smoothedIds, smoothedPositions);
    percussion::lookUpPosition (*this, pitchId, pitchPosition);
    percussion::lookUpPosition (*this, ratioId, ratioPosition);
    buildParameterCache();
    pushParameterValues();
}

void DaisyFMVoice::reset() noexcept
{
    DrumVoice::reset();
    for (auto& pair : pairs)
        pair.reset();
    ampEnvelope.reset();
    indexEnvelope.reset();
    // The ramps sit at the values given, as a prepare seats them.
    for (int i = 0; i < numSmoothed; ++i)
        smoothers[i].reseatAfresh (smoothedDelivered[i], smoothers[i].getRampLength());
}

void DaisyFMVoice::setPairFrequencies (float hz) noexcept
{
    for (auto& pair : pairs)
        pair.setFrequency (hz);
}

void DaisyFMVoice::setPairRatios (float newRatio) noexcept
{
    for (auto& pair : pairs)
        pair.setRatio (newRatio);
}

void DaisyFMVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    if (! std::isfinite (value))
        return;

    // Clipping comes before the dispatch below, so the stored field and the pairs or envelopes get
    // the same value.
    if (id == pitchId)
        value = otherRanges[0].clip (value);
    else if (id == ratioId)
        value = otherRanges[1].clip (value);
    else if (id == decayId)
        value = otherRanges[2].clip (value);
    else if (id == indexEnvDecayId)
        value = otherRanges[3].clip (value);

    if (id == pitchId)
    {
        pitch = value;
        setPairFrequencies (value);
    }
    else if (id == ratioId)
    {
        ratio = value;
        setPairRatios (value);
    }
    else if (id == decayId)
    {
        decay = value;
        ampEnvelope.setDecayTime (millisecondsToSeconds (value));
    }
    else if (id == indexEnvDecayId)
    {
        indexEnvDecay = value;
        indexEnvelope.setDecayTime (millisecondsToSeconds (value));
    }
    else
    {
        for (int i = 0; i < numSmoothed; ++i)
        {
            if (id == smoothedIds[i])
            {
                value = smoothedRanges[i].clip (value);
                // Stored because prepare() and reset() seat the ramp on it; the ramp itself is
                // only given a new target, so a sounding voice glides there.
                smoothedDelivered[i] = value;
                smoothers[i].retarget (value);

                if (i == indexValue)
                    for (auto& pair : pairs)
                        pair.setIndex (value);

                return;
            }
        }
    }
}

//==============================================================================
void DaisyFMVoice::onTrigger() noexcept
{
    // A hit that may not start yet is begun later, so the pairs are not reset in the middle of a
    // sound.
    if (! percussion::mayStartHit (*this))
        return;

    startHit();
}

void DaisyFMVoice::onDeferredTrigger() noexcept
{
    startHit();
}

void DaisyFMVoice::startHit() noexcept
{
    // All pairs are reset, not just those sounding, as the voices setting may bring in more during
    // the hit.
    for (auto& pair : pairs)
        pair.reset();

    ampEnvelope.trigger();
    indexEnvelope.trigger();
    startDeclickFadeIn();
}

void DaisyFMVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();

    // The ramps do not step on this path; they move only while the voice sounds.
    if (! isActive() || numSamples == 0)
    {
        percussion::clearUnlessMarkedClear (buffer);
        return;
    }

    percussion::OutputChannels out (buffer);

    const auto modulatedPitch = getParameterValueAt (pitchPosition, 0.0f);
    const auto modulatedRatio = getParameterValueAt (ratioPosition, 0.0f);

    // Compared with the pitch last applied, not the last block's, so slow drift adds up: from 440
    // Hz, 440.08 is passed over and 440.16 is taken.
    if (std::abs (modulatedPitch - pitch) > 0.1f)
    {
        pitch = modulatedPitch;
        setPairFrequencies (pitch);
    }

    // The same scheme with a finer step: from a ratio of 2, 2.005 is passed over and 2.02 is
    // taken.
    if (std::abs (modulatedRatio - ratio) > 0.01f)
    {
        ratio = modulatedRatio;
        setPairRatios (ratio);
    }

    // Read once per block, as the other voices do; the smoothers still step per sample.
    float blockValues[numSmoothed];

    for (int k = 0; k < numSmoothed; ++k)
        blockValues[k] = getParameterValueAt (smoothedPositions[k], 0.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        // A deferred hit also leaves the base arming one more fade-out for the
        // triggers that came during the first; starting again cancels it.
        if (processDeclick())
            startHit();

        const auto g = getDeclickGain();

        float value[numSmoothed];

        for (int k = 0; k < numSmoothed; ++k)
            value[k] = smoothers[k].advance (blockValues[k]);

        const auto v = value[volumeValue], ix = value[indexValue], d = value[depthValue];
        const auto dt = value[detuneValue], sp = value[spreadValue];
        // The voice count is ramped too, so going from 1 to 4 passes through 2 and 3 and brings
        // the pairs in one after another.
        const auto n = (int) std::round (value[voicesValue]);
        // At least one pair sounds, and the loops below cannot run past the arrays.
        const auto numPairs = juce::jlimit (1, maxPairs, n);

        // Both envelopes step here, outside the pair loop, so their speed does not depend on the
        // number of pairs.
        const auto a = ampEnvelope.processSample();
        const auto e = indexEnvelope.processSample();
        // The envelope adds to the index setting: index 1 with depth 0.5 gives 1.5 at an envelope
        // value of 1 and returns to 1 as it reaches 0.
        const auto effectiveIndex = d * ix * e + ix;
        const auto gain = a * v * g;

        float left = 0.0f, right = 0.0f;

        // The detunes and pans are worked out again only when the unison moves.
        if (n != unisonVoices || dt != unisonDetune || sp != unisonSpread)
        {
            // While detune or spread is still ramping these differ on each sample, so the
            // placements follow the ramp until it settles.
            unisonVoices = n;
            unisonDetune = dt;
            unisonSpread = sp;

            for (int j = 0; j < numPairs; ++j)
            {
                auto& placement = unison[(size_t) j];
                // Back to no detune and centre gains first; a single voice, or a detune or spread
                // of 0, relies on these defaults.
                placement = {};

                if (n > 1)
                {
                    // More than one voice means at least two pairs, so the divisor is not zero.
                    // Three pairs get 0, 0.5 and 1.
                    const auto position = (float) j / (float) (numPairs - 1);

                    // The detune is the full width in cents, centred on the pitch: with 20 and
                    // three pairs the offsets are -10, 0 and +10, so the outer factors are about
                    // 0.9942 and 1.0058.
                    if (dt > 0.0f)
                        placement.detune = std::pow (2.0f, (position * dt - dt * 0.5f) / 1200.0f);

                    if (sp > 0.0f)
                    {
                        // Spread narrows the pan range around the middle: 0.26 puts the outermost
                        // pairs at 0.37 and 0.63, while 1 uses the full 0 to 1.
                        const auto p = juce::jlimit (0.0f, 1.0f, sp * position + 0.5f - sp * 0.5f);
                        // The squares of cosine and sine add up to 1, so a pair keeps its power
                        // wherever it is panned; 0.5 gives the same gains as centreGain.
                        placement.gainLeft = std::cos (p * halfPi);
                        placement.gainRight = std::sin (p * halfPi);
                    }
                }
            }
        }

        for (int j = 0; j < numPairs; ++j)
        {
            const auto& placement = unison[(size_t) j];
            auto& pair = pairs[j];
            pair.setIndex (effectiveIndex);
            // Set for each sounding pair here, which replaces the undetuned frequency from
            // setPairFrequencies().
            pair.setFrequency (placement.detune * pitch);
            const auto s = pair.processSample();
            left += placement.gainLeft * gain * s;
            right += placement.gainRight * gain * s;
        }

        // Scales by the root of the pair count, so four pairs are halved and added voices do not
        // raise the level in step with their number.
        const auto norm = 1.0f / std::sqrt ((float) numPairs);
        out.writeStereo (i, percussion::finiteOrZero (left * norm), percussion::finiteOrZero (right * norm));

        // While a hit is held back the voice must stay active even with the envelope idle, since
        // this loop is where processDeclick() can start it.
        if (ampEnvelope.getSegment() == AttackDecayEnvelope::Segment::idle && percussion::mayStartHit (*this))
        {
            setActive (false);
            resetDeclick();
            // Sample i has been written already, so the silence begins after it.
            out.clearFrom (i + 1);
            return;
        }
    }
}
