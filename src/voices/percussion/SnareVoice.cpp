/*
 * Mixes a sine and filtered white noise under one linear envelope that falls from 1 to 0. Both
 * trigger paths end in startHit, which fixes the envelope's slope from the stored decay; render
 * then reads volume, pitch and snap once per block and ramps them per sample. When the level
 * reaches zero, render writes silence and puts the voice to rest unless a hit is still waiting.
 * prepare must come first, as it seats the ramps and looks up the positions render reads.
 */
#include "SnareVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

namespace
{
constexpr const char* volumeId = "voice_snare_volume";
constexpr const char* decayId = "voice_snare_decay";
constexpr const char* pitchId = "voice_snare_pitch";
constexpr const char* snapId = "voice_snare_snap";
// The order has to match the Position enum. Decay is absent because startHit takes it from the
// stored member instead of reading it per block.
constexpr const char* const blockIds[] { volumeId, pitchId, snapId };
constexpr const char* const parameterIds[] { volumeId, decayId, pitchId, snapId };
constexpr double twoPi = juce::MathConstants<double>::twoPi;
} // namespace

std::vector<ParameterDefinition> SnareVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_snare_volume", "Volume", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Overall snare output level. Turn up for louder hits, down for softer." },
        { "voice_snare_decay", "Decay", 0, 1, 0.15, 0.01, "%", "%.2f",
          "How long the snare rings out. Short for tight hits, long for open tails." },
        { "voice_snare_pitch", "Pitch", 50, 1000, 200, 1, "Hz", "%.2f",
          "Snare pitch or tone. Low for deep, resonant snares; high for tight, snappy tones." },
        { "voice_snare_snap", "Snap", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Crispy snap character. Low for dark, woody snares; high for bright, rattly wires." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_snare_pitch"));
    return list;
}

SnareVoice::SnareVoice()
{
    percussion::loadRanges (getStaticParameterDefinitions(), parameterIds, ranges);
}
SnareVoice::~SnareVoice() = default;

std::vector<ParameterDefinition> SnareVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

//==============================================================================
void SnareVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    noiseBand.prepare (getSampleRate());
    createModulatedParameters();

    // The three ramps share this length, so reset can read it back from the volume ramp without
    // knowing the sample rate.
    const auto ramp = percussion::smootherRampLength (newSampleRate);
    volumeSmoother.reseat (volume, ramp);
    pitchSmoother.reseat (pitch, ramp);
    snapSmoother.reseat (snap, ramp);

    percussion::lookUpPositions (*this, blockIds, positions);
    buildParameterCache();
    pushParameterValues();
}

void SnareVoice::reset() noexcept
{
    DrumVoice::reset();
    // With the level at zero, a hit that was sounding does not continue after a reset.
    phase = envelopeLevel = envelopeStep = 0.0f;
    noiseBand.reset();
    // The ramps sit at the values given, as a prepare seats them.
    const auto ramp = volumeSmoother.getRampLength();
    volumeSmoother.reseatAfresh (volume, ramp);
    pitchSmoother.reseatAfresh (pitch, ramp);
    snapSmoother.reseatAfresh (snap, ramp);
}

void SnareVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // Non-finite input leaves the previous value in place.
    if (! std::isfinite (value))
        return;

    // The order has to match parameterIds, since one index picks the id, the target and the range.
    float* const targets[] { &volume, &decay, &pitch, &snap };

    for (int i = 0; i < 4; ++i)
        if (id == parameterIds[i])
            *targets[i] = ranges[i].clip (value);
}

//==============================================================================
void SnareVoice::onTrigger() noexcept
{
    if (! percussion::mayStartHit (*this))
        return;

    startHit();
}

void SnareVoice::onDeferredTrigger() noexcept
{
    startHit();
}

void SnareVoice::startHit() noexcept
{
    // Starting the sine at zero gives each hit the same body attack; only the noise differs.
    phase = 0.0f;
    envelopeLevel = 1.0f;

    // A negative decay would make the level grow; 0 gives an infinite step,
    // which sounds the first sample only.
    envelopeStep = (float) (1.0 / (juce::jmax (0.0f, decay) * getSampleRate()));
    startDeclickFadeIn();
}

void SnareVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);
    const auto numSamples = buffer.getNumSamples();
    // Read ahead of the activity test because the silent path needs the volume target too.
    const auto blockVolume = getParameterValueAt (positions[volumePosition], 0.0f);

    if (! isActive())
    {
        percussion::renderSilence (buffer, &volumeSmoother, blockVolume);
        return;
    }

    percussion::OutputChannels out (buffer);
    const auto blockPitch = getParameterValueAt (positions[pitchPosition], 0.0f);
    const auto blockSnap = getParameterValueAt (positions[snapPosition], 0.0f);
    const auto rate = getSampleRate();

    for (int i = 0; i < numSamples; ++i)
    {
        processDeclick();
        const auto g = getDeclickGain();
        // The level is taken before it is lowered, so the first sample of a hit sounds at the full
        // 1.0. With decay 0.15 at 44100 Hz, it reaches zero after about 6615 samples.
        const auto d = envelopeLevel;

        if (d <= 0.0f)
        {
            // Pitch and snap ramps stand still on silent samples; only the volume keeps following
            // its target.
            volumeSmoother.advance (blockVolume);
            out.write (i, 0.0f);

            if (percussion::mayStartHit (*this))
            {
                // The envelope has run down: until the next hit only the
                // volume ramp would move, which the resting path keeps stepping.
                rest();
                out.clearFrom (i);
                return;
            }

            // A hit is still waiting for its fade-out, so the loop goes on writing zeros and
            // stepping the fade instead of resting.
            continue;
        }

        const auto v = volumeSmoother.advance (blockVolume);
        const auto p = pitchSmoother.advance (blockPitch);
        const auto s = snapSmoother.advance (blockSnap);

        // The sine is held to half scale and is not touched by snap, which scales the noise alone.
        // At snap 0 just the body remains.
        const auto tone = d * std::sin (phase) * v * 0.5f;
        // The generator's unit value is shifted and doubled to centre the noise on zero. It
        // advances only on sounding samples, so silence does not use up the seeded sequence.
        const auto white = noiseBand.process ((noise.nextUnit() - 0.5f) * 2.0f);

        phase = phase + (float) ((double) p * twoPi / rate);

        // A single subtraction keeps the phase in range as long as the pitch is below the sample
        // rate.
        if ((double) phase >= twoPi)
            phase = (float) ((double) phase - twoPi);

        envelopeLevel = d - envelopeStep;
        // The envelope is already inside both parts, so the sum is multiplied only by the declick
        // gain.
        out.write (i, percussion::finiteOrZero ((white * d * v * s + tone) * g));
    }
}
