/*
 * Plays a morphing oscillator with up to eight detuned and panned copies, a pitch envelope, a
 * glide between notes and a soft clip. Triggers go through startNote(), which restarts the phases
 * and both envelopes and decides whether the pitch glides. render() reads the block's target
 * values, then works in slices: renderOscillators() fills the left and right scratch arrays,
 * finishSamples() applies clip and volume in place, and the result is copied out. Ramps are
 * stepped per sample towards the block values, while the two decay times and the start pitch of a
 * note come from the delivered base values. prepare() must run first, as it sets the rate, the
 * ramps and the parameter positions.
 */
#include "SimpleShapesVoice.h"

#include "effects/EffectMath.h"
#include "parameters/catalogue/DefinitionRow.h"
#include "parameters/catalogue/UnisonParameterDefinitions.h"
#include "voices/dsp/DspGuards.h"
#include "voices/dsp/MorphingShapes.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <iterator>

using namespace ParameterRegistry;

namespace
{
// In the order of the voice's slots.
constexpr const char* slotIds[] {
    "voice_simpleshapes_volume", "voice_simpleshapes_waveshape", "voice_simpleshapes_pitch",
    "voice_simpleshapes_pitch_env_depth", "voice_simpleshapes_soft_clip", "voice_simpleshapes_unison_voices",
    "voice_simpleshapes_unison_detune", "voice_simpleshapes_unison_spread", "voice_simpleshapes_slide",
    "voice_simpleshapes_decay", "voice_simpleshapes_pitch_env_decay"
};

// Same order as slotIds, so the last two are the amplitude and pitch decays in ms. These two have
// no ramp and are read from baseValues in applyEnvelopeTimes().
constexpr float constructionValues[] { 0.8f, 0.0f, 42.0f, 0.06f, 0.0f, 1.0f, 0.0f, 0.26f, 0.0f, 965.87f, 60.94f };

constexpr float twoPi = juce::MathConstants<float>::twoPi;
// The cosine and sine of a quarter of pi, which is what layOutUnison() computes for a pan of 0.5,
// so a centred copy is equally loud with or without a pan calculation.
constexpr float centreGain = 0.70710677f;
constexpr float defaultPitch = 42.0f;
// In Hz: a glide this close to its target counts as finished.
constexpr float glideArrival = 0.5f;
constexpr int laneRow = 4;

// The unison copies start slightly apart, so a stack never begins as one loud peak.
constexpr float startPhases[] { 0.0f, 0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.35f };
} // namespace

// Both tables are read with the same slot index, so a parameter added to one must be added to the
// other.
static_assert (std::size (slotIds) == 11 && std::size (constructionValues) == 11);
// startNote() and reset() copy the whole table into the phases, so it needs one entry per copy.
static_assert (std::size (startPhases) == SimpleShapesVoice::maxUnisonVoices);
// Whole rows are processed even when only part of one is in use: 5 copies run rows 0 to 3 and 4 to
// 7. An uneven maximum would let the last row run past the arrays.
static_assert (SimpleShapesVoice::maxUnisonVoices % laneRow == 0);

std::vector<ParameterDefinition> SimpleShapesVoice::getStaticParameterDefinitions()
{
    // The rows are not in slot order (the decay stands fourth here and tenth in slotIds), so
    // values are matched by id and not by index.
    auto list = makeDefinitions ({
        { "voice_simpleshapes_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f",
          "Overall oscillator level. Turn up for more volume, down for quieter sounds." },
        { "voice_simpleshapes_waveshape", "Waveshape", 0, 1, 0, 0.01, "%", "%.2f",
          "Continuous waveshape morph. Low for sine, mid for triangle/saw, high for square." },
        { "voice_simpleshapes_pitch", "Pitch", 20, 2000, 42, 1, "Hz", "%.2f",
          "Oscillator frequency. Low for bass and kicks, high for tonal percussion." },
        { "voice_simpleshapes_decay", "Decay", 1, 5000, 965.87, 1, "ms", "%.2f",
          "Amplitude envelope decay time. Short for percussive hits, long for sustained tones." },
        { "voice_simpleshapes_pitch_env_depth", "Pitch Env", -1, 1, 0.06, 0.01, "", "%.2f",
          "Pitch envelope depth. Negative for pitch drop, positive for pitch rise." },
        { "voice_simpleshapes_pitch_env_decay", "Pitch Decay", 1, 1000, 60.94, 1, "ms", "%.2f",
          "Pitch envelope decay speed. Short for fast pitch snap, long for slow glide." },
        { "voice_simpleshapes_slide", "Slide", 0, 1000, 0, 1, "ms", "%.0f",
          "Portamento time. Creates smooth pitch glides between retriggered notes." },
        { "voice_simpleshapes_soft_clip", "Soft Clip", 0, 1, 0, 0.01, "%", "%.2f",
          "Soft saturation amount. Low for clean, high for warm analog-style distortion." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_simpleshapes_pitch"));

    // Supplies the unison parameters that slotIds names but the rows above lack, under the same id
    // prefix.
    appendUnisonParameterDefinitions (list, "voice_simpleshapes_");
    return list;
}

//==============================================================================
SimpleShapesVoice::SimpleShapesVoice()
    : baseValues (slotIds, getStaticParameterDefinitions(), constructionValues)
{
    setDeclickFadeTimes (0.00125f, 0.001f);
    createParametersFromDefinitions (getStaticParameterDefinitions());

    // Gives the ramps defined targets until render() reads the first real block values.
    for (size_t i = 0; i < blockValues.size(); ++i)
        blockValues[i] = constructionValues[i];

    // No position is known until prepare() has looked the parameters up.
    positions.fill (-1);
}

SimpleShapesVoice::~SimpleShapesVoice() = default;

juce::String SimpleShapesVoice::getDescription() const
{
    return "A versatile oscillator voice with smooth waveshape crossfading between sine, triangle, saw, and square "
           "waves. Features pitch envelope modulation, unison and stereo spread.";
}

std::vector<ParameterDefinition> SimpleShapesVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

//==============================================================================
void SimpleShapesVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    createModulatedParameters();

    const auto ramp = percussion::smootherRampLength (newSampleRate);

    // Seated on the base values, so the first block does not ramp in from an older setting.
    for (int i = 0; i < numSmoothed; ++i)
        smoothers[(size_t) i].reseat (baseValues[(size_t) i], ramp);

    // Looked up once here, so that render() can read by position instead of comparing ids on the
    // audio thread.
    for (int i = 0; i < numSmoothed; ++i)
        positions[(size_t) i] = findParameterPosition (slotIds[i]);

    buildParameterCache();
    pushParameterValues();

    // Soft clip is the one slot whose fallback is its defined default; the other slots fall back
    // to 0.
    for (const auto& definition : getStaticParameterDefinitions())
        if (definition.id == slotIds[softClip])
            softClipDefault = definition.defaultValue;

    rate = dsp_guards::usableSampleRate (newSampleRate);

    for (auto* envelope : { &ampEnvelope, &pitchEnvelope })
    {
        envelope->prepare ({ (double) rate, 512, 1 });
        envelope->setAttackTime (0.001f);
    }

    // No defined decay is negative, so -1 differs from both values and forces applyEnvelopeTimes()
    // to set them again on the freshly prepared envelopes.
    appliedDecay = appliedPitchDecay = -1.0f;
    applyEnvelopeTimes();
}

void SimpleShapesVoice::reset() noexcept
{
    DrumVoice::reset();
    // Makes the next trigger start plainly at its own pitch instead of gliding from a note played
    // before the reset.
    playedSinceReset = false;
    gliding = false;
    ampEnvelope.reset();
    pitchEnvelope.reset();
    std::copy (std::begin (startPhases), std::end (startPhases), unisonPhases.begin());
    settleSmoothers();
}

void SimpleShapesVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // Only stores the value. A new decay reaches its envelope when render() next calls
    // applyEnvelopeTimes().
    baseValues.store (id, value);
}

void SimpleShapesVoice::applyEnvelopeTimes() noexcept
{
    const auto decayMs = baseValues[decay];
    const auto pitchDecayMs = baseValues[pitchDecay];

    // The last applied value is remembered, so an unchanged decay costs one comparison per block.
    if (decayMs != appliedDecay)
    {
        ampEnvelope.setDecayTime (decayMs / 1000.0f);
        appliedDecay = decayMs;
    }

    if (pitchDecayMs != appliedPitchDecay)
    {
        pitchEnvelope.setDecayTime (pitchDecayMs / 1000.0f);
        appliedPitchDecay = pitchDecayMs;
    }
}

//==============================================================================
float SimpleShapesVoice::basePitch() const noexcept
{
    // The base value without modulation. Anything not above 0.1 Hz, NaN included, is replaced by
    // 42 Hz.
    const auto p = baseValues[pitch];
    return p > 0.1f ? p : defaultPitch;
}

void SimpleShapesVoice::onTrigger() noexcept
{
    // A trigger during a fade-out or with a retrigger pending starts nothing here;
    // onDeferredTrigger() starts its note without this check.
    if (isFadingOut() || isRetriggerPending())
        return;

    // A voice that has played since its reset starts every note as a retrigger
    // of a sounding one would, gliding from the pitch it last played; only the
    // first note after a reset starts plainly. The ramps settle to the current
    // values, where they would have arrived during the silence.
    if (playedSinceReset)
    {
        settleSmoothers();
        startNote (Glide::fromLastPitch);
    }
    else
    {
        startNote (Glide::off);
    }
}

void SimpleShapesVoice::onDeferredTrigger() noexcept
{
    // Unlike onTrigger(), this leaves the ramps where they are, so parameters still moving carry
    // on smoothly into the new note.
    startNote (Glide::fromLastPitch);
}

void SimpleShapesVoice::settleSmoothers() noexcept
{
    for (int i = 0; i < numSmoothed; ++i)
    {
        auto& smoother = smoothers[(size_t) i];
        // Reads the current parameter values, whereas prepare() seats the ramps on the base
        // values.
        const auto value = getParameterValueAt (positions[(size_t) i], i == softClip ? softClipDefault : 0.0f);
        smoother.reseatAfresh (value, smoother.getRampLength());
    }
}

void SimpleShapesVoice::startNote (Glide glide) noexcept
{
    // Each note starts from the same phases, so repeated notes have the same attack.
    std::copy (std::begin (startPhases), std::end (startPhases), unisonPhases.begin());
    const auto p = basePitch();

    if (glide == Glide::off)
    {
        gliding = false;
        glideTarget = glideFrequency = p;
        // Without this the pitch ramp would slide in from its former value and blur the start of a
        // plain note.
        smoothers[pitch].reseat (p, smoothers[pitch].getRampLength());
    }
    else
    {
        // glideFrequency is left alone on purpose: it still holds the pitch last played, which is
        // where the glide begins.
        glideTarget = p;
        const auto slideMs = baseValues[slide];
        gliding = slideMs > 0.001f;

        // One-pole coefficient per sample. A slide of 100 ms at 48000 Hz spans 4800 samples and
        // gives exp(-1/4800), about 0.99979, so after 100 ms some 37 percent of the distance
        // remains.
        if (gliding)
            glideCoefficient = std::exp (-1.0f / (slideMs / 1000.0f * rate));
    }

    ampEnvelope.trigger();
    pitchEnvelope.trigger();
    startDeclickFadeIn();
    playedSinceReset = true;
}

//==============================================================================
int SimpleShapesVoice::renderOscillators (int numSamples) noexcept
{
    // Returns how many samples were produced. Fewer than numSamples means that the voice went
    // idle, and the caller must fill the rest.
    for (int j = 0; j < numSamples; ++j)
    {
        processDeclick();
        const auto g = getDeclickGain();
        const auto a = ampEnvelope.processSample();
        const auto e = pitchEnvelope.processSample();

        // With the pitch envelope at 1, a depth of 1 makes the phase step 1 + 2 * 1 * 1 = 3 times
        // as large, while a depth of 0.06 raises it by only 0.72 percent.
        const auto d = smoothers[depth].advance (blockValues[depth]);
        const auto shape = smoothers[waveshape].advance (blockValues[waveshape]);
        // Rounded because copies come whole: a ramp from 1 to 4 passes through 2 and 3 copies on
        // its way.
        const auto voices = std::round (smoothers[unisonVoices].advance (blockValues[unisonVoices]));
        const auto cents = smoothers[detune].advance (blockValues[detune]);
        const auto width = smoothers[spread].advance (blockValues[spread]);
        const auto slideMs = smoothers[slide].advance (blockValues[slide]);
        const auto count = (int) juce::jlimit (1.0f, (float) maxUnisonVoices, voices);

        float f;

        if (gliding && glideTarget > 0.1f)
        {
            // Recomputed per sample, so a slide time that changes during a glide takes effect at
            // once.
            if (slideMs / 1000.0f > 0.001f)
                glideCoefficient = std::exp (-1.0f / (slideMs / 1000.0f * rate));

            // Moves a fixed share of the remaining distance: from 100 Hz towards 200 Hz with a
            // coefficient of 0.99, the next value is 99 + 2 = 101 Hz.
            glideFrequency = glideFrequency * glideCoefficient + (1.0f - glideCoefficient) * glideTarget;

            // The approach slows down as it nears the target, so the last half hertz is skipped to
            // bring the glide to an end.
            if (std::abs (glideFrequency - glideTarget) < glideArrival)
            {
                glideFrequency = glideTarget;
                gliding = false;
            }

            f = glideFrequency;
            // The pitch ramp runs along unheard, so that it is already near the target when the
            // glide ends and the other branch takes over. Left standing, it would make the pitch
            // jump back.
            smoothers[pitch].advance (blockValues[pitch]);
        }
        else
        {
            f = smoothers[pitch].advance (blockValues[pitch]);
            // Keeps track of the sounding pitch, so the next note can glide from it.
            glideFrequency = f;
        }

        // The depth enters squared: negative and positive depths sweep alike, upwards.
        const auto increment = twoPi * juce::jlimit (20.0f, 5000.0f, f) / rate * (1.0f + 2.0f * d * d * e);

        // Ratios and pan gains need exponentials, sines and cosines, so they are recomputed only
        // when one of their inputs has changed.
        if (count != laneCount || (voices > 1.0f) != lanesSpread || cents != laneCents || width != laneWidth)
            layOutUnison (count, voices > 1.0f, cents, width);

        // The copies run in rows of four lanes, so the loops vectorise; a silent
        // lane in a row has step 0 and gain 0, and a row without copies is skipped.
        // A single copy runs alone.
        std::array<float, maxUnisonVoices> leftParts, rightParts;

        // Entries from count upwards are not summed, so parts that no row has written are never
        // read.
        if (count == 1)
            runLanes<1> (0, increment, shape, a, g, leftParts.data(), rightParts.data());
        else
            for (int first = 0; first < count; first += laneRow)
                runLanes<laneRow> (first, increment, shape, a, g, leftParts.data(), rightParts.data());

        // Summed in lane order, and wrapped fully for steps past a whole cycle, as one copy after another would be.
        auto leftSum = 0.0f, rightSum = 0.0f;

        for (int i = 0; i < count; ++i)
        {
            leftSum += leftParts[(size_t) i];
            rightSum += rightParts[(size_t) i];

            while (unisonPhases[(size_t) i] >= twoPi)
                unisonPhases[(size_t) i] -= twoPi;
        }

        // Scales by the square root, as the power of detuned copies adds up rather than their
        // peaks: 4 copies are halved.
        const auto norm = 1.0f / std::sqrt ((float) count);
        left[(size_t) j] = leftSum * norm;
        right[(size_t) j] = rightSum * norm;

        // The voice stops only when the amplitude envelope has ended and no fade-out or retrigger
        // is under way, as a pending retrigger still has a note to start. Sample j is already
        // written, hence j + 1.
        if (! ampEnvelope.isActive() && ! isFadingOut() && ! isRetriggerPending())
        {
            setActive (false);
            return j + 1;
        }
    }

    return numSamples;
}

// Computes one sample for numLanes copies from first on, writing their left and right parts and
// moving their phases. The caller must have laid out the lanes already, and numLanes lanes from
// first must exist.
template <int numLanes>
void SimpleShapesVoice::runLanes (int first, float increment, float shape, float amplitude, float declick,
                                  float* leftParts, float* rightParts) noexcept
{
    std::array<float, (size_t) numLanes> steps, shapes;
    auto* phases = unisonPhases.data() + first;

    // All copies share one base step; the lane's ratio detunes it, and a ratio of 0 holds a silent
    // copy's phase still.
    morphing_shapes::forEachLane<numLanes> ([&] (int i) { steps[(size_t) i] = laneRatios[(size_t) (first + i)] * increment; });
    morphing_shapes::morphLanes<numLanes> (phases, steps.data(), shape, shapes.data());

    morphing_shapes::forEachLane<numLanes> ([&] (int i)
    {
        const auto lane = (size_t) (first + i);
        const auto x = shapes[(size_t) i] * amplitude * declick;
        leftParts[lane] = laneLeftGains[lane] * x;
        rightParts[lane] = laneRightGains[lane] * x;

        // The phase moves on after the shape was taken, so a note's first sample sounds at its
        // start phase. One conditional subtraction keeps the lanes free of loops;
        // renderOscillators() wraps what is left of a larger step.
        const auto advanced = phases[i] + steps[(size_t) i];
        phases[i] = advanced >= twoPi ? advanced - twoPi : advanced;
    });
}

// Works out pitch ratio and pan gains for all lanes and records the inputs, which
// renderOscillators() compares to see whether the layout is still valid. spreadOut requires a
// count of at least 2, because the position is divided by count - 1; the caller ensures this by
// testing the rounded voice count.
void SimpleShapesVoice::layOutUnison (int count, bool spreadOut, float cents, float width) noexcept
{
    laneCount = count;
    lanesSpread = spreadOut;
    laneCents = cents;
    laneWidth = width;

    for (int i = 0; i < maxUnisonVoices; ++i)
    {
        auto ratio = 1.0f, leftGain = centreGain, rightGain = centreGain;

        if (i >= count)
        {
            // Lanes beyond the count can share a row with sounding ones, so they need zeros
            // instead of values from an earlier layout.
            ratio = leftGain = rightGain = 0.0f;
        }
        else if (spreadOut)
        {
            // Runs evenly from 0 for the first copy to 1 for the last: three copies sit at 0, 0.5
            // and 1.
            const auto position = (float) i / (float) (count - 1);

            // Detune is spread around the played pitch: 20 cents over three copies gives -10, 0
            // and +10 cents, so the middle one stays in tune.
            if (cents > 0.0f)
                ratio = std::exp2 ((cents * position - cents * 0.5f) / 1200.0f);

            if (width > 0.0f)
            {
                // Width opens around the centre: 0.26 with two copies pans them to 0.37 and 0.63,
                // and a width of 1 reaches both edges.
                const auto pan = juce::jlimit (0.0f, 1.0f, width * position + 0.5f - 0.5f * width);
                // Cosine and sine keep the summed power of left and right the same at every pan
                // position.
                leftGain = std::cos (pan * juce::MathConstants<float>::halfPi);
                rightGain = std::sin (pan * juce::MathConstants<float>::halfPi);
            }
        }

        laneRatios[(size_t) i] = ratio;
        laneLeftGains[(size_t) i] = leftGain;
        laneRightGains[(size_t) i] = rightGain;
    }
}

// Applies soft clip and then volume to the scratch arrays in place. Volume comes last, so turning
// it down does not change how hard the signal is clipped. numSamples must not exceed scratchSize,
// which render() ensures by slicing.
void SimpleShapesVoice::finishSamples (int numSamples) noexcept
{
    // The ramps first, then the clip and volume as one loop that vectorises.
    std::array<float, scratchSize> drives, volumes;
    auto clipping = false;

    for (int j = 0; j < numSamples; ++j)
    {
        const auto sc = smoothers[softClip].advance (blockValues[softClip]);

        // Stepped twice a sample, so a volume change settles in half the ramp.
        smoothers[volume].advance (blockValues[volume]);
        volumes[(size_t) j] = smoothers[volume].advance (blockValues[volume]);
        drives[(size_t) j] = sc > 0.0f ? 2.0f * sc + 1.0f : 0.0f;   // 0: no clip
        clipping = clipping || sc > 0.0f;
    }

    // Without clipping in the whole slice, the tanh work is skipped and only the volume is
    // applied.
    if (! clipping)
    {
        for (int j = 0; j < numSamples; ++j)
        {
            left[(size_t) j] *= volumes[(size_t) j];
            right[(size_t) j] *= volumes[(size_t) j];
        }

        return;
    }

    for (int j = 0; j < numSamples; ++j)
    {
        const auto drive = drives[(size_t) j];
        const auto l = left[(size_t) j], r = right[(size_t) j];
        // Dividing by the drive leaves quiet samples nearly unchanged and squeezes loud ones: at
        // soft clip 0.5 the drive is 2, and an input of 1 becomes tanh(2) / 2, about 0.48.
        const auto clippedLeft = EffectMath::tanh (l * drive) / drive;
        const auto clippedRight = EffectMath::tanh (r * drive) / drive;
        // Samples with drive 0 were divided by zero above; choosing the plain sample here discards
        // that result and keeps the loop free of branches.
        left[(size_t) j] = (drive > 0.0f ? clippedLeft : l) * volumes[(size_t) j];
        right[(size_t) j] = (drive > 0.0f ? clippedRight : r) * volumes[(size_t) j];
    }
}

void SimpleShapesVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);

    if (! percussion::beginActiveBlock (*this, buffer, smoothers[volume], getParameterValueAt (positions[volume], 0.0f)))
        return;

    const auto numSamples = buffer.getNumSamples();

    // Comes before the first sample is rendered, so decay changes since the last block shape this
    // one.
    applyEnvelopeTimes();

    for (int i = 0; i < numSmoothed; ++i)
        blockValues[(size_t) i] = getParameterValueAt (positions[(size_t) i], i == softClip ? softClipDefault : 0.0f);

    // startNote() aims at the base pitch; from here on the glide follows the block's current
    // pitch, so modulation also reaches a gliding note.
    if (gliding && blockValues[pitch] > 0.1f)
        glideTarget = blockValues[pitch];

    auto* out0 = buffer.getNumChannels() > 0 ? buffer.getWritePointer (0) : nullptr;
    auto* out1 = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int start = 0; start < numSamples;)
    {
        // The scratch arrays hold scratchSize samples, so a longer buffer is rendered in several
        // slices.
        const auto length = juce::jmin (scratchSize, numSamples - start);
        const auto sounded = renderOscillators (length);
        finishSamples (sounded);

        for (int j = 0; j < sounded; ++j)
        {
            if (out1 != nullptr)
            {
                out0[start + j] = left[(size_t) j];
                out1[start + j] = right[(size_t) j];
            }
            else if (out0 != nullptr)
            {
                // A single channel receives the sum of both sides, so copies panned to either side
                // stay audible.
                out0[start + j] = left[(size_t) j] + right[(size_t) j];
            }
        }

        start += sounded;

        // renderOscillators() stopped early, so start now points at the first sample after the end
        // of the note.
        if (sounded < length)
        {
            // Gone idle: the rest of the buffer is rendered as the idle path does.
            for (auto* channel : { out0, out1 })
                if (channel != nullptr)
                    juce::FloatVectorOperations::clear (channel + start, numSamples - start);

            // The volume ramp keeps moving through the silent rest, so it does not lag behind when
            // the next note starts.
            for (int j = start; j < numSamples; ++j)
                smoothers[volume].advance (blockValues[volume]);

            return;
        }
    }
}
