/*
 * Plays a clap as a set number of noise bursts with a second noise tail under one overall decay.
 * prepare() resolves the parameter positions, sets the ramp and noise rates and seats the
 * smoothers; each hit then goes through startHit(), which fixes burst count and length and rewinds
 * the counters. render() reads volume, tone and tail level once per block and calls burstStep()
 * for each sample while bursts remain. The burst counter ends the sound, so tail and decay stop
 * with the last burst even when their own lengths are longer.
 */
#include "BurstClapVoice.h"

#include "PercussionCommon.h"

#include "parameters/catalogue/DefinitionRow.h"

#include "voices/dsp/AnchorRate.h"

using namespace ParameterRegistry;

namespace
{
// In the order of the Slot enum, since prepare() stores each id's position under the same index; a
// new parameter must go into both at the same place.
constexpr const char* slotIds[] { "voice_burstclap_volume", "voice_burstclap_burst_count", "voice_burstclap_burst_length_ms",
                                  "voice_burstclap_tone", "voice_burstclap_noise_decay", "voice_burstclap_noise_volume",
                                  "voice_burstclap_decay" };
} // namespace

std::vector<ParameterDefinition> BurstClapVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_burstclap_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f",
          "Overall clap level. Turn up for more presence, down for subtle rhythmic texture." },
        { "voice_burstclap_burst_count", "Burst Count", 2, 16, 3, 1, "", "%.0f",
          "Number of noise bursts. Low for tight claps, high for complex, fluttering textures." },
        { "voice_burstclap_burst_length_ms", "Burst Length", 5, 100, 60, 1, "ms", "%.2f",
          "Duration of each burst. Short for crisp claps, long for sustained bursts." },
        { "voice_burstclap_tone", "Tone", 0, 1, 0.4, 0.01, "%", "%.2f",
          "Noise color balance. Low for darker pink noise, high for bright white noise." },
        { "voice_burstclap_noise_decay", "Noise Decay", 1, 1250, 250, 1, "ms", "%.2f",
          "Secondary noise tail decay time. Short for dry claps, long for room ambience." },
        { "voice_burstclap_noise_volume", "Noise Volume", 0, 1, 0.4, 0.01, "%", "%.2f",
          "Secondary noise tail level. Low for minimal tail, high for washy reverb effect." },
        { "voice_burstclap_decay", "Decay", 1, 2000, 600, 1, "ms", "%.2f",
          "Master decay envelope time. Short for tight claps, long for sustained ringing." },
    });

    definitionWithId (list, "voice_burstclap_burst_count").type = ParameterType::Integer;
    definitionWithId (list, "voice_burstclap_noise_decay").scalingCurve = ScalingCurve::Exponential;
    definitionWithId (list, "voice_burstclap_decay").scalingCurve = ScalingCurve::Exponential;
    return list;
}

//==============================================================================
BurstClapVoice::BurstClapVoice()
{
    setDeclickFadeTimes (0.0f, 0.0f);
}

std::vector<ParameterDefinition> BurstClapVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

// The tail gets the next seed so that the two noises do not start from the same one.
void BurstClapVoice::seedNoise (std::uint32_t seed) noexcept
{
    burstNoise.setSeed (seed);
    tailNoise.setSeed (seed + 1u);
}

float BurstClapVoice::rampEnvelope (int n, int length, int attack) noexcept
{
    if (n < attack)
        return (float) n / (float) attack;

    return juce::jmax (0.0f, 1.0f - (float) (n - attack) / (float) juce::jmax (1, length - attack));
}

int BurstClapVoice::samplesFor (float ms) const noexcept
{
    // Bounded in float first: a raw value far out of range must not overflow the int.
    return (int) juce::jlimit (0.0f, 1.0e8f, 0.001f * ms * sampleRate);
}

//==============================================================================
void BurstClapVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    createModulatedParameters();

    const auto rampLength = percussion::smootherRampLength (getSampleRate());
    // Seated within the ranges: a raw value far outside would ramp from there.
    volumeSmoother.reseat (juce::jlimit (0.0f, 1.0f, volume), rampLength);
    toneSmoother.reseat (juce::jlimit (0.0f, 1.0f, tone), rampLength);
    noiseVolumeSmoother.reseat (juce::jlimit (0.0f, 1.0f, noiseVolume), rampLength);

    for (int slot = 0; slot < numSlots; ++slot)
        percussion::lookUpPosition (*this, slotIds[slot], positions[slot]);

    buildParameterCache();
    pushParameterValues();

    // Stored last, as lengths pushed above still follow the previous rate.
    sampleRate = (float) getSampleRate();
    // At least one sample; startHit() also takes it as the shortest burst length.
    rampSamples = juce::jmax (1, (int) std::lround (anchor_rate::samples (rampSamplesAtAnchor, sampleRate)));
    burstNoise.prepare (sampleRate);
    tailNoise.prepare (sampleRate);
}

void BurstClapVoice::reset() noexcept
{
    DrumVoice::reset();
    burstNoise.reset();
    tailNoise.reset();
    burstsDone = burstSample = noiseCounter = decayCounter = 0;
    noiseActive = false;
    // The ramps sit at the values stored, which a hit takes over as its
    // own, whether a hit came since they were given or not.
    const auto rampLength = volumeSmoother.getRampLength();
    volume = getParameterValueAt (positions[volumeSlot], volume);
    tone = getParameterValueAt (positions[toneSlot], tone);
    noiseVolume = getParameterValueAt (positions[noiseVolumeSlot], noiseVolume);
    volumeSmoother.restart (juce::jlimit (0.0f, 1.0f, volume), rampLength);
    toneSmoother.restart (juce::jlimit (0.0f, 1.0f, tone), rampLength);
    noiseVolumeSmoother.restart (juce::jlimit (0.0f, 1.0f, noiseVolume), rampLength);
}

// Volume, tone and tail level are only stored here, for seating the smoothers; rendering reads
// them from the cache. The two decay lengths act on a hit that is already sounding, because
// burstStep() compares its counters with them on each sample. Burst count and length have no
// branch, as they are taken at the next hit.
void BurstClapVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    if (! std::isfinite (value))
        return;

    if (id == "voice_burstclap_volume")              volume = value;
    else if (id == "voice_burstclap_tone")           tone = value;
    else if (id == "voice_burstclap_noise_volume")   noiseVolume = value;
    else if (id == "voice_burstclap_noise_decay")
    {
        noiseDecay = value;
        noiseDecayLength = samplesFor (value);
    }
    else if (id == "voice_burstclap_decay")
    {
        decay = value;
        decayLength = samplesFor (value);
    }
}

//==============================================================================
void BurstClapVoice::onTrigger() noexcept
{
    // Starts nothing in these states; onDeferredTrigger() is the other way into the same
    // startHit().
    if (isFadingOut() || isRetriggerPending())
        return;

    startHit();
}

void BurstClapVoice::onDeferredTrigger() noexcept
{
    startHit();
}

// Takes the cached values and rewinds the counters, but leaves the smoothers where they are, so a
// changed volume or tone glides from its current level.
void BurstClapVoice::startHit() noexcept
{
    volume = getParameterValueAt (positions[volumeSlot], 0.0f);
    const auto count = getParameterValueAt (positions[countSlot], 2.0f);
    // A count of 3.4 gives 3, and one that rounds below 2 gives 2.
    burstCount = juce::jmax (2, (int) std::round (count));
    burstLength = juce::jmax (rampSamples, samplesFor (getParameterValueAt (positions[lengthSlot], 0.0f)));
    tone = getParameterValueAt (positions[toneSlot], 0.0f);
    noiseDecay = getParameterValueAt (positions[noiseDecaySlot], 0.0f);
    noiseDecayLength = samplesFor (noiseDecay);
    noiseVolume = getParameterValueAt (positions[noiseVolumeSlot], 0.0f);
    decay = getParameterValueAt (positions[decaySlot], 0.0f);

    burstsDone = 0;
    burstSample = 0;
    noiseActive = true;
    noiseCounter = 0;
    decayCounter = 0;
    decayLength = samplesFor (decay);
    startDeclickFadeIn();
}

// Advances the hit by one sample. Both noise sources step on every call, even after the tail has
// ended, so the tail's length does not alter how far either sequence moves.
float BurstClapVoice::burstStep() noexcept
{
    const auto t = toneSmoother.advance (blockTone);
    const auto nv = noiseVolumeSmoother.advance (blockNoiseVolume);
    const auto n1 = burstNoise.next();
    const auto n2 = tailNoise.next();

    // Tone crossfades the two noise colours: 0.4 gives 40 % white and 60 % coloured.
    const auto burst = n1.white * t + n1.coloured * (1.0f - t);
    const auto b = rampEnvelope (burstSample, burstLength, rampSamples);
    auto tail = 0.0f;

    if (noiseActive)
    {
        if (noiseCounter < noiseDecayLength)
        {
            const auto envelope = rampEnvelope (noiseCounter, noiseDecayLength, rampSamples);
            ++noiseCounter;
            tail = (n2.coloured * (1.0f - t) + n2.white * t) * envelope * nv * 0.5f;
        }
        else
        {
            // Stays off until the next hit, even if the tail's length is raised meanwhile.
            noiseActive = false;
        }
    }

    // Three bursts of 2646 samples end the hit after 7938 samples, so a tail of 11025 is cut off
    // there.
    if (++burstSample >= burstLength)
    {
        ++burstsDone;
        burstSample = 0;
    }

    auto d = 0.0f;

    // Past the decay length the output is 0, yet the bursts go on counting and the voice stays
    // active until they are done.
    if (decayCounter < decayLength)
    {
        d = rampEnvelope (decayCounter, decayLength, rampSamples);
        ++decayCounter;
    }

    return (0.5f * b * burst + tail) * d;
}

void BurstClapVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);
    const auto numSamples = buffer.getNumSamples();
    const auto blockVolume = getParameterValueAt (positions[volumeSlot], 0.0f);

    if (! isActive())
    {
        // Clears too: free for the cleared region the sequencer hands over.
        percussion::renderSilence (buffer, &volumeSmoother, blockVolume);
        return;
    }

    blockTone = getParameterValueAt (positions[toneSlot], 0.0f);
    blockNoiseVolume = getParameterValueAt (positions[noiseVolumeSlot], 0.0f);

    const auto numChannels = juce::jmin (2, buffer.getNumChannels());

    for (int i = 0; i < numSamples; ++i)
    {
        processDeclick();
        const auto g = getDeclickGain();
        // Advances even after the last burst, so the volume keeps moving towards its target
        // through the rest of the block.
        const auto v = volumeSmoother.advance (blockVolume);
        auto u = 0.0f;

        if (burstsDone < burstCount)
        {
            u = burstStep();

            // Cleared with the last burst's last sample, so isActive() tells the length.
            if (burstsDone >= burstCount)
                setActive (false);
        }

        const auto out = u * v * g;

        // A NaN or infinite sample is left out, because adding it would spoil what the buffer
        // already holds.
        if (out != 0.0f && std::isfinite (out))
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.addSample (ch, i, out);
    }
}
