#include "FilterChannel.h"

#include <juce_dsp/juce_dsp.h>

void FilterChannel::prepare (float rate)
{
    sampleRate = rate;
    const juce::dsp::ProcessSpec spec { (double) rate, 512, 1 };
    svf.prepare (spec);
    svfState = {};
    comb.prepare (spec, 40.0f);
    envelope.prepare (spec);
    envelopeAtRest = false;
    envelope.setAttackTime (0.002f);
    envelope.setDecayTime (0.42f);
    updateFilter();
}

void FilterChannel::updateFilter() noexcept
{
    tunedFrequency = cutoff < 20.0f ? 20.0f : juce::jmin (anchor_rate::highestCutoff (sampleRate), cutoff);
    tunedResonance = juce::jlimit (0.0f, 1.0f, resonance);
    tunedDrive = juce::jlimit (0.0f, 1.0f, drive);
    svf.setFrequency (tunedFrequency);
    svf.setResonance (tunedResonance);
    svf.setDrive (tunedDrive);
    svfTuning = StateVariableStage::Tuning::of (svf);
    designBorrowed = false;
}

void FilterChannel::reset() noexcept
{
    svf.reset();
    svfState = {};
    comb.reset();
}

float FilterChannel::processSample (float x) noexcept
{
    return processAt (x, nextFrequency());
}

float FilterChannel::nextFrequency() noexcept
{
    const auto e = stepEnvelopeOnce();
    const auto octaves = 7.0f * envelopeAmount * e * e;
    return limitCutoff (octaves != 0.0f ? cutoff * std::exp2 (octaves) : cutoff);
}

bool FilterChannel::tuneAt (float frequency) noexcept
{
    // Its design is a function of the last settings alone, so designing it
    // for the borrowed ones now leaves it as a copy of the lender's would have.
    if (designBorrowed)
    {
        designBorrowed = false;
        svf.setFrequency (tunedFrequency);
        svf.setResonance (tunedResonance);
        svf.setDrive (tunedDrive);
    }

    // Each setter costs a sine, a power or a root; applying a setting the
    // filter already has leaves it exactly as it was, so only changes are applied.
    auto changed = false;

    if (frequency != tunedFrequency)
    {
        tunedFrequency = frequency;
        svf.setFrequency (frequency);
        changed = true;
    }

    if (const auto r = juce::jlimit (0.0f, 1.0f, resonance); r != tunedResonance)
    {
        tunedResonance = r;
        svf.setResonance (r);
        changed = true;
    }

    if (const auto d = juce::jlimit (0.0f, 1.0f, drive); d != tunedDrive)
    {
        tunedDrive = d;
        svf.setDrive (d);
        changed = true;
    }

    if (changed)
        svfTuning = StateVariableStage::Tuning::of (svf);

    return changed;
}

float FilterChannel::processAt (float x, float frequency) noexcept
{
    if (mode == combMode)
    {
        comb.setFrequency (frequency);
        comb.setFeedback (juce::jlimit (0.0f, 0.99f, resonance));
        return comb.processSample (x);
    }

    tuneAt (frequency);
    auto run = StateVariableStage::single (svfTuning, svfState);
    const auto y = outputFor (run.process (x));
    svfState = StateVariableStage::stateOf (run);
    return y;
}

bool FilterChannel::tunePair (FilterChannel& left, FilterChannel& right, float frequency) noexcept
{
    const auto leftChanged = left.tuneAt (frequency);

    // The design is a function of the rate and the three settings alone.
    if (right.sampleRate != left.sampleRate || right.resonance != left.resonance || right.drive != left.drive)
        return right.tuneAt (frequency) || leftChanged;

    if (! leftChanged && right.tunedFrequency == left.tunedFrequency && right.tunedResonance == left.tunedResonance
        && right.tunedDrive == left.tunedDrive)
        return false;

    // The tuning alone goes across; the right filter is designed for it only
    // if it must tune on its own later (see tuneAt()).
    right.svfTuning = left.svfTuning;
    right.designBorrowed = true;
    right.tunedFrequency = left.tunedFrequency;
    right.tunedResonance = left.tunedResonance;
    right.tunedDrive = left.tunedDrive;
    return true;
}
