/*
 * Runs one track's effects in place on an audio block, and reports on stderr which tracks were
 * flagged for non-finite values. The short overload forwards the block as a single whole part; the
 * longer one checks its input before the track sees it. The report works apart from them, on two
 * bit masks it drains at each call.
 */
#include "Sequencer.h"

#include <cstdio>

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

int Sequencer::reportNonFiniteResets()
{
    // Reading and zeroing in one atomic step keeps a bit set meanwhile for the next call.
    const auto voices = nonFiniteVoices.exchange (0, std::memory_order_relaxed);
    const auto chains = nonFiniteChains.exchange (0, std::memory_order_relaxed);
    // Only bits absent at the previous call count: last 0b0010, now 0b0110 leaves 0b0100. A
    // lasting fault is named once, and again only after a call that found its bit clear.
    const auto newVoices = voices & ~lastNonFiniteVoices, newChains = chains & ~lastNonFiniteChains;
    lastNonFiniteVoices = voices;
    lastNonFiniteChains = chains;

    int named = 0;
    for (int k = 0; k < maxTracks; ++k)
    {
        const auto bit = 1u << (unsigned) k;
        if (((newVoices | newChains) & bit) == 0)
            continue;

        const auto what = (newVoices & bit) != 0 ? ((newChains & bit) != 0 ? "voice and effect chain" : "voice") : "effect chain";
        const auto who = k == 0 ? juce::String ("The master") : "Track " + juce::String (k) + " (" + getTrackNameNonBlocking (k) + ")";
        std::fprintf (stderr, "[Sequencer] %s: a value that is no finite number in its %s; it was cleared and plays on from silence\n",
                      who.toRawUTF8(), what);
        ++named;
    }

    if (named > 0)
        std::fflush (stderr);
    return named;
}
