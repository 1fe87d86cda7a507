#include "Sequencer.h"

void Sequencer::processTrackEffects (int trackIndex, juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    processTrackEffects (trackIndex, buffer, numSamples, SubBlockPart::whole (numSamples));
}

void Sequencer::processTrackEffects (int trackIndex, juce::AudioBuffer<float>& buffer, int numSamples,
                                     const SubBlockPart& part) noexcept
{
    if (! juce::isPositiveAndBelow (trackIndex, getNumTracks()))
        return;

    auto* track = tracks[(size_t) trackIndex].get();
    const auto n = juce::jmin (numSamples, buffer.getNumSamples());

    if (track == nullptr || n <= 0)
        return;

    // The block buffers are sized for the largest block: the processors see
    // only this block's samples. A view of at most two channels allocates nothing.
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, n);
    track->processEffects (view, part);
}
