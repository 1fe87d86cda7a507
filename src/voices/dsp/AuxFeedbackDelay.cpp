/*
 * Runs a feedback loop: the input plus the scaled previous output enters a delay line, and what is
 * read back passes through vibrato, tanh and band-pass to become both the output and the next
 * sample's feedback. Blocks are cut into short runs whose glides, and for long enough delays also
 * the reads, vibrato and tanh, are worked out ahead of the writes and the band-pass. Staging a run
 * advances the glides by its whole length, so all its samples must be taken before the next is
 * staged.
 */
#include "AuxFeedbackDelay.h"

#include "AnchorRate.h"
#include "DspGuards.h"
#include "effects/EffectMath.h"

void AuxFeedbackDelay::prepare (const juce::dsp::ProcessSpec& spec, std::size_t maximumDelaySamples)
{
    // Denormals are flushed by the audio callback, so this does not change the
    // calling thread's floating-point mode.
    maxDelaySamples = juce::jlimit ((std::size_t) 2, (std::size_t) std::numeric_limits<int>::max() - 8, maximumDelaySamples);
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);

    delayLine.setAnchorSpan ((float) anchor_rate::samplesPerAnchorSample (sampleRate));
    delayLine.setMaximumDelayInSamples ((int) maxDelaySamples + anchor_rate::anchorSpanMargin (sampleRate));
    delayLine.reset();

    filter.prepare ({ (double) sampleRate, 512, 1 });
    filter.setFrequency (cutoff);
    filter.setResonance (resonance);
    // The tuning is a copy taken from the filter, so it has to be taken again after every change
    // of frequency or resonance.
    bandTuning = StateVariableStage::Tuning::of (filter);
    bandState = {};

    vibrato.prepare ({ (double) sampleRate, 512, 1 }, 100.0f);
    vibrato.setRate (modulationRate);
    vibrato.setDepth (modulationDepth);

    // 50 ms in whole samples, for example 2400 at 48 kHz.
    const auto rampLength = (int) std::floor (0.05 * (double) sampleRate);
    delayRamp.reseat (delayTime, rampLength);
    feedbackRamp.reseat (feedback, rampLength);
    cutoffRamp.reseat (cutoff, rampLength);

    lastOutput = 0.0f;
    // Matches the frequency the filter was just tuned to, which retune() measures later changes
    // against.
    lastCutoff = cutoff;
}

void AuxFeedbackDelay::reset() noexcept
{
    delayLine.reset();
    filter.prepare ({ (double) sampleRate, 512, 1 });
    filter.setFrequency (cutoff);
    filter.setResonance (resonance);
    bandTuning = StateVariableStage::Tuning::of (filter);
    bandState = {};
    vibrato.reset();
    // Left as it was, this would feed the old sound into the emptied line with the next sample.
    lastOutput = 0.0f;
}

void AuxFeedbackDelay::seatGlides() noexcept
{
    for (auto* ramp : { &delayRamp, &feedbackRamp, &cutoffRamp })
        ramp->snapToTarget();
}

void AuxFeedbackDelay::restart() noexcept
{
    seatGlides();
    reset();
    vibrato.restartWander();
    // Until the next stageRun(), processStaged() must not take its samples from a run staged
    // before the restart.
    stagedReadsAhead = false;
}

namespace
{
// Stores a setpoint and sends its ramp there; non-finite values are ignored.
void setSetpoint (float& setpoint, ParameterSmoother& ramp, float value) noexcept
{
    if (! std::isfinite (value))
        return;

    setpoint = value;
    ramp.retarget (value);
}
} // namespace

void AuxFeedbackDelay::setDelayTime (float samples) noexcept   { setSetpoint (delayTime, delayRamp, samples); }
void AuxFeedbackDelay::setFeedback (float gain) noexcept       { setSetpoint (feedback, feedbackRamp, gain); }
void AuxFeedbackDelay::setCutoff (float hz) noexcept           { setSetpoint (cutoff, cutoffRamp, hz); }

void AuxFeedbackDelay::setResonance (float newResonance) noexcept
{
    resonance = newResonance;
    filter.setResonance (newResonance);
    bandTuning = StateVariableStage::Tuning::of (filter);
}

void AuxFeedbackDelay::setModulationRate (float hz) noexcept
{
    modulationRate = hz;
    vibrato.setRate (hz);
}

void AuxFeedbackDelay::setModulationDepth (float ms) noexcept
{
    modulationDepth = ms;
    vibrato.setDepth (ms);
}

float AuxFeedbackDelay::processSample (float x) noexcept
{
    const auto delay = delayRamp.getNextValue();
    const auto gain = feedbackRamp.getNextValue();
    const auto currentCutoff = cutoffRamp.getNextValue();
    return processStep (x, readDelayFor (delay), gain, currentCutoff);
}

float AuxFeedbackDelay::readDelayFor (float delay) const noexcept
{
    // With a maximum of 19200, a request for 30000 reads at 19199 and one for 0.3 reads at 1. The
    // maximum is at least 2, so the upper limit never falls below the lower.
    return juce::jmax (1.0f, juce::jmin (delay, (float) (maxDelaySamples - 1)));
}

void AuxFeedbackDelay::retune (float currentCutoff) noexcept
{
    // Measured from the last tuned cutoff, not from the previous sample, so a slow glide still
    // adds up: at 0.03 Hz a sample the filter is retuned on the fourth.
    if (std::abs (currentCutoff - lastCutoff) > 0.1f)
    {
        lastCutoff = currentCutoff;
        filter.setFrequency (currentCutoff);
        bandTuning = StateVariableStage::Tuning::of (filter);
    }
}

float AuxFeedbackDelay::processStep (float x, float readDelay, float gain, float currentCutoff) noexcept
{
    retune (currentCutoff);

    // lastOutput still holds the previous sample's output here; it is replaced only after the
    // read.
    const auto fed = dsp_guards::finiteInput (x) + gain * lastOutput;
    delayLine.pushSample (dsp_guards::finiteInput (fed)); // a huge gain must not store infinity
    const auto delayed = delayLine.popSample (readDelay);

    lastOutput = filterBand (EffectMath::tanh (vibrato.processSample (delayed)));
    return lastOutput;
}

void AuxFeedbackDelay::process (float* samples, int numSamples) noexcept
{
    // 100 samples go as runs of 32, 32, 32 and 4.
    for (int start = 0; start < numSamples; start += runLength)
    {
        const auto n = juce::jmin (runLength, numSamples - start);
        stageRun (n);

        for (int i = 0; i < n; ++i)
            samples[start + i] = processStaged (i, samples[start + i]);
    }
}

void AuxFeedbackDelay::stageRun (int numSamples) noexcept
{
    jassert (numSamples > 0 && numSamples <= runLength);
    auto shortest = std::numeric_limits<float>::max();
    // Taken before the ramps are stepped: a glide that ends within this run would otherwise look
    // held, and its earlier reads would all use one delay.
    const auto delayHeld = ! delayRamp.isRamping();   // every read of the run at the target

    if (delayRamp.isRamping() || feedbackRamp.isRamping() || cutoffRamp.isRamping())
    {
        for (int i = 0; i < numSamples; ++i)
        {
            readDelays[i] = readDelayFor (delayRamp.getNextValue());
            gains[i] = feedbackRamp.getNextValue();
            cutoffs[i] = cutoffRamp.getNextValue();
            shortest = juce::jmin (shortest, readDelays[i]);
        }
    }
    else
    {
        // Settled ramps give their targets, sample after sample.
        shortest = readDelayFor (delayRamp.getTargetValue());
        std::fill (readDelays, readDelays + numSamples, shortest);
        std::fill (gains, gains + numSamples, feedbackRamp.getTargetValue());
        std::fill (cutoffs, cutoffs + numSamples, cutoffRamp.getTargetValue());
    }

    // A delay shorter than the run would read what the run itself writes:
    // then processStaged() goes sample by sample.
    stagedReadsAhead = delayLine.nearestReadFor (shortest) >= (float) numSamples;

    // For a run of 32, a nearest read of 20 samples stops here and one of 40 goes on. The vibrato
    // has not been stepped yet, so processStep() can step it once for each sample.
    if (! stagedReadsAhead)
        return;

    // Every read lies before the run, so the reads, the vibrato and the
    // saturation go first (the last as one loop that vectorises); a held
    // delay reads the whole run in one stretch of the line.
    if (delayHeld)
    {
        // While the delay is held, the shortest read is every read of the run, even if feedback or
        // cutoff is still gliding.
        delayLine.setDelay (shortest);

        if (delayLine.readsBeforeRun (numSamples))
            delayLine.popRun (saturated, numSamples);
        else
            for (int i = 0; i < numSamples; ++i)
                saturated[i] = delayLine.popSample();
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
            saturated[i] = delayLine.popSample (readDelays[i]);
    }

    // The vibrato carries state from sample to sample, so it takes the run in order, and
    // processStaged() does not step it again.
    for (int i = 0; i < numSamples; ++i)
        saturated[i] = vibrato.processSample (saturated[i]);

    for (int i = 0; i < numSamples; ++i)
        saturated[i] = EffectMath::tanh (saturated[i]);
}
