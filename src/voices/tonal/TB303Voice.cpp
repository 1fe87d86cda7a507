#include "TB303Voice.h"

#include "voices/dsp/AnchorRate.h"

#include "parameters/catalogue/DefinitionRow.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace ParameterRegistry;

namespace
{
// In the order of the voice's slots.
constexpr const char* slotIds[] {
    "voice_tb303_volume", "voice_tb303_cutoff", "voice_tb303_resonance", "voice_tb303_filterEnvDepth",
    "voice_tb303_pitch", "voice_tb303_decay", "voice_tb303_amp_decay", "voice_tb303_slide", "voice_tb303_waveform"
};

constexpr float constructionValues[] { 0.8f, 122.0f, 0.77f, 0.73f, 52.0f, 0.2f, 0.4f, 0.0f, 0.0f };

constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float fallbackPitch = 130.81f;
constexpr float silentLevel = 0.001f;
constexpr float glideArrival = 0.5f;
constexpr int startRampAtAnchor = 32;   // samples at 48 kHz: two thirds of a millisecond

/** The drive stage's reach: the ladder's output, held to +-1.5, times an
    envelope of at most 1, times 1.2. */
constexpr float driveLimit = 1.8f;

/** tanh for an x within +-driveLimit: Lambert's continued fraction to its
    seventh order, within 2.2e-7 of tanh there, and without a branch, so that
    a chunk of them vectorises. */
float driveCurve (float x) noexcept
{
    const auto x2 = x * x;
    return x * (135135.0f + x2 * (17325.0f + x2 * (378.0f + x2)))
             / (135135.0f + x2 * (62370.0f + x2 * (3150.0f + x2 * 28.0f)));
}

/** The pitch a note plays: C3 for a pitch too low to mean anything. */
float usablePitch (float hz) noexcept
{
    return hz > 0.1f ? hz : fallbackPitch;
}

/** The voice's ramps move only by advance() and reseat(). */
float stepRamp (ParameterSmoother& ramp, float x) noexcept
{
    return ramp.advanceSettling (x);
}
} // namespace

static_assert (std::size (slotIds) == 9 && std::size (constructionValues) == 9);

std::vector<ParameterDefinition> TB303Voice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_tb303_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f",
          "Overall bass level. Turn up for fat acid lines, down for subtle grooves." },
        { "voice_tb303_pitch", "Pitch", 40, 2000, 52, 1, "Hz", "%.2f",
          "Oscillator frequency. Low for deep bass, high for squealing leads." },
        { "voice_tb303_waveform", "Waveform", 0, 1, 0, 1, "", "",
          "Oscillator waveform. Saw for bright, buzzy tone. Square for hollow, thinner sound." },
        { "voice_tb303_cutoff", "Cutoff", 20, 20000, 122, 1, "Hz", "%.2f",
          "Filter cutoff frequency. Low for dark, muffled bass, high for bright, open tone." },
        { "voice_tb303_amp_decay", "Amp Decay", 0.01, 3, 0.4, 0.01, "s", "%.2f",
          "Volume envelope decay time. Short for tight bass hits, long for sustained notes." },
        { "voice_tb303_resonance", "Resonance", 0, 1, 0.77, 0.01, "%", "%.2f",
          "Filter resonance amount. Low for smooth, high for classic squelchy acid character." },
        { "voice_tb303_decay", "Filter Decay", 0.01, 2, 0.2, 0.01, "s", "%.2f",
          "Filter envelope decay time. Short for percussive snap, long for evolving sweeps." },
        // Camel case unlike every other id: it is stored in saved songs as it is.
        { "voice_tb303_filterEnvDepth", "Env Depth", 0, 1, 0.73, 0.01, "%", "%.2f",
          "Filter envelope depth. 0% = no modulation, 100% = full sweep from cutoff to max." },
        { "voice_tb303_slide", "Slide", 0, 1, 0, 0.01, "s", "%.2f",
          "Portamento time. Creates smooth pitch glides between notes when held." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_tb303_pitch"));

    auto& waveform = definitionWithId (list, "voice_tb303_waveform");
    waveform.type = ParameterType::Choice;
    waveform.choiceLabels = { "Saw", "Square" };

    for (auto* id : { "voice_tb303_cutoff", "voice_tb303_amp_decay", "voice_tb303_decay" })
        useLogarithmicCurve (definitionWithId (list, id));

    for (auto* id : { "voice_tb303_cutoff", "voice_tb303_resonance", "voice_tb303_decay", "voice_tb303_filterEnvDepth" })
        definitionWithId (list, id).subcategory = ParameterGroup::Filter;

    return list;
}

//==============================================================================
TB303Voice::TB303Voice()
    : cached (slotIds, getStaticParameterDefinitions(), constructionValues)
{
    std::copy (std::begin (constructionValues), std::end (constructionValues), blockValues.begin());
    positions.fill (-1);
}

TB303Voice::~TB303Voice() = default;

juce::String TB303Voice::getDescription() const
{
    return "I don't think we really need to explain this one...";
}

std::vector<ParameterDefinition> TB303Voice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

//==============================================================================
void TB303Voice::prepare (double newSampleRate)
{
    setDeclickFadeTimes (0.002f, 0.0015f);
    DrumVoice::prepare (newSampleRate);

    if (! (newSampleRate > 0.0))
        return;

    filter.prepare ({ newSampleRate, 512, 1 });
    filter.reset();
    filter.setFrequency (1000.0f);
    filter.setResonance (0.5f);
    filter.setPassbandGain (0.5f);
    filter.setInputDrive (1.0f);

    const auto ramp = percussion::smootherRampLength (newSampleRate);

    for (int i = 0; i < numSmoothers; ++i)
        smoothers[(size_t) i].reseat (cached[(size_t) i], ramp);

    glideTarget = frequency = fallbackPitch;
    slideOfGlidePower = -1.0f;
    phase = 0.0f;
    filterEnvelope = ampEnvelope = {};
    gliding = false;
    startRamp = 0;
    startRampLength = juce::jmax (1, (int) std::lround (anchor_rate::samples (startRampAtAnchor, newSampleRate)));

    createModulatedParameters();

    for (int i = 0; i < numSlots; ++i)
        positions[(size_t) i] = findParameterPosition (slotIds[i]);

    buildParameterCache();
    pushParameterValues();
}

void TB303Voice::reset() noexcept
{
    DrumVoice::reset();
    filter.reset();
    for (int i = 0; i < numSmoothers; ++i)
        smoothers[(size_t) i].reseatAfresh (cached[(size_t) i], smoothers[(size_t) i].getRampLength());
    glideTarget = frequency = fallbackPitch;
    phase = 0.0f;
    filterEnvelope = ampEnvelope = {};
    gliding = false;
    startRamp = 0;
}

void TB303Voice::parameterChanged (const juce::String& id, float value) noexcept
{
    if (cached.store (id, value) == slide)
        glideCoefficient.store (glideCoefficientFor (cached[slide]), std::memory_order_relaxed);
}

float TB303Voice::glideCoefficientFor (float slideSeconds) const noexcept
{
    const auto rate = (float) getSampleRate();
    return rate > 0.0f && slideSeconds > 0.001f ? std::exp (-1.0f / (rate * slideSeconds)) : 0.0f;
}

//==============================================================================
void TB303Voice::onTrigger() noexcept
{
    if (isFadingOut() || isRetriggerPending() || ! (getSampleRate() > 0.0))
        return;

    startNote (Glide::off);
}

void TB303Voice::onDeferredTrigger() noexcept
{
    // The previous note still sounded: this is where a slide happens.
    startNote (Glide::fromSoundingPitch);
}

void TB303Voice::startNote (Glide glide) noexcept
{
    const auto p = usablePitch (cached[pitch]);
    phase = 0.0f;

    if (glide == Glide::fromSoundingPitch)
    {
        glideTarget = p;
        const auto slideSeconds = cached[slide];
        gliding = slideSeconds > 0.001f;

        if (gliding && getSampleRate() > 0.0)
            glideCoefficient.store (glideCoefficientFor (slideSeconds), std::memory_order_relaxed);
    }
    else
    {
        // A note on a silent voice starts clean: the ladder still holds the
        // oscillator as it stood when the last note died away, which would
        // colour the first milliseconds differently from a first note.
        gliding = false;
        glideTarget = frequency = p;
        smoothers[pitch].reseat (p, smoothers[pitch].getRampLength());
        filter.reset();
    }

    filterEnvelope = { 0.0f, true };
    ampEnvelope = { 0.0f, true };
    startRamp = startRampLength;
    startDeclickFadeIn();
}

void TB303Voice::jumpPitchSmoother (float hz) noexcept
{
    auto& smoother = smoothers[pitch];
    smoother.reseat (hz, smoother.getRampLength());
    // The block's pitch is the glide's target, so the next step finds nothing to ramp to.
    smoother.advance (hz);
}

//==============================================================================
float TB303Voice::riseStep() const noexcept
{
    const auto rate = (float) getSampleRate();
    return rate > 0.0f ? 1.0f / (0.004f * rate) : 1.0f;
}

float TB303Voice::fallStep (float decaySeconds) const noexcept
{
    const auto rate = (float) getSampleRate();
    return rate > 0.0f && decaySeconds > 0.001f ? 1.0f / (rate * decaySeconds) : 1.0e-4f;
}

float TB303Voice::stepEnvelope (DecayEnvelope& envelope, float rise, float fall) noexcept
{
    if (envelope.attacking)
    {
        envelope.value += rise;

        if (envelope.value >= 1.0f)
        {
            envelope.value = 1.0f;
            envelope.attacking = false;
        }

        return envelope.value;
    }

    envelope.value -= fall;
    return juce::jmax (envelope.value, 0.0f);
}

float TB303Voice::stepEnvelope (DecayEnvelope& envelope, Slot decaySlot) noexcept
{
    // The decay ramp does not move during the attack.
    if (envelope.attacking)
        return stepEnvelope (envelope, riseStep(), 0.0f);

    return stepEnvelope (envelope, 0.0f, fallStep (stepRamp (smoothers[(size_t) decaySlot], blockValues[(size_t) decaySlot])));
}

float TB303Voice::oscillatorSample() noexcept
{
    const auto rate = (float) getSampleRate();

    if (! (rate > 0.0f) || ! (frequency > 0.0f))
        return 0.0f;

    const auto s = stepRamp (smoothers[slide], blockValues[slide]);
    auto f = frequency;

    if (gliding && glideTarget > 0.1f)
    {
        auto c = glideCoefficient.load (std::memory_order_relaxed);

        if (s > 0.001f)
        {
            // The slide time seldom moves during a glide: its power is taken again only when it does.
            if (s != slideOfGlidePower)
            {
                slideOfGlidePower = s;
                glidePower = std::exp (-1.0f / (s * rate));
            }

            c = glidePower;
            glideCoefficient.store (c, std::memory_order_relaxed);
        }

        f = (1.0f - c) * glideTarget + c * f;

        if (std::abs (f - glideTarget) < glideArrival)
        {
            gliding = false;
            f = glideTarget;
            jumpPitchSmoother (glideTarget);
        }
    }
    else
    {
        f = pitchFrom (stepRamp (smoothers[pitch], blockValues[pitch]), f);
    }

    frequency = juce::jlimit (20.0f, 5000.0f, f);
    return waveSample (twoPi * frequency / rate);
}

float TB303Voice::pitchFrom (float smoothed, float last) noexcept
{
    return std::isfinite (smoothed) && smoothed > 0.1f ? smoothed : last;
}

float TB303Voice::waveSample (float increment) noexcept
{
    const auto output = blockValues[waveform] < 0.5f ? phase / pi - 1.0f
                                                     : (phase < pi ? 1.0f : -1.0f);
    phase += increment;

    while (phase >= twoPi)
        phase -= twoPi;

    return output;
}

TB303Voice::LadderSettings TB303Voice::nextLadderSettings() noexcept
{
    const auto c = stepRamp (smoothers[cutoff], blockValues[cutoff]);
    const auto res = stepRamp (smoothers[resonance], blockValues[resonance]);
    return ladderSettingsFor (c, res, stepRamp (smoothers[envDepth], blockValues[envDepth]));
}

TB303Voice::LadderSettings TB303Voice::ladderSettingsFor (float rampedCutoff, float res, float depth) const noexcept
{
    const auto c = juce::jlimit (50.0f, 16000.0f, rampedCutoff);

    // The envelope opens the filter by up to six octaves.
    const auto opening = depth * 6.0f * juce::jlimit (0.0f, 1.0f, filterEnvelope.value);
    return { juce::jlimit (50.0f, 16000.0f, c * std::exp2 (opening)), res * 1.8f };
}

bool TB303Voice::holdsSteady() const noexcept
{
    if (gliding || ! (getSampleRate() > 0.0) || ! (frequency > 0.0f))
        return false;

    // The cutoff is left out: an LFO on it keeps its ramp moving, so the steady step takes it anew.
    for (int i = 0; i < numSmoothers; ++i)
        if (i != cutoff && ! smoothers[(size_t) i].holdsAt (blockValues[(size_t) i]))
            return false;

    return true;
}

TB303Voice::SteadySettings TB303Voice::steadySettings() const noexcept
{
    // As the general step finds them: a settled ramp gives its last output again.
    const auto output = [this] (Slot slot) { return smoothers[(size_t) slot].getLastOutput(); };
    const auto f = juce::jlimit (20.0f, 5000.0f, pitchFrom (output (pitch), frequency));

    return { riseStep(), fallStep (output (filterDecay)), fallStep (output (ampDecay)),
             f, twoPi * f / (float) getSampleRate(),
             output (resonance), output (envDepth), output (volume) };
}

//==============================================================================
void TB303Voice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);

    if (! percussion::beginActiveBlock (*this, buffer, smoothers[volume], getParameterValueAt (positions[volume], 0.0f)))
        return;

    const auto numSamples = buffer.getNumSamples();

    for (int i = 0; i < numSlots; ++i)
        blockValues[(size_t) i] = getParameterValueAt (positions[(size_t) i], 0.0f);

    if (std::isfinite (blockValues[pitch]))
    {
        const auto q = usablePitch (blockValues[pitch]);

        if (std::abs (q - glideTarget) > glideArrival && blockValues[slide] > 0.001f && getSampleRate() > 0.0)
        {
            gliding = true;
            glideCoefficient.store (glideCoefficientFor (blockValues[slide]), std::memory_order_relaxed);
        }

        glideTarget = q;
    }

    percussion::OutputChannels outputs (buffer);

    // Three passes over a chunk: the oscillator, envelopes and settings, which
    // do not depend on the ladder; then the ladder alone, whose resonance loop
    // sets the pace; then the drive stage, which has no memory. Each runs
    // without waiting on the others' chains of operations.
    std::array<float, chunkLength> inputs, cutoffs, resonances, levels, driven, gains, ramps, samples;

    // While every ramp rests at the block's value and no glide runs, a
    // sample's step takes its settings from `steady`, worked out once; a note
    // started at a sample ends that until the general step finds it again.
    auto holding = false;
    SteadySettings steady;

    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const auto length = juce::jmin (chunkLength, numSamples - start);
        auto sounding = length;

        for (int j = 0; j < length; ++j)
        {
            if (processDeclick())
                holding = false;

            const auto g = getDeclickGain();

            const auto fe = holding ? stepEnvelope (filterEnvelope, steady.rise, steady.filterFall)
                                    : stepEnvelope (filterEnvelope, filterDecay);
            const auto ae = holding ? stepEnvelope (ampEnvelope, steady.rise, steady.ampFall)
                                    : stepEnvelope (ampEnvelope, ampDecay);

            // Idle once both envelopes have died away, but never while a retrigger
            // waits for its fade-out: that note must still start.
            if (fe < silentLevel && ae < silentLevel && ! filterEnvelope.attacking && ! ampEnvelope.attacking
                && ! isFadingOut() && ! isRetriggerPending())
            {
                sounding = j;
                break;
            }

            float x;
            LadderSettings ladder;
            float v;

            if (holding)
            {
                frequency = steady.frequency;
                x = waveSample (steady.increment);
                ladder = ladderSettingsFor (stepRamp (smoothers[cutoff], blockValues[cutoff]), steady.resonance, steady.depth);
                v = steady.volume;
            }
            else
            {
                x = oscillatorSample();
                ladder = nextLadderSettings();
                v = stepRamp (smoothers[volume], blockValues[volume]);

                if (holdsSteady())
                {
                    holding = true;
                    steady = steadySettings();
                }
            }

            inputs[(size_t) j] = std::isfinite (x) ? juce::jlimit (-2.0f, 2.0f, x) : 0.0f;
            cutoffs[(size_t) j] = ladder.cutoff;
            resonances[(size_t) j] = ladder.resonance;
            levels[(size_t) j] = ae;
            gains[(size_t) j] = v * g * 0.5f;

            // The first sample of a note is 0 and the rest of the ramp rise linearly.
            ramps[(size_t) j] = 1.0f;

            if (startRamp > 0)
            {
                ramps[(size_t) j] = 1.0f - (float) startRamp / (float) startRampLength;
                --startRamp;
            }
        }

        for (int j = 0; j < sounding; ++j)
        {
            filter.setFrequency (cutoffs[(size_t) j]);
            filter.setResonance (resonances[(size_t) j]);
            const auto y = filter.processSample (inputs[(size_t) j]);
            const auto clean = std::isfinite (y) ? juce::jlimit (-1.5f, 1.5f, y) : 0.0f;
            driven[(size_t) j] = std::clamp (clean * levels[(size_t) j] * 1.2f, -driveLimit, driveLimit);
        }

        for (int j = 0; j < sounding; ++j)
        {
            const auto d = driveCurve (driven[(size_t) j]);
            samples[(size_t) j] = juce::jlimit (-1.0f, 1.0f, gains[(size_t) j] * d) * ramps[(size_t) j];
        }

        for (int j = 0; j < sounding; ++j)
            outputs.write (start + j, samples[(size_t) j]);

        if (sounding < length)
        {
            // Only what is left of the block is cleared, so the tail is the same at any block size.
            setActive (false);
            outputs.clearFrom (start + sounding);

            for (int rest = start + sounding; rest < numSamples; ++rest)
                stepRamp (smoothers[volume], blockValues[volume]);

            return;
        }
    }
}
