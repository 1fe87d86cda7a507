/*
 * Plays a four-note chord by running a chord engine at its own rate and resampling its output
 * under a decay envelope. Values from parameterChanged() are clipped and kept in delivered, which
 * seats the ramps in prepare() and reset(); render() reads the current values once per block and
 * glides towards them. A trigger only restarts the envelope and the fade-in, so the engine runs on
 * from one chord to the next. prepare() has to come before render(), since it sets the engine's
 * memory, the resampling ratio and the parameter positions.
 */
#include "PlaitsChordVoice.h"

#include "parameters/catalogue/DefinitionRow.h"
#include "voices/dsp/DspGuards.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

using namespace ParameterRegistry;

std::vector<ParameterDefinition> PlaitsChordVoice::getStaticParameterDefinitions()
{
    // Each row gives id, name, minimum, maximum, default, step, unit, number format and help text.
    // The chord row runs from 0 to 16 because it indexes the 17 labels set below, so its default
    // of 1 reads "Fifth".
    auto list = makeDefinitions ({
        { "voice_plaitschords_volume", "Volume", 0, 1, 0.7, 0.01, "%", "%.2f", "Overall chord output level." },
        { "voice_plaitschords_pitch", "Pitch", 20, 2000, 220, 1, "Hz", "%.2f",
          "Root note frequency. Sets the fundamental pitch of the chord." },
        { "voice_plaitschords_decay", "Decay", 1, 2500, 1500, 1, "ms", "%.0f",
          "Amplitude envelope decay. Short for staccato chords, long for sustained pads." },
        { "voice_plaitschords_chord", "Chord", 0, 16, 1, 1, "", "",
          "Chord type selection. Choose from intervals, minor, major, suspended, and diminished voicings." },
        { "voice_plaitschords_morph", "Morph", 0, 1, 0.15, 0.01, "%", "%.2f",
          "Timbral morph. Low for organ-style divide-down, high for wavetable synthesis with richer harmonics." },
        { "voice_plaitschords_inversion", "Inversion", 0, 1, 0, 0.01, "%", "%.2f",
          "Chord voicing inversion. Rotates chord notes across octaves for different harmonic spreads." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_plaitschords_pitch"));

    // A Float that reads as the name of the engine's chord row.
    definitionWithId (list, "voice_plaitschords_chord").choiceLabels = {
        "Octave", "Fifth", "Minor", "Minor 7th", "Minor 9th", "Minor 11th", "Major", "Major 7th", "Major 9th",
        "Sus4", "69", "6th", "10th", "Dom 7th", "Dom 7th(b9)", "Half Dim", "Full Dim"
    };

    return list;
}

namespace
{
// Must stay in the order of the Parameter enum: one index serves this table, delivered, ranges and
// positions, so a swapped entry would send a value to the wrong parameter.
constexpr const char* const parameterIds[] { "voice_plaitschords_volume", "voice_plaitschords_pitch",
                                             "voice_plaitschords_decay", "voice_plaitschords_chord",
                                             "voice_plaitschords_morph", "voice_plaitschords_inversion" };

// Centres a whole chord value in its row of the engine's range, so that the
// engine's hysteresis settles on that row from either direction.
float chordPositionFor (float chord) noexcept
{
    // With 17 chords the divisor is 17.34, so chord 1 maps to 1.5 / 17.34, about 0.087, and chord
    // 16 to 16.5 / 17.34, about 0.952. The result stays below 1 even for the last chord.
    return (chord + 0.5f) / (1.02f * (float) plaits::ChordTable::numChords);
}
} // namespace

PlaitsChordVoice::PlaitsChordVoice()
{
    // parameterChanged() clips against these ranges, so they are loaded before a value can arrive.
    percussion::loadRanges (getStaticParameterDefinitions(), parameterIds, ranges);
    setDeclickFadeTimes (0.002f, 0.001f);
}

PlaitsChordVoice::~PlaitsChordVoice() = default;

std::vector<ParameterDefinition> PlaitsChordVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

//==============================================================================
void PlaitsChordVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    createModulatedParameters();

    const auto ramp = percussion::smootherRampLength (newSampleRate);
    // Seating the ramps on the delivered values keeps the first block from gliding in from an
    // older setting.
    volumeSmoother.reseat (delivered[volumeValue], ramp);
    chordSmoother.reseat (delivered[chordValue], ramp);
    morphSmoother.reseat (delivered[morphValue], ramp);
    inversionSmoother.reseat (delivered[inversionValue], ramp);

    percussion::lookUpPositions (*this, parameterIds, positions);
    buildParameterCache();

    const auto rate = dsp_guards::usableSampleRate (newSampleRate);
    envelope.prepare ({ (double) rate, (juce::uint32) maxBlockSize, 1 });
    pushParameterValues();

    // The allocator is pointed at the start of the buffer before the engine takes its tables from
    // it, so a repeated prepare reuses the same 4096 bytes.
    allocator.init (engineMemory, sizeof (engineMemory));
    engine.init (allocator);
    engine.reset();
    // Marks the chunk as used up, so the first call to nextInternalSample() renders a new one
    // instead of reading old output.
    engineRead = engineChunkSize;

    resamplePosition = previousSample = nextSample = 0.0f;
    // Internal samples consumed per output sample: above 1 when the engine runs faster than the
    // output, below 1 when it runs slower.
    resampleRatio = (float) (plaits::ChordEngine::internalSampleRate / (double) rate);

    // With the curve at 0 the envelope is linear: up to 1 in 1 ms, then down
    // to 0 over the decay, where it rests.
    envelope.setAttackTime (0.001f);
    envelope.setDecayTime (delivered[decayValue] / 1000.0f);
}

void PlaitsChordVoice::reset() noexcept
{
    DrumVoice::reset();
    // The engine starts again in its own arena, as a prepare starts it.
    allocator.init (engineMemory, sizeof (engineMemory));
    // Has to follow the allocator's init, which makes the whole buffer available again.
    engine.init (allocator);
    engine.reset();
    engineRead = engineChunkSize;
    resamplePosition = previousSample = nextSample = 0.0f;
    envelope.reset();
    // The ramps sit at the values given, as a prepare seats them.
    const auto ramp = volumeSmoother.getRampLength();
    // The ramp length is taken from the smoother itself because reset() is not given a sample
    // rate.
    volumeSmoother.reseatAfresh (delivered[volumeValue], ramp);
    chordSmoother.reseatAfresh (delivered[chordValue], ramp);
    morphSmoother.reseatAfresh (delivered[morphValue], ramp);
    inversionSmoother.reseatAfresh (delivered[inversionValue], ramp);
}

void PlaitsChordVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // A NaN or infinite value is dropped here, and the last good value stays in delivered.
    if (! std::isfinite (value))
        return;

    for (int i = 0; i < numParameters; ++i)
    {
        if (id == parameterIds[i])
        {
            // Only the decay acts from here directly. The other values serve to seat the ramps, as
            // render() reads its own through the positions. An unknown id leaves everything as it
            // was.
            delivered[i] = ranges[i].clip (value);

            if (i == decayValue)
                envelope.setDecayTime (delivered[i] / 1000.0f);

            return;
        }
    }
}

//==============================================================================
void PlaitsChordVoice::onTrigger() noexcept
{
    // When mayStartHit() refuses, this trigger changes nothing; onDeferredTrigger() starts the
    // same envelope and fade without asking.
    if (! percussion::mayStartHit (*this))
        return;

    envelope.trigger();
    startDeclickFadeIn();
}

void PlaitsChordVoice::onDeferredTrigger() noexcept
{
    envelope.trigger();
    startDeclickFadeIn();
}

float PlaitsChordVoice::nextInternalSample (const plaits::EngineParameters& engineParameters) noexcept
{
    // The engine sees its parameters only when a chunk is rendered, so a moving chord, morph or
    // inversion reaches the sound in steps of 24 internal samples.
    if (engineRead >= engineChunkSize)
    {
        engine.render (engineParameters, engineOut, engineAux, engineChunkSize);
        engineRead = 0;
    }

    return engineOut[engineRead++];
}

void PlaitsChordVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);

    // Read before the idle check because the silent path needs the volume too.
    const auto blockVolume = getParameterValueAt (positions[volumeValue], 0.0f);

    if (! isActive())
    {
        percussion::renderSilence (buffer, &volumeSmoother, blockVolume);
        return;
    }

    const auto count = juce::jmin (buffer.getNumSamples(), maxBlockSize);
    const auto pitch = getParameterValueAt (positions[pitchValue], 0.0f);
    const auto blockChord = getParameterValueAt (positions[chordValue], 0.0f);
    const auto blockMorph = getParameterValueAt (positions[morphValue], 0.0f);
    const auto blockInversion = getParameterValueAt (positions[inversionValue], 0.0f);

    plaits::EngineParameters engineParameters;
    // Converts Hz to a MIDI note number, with 440 Hz as 69: 220 Hz gives 12 * -1 + 69 = 57. The
    // comparison is written so that a NaN pitch fails it and falls back to 20 Hz, which keeps the
    // logarithm finite.
    engineParameters.note = 12.0f * std::log2 ((pitch >= 20.0f ? juce::jmin (pitch, 1.0e6f) : 20.0f) / 440.0f) + 69.0f;

    percussion::OutputChannels out (buffer);

    // Ramps at rest at the block's values give their last outputs all block long.
    const auto settingsHold = chordSmoother.restsAt (blockChord) && morphSmoother.restsAt (blockMorph)
                           && inversionSmoother.restsAt (blockInversion);
    const auto volumeHolds = volumeSmoother.restsAt (blockVolume);

    if (settingsHold)
    {
        engineParameters.chordPosition = chordPositionFor (chordSmoother.getLastOutput());
        engineParameters.morph = morphSmoother.getLastOutput();
        engineParameters.inversion = inversionSmoother.getLastOutput();
    }

    for (int j = 0; j < count; ++j)
    {
        // One moving ramp is enough to step all three. They advance on every output sample, even
        // when no chunk is due, so a glide lasts equally long at any engine rate.
        if (! settingsHold)
        {
            engineParameters.chordPosition = chordPositionFor (chordSmoother.advance (blockChord));
            engineParameters.morph = morphSmoother.advance (blockMorph);
            engineParameters.inversion = inversionSmoother.advance (blockInversion);
        }

        // Each internal sample is taken exactly once, whatever the block sizes.
        resamplePosition += resampleRatio;

        // With a ratio of 1.5 the position goes from 0 to 1.5, takes one sample and keeps 0.5; the
        // next step reaches 2.0, takes two and keeps 0. The remainder carries over into the next
        // block.
        while (resamplePosition >= 1.0f)
        {
            previousSample = nextSample;
            nextSample = nextInternalSample (engineParameters);
            resamplePosition -= 1.0f;
        }

        // At position 0 this is exactly previousSample. With 0.2 and 0.6 as the two samples,
        // position 0.25 gives 0.3.
        const auto interpolated = previousSample + (nextSample - previousSample) * resamplePosition;

        processDeclick();
        const auto gain = getDeclickGain();
        const auto level = envelope.processSample();
        // A resting ramp is not advanced, since its last output already equals the block's volume.
        const auto volume = volumeHolds ? volumeSmoother.getLastOutput() : volumeSmoother.advance (blockVolume);
        out.write (j, percussion::finiteOrZero (level * interpolated * volume * gain));
    }
}
