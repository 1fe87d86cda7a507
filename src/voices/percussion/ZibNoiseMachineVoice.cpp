/*
 * Renders a percussive noise hit from white noise, pink noise and a square wave, mixed by one tone
 * value and shaped by two envelopes. parameterChanged() keeps clipped values in delivered[], from
 * which prepare() seats the ramps and envelope times; render() instead reads the parameters by
 * position once per block and glides towards them. A trigger reaches startHit() either at once or
 * through the deferred path, and startHit() leaves the oscillator phases alone. Within render(), a
 * first pass per chunk advances everything that carries state, and a second applies ring
 * modulation, tanh and the declick gain. prepare() has to run before rendering, since it looks up
 * the positions and prepares the tick sequences.
 */
#include "ZibNoiseMachineVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

#include "effects/EffectMath.h"
#include "voices/dsp/MorphingShapes.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

using namespace ParameterRegistry;

std::vector<ParameterDefinition> ZibNoiseMachineVoice::getStaticParameterDefinitions()
{
    // The third number of each row is the starting value, which delivered[] in the header repeats:
    // change both together, because the constructor and prepare() work from delivered[].
    auto list = makeDefinitions ({
        { "voice_zibnoisemachine_volume", "Volume", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Overall output level. Turn up for louder noise hits, down for subtle textures." },
        { "voice_zibnoisemachine_pitch", "Pitch", 20, 4000, 455, 1, "Hz", "%.2f",
          "Square wave frequency when tone is set to 100%. Low for bass tones, high for metallic hits." },
        { "voice_zibnoisemachine_tone", "Tone", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Sound source crossfade. Low for white noise, mid for pink noise, high for square wave." },
        { "voice_zibnoisemachine_attack", "Attack", 1, 5000, 1, 1, "ms", "%.2f",
          "Volume envelope attack time. Short for instant hits, long for slow fade-in." },
        { "voice_zibnoisemachine_decay", "Decay", 1, 5000, 80, 1, "ms", "%.2f",
          "Volume envelope decay time. Short for percussive hits, long for sustained noise." },
        { "voice_zibnoisemachine_am_freq", "Ring Freq.", 0.1, 500, 117, 1, "hz", "%.2f",
          "Amplitude modulation frequency. Creates tremolo or ring mod effects. Low for slow pulsing, high for metallic ring." },
        { "voice_zibnoisemachine_am_depth", "Ring Depth", 0, 2, 1.35, 0.01, "", "%.2f",
          "Amplitude modulation intensity. Low for subtle vibrato, high for aggressive chopping effect." },
        { "voice_zibnoisemachine_am_env_decay", "Ring Decay", 1, 500, 345, 0.01, "ms", "%.2f",
          "Ring modulation envelope decay. Controls how long the AM effect lasts after trigger." },
    });

    // This treatment goes to the pitch alone; the ring frequency, though also in hertz, stays as
    // its row describes it.
    makeFrequencyPitch (definitionWithId (list, "voice_zibnoisemachine_pitch"));
    return list;
}

namespace
{
// The order must match the Parameter enum: ranges, positions and delivered are filled by index
// into this list and read by enum name.
constexpr const char* const parameterIds[] { "voice_zibnoisemachine_volume", "voice_zibnoisemachine_pitch",
                                             "voice_zibnoisemachine_tone", "voice_zibnoisemachine_attack",
                                             "voice_zibnoisemachine_decay", "voice_zibnoisemachine_am_freq",
                                             "voice_zibnoisemachine_am_depth", "voice_zibnoisemachine_am_env_decay" };
// The controls are in milliseconds and the envelopes take seconds, so 80 ms becomes 0.08. A
// negative time counts as 0.
float millisecondsToSeconds (float ms) noexcept
{
    return juce::jmax (0.0f, ms) / 1000.0f;
}
} // namespace

ZibNoiseMachineVoice::ZibNoiseMachineVoice()
{
    // The ranges are needed before the first parameterChanged(), which clips each value it accepts
    // against them.
    percussion::loadRanges (getStaticParameterDefinitions(), parameterIds, ranges);
    squareIncrement = increment (delivered[pitchValue]);
    modulationIncrement = increment (delivered[amFreqValue]);
}

ZibNoiseMachineVoice::~ZibNoiseMachineVoice() = default;

std::vector<ParameterDefinition> ZibNoiseMachineVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

void ZibNoiseMachineVoice::seedNoise (std::uint32_t seed) noexcept
{
    whiteNoise.setSeed (seed);
    // The XOR with a non-zero constant gives the pink source a different seed from the white one,
    // while both still follow from the one seed passed in.
    pinkNoise.setSeed (seed ^ 0x5bd1e995u);
}

// The step is per 48 kHz tick and not per output sample, so it doesn't depend on the sample rate
// and the constructor can use it before prepare().
float ZibNoiseMachineVoice::increment (float hz) noexcept
{
    return AnchorTickPhase::tickIncrement (hz);
}

//==============================================================================
void ZibNoiseMachineVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);

    const auto ramp = percussion::smootherRampLength (newSampleRate);
    // The ramps start on the last delivered values, so a new sample rate causes no glide from
    // older ones.
    volumeSmoother.reseat (delivered[volumeValue], ramp);
    toneSmoother.reseat (delivered[toneValue], ramp);
    depthSmoother.reseat (delivered[amDepthValue], ramp);
    pitchSmoother.reseat (delivered[pitchValue], ramp);
    amFreqSmoother.reseat (delivered[amFreqValue], ramp);

    createModulatedParameters();
    // The positions refer to the parameters just created, so this has to follow
    // createModulatedParameters(); render() and reset() read through them.
    percussion::lookUpPositions (*this, parameterIds, positions);
    buildParameterCache();
    pushParameterValues();

    // The noise is drawn at 48 kHz ticks and read at the rate: a hit hears
    // the same draws at the same times at any rate, where draws made once a
    // sample would be others at every rate, and the short tail of a hit that
    // hangs on a few of them would come out a dB or more apart.
    pinkNoise.reset();
    // The generator is given the tick rate because pinkTicks draws from it per tick, not per
    // output sample.
    pinkNoise.prepare (anchor_rate::rate);
    whiteTicks.prepare (AnchorTickSequence::ticksAtAnchor (getSampleRate()));
    pinkTicks.prepare (AnchorTickSequence::ticksAtAnchor (getSampleRate()));
    squareIncrement = increment (delivered[pitchValue]);
    modulationIncrement = increment (delivered[amFreqValue]);
    squarePhase.prepare (getSampleRate());
    modulationPhase.prepare (getSampleRate());

    const juce::dsp::ProcessSpec spec { getSampleRate(), 512, 1 };
    ampEnvelope.prepare (spec);
    modulationEnvelope.prepare (spec);
    // The ring envelope's attack is fixed at 1 ms; no parameter changes it, unlike its decay.
    modulationEnvelope.setAttackTime (0.001f);
    ampEnvelope.setAttackTime (millisecondsToSeconds (delivered[attackValue]));
    ampEnvelope.setDecayTime (millisecondsToSeconds (delivered[decayValue]));
    modulationEnvelope.setDecayTime (millisecondsToSeconds (delivered[amEnvDecayValue]));
}

void ZibNoiseMachineVoice::reset() noexcept
{
    // The sound stops, the declick is left as it stands.
    setActive (false);
    restartNoise();
    squarePhase.reset();
    modulationPhase.reset();
    ampEnvelope.reset();
    modulationEnvelope.reset();
    pinkNoise.reset();
    whiteTicks.reset();
    pinkTicks.reset();
    // The ramps sit at the values the next block reads.
    const auto ramp = volumeSmoother.getRampLength();
    // One ramp length serves the five smoothers, as prepare() gave them the same one. The target
    // comes from the parameter itself and not from delivered[], so the next block finds nothing to
    // glide to.
    const auto seat = [this, ramp] (ParameterSmoother& smoother, Parameter parameter)
    {
        smoother.restart (getParameterValueAt (positions[parameter], 0.0f), ramp);
    };
    seat (volumeSmoother, volumeValue);
    seat (toneSmoother, toneValue);
    seat (depthSmoother, amDepthValue);
    seat (pitchSmoother, pitchValue);
    seat (amFreqSmoother, amFreqValue);
}

// Volume, tone and ring depth are only stored here, for the next prepare(); render() picks up
// their changes from the parameters. The times and frequencies also take effect on the envelopes
// and phase steps directly.
void ZibNoiseMachineVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // NaN and infinity are dropped before they can reach delivered[], the envelope times or the
    // phase steps.
    if (! std::isfinite (value))
        return;

    for (int i = 0; i < numParameters; ++i)
    {
        if (id != parameterIds[i])
            continue;

        value = ranges[i].clip (value);
        delivered[i] = value;

        switch (i)
        {
            case attackValue:      ampEnvelope.setAttackTime (millisecondsToSeconds (value)); break;
            case decayValue:       ampEnvelope.setDecayTime (millisecondsToSeconds (value)); break;
            case amEnvDecayValue:  modulationEnvelope.setDecayTime (millisecondsToSeconds (value)); break;
            // While the voice is active this step lasts until the next block's first sample, which
            // computes it again from the smoothed pitch. The same holds for the ring frequency
            // below.
            case pitchValue:       squareIncrement = increment (value); break;
            case amFreqValue:      modulationIncrement = increment (value); break;
            default:               break;
        }

        return;
    }
}

//==============================================================================
void ZibNoiseMachineVoice::startHit() noexcept
{
    // render() outputs nothing until this is set. The phases and ramps are not restarted, so a hit
    // enters the square and the ring sine wherever they stand.
    setActive (true);
    ampEnvelope.trigger();
    modulationEnvelope.trigger();
    startDeclickFadeIn();
}

void ZibNoiseMachineVoice::onTrigger() noexcept
{
    // When the hit may not start yet, nothing is triggered here; onDeferredTrigger() later starts
    // it without asking again.
    if (! percussion::mayStartHit (*this))
        return;

    startHit();
}

void ZibNoiseMachineVoice::onDeferredTrigger() noexcept
{
    startHit();
}

void ZibNoiseMachineVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);

    // The volume ramp does not run on while inactive.
    if (! isActive())
    {
        percussion::clearUnlessMarkedClear (buffer);
        return;
    }

    percussion::OutputChannels out (buffer);
    const auto blockVolume = getParameterValueAt (positions[volumeValue], 0.0f);
    const auto blockTone = getParameterValueAt (positions[toneValue], 0.0f);
    const auto blockDepth = getParameterValueAt (positions[amDepthValue], 0.0f);
    const auto blockPitch = getParameterValueAt (positions[pitchValue], 0.0f);
    const auto blockAmFreq = getParameterValueAt (positions[amFreqValue], 0.0f);

    // Two passes over a chunk: the generators, envelopes and ramps, which
    // carry state from sample to sample; then the ring modulation and the
    // saturation, which have none, as one loop that vectorises.
    constexpr int chunkLength = 64;
    // Left uninitialised: the first pass writes each entry below length before the second reads
    // it.
    std::array<float, chunkLength> phases, depths, levels, gains;
    const auto numSamples = buffer.getNumSamples();

    // Once every ramp has arrived at its block value, a step repeats the last
    // one's values: the rest of the block keeps them.
    auto settled = false;
    auto t = 0.0f, v = 0.0f, d = 0.0f;

    for (int start = 0; start < numSamples; start += chunkLength)
    {
        // The last chunk may be short: 100 samples run as 64 and then 36.
        const auto length = juce::jmin (chunkLength, numSamples - start);
        auto silentSamples = 0;

        for (int j = 0; j < length; ++j)
        {
            if (! settled)
            {
                // The glide runs on the frequency in hertz and is converted afterwards, replacing
                // any step that parameterChanged() stored between blocks.
                squareIncrement = increment (pitchSmoother.advance (blockPitch));
                modulationIncrement = increment (amFreqSmoother.advance (blockAmFreq));
                t = toneSmoother.advance (blockTone);
                v = volumeSmoother.advance (blockVolume);
                d = depthSmoother.advance (blockDepth);
                // All five have to hold before the updates stop, or a ramp still moving would
                // freeze partway for the rest of the block.
                settled = pitchSmoother.holdsAt (blockPitch) && amFreqSmoother.holdsAt (blockAmFreq)
                       && toneSmoother.holdsAt (blockTone) && volumeSmoother.holdsAt (blockVolume)
                       && depthSmoother.holdsAt (blockDepth);
            }

            // The declick moves on before the silence check below, so its fade keeps time even
            // when the envelope has ended.
            processDeclick();
            gains[(size_t) j] = getDeclickGain();
            const auto e1 = ampEnvelope.processSample();
            const auto e2 = modulationEnvelope.processSample();

            // Both sequences move on in silence too, to stay on their ticks.
            const auto pinkSample = pinkTicks.next ([this] { return pinkNoise.next(); });
            const auto white = whiteTicks.next ([this] { return 2.0f * whiteNoise.nextUnit() - 1.0f; });

            const auto squareAt = squarePhase.advance (squareIncrement);
            phases[(size_t) j] = modulationPhase.advance (modulationIncrement);

            // A hit whose envelope has ended is silent: its sources carry on for the next one.
            if (e1 == 0.0f)
            {
                // The second pass still covers this sample if others in the chunk sound, so its
                // entries need values; a level of 0 comes out of the tanh as 0.
                depths[(size_t) j] = levels[(size_t) j] = 0.0f;
                ++silentSamples;
                continue;
            }

            // The square is +1 for the first half of the cycle and -1 for the second.
            const auto square = squareAt < juce::MathConstants<float>::pi ? 1.0f : -1.0f;

            const auto x = 1.0f - t;
            // The weights overlap and don't sum to 1. At t = 0.7 white gets 0.3, pink 1 - 0.09 =
            // 0.91 and the square 1.1 * 0.21 + 0.2 = 0.431; at t = 0 they are 1, 0 and 0.2.
            const auto mix = white * juce::jlimit (0.0f, 1.0f, x) + pinkSample * juce::jlimit (0.0f, 1.0f, 1.0f - x * x)
                           + square * juce::jlimit (0.0f, 1.0f, 1.1f * t * (1.0f - t) + 0.2f);

            depths[(size_t) j] = e2 * d;
            // Volume is applied ahead of the tanh, so raising it also adds saturation and not just
            // loudness.
            levels[(size_t) j] = e1 * mix * v;
        }

        // A fully silent chunk skips just the stateless second pass; phases, noise, envelopes and
        // ramps have already moved on.
        if (silentSamples == length)
        {
            for (int j = 0; j < length; ++j)
                out.write (start + j, 0.0f);

            continue;
        }

        // The phase stays in [0, 2 pi): the polynomial sine and tanh keep within
        // a few parts in 10^7 of the library's, and unlike its calls they vectorise.
        for (int j = 0; j < length; ++j)
        {
            const auto m = morphing_shapes::sine (phases[(size_t) j]);
            // A depth above 1 turns the gain negative on part of the sine: at 1.35 it swings from
            // -0.35 to 2.35, which flips the signal's polarity. The declick gain comes after the
            // tanh, so the fade scales the finished output and doesn't alter the saturation.
            const auto y = EffectMath::tanh ((1.0f + depths[(size_t) j] * m) * levels[(size_t) j]) * gains[(size_t) j];
            levels[(size_t) j] = percussion::finiteOrZero (y);
        }

        for (int j = 0; j < length; ++j)
            out.write (start + j, levels[(size_t) j]);
    }
}
