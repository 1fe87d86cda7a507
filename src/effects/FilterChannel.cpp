#include "FilterChannel.h"

#include <juce_dsp/juce_dsp.h>

void FilterChannel::prepare (float rate)
{
    sampleRate = rate;
    const juce::dsp::ProcessSpec spec { (double) rate, 512, 1 };
    svf.prepare (spec);
    comb.prepare (spec, 40.0f);
    envelope.prepare (spec);
    envelope.setAttackTime (0.002f);
    envelope.setDecayTime (0.42f);
    updateFilter();
}

void FilterChannel::updateFilter() noexcept
{
    svf.setFrequency (cutoff < 20.0f ? 20.0f : juce::jmin (sampleRate / 3.0f, cutoff));
    svf.setResonance (juce::jlimit (0.0f, 1.0f, resonance));
    svf.setDrive (juce::jlimit (0.0f, 1.0f, drive));
}

float FilterChannel::limitCutoff (float target) const noexcept
{
    // NaN fails every comparison below and lands on the floor.
    if (! (target >= 20.0f))
        return mode == combMode ? 40.0f : 20.0f;

    const auto limited = juce::jmin (sampleRate / 3.0f, target);
    return mode == combMode ? juce::jlimit (40.0f, 8000.0f, limited) : limited;
}

float FilterChannel::processSample (float x) noexcept
{
    const auto e = envelope.processSample();
    const auto frequency = limitCutoff (cutoff * std::exp2 (7.0f * envelopeAmount * e * e));

    if (mode == combMode)
    {
        comb.setFrequency (frequency);
        comb.setFeedback (juce::jlimit (0.0f, 0.99f, resonance));
        return comb.processSample (x);
    }

    svf.setFrequency (frequency);
    svf.setResonance (juce::jlimit (0.0f, 1.0f, resonance));
    svf.setDrive (juce::jlimit (0.0f, 1.0f, drive));
    svf.processSample (x);

    switch (mode)
    {
        case 1:  return svf.getHigh();
        case 2:  return svf.getBand();
        case 3:  return svf.getNotch();
        default: return svf.getLow();
    }
}
