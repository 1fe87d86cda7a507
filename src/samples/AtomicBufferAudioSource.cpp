/*
 * Delivers a buffer block by block, following a pointer that another thread can replace. A change
 * of the generation count tells the audio side to rewind before it copies. With no buffer, or with
 * the position at the end, a block is pure silence.
 */
#include "AtomicBufferAudioSource.h"

void AtomicBufferAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    auto& dest = *info.buffer;
    const int st = info.startSample, n = info.numSamples;

    const auto* p = buffer.load();
    if (p == nullptr)
    {
        dest.clear (st, n);
        return;
    }

    const int g = generation.load();
    if (g != seenGeneration)
    {
        position.store (0);
        seenGeneration = g;
    }

    const int pos = position.load();
    const int len = p->getNumSamples();
    if (pos >= len)
    {
        dest.clear (st, n);
        return;
    }

    const int k = juce::jmin (n, len - pos);
    // A mono buffer is copied to each destination channel; otherwise channels are paired by index.
    if (p->getNumChannels() == 1 && dest.getNumChannels() > 1)
    {
        for (int c = 0; c < dest.getNumChannels(); ++c)
            dest.copyFrom (c, st, *p, 0, pos, k);
    }
    else
    {
        for (int c = 0; c < juce::jmin (p->getNumChannels(), dest.getNumChannels()); ++c)
            dest.copyFrom (c, st, *p, c, pos, k);
    }

    // With 100 samples left and a block of 512, 100 are copied and the other 412 are cleared.
    if (k < n)
        for (int c = 0; c < dest.getNumChannels(); ++c)
            dest.clear (c, st + k, n - k);

    position.fetch_add (k);
}

void AtomicBufferAudioSource::setNextReadPosition (juce::int64 newPosition)
{
    // The length itself is an allowed position and means "played out".
    if (const auto* p = buffer.load())
        position.store ((int) juce::jlimit ((juce::int64) 0, (juce::int64) p->getNumSamples(), newPosition));
}

juce::int64 AtomicBufferAudioSource::getTotalLength() const
{
    const auto* p = buffer.load();
    return p != nullptr ? p->getNumSamples() : 0;
}

void AtomicBufferAudioSource::setBuffer (const juce::AudioBuffer<float>* newBuffer) noexcept
{
    buffer.store (newBuffer);
    generation.fetch_add (1);
}
