/*
 * Shapes a track's loudness sample by sample from a triggered envelope, a gain and a pan, then
 * runs the result through two shelving filters. setSampleRate() must come first: it sets the fade
 * steps, ramps and filters and resolves the positions process() reads parameters through.
 * triggerEnvelope() only raises a flag; the next envelope sample consumes it and either restarts
 * at once or fades out first. process() refreshes the envelope times once per block, and
 * processSlice() computes the gains of up to 256 samples before it touches the audio.
 */
#include "AmplifierProcessor.h"

#include "BiquadDesign.h"

namespace
{
// These values index positionIds as well as the arrays filled in its order, so both lists must
// change together; moving one entry alone would feed a parameter into another's place.
enum Position { gainPos, panPos, depthPos, levelPos, lowPos, highPos, attackPos, holdPos, decayPos, curvePos };

constexpr std::array<const char*, 10> positionIds {
    "amplifier_gain", "amplifier_pan", "amplifier_envelope_depth", "amplifier_level",
    "amplifier_low_shelf_gain", "amplifier_high_shelf_gain",
    "amplifier_attack_time", "amplifier_hold_time", "amplifier_decay_time", "amplifier_curve"
};

float atLeast (float value, float minimum) noexcept   { return value > minimum ? value : minimum; }
} // namespace

AmplifierProcessor::AmplifierProcessor() = default;

void AmplifierProcessor::setSampleRate (double rate)
{
    sampleRate = (float) rate;
    prepare ((float) rate);
}

void AmplifierProcessor::prepare (float rate)
{
    shelfSampleRate = envelopeSampleRate = rate;

    if (rate > 0.0f)
    {
        fadeInIncrement = 1.0f / (0.00125f * rate);
        fadeOutIncrement = 1.0f / (0.001f * rate);
    }
    else
    {
        // Fixed steps for a rate of zero or less, equal to what the formulas above give at 44100
        // Hz. At 48000 Hz those give a 60-sample fade-in and a 48-sample fade-out.
        fadeInIncrement = 0.018140589f;
        fadeOutIncrement = 0.022675736f;
    }

    fadingIn = fadingOut = retriggerPending = false;
    envelopeValue = 0.0f;
    envelopeStage = AmpEnvelopeStage::Idle;
    stageSamples = 0;
    declickGain = 1.0f;

    const auto length = rampLengthFor (0.005, (double) rate);
    gainRamp.reseat (gain, length);
    panRamp.reseat (pan, length);
    lowShelfRamp.reseat (lowShelfGainDb, length);
    highShelfRamp.reseat (highShelfGainDb, length);
    // The applied values must be set before updateShelfFilters(), which designs the filters from
    // them and not from the ramps.
    appliedLowShelfDb = lowShelfGainDb;
    appliedHighShelfDb = highShelfGainDb;
    updateShelfFilters();

    attackMs = atLeast (attackInput, 0.1f);
    holdMs = atLeast (holdInput, 0.0f);
    decayMs = atLeast (decayInput, 0.1f);
    curveInput = juce::jlimit (-0.99f, 0.99f, curveInput);
    curve = curveInput;

    setCallbackInterval (500);
    sampleCounter = 0;

    // Resolved once and kept across later rate changes. Until then every position is 0, so
    // process() would read one parameter for all ten.
    if (! positionsResolved)
    {
        positionsResolved = true;
        const auto infos = getParameterInfos();
        resolvePositions (infos, positionIds, parameterPositions);
        buildParameterCache (infos);
    }
}

void AmplifierProcessor::updateShelfFilters() noexcept
{
    const auto low = BiquadDesign::decibelsToGainFactor (appliedLowShelfDb);
    const auto high = BiquadDesign::decibelsToGainFactor (appliedHighShelfDb);
    const auto lowCoefficients = BiquadDesign::lowShelf (shelfSampleRate, 200.0, 0.707, low);
    const auto highCoefficients = BiquadDesign::highShelf (shelfSampleRate, 4000.0, 0.707, high);
    lowShelfLeft.setCoefficients (lowCoefficients);
    lowShelfRight.setCoefficients (lowCoefficients);
    highShelfLeft.setCoefficients (highCoefficients);
    highShelfRight.setCoefficients (highCoefficients);
}

// Depth and level have no branch because process() reads them afresh for each block. The raw times
// are stored beside the clamped ones so that process() compares like with like: an attack of 0 is
// stored as 0 and played as 0.1 ms, and a comparison with 0.1 would find a change in every block.
void AmplifierProcessor::parameterChanged (const juce::String& id, float value) noexcept
{
    if (id == "amplifier_gain")                  { gain = value; gainRamp.retarget (value); }
    else if (id == "amplifier_pan")              { pan = value; panRamp.retarget (value); }
    else if (id == "amplifier_attack_time")      { attackInput = value; attackMs = atLeast (value, 0.1f); }
    else if (id == "amplifier_hold_time")        { holdInput = value; holdMs = atLeast (value, 0.0f); }
    else if (id == "amplifier_decay_time")       { decayInput = value; decayMs = atLeast (value, 0.1f); }
    else if (id == "amplifier_curve")            { curveInput = curve = juce::jlimit (-0.99f, 0.99f, value); }
    else if (id == "amplifier_low_shelf_gain")   { lowShelfGainDb = value; lowShelfRamp.retarget (value); }
    else if (id == "amplifier_high_shelf_gain")  { highShelfGainDb = value; highShelfRamp.retarget (value); }
}

void AmplifierProcessor::reset() noexcept
{
    gainRamp.snapToTarget();
    panRamp.snapToTarget();
    // A trigger not yet consumed is dropped, so a hit from before the reset does not sound after
    // it.
    triggerRequested = false;
    envelopeValue = 0.0f;
    envelopeStage = AmpEnvelopeStage::Idle;
    stageSamples = 0;
    declickGain = 1.0f;
    fadingIn = fadingOut = retriggerPending = false;
    for (auto* s : { &lowShelfLeft, &lowShelfRight, &highShelfLeft, &highShelfRight })
        s->reset();
    restartSampleCounter();
}

// Bends a progress from 0 to 1 and keeps both ends fixed. At x = 0.5 a curve of 0.5 gives about
// 0.354, a slow start, and -0.5 gives about 0.646, a fast one. x must stay within 0 and 1, or
// std::pow could get a negative base and return NaN.
float AmplifierProcessor::shape (float x) const noexcept
{
    if (curve > 0.0f)
        return std::pow (x, curve + 1.0f);

    if (curve < 0.0f)
        return 1.0f - std::pow (1.0f - x, 1.0f - curve);

    return x;
}

// Advances one sample in a fixed order: trigger, fade, stage, then the product of the last two.
// The stages keep running during a fade-out, so the old sound goes on moving while it fades.
float AmplifierProcessor::nextEnvelopeSample() noexcept
{
    bool fadeOutPath = fadingOut;

    if (triggerRequested)
    {
        // Only a sounding envelope needs the fade: 0.5 at full fade gain takes it, 0.005 restarts
        // directly. A second trigger while the fade-out is still above this level leaves
        // declickGain where it is, so both hits share one restart.
        if (envelopeValue * declickGain > 0.01f
            && (envelopeStage != AmpEnvelopeStage::Idle || fadingIn || fadingOut))
        {
            triggerRequested = false;
            fadingIn = false;
            fadingOut = retriggerPending = true;
            fadeOutPath = true;
        }
        else
        {
            stageSamples = 0;
            declickGain = 0.0f;
            envelopeValue = 0.0f;
            envelopeStage = AmpEnvelopeStage::Attack;
            triggerRequested = false;
            fadingIn = true;
            fadingOut = retriggerPending = false;
            fadeOutPath = false;
        }
    }

    if (fadeOutPath)
    {
        if (fadeOutIncrement > 0.0f && declickGain - fadeOutIncrement > 0.0f)
        {
            declickGain -= fadeOutIncrement;
        }
        else
        {
            fadingOut = false;
            declickGain = 0.0f;

            if (retriggerPending)
            {
                // The gain is 0 here, so the jump to the start of the attack is inaudible; the
                // fade-in takes its first step on the next call.
                retriggerPending = false;
                fadingIn = true;
                envelopeStage = AmpEnvelopeStage::Attack;
                stageSamples = 0;
            }
        }
    }
    else if (fadingIn)
    {
        if (fadeInIncrement <= 0.0f)
        {
            fadingIn = false;
            declickGain = 1.0f;
        }
        else
        {
            declickGain += fadeInIncrement;

            if (declickGain >= 1.0f)
            {
                fadingIn = false;
                declickGain = 1.0f;
            }
        }
    }

    float output = 0.0f;

    // Lengths are worked out on each call, so shortening a time in mid-stage can end the stage on
    // the next sample. Ending at the length or beyond also keeps the progress passed to shape()
    // below 1.
    const auto finishStage = [this] (float length) { return length <= 0.0f || (float) stageSamples >= length; };

    switch (envelopeStage)
    {
        case AmpEnvelopeStage::Idle:
            envelopeValue = 0.0f;
            break;

        case AmpEnvelopeStage::Attack:
        {
            const auto length = stageLength (attackMs);

            if (finishStage (length))
            {
                envelopeValue = output = 1.0f;
                envelopeStage = AmpEnvelopeStage::Hold;
                stageSamples = 0;
            }
            else
            {
                envelopeValue = output = shape ((float) stageSamples / length);
                ++stageSamples;
            }
            break;
        }

        case AmpEnvelopeStage::Hold:
        {
            // A hold of 0 ms still gives one sample at full level before the decay.
            envelopeValue = output = 1.0f;

            if (finishStage (stageLength (holdMs)))
            {
                envelopeStage = AmpEnvelopeStage::Decay;
                stageSamples = 0;
            }
            else
            {
                ++stageSamples;
            }
            break;
        }

        case AmpEnvelopeStage::Decay:
        {
            const auto length = stageLength (decayMs);

            if (finishStage (length))
            {
                envelopeValue = output = 0.0f;
                envelopeStage = AmpEnvelopeStage::Idle;
                stageSamples = 0;
            }
            else
            {
                envelopeValue = output = 1.0f - shape ((float) stageSamples / length);
                ++stageSamples;
            }
            break;
        }
    }

    return output * declickGain;
}

void AmplifierProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();

    if (buffer.getNumChannels() < 1 || numSamples < 1)
        return;

    std::array<float, 10> values {};

    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = readParameter (parameterPositions[k]);

    if (std::abs (values[attackPos] - attackInput) > 0.01f)
    {
        attackInput = values[attackPos];
        attackMs = atLeast (attackInput, 0.1f);
    }

    if (std::abs (values[holdPos] - holdInput) > 0.01f)
    {
        holdInput = values[holdPos];
        holdMs = atLeast (holdInput, 0.0f);
    }

    if (std::abs (values[decayPos] - decayInput) > 0.01f)
    {
        decayInput = values[decayPos];
        decayMs = atLeast (decayInput, 0.1f);
    }

    if (std::abs (values[curvePos] - curveInput) > 0.001f)
        curveInput = curve = juce::jlimit (-0.99f, 0.99f, values[curvePos]);

    auto* left = buffer.getWritePointer (0);
    auto* right = rightChannelOf (buffer);

    // The gain arrays hold 256 samples: a block of 600 runs as 256, 256 and 88, with ramps and
    // envelope carrying on across the slices.
    for (int start = 0; start < numSamples; start += maxSlice)
    {
        const auto length = juce::jmin (maxSlice, numSamples - start);
        processSlice (left + start, right != nullptr ? right + start : nullptr, length, values);
    }
}

void AmplifierProcessor::processSlice (float* left, float* right, int numSamples, const std::array<float, 10>& values) noexcept
{
    const auto depth = values[depthPos];
    const auto level = values[levelPos];

    for (int i = 0; i < numSamples; ++i)
    {
        const auto e = nextEnvelopeSample();
        const auto g = gainRamp.advance (values[gainPos]);
        const auto p = panRamp.advance (values[panPos]);
        // Centre leaves both sides at 1; a pan of 0.25 lowers the left to 0.75 and leaves the
        // right unchanged.
        leftPan[(size_t) i] = p > 0.0f ? 1.0f - p : 1.0f;
        rightPan[(size_t) i] = p < 0.0f ? 1.0f + p : 1.0f;
        // At depth 1, level is the floor the envelope rises from: level 0.25 and e 0.5 give 0.75 *
        // 0.5 + 0.25 = 0.625 before the gain. At level 1 the envelope has no effect.
        envelopeGain[(size_t) i] = ((1.0f - level) * (depth * e) + level) * g;

        const auto lo = lowShelfRamp.advance (values[lowPos]);
        const auto hi = highShelfRamp.advance (values[highPos]);

        // Compared with the last designed value, not the previous sample, so slow movement adds up
        // until it passes 0.01 dB and the design is skipped in between.
        if (std::abs (lo - appliedLowShelfDb) > 0.01f || std::abs (hi - appliedHighShelfDb) > 0.01f)
        {
            appliedLowShelfDb = lo;
            appliedHighShelfDb = hi;
            updateShelfFilters();
        }

        advanceControlRate();
    }

    if (right != nullptr)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] *= envelopeGain[(size_t) i] * leftPan[(size_t) i];
            right[i] *= envelopeGain[(size_t) i] * rightPan[(size_t) i];
        }

        BiquadSection::processPairedSeries<2> ({ &lowShelfLeft, &highShelfLeft }, { &lowShelfRight, &highShelfRight },
                                               left, right, numSamples, BiquadSection::Snap::everySample);
    }
    else
    {
        // With one channel the pan is not applied and the right-hand filter sections stay
        // untouched.
        for (int i = 0; i < numSamples; ++i)
            left[i] = highShelfLeft.processSample (lowShelfLeft.processSample (left[i] * envelopeGain[(size_t) i]));
    }
}

//==============================================================================
bool AmplifierProcessor::isAtRest (int) const noexcept
{
    // An idle envelope with no trigger or fade pending stays where it is.
    if (triggerRequested || envelopeStage != AmpEnvelopeStage::Idle || envelopeValue != 0.0f
        || fadingIn || fadingOut || retriggerPending)
        return false;

    std::array<float, 10> values {};

    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = readParameter (parameterPositions[k]);

    // The same tolerances as process() applies before it takes a new value.
    if (std::abs (values[attackPos] - attackInput) > 0.01f || std::abs (values[holdPos] - holdInput) > 0.01f
        || std::abs (values[decayPos] - decayInput) > 0.01f || std::abs (values[curvePos] - curveInput) > 0.001f)
        return false;

    if (! (isSettledAt (gainRamp, values[gainPos]) && isSettledAt (panRamp, values[panPos])
           && isSettledAt (lowShelfRamp, values[lowPos]) && isSettledAt (highShelfRamp, values[highPos])))
        return false;

    // A settled ramp is not enough: the filters must also have been designed for its last output,
    // within the step at which processSlice() redesigns them.
    if (std::abs (lowShelfRamp.getLastOutput() - appliedLowShelfDb) > 0.01f
        || std::abs (highShelfRamp.getLastOutput() - appliedHighShelfDb) > 0.01f)
        return false;

    for (const auto* s : { &lowShelfLeft, &lowShelfRight, &highShelfLeft, &highShelfRight })
        if (! (isBelowRestLevel (s->v1) && isBelowRestLevel (s->v2)))
            return false;

    return true;
}

// Clears the remainder that isAtRest() accepts as low enough, so the filters start again from
// empty memory.
void AmplifierProcessor::settleAtRest() noexcept
{
    for (auto* s : { &lowShelfLeft, &lowShelfRight, &highShelfLeft, &highShelfRight })
        s->reset();
}
