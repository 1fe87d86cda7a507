/*
 * Renders a snare from two shaped partials and filtered noise, each with its own envelope. Setters
 * store a value and mark the coefficients stale; nextSources() then refreshes them, advances the
 * envelopes and phases, and returns what one sample feeds the filters. The StateVariableFilter
 * members only design the tunings, while the audio runs through separate tuning and state structs.
 * processSample() and processRun() share nextSources() and mix() and use the same filter order, so
 * a change to one path must be made in the other too.
 */
#include "SyntheticSnareModel.h"

#include "AnchorRate.h"
#include "DrumModelShapes.h"
#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

using namespace drum_model_shapes;

namespace
{
// The curve is lopsided, from about -1.13 at phase 0 to 0.82 at 0.5. It gives the same value for p
// and 1 - p, also slightly outside 0 to 1, which the phase folding in nextSources() relies on.
float partialShape (float p) noexcept
{
    const auto t = (p < 0.5f ? p : 1.0f - p) * 4.0f - 1.3f;
    return 2.0f * t / (1.0f + std::abs (t));
}
} // namespace

void SyntheticSnareModel::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    anchorScale = (float) (1.0 / anchor_rate::stepsPerSample (sampleRate));
    noiseGain = anchor_rate::noiseGain (sampleRate);
    triggerPending = false;
    sustain = false;
    alternate = true;
    accent = 0.6f;
    frequency = relativeFrequency (200.0f, sampleRate, 1.0f);
    fmAmount = 0.01f;
    decay = 0.3f;
    snappy = 0.7f;
    // The snare's noise rings in a resonant low-pass high up: tuned as at 48
    // kHz, it rings at the same pitch at every rate.
    for (auto* filter : { &drumLowPass, &snareHighPass, &snareLowPass })
    {
        filter->setMatchesAnchorRate (true);
        filter->prepare (spec);
    }

    retuneFilters();
    rollOff.prepare (sampleRate);
    // The -1 cutoffs can't pass the closeness test in fitRollOff(), so the first fit after
    // prepare() is not skipped.
    fitted = {};
    coefficientsAreStale = true;
    reset();
}

void SyntheticSnareModel::reset() noexcept
{
    phaseA = phaseB = 0.0f;
    drumAmplitude = snareAmplitude = fmEnvelope = 0.0f;
    holdCounter = 0;
    // Clearing these structs silences the filters, because no audio passes through the
    // StateVariableFilter members.
    drumLowState = snareHighState = snareLowState = {};
    rollOff.reset();
}

void SyntheticSnareModel::setAccent (float x) noexcept      { accent = clampUnit (x); }
void SyntheticSnareModel::setSnappy (float x) noexcept      { snappy = clampUnit (x); coefficientsAreStale = true; }
void SyntheticSnareModel::setFmAmount (float x) noexcept    { fmAmount = clampAndSquare (x); coefficientsAreStale = true; }

void SyntheticSnareModel::setFrequency (float hz) noexcept
{
    frequency = relativeFrequency (hz, sampleRate, 1.0f);
    coefficientsAreStale = true;
}

void SyntheticSnareModel::setDecay (float x) noexcept
{
    // Decay may exceed 1, unlike the other settings; larger values bring the decay factors closer
    // to 1.
    decay = clampDecay (x);
    coefficientsAreStale = true;
}

void SyntheticSnareModel::updateCoefficients() noexcept
{
    coefficientsAreStale = false;

    const auto rate = sampleRate;
    const auto s = snappy;
    const auto d = decay;
    // This cubic rises steadily with d and keeps 0 and 1 in place; 0.3 becomes 0.237.
    const auto shapedDecay = ((d - 1.0f) * d + 1.0f) * d;
    // With the defaults the exponent is about -1.02, which stretches the 15 ms time constant to
    // roughly 30 ms. More snappy shortens the drum, and in the next factor lengthens the noise.
    drumDecay = 1.0f - (1.0f / (0.015f * rate))
                           * std::exp2 ((shapedDecay * -72.0f - 12.0f * fmAmount + 7.0f * s) * oneTwelfth);
    snareDecay = 1.0f - (1.0f / (0.01f * rate)) * std::exp2 ((d * -60.0f - 7.0f * s) * oneTwelfth);
    fmDecay = 1.0f - 1.0f / (0.007f * rate);
    // The slope and offset let both ends be reached before the knob's limits: the mix is 0 up to
    // about 0.045 and 1 from about 0.955. The square roots keep the squared levels summing to 1,
    // so snappy 0.7 gives a mix of 0.72 and levels of 0.53 and 0.85.
    const auto snappyMix = juce::jlimit (0.0f, 1.0f, s * 1.1f - 0.05f);
    drumLevel = std::sqrt (1.0f - snappyMix);
    snareLevel = std::sqrt (snappyMix);

    snareHighPass.setFrequency (juce::jmin (10.0f * frequency, 0.5f) * rate);
    snareLowPass.setFrequency (juce::jmin (35.0f * frequency, 0.5f) * rate);
    snareLowPass.setResonance (0.5f + 2.0f * snappyMix);
    drumLowPass.setFrequency (3.0f * frequency * rate);
    // The filters must be tuned by now: this copies their coefficients to the structs the audio
    // uses, and the roll-off fit reads their cutoffs.
    retuneFilters();
    fitRollOff();

    // The FM's fold-back fades out towards an eighth of 48 kHz.
    const auto b = (0.125f - frequency * anchorScale) * 8.0f;
    // At 200 Hz and 48 kHz b is 0.967, so the default FM amount of 0.01 gives about 0.009, well
    // below the 0.1 at which folding starts.
    reflection = (b > 0.0f ? (b < 1.0f ? b * b : 1.0f) : 0.0f) * fmAmount;
}

SyntheticSnareModel::Sources SyntheticSnareModel::nextSources (bool triggerNow) noexcept
{
    if (coefficientsAreStale)
        updateCoefficients();

    const auto rate = sampleRate;
    const auto d = decay;

    if (triggerNow || triggerPending)
    {
        triggerPending = false;
        phaseA = phaseB = 0.0f;
        fmEnvelope = 1.0f;
        drumAmplitude = snareAmplitude = 0.3f + 0.7f * accent;
        // The noise holds its level for 40 ms plus 30 ms per unit of decay, so 49 ms at 0.3.
        holdCounter = (std::int32_t) ((0.03f * d + 0.04f) * rate);
    }

    alternate = ! alternate;

    if (sustain)
    {
        // Both amplitudes are rewritten on every sample, so when sustain ends they decay from this
        // level.
        drumAmplitude = snareAmplitude = accent * d;
        fmEnvelope = 0.0f;
    }
    else
    {
        // Below 0.03 the factor is applied on every other sample only, so the tail fades at half
        // the speed.
        if (drumAmplitude > 0.03f || alternate)
            drumAmplitude *= drumDecay;

        if (holdCounter > 0)
            --holdCounter;
        else
            snareAmplitude *= snareDecay;

        fmEnvelope *= fmDecay;
    }

    const auto fm = frequency * (1.0f + 4.0f * fmEnvelope * fmAmount);
    // The signs are taken before the phases advance, so they tell which half of the cycle each
    // partial is leaving.
    const auto signA = phaseA > 0.5f ? -1.0f : 1.0f;
    const auto signB = phaseB > 0.5f ? -1.0f : 1.0f;
    phaseA += fm;
    phaseB += 1.47f * fm;

    if (reflection > 0.1f)
    {
        // When both phases were past 0.5 the threshold drops by 0.05 * reflection, so each
        // partial's turning point depends on the other.
        const auto threshold = 1.0f + reflection * 0.025f * (signA + signB);

        if (phaseA >= threshold)
            phaseA = 1.0f - phaseA;

        if (phaseB >= threshold)
            phaseB = 1.0f - phaseB;
    }
    else
    {
        if (phaseA >= 1.0f)
            phaseA -= 1.0f;

        if (phaseB >= 1.0f)
            phaseB -= 1.0f;
    }

    // The FM envelope is added to the snare gain as well, so the noise gets an extra burst at the
    // onset of a hit.
    return { drumAmplitude * drumLevel * (0.6f * partialShape (phaseA) - 0.1f + 0.25f * partialShape (phaseB)),
             random.nextUnit() * noiseGain, snareAmplitude + fmEnvelope };
}

float SyntheticSnareModel::mix (float drum, float snareGain, float snare) const noexcept
{
    // The 0.1 lets the gain envelope itself through as a small pulse under the noise. The drum
    // already carries drumLevel from nextSources().
    return drum + snareGain * (0.1f + snare) * snareLevel;
}

void SyntheticSnareModel::fitRollOff() noexcept
{
    if (! rollOff.isActive())
        return;

    // A swept pitch retunes the filters every sample; the fit moves little
    // within a percent of the cutoffs, and is made again only beyond it.
    const auto lowCutoff = snareLowPass.getCutoff(), highCutoff = snareHighPass.getCutoff();
    const auto resonance = snareLowPass.getResonance();
    // The comparison is with the cutoffs last fitted, not the previous ones, so a slow drift adds
    // up until it passes the limit: 70 Hz for a fit at 7000 Hz.
    const auto near = [] (float a, float b) { return std::abs (a - b) < 0.01f * b; };

    if (near (lowCutoff, fitted.lowCutoff) && near (highCutoff, fitted.highCutoff) && resonance == fitted.resonance)
        return;

    fitted = { lowCutoff, highCutoff, resonance };

    // The noise's two filters as they are at 48 kHz, against this rate's, at
    // the low-pass's peak, where the noise is loudest. A low-pass that rings
    // on undamped has no level there to hold (its drive holds it, as much at
    // every rate), and is left as it is.
    const auto atAnchor = [] (const StateVariableFilter& filter)
    {
        StateVariableFilter twin;
        // The order matters, as prepare() leaves the filter on its default coefficient until a
        // frequency is set.
        twin.prepare ({ anchor_rate::rate, 512, 1 });
        twin.setFrequency (filter.getCutoff());
        twin.setResonance (filter.getResonance());
        return twin;
    };
    const auto highPass48 = atAnchor (snareHighPass), lowPass48 = atAnchor (snareLowPass);

    const auto hz = (double) juce::jmin (snareLowPass.getCutoff(), anchor_rate::highestCutoff (sampleRate));
    const auto anchor = std::abs (lowPass48.responseAt (hz, StateVariableFilter::Output::low)
                                  * highPass48.responseAt (hz, StateVariableFilter::Output::high));
    const auto here = std::abs (snareLowPass.responseAt (hz, StateVariableFilter::Output::low)
                                * snareHighPass.responseAt (hz, StateVariableFilter::Output::high));

    // Written as a negated comparison so that a damping that is not a number counts as ringing
    // too. The gain is then 1, as it is when the response here is 0, which also avoids the
    // division.
    const auto rings = ! (snareLowPass.getDamping() > 0.01f) || ! (lowPass48.getDamping() > 0.01f);
    rollOff.fit (hz, rings || ! (here > 0.0) ? 1.0 : anchor / here);
}

void SyntheticSnareModel::retuneFilters() noexcept
{
    drumLowTuning = StateVariableStage::Tuning::of (drumLowPass);
    snareHighTuning = StateVariableStage::Tuning::of (snareHighPass);
    snareLowTuning = StateVariableStage::Tuning::of (snareLowPass);
}

float SyntheticSnareModel::processSample (bool triggerNow) noexcept
{
    const auto sources = nextSources (triggerNow);

    const auto drum = StateVariableStage::step (drumLowTuning, drumLowState, sources.drumInput).low;
    const auto snareInput = StateVariableStage::step (snareLowTuning, snareLowState, sources.noise).low;
    const auto snare = StateVariableStage::step (snareHighTuning, snareHighState, snareInput).high;

    return rollOff.process (mix (drum, sources.snareGain, snare));
}

void SyntheticSnareModel::process (float* output, int numSamples) noexcept
{
    // 100 samples become runs of 32, 32, 32 and 4.
    for (int start = 0; start < numSamples; start += runLength)
        processRun (output + start, juce::jmin (runLength, numSamples - start));
}

void SyntheticSnareModel::processRun (float* output, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // The local arrays hold runLength entries, so numSamples must not exceed it.
    Sources sources[runLength];

    // This loop must finish before the filters are set up below, because its first call may
    // refresh the tunings they copy.
    for (int i = 0; i < numSamples; ++i)
        sources[i] = nextSources (false);

    // The two low-passes side by side in the lanes of one register, then the
    // high-pass over what the snare's gave; each keeps its state in registers
    // for the run, which the local arrays cannot alias.
    float drums[runLength], snareInputs[runLength], mixed[runLength];
    auto lowPasses = StateVariableStage::pair (drumLowTuning, snareLowTuning, drumLowState, snareLowState);
    auto highPass = StateVariableStage::single (snareHighTuning, snareHighState);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto low = lowPasses.process (StereoLanes::of (sources[i].drumInput, sources[i].noise)).low;
        drums[i] = StereoLanes::left (low);
        snareInputs[i] = StereoLanes::right (low);
    }

    for (int i = 0; i < numSamples; ++i)
        mixed[i] = mix (drums[i], sources[i].snareGain, highPass.process (snareInputs[i]).high);

    // Without this the next run, or the next processSample(), would continue from the state before
    // this run.
    drumLowState = StateVariableStage::leftStateOf (lowPasses);
    snareLowState = StateVariableStage::rightStateOf (lowPasses);
    snareHighState = StateVariableStage::stateOf (highPass);
    rollOff.process (mixed, numSamples);
    std::copy (mixed, mixed + numSamples, output);
}
