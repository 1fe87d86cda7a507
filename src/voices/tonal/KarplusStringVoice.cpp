/*
 * Plays a plucked string by running a short excitation through a string model, one sample at a
 * time. A trigger only raises a flag; the next render that gets past its idle check turns it into
 * two countdowns, one of output samples and one of noise draws, which nextExcitationSample then
 * uses up. Smoothed settings are read once per block and ramped per sample, while the excitation's
 * type and length come straight from the cached atomics. prepare has to run before render, because
 * it resolves the parameter positions that the constructor leaves at -1.
 */
#include "KarplusStringVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

#include "voices/dsp/AnchorRate.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <iterator>
#include <limits>

using namespace ParameterRegistry;

namespace
{
juce::String excitationTypeToText (float value)
{
    // Halves round away from zero, so 0.5 already reads "Impulse".
    const auto rounded = std::round (value);

    // Comparing floats exactly is sound here, since std::round yields whole numbers: 1.4 becomes
    // 1.0 and reads "Impulse".
    if (rounded == 1.0f)
        return "Impulse";

    if (rounded == 2.0f)
        return "Filtered Noise";

    // Takes 0 and whatever rounds to neither 1 nor 2.
    return "Noise Burst";
}

// Reverses excitationTypeToText. The match is exact and case-sensitive, and unknown text falls
// back to 0, the noise burst.
float textToExcitationType (const juce::String& text)
{
    if (text == "Impulse")
        return 1.0f;

    if (text == "Filtered Noise")
        return 2.0f;

    return 0.0f;
}

// In the order of the voice's slots.
constexpr const char* slotIds[] {
    "voice_karplusstring_volume", "voice_karplusstring_freq", "voice_karplusstring_brightness",
    "voice_karplusstring_damping", "voice_karplusstring_nonlinearity", "voice_karplusstring_excitation_tone",
    "voice_karplusstring_excitation_type", "voice_karplusstring_excitation_length"
};

// In slot order, so tone precedes type and length, unlike the definition rows below. The numbers
// repeat the rows' defaults and have to be changed together with them.
constexpr float constructionValues[] { 0.73f, 91.0f, 0.56f, 0.7f, 0.92f, 1.0f, 2.0f, 28.52f };

// How far a smoothed setting must move before the string model is retuned:
// the frequency in Hz, the others in their 0..1 units.
constexpr float handOverThresholds[] { 0.1f, 1.0e-4f, 1.0e-4f, 1.0e-4f };

// Added to the voice's one seed so that its generators start from different seeds. The sum is
// unsigned and may wrap.
constexpr std::uint32_t filteredNoiseSeedOffset = 0x68e31da4u;
constexpr std::uint32_t stringSeedOffset = 0xb5297a4du;

// Stretches a unit draw around zero: 0.25 becomes -0.5 and 0.5 becomes 0.
float bipolar (PseudoRandom& random) noexcept
{
    return 2.0f * random.nextUnit() - 1.0f;
}
} // namespace

// Catches a slot added to one table only. It checks the lengths, not the order.
static_assert (std::size (slotIds) == 8 && std::size (constructionValues) == 8);

std::vector<ParameterDefinition> KarplusStringVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_karplusstring_volume", "Volume", 0, 1, 0.73, 0.01, "%", "%.2f",
          "Output level control. Turn up for louder strings, down for softer." },
        { "voice_karplusstring_freq", "Frequency", 40, 800, 91, 1, "Hz", "%.2f",
          "Pitch of the string. Low values for deep bass tones, high values for bright treble." },
        { "voice_karplusstring_brightness", "Brightness", 0, 1, 0.56, 0.01, "%", "%.2f",
          "Tone color from dark to bright. Low for warm, mellow tones. High for crisp, metallic sounds." },
        { "voice_karplusstring_damping", "Damping", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Controls how quickly the sound fades. Low for long, ringing strings. High for short, muted hits." },
        { "voice_karplusstring_nonlinearity", "Nonlinearity", -1, 1, 0.92, 0.01, "", "%.2f",
          "Adds character and grit to the tone. Negative for softer, rounder sounds. Positive for harder, grittier edge." },
        { "voice_karplusstring_excitation_type", "Excitation Type", 0, 2, 2, 1, "", "",
          "Attack style. Noise Burst: full, rich sound. Impulse: sharp, clean pluck. Filtered Noise: smooth, tonal strike." },
        { "voice_karplusstring_excitation_length", "Excitation Length", 1, 50, 28.52, 0.5, "ms", "%.2f",
          "Attack character. Short for quick pluck. Long for bowed or sustained strike." },
        { "voice_karplusstring_excitation_tone", "Excitation Tone", 0, 1, 1, 0.01, "%", "%.2f",
          "Pluck tone color for Filtered Noise mode. Low for dark, warm plucks. High for bright, sharp attacks." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_karplusstring_freq"));

    // A row carries only numbers and texts, so the choice is completed here. The labels' order has
    // to match the cases 0, 1 and 2 in nextExcitationSample.
    auto& excitation = definitionWithId (list, "voice_karplusstring_excitation_type");
    excitation.type = ParameterType::Choice;
    excitation.choiceLabels = { "Noise Burst", "Impulse", "Filtered Noise" };
    excitation.valueToText = excitationTypeToText;
    excitation.textToValue = textToExcitationType;
    return list;
}

//==============================================================================
KarplusStringVoice::KarplusStringVoice()
    : cached (slotIds, getStaticParameterDefinitions(), constructionValues)
{
    // Copies only the first six values: the excitation's type and length come after the smoothed
    // slots and have no block value.
    for (size_t i = 0; i < blockValues.size(); ++i)
        blockValues[i] = constructionValues[i];

    positions.fill (-1);
    // NaN stands for "nothing handed over yet", so handToString passes on the first value whatever
    // it is.
    lastHanded.fill (std::numeric_limits<float>::quiet_NaN());
}

KarplusStringVoice::~KarplusStringVoice() = default;

juce::String KarplusStringVoice::getDescription() const
{
    return "Physical modeling string synthesis with multiple excitation types";
}

std::vector<ParameterDefinition> KarplusStringVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

void KarplusStringVoice::seedNoise (std::uint32_t seed) noexcept
{
    burstNoise.setSeed (seed);
    filteredNoise.setSeed (seed + filteredNoiseSeedOffset);
    string.setSeed (seed + stringSeedOffset);
}

//==============================================================================
void KarplusStringVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);

    const juce::dsp::ProcessSpec spec { newSampleRate, 512, 1 };
    string.prepare (spec);
    // The tone filter runs at the excitation's 48 kHz ticks.
    toneFilter.prepare ({ anchor_rate::rate, 512, 1 });
    excitationBand.prepare (newSampleRate);
    excitationNoise.prepare (AnchorTickSequence::ticksAtAnchor (newSampleRate));
    // Above 48 kHz the burst's first draw weighs as it does there (below, the
    // ticks are read too sparsely for that).
    excitationNoise.setLeadsIn (newSampleRate > anchor_rate::rate);
    // Fewer ticks per sample make a taller impulse: at 96 kHz a sample spans half a tick, so the
    // height is 2.
    impulseHeight = (float) (1.0 / AnchorTickSequence::ticksAtAnchor (newSampleRate));
    silence.prepare (newSampleRate);

    const auto ramp = percussion::smootherRampLength (newSampleRate);

    for (int i = 0; i < numSmoothed; ++i)
        smoothers[(size_t) i].reseat (cached[(size_t) i], ramp);

    // The string was just reset to its own defaults: hand it every setting again.
    lastHanded.fill (std::numeric_limits<float>::quiet_NaN());

    createModulatedParameters();

    // The smoothed slots come first in the enum, so one index serves slotIds, positions and
    // smoothers alike.
    for (int i = 0; i < numSmoothed; ++i)
        positions[(size_t) i] = findParameterPosition (slotIds[i]);

    buildParameterCache();
    pushParameterValues();
}

void KarplusStringVoice::reset() noexcept
{
    DrumVoice::reset();
    string.reset();
    toneFilter.reset();
    excitationBand.reset();
    excitationNoise.reset();
    silence.reset();
    // Drops a trigger that no render has picked up yet, along with the excitation still playing.
    triggerRequested = false;
    excitationLeft = 0;
    excitationDrawsLeft = 0;
    excitationPlayed = 0.0f;
    // The string hears every setting again, as after a prepare.
    lastHanded.fill (std::numeric_limits<float>::quiet_NaN());
    // The ramps sit at the values the next block reads.
    for (int i = 0; i < numSmoothed; ++i)
    {
        blockValues[(size_t) i] = getParameterValueAt (positions[(size_t) i], 0.0f);
        smoothers[(size_t) i].restart (blockValues[(size_t) i], smoothers[(size_t) i].getRampLength());
    }
}

void KarplusStringVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // While rendering, only the excitation's type and length are read from here. The smoothed
    // slots' values seat the smoothers in the next prepare.
    cached.store (id, value);
}

//==============================================================================
void KarplusStringVoice::onTrigger() noexcept
{
    // During a fade-out or with a retrigger pending, nothing starts here; the start itself sits in
    // onDeferredTrigger.
    if (isFadingOut() || isRetriggerPending())
        return;

    onDeferredTrigger();
}

void KarplusStringVoice::onDeferredTrigger() noexcept
{
    // Only a flag, so several triggers before the next render start one excitation. The silence
    // detector is cleared so that quiet counted earlier cannot end the new note.
    triggerRequested = true;
    silence.reset();
    startDeclickFadeIn();
}

//==============================================================================
void KarplusStringVoice::handToString (Slot slot, float value) noexcept
{
    // The string's settings start at frequency, so that slot maps to index 0 and nonlinearity to
    // 3.
    auto& last = lastHanded[(size_t) slot - frequency];

    // Measured against the last value handed over, not the previous sample, so a slow ramp still
    // gets through: after 91 Hz, 91.06 is held back and 91.12 is passed on.
    if (! std::isnan (last) && std::abs (value - last) <= handOverThresholds[slot - frequency])
        return;

    last = value;

    if (slot == frequency)
        string.setFrequency (value);
    else if (slot == brightness)
        string.setBrightness (value);
    else if (slot == damping)
        string.setDamping (value);
    else
        string.setNonLinearity (value);
}

float KarplusStringVoice::nextDraw (PseudoRandom& random) noexcept
{
    // Once the draws are used up the generator stands still, although the excitation may go on
    // reading ticks.
    if (excitationDrawsLeft <= 0)
        return 0.0f;

    --excitationDrawsLeft;
    return bipolar (random);
}

float KarplusStringVoice::nextExcitationSample() noexcept
{
    if (excitationLeft <= 0)
        return 0.0f;

    --excitationLeft;
    // Read per sample, so a change of type takes effect within a running excitation. A value of
    // 1.5 counts as type 2.
    const auto type = (int) std::floor (cached[excitationType] + 0.5f);
    auto e = 0.0f;

    switch (type)
    {
        case 0:
            e = excitationBand.bandLimit (excitationNoise.next ([this] { return nextDraw (burstNoise); }));
            break;

        case 1:
            // Only the first sample carries the impulse; the zeros after it let the band limiter
            // play out its response.
            e = excitationBand.bandLimit (excitationPlayed == 0.0f ? impulseHeight : 0.0f);
            break;

        case 2:
        {
            // Filtered at the 48 kHz ticks too: where the band stops, its edge
            // (what a dark string hears most of it) falls at the same time.
            const auto tone = smoothers[excitationTone].advance (blockValues[excitationTone]);
            // An exponential sweep: tone 0 gives 200 Hz, 0.5 about 1265 Hz and 1 gives 8000 Hz.
            const auto cutoff = 200.0f * std::pow (40.0f, tone);
            e = excitationBand.bandLimit (excitationNoise.next ([this, cutoff]
            {
                // Leaves the filter alone after the last draw; otherwise its ringing would
                // lengthen the excitation.
                if (excitationDrawsLeft <= 0)
                    return 0.0f;

                toneFilter.setFrequency (cutoff);
                toneFilter.setResonance (0.5f);
                toneFilter.processSample (nextDraw (filteredNoise));
                return toneFilter.getBand();
            }));
            break;
        }

        default:
            break;
    }

    excitationPlayed += 1.0f;
    return e;
}

void KarplusStringVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);

    // Leaving here keeps triggerRequested set, so a trigger not yet taken waits for a later block.
    if (! percussion::beginActiveBlock (*this, buffer, smoothers[volume], getParameterValueAt (positions[volume], 0.0f)))
        return;

    const auto numSamples = buffer.getNumSamples();

    if (triggerRequested)
    {
        // Every excitation starts from a clear tone filter, not from where the
        // last one stopped it, so each pluck begins alike.
        triggerRequested = false;
        excitationPlayed = 0.0f;
        toneFilter.reset();
        excitationBand.reset();
        excitationNoise.reset();
        const auto lengthMs = cached[excitationLength];
        // Counted at 48 kHz whatever the output rate: 28.52 ms gives 1368.96, so 1368 draws.
        excitationDrawsLeft = (int) std::floor (lengthMs / 1000.0f * (float) anchor_rate::rate);
        // At another rate the excitation plays on until its last ticks have
        // been read through.
        const auto ticksPerSample = AnchorTickSequence::ticksAtAnchor (getSampleRate());
        // For those 1368 draws, 48 kHz plays 1368 samples, while 96 kHz plays (1368 + 2) / 0.5 =
        // 2740.
        excitationLeft = ticksPerSample == 1.0 ? (int) std::floor (lengthMs / 1000.0f * (float) getSampleRate())
                                               : (int) std::ceil ((excitationDrawsLeft + 2) / ticksPerSample);
    }

    // Fixed for the whole block; the smoothers supply the movement between blocks.
    for (int i = 0; i < numSmoothed; ++i)
        blockValues[(size_t) i] = getParameterValueAt (positions[(size_t) i], 0.0f);

    percussion::OutputChannels outputs (buffer);

    for (int i = 0; i < numSamples; ++i)
    {
        processDeclick();
        const auto g = getDeclickGain();

        // Each smoother advances on every sample, even when handToString holds its value back.
        for (int slot = frequency; slot <= nonlinearity; ++slot)
            handToString ((Slot) slot, smoothers[(size_t) slot].advance (blockValues[(size_t) slot]));

        // Taken before nextExcitationSample counts down, so the last excitation sample still
        // counts. While exciting, the detector is given 1.0 and cannot report silence; afterwards
        // it judges the string before volume and declick gain, so a low volume does not end the
        // voice.
        const auto exciting = excitationLeft > 0;
        const auto s = percussion::finiteOrZero (string.processSample (nextExcitationSample()));
        const auto v = smoothers[volume].advance (blockValues[volume]);
        outputs.write (i, v * g * s);

        // Rung out: the rest of the block is silence, as the idle path renders it.
        if (silence.isSilentAfter (exciting ? 1.0f : s))
        {
            setActive (false);
            outputs.clearFrom (i + 1);

            // Brings the volume ramp to where a fully rendered block would have left it.
            for (int rest = i + 1; rest < numSamples; ++rest)
                smoothers[volume].advance (blockValues[volume]);

            return;
        }
    }
}
