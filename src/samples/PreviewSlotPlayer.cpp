/*
 * Resamples one source into blocks at the output rate, steered by an atomic word that joins a
 * start count with a playing bit. render rewinds when the count is new, then alternates between
 * refill and the interpolators and moves leftover input to the front after each chunk. Once the
 * real samples are used up, it clears the playing bit itself.
 */
#include "PreviewSlotPlayer.h"

#include <algorithm>
#include <cmath>

void PreviewSlotPlayer::prepare (int maximumBlockSize, double outputSampleRate)
{
    jassert (outputSampleRate > 0.0);
    outputRate = outputSampleRate > 0.0 ? outputSampleRate : 44100.0;
    speedRatio.store (sourceRate.load() / outputRate);
    // Room for a whole block at up to 4x speed; faster ratios run in smaller chunks.
    input.setSize (numChannels, juce::jmax (256, maximumBlockSize) * 4 + interpolatorMargin, false, true, false);
    pending = pendingReal = 0;
    for (auto& i : interpolators)
        i.reset();
}

void PreviewSlotPlayer::setSource (const juce::AudioBuffer<float>* buffer, double sourceSampleRate) noexcept
{
    const double rate = sourceSampleRate > 0.0 && std::isfinite (sourceSampleRate) ? sourceSampleRate : 44100.0;
    sourceRate.store (rate);
    // Source samples per output sample: 48000 Hz played at 44100 Hz gives about 1.088.
    speedRatio.store (rate / outputRate);
    source.setBuffer (buffer);
}

void PreviewSlotPlayer::start() noexcept
{
    auto s = state.load();
    // Raises the count and sets bit 0: a word of 2 (one start, stopped) becomes 5 (two starts,
    // playing). A failed exchange reloads s, so a change made in the meantime is taken into
    // account.
    while (! state.compare_exchange_weak (s, ((s >> 1) + 1) << 1 | playingBit))
    {
    }
}

void PreviewSlotPlayer::stop() noexcept
{
    state.fetch_and (~playingBit);
}

//==============================================================================
void PreviewSlotPlayer::restart() noexcept
{
    source.setNextReadPosition (0);
    pending = pendingReal = 0;
    for (auto& i : interpolators)
        i.reset();
}

void PreviewSlotPlayer::refill (int wanted) noexcept
{
    if (pending >= wanted)
        return;

    const auto before = source.getNextReadPosition();
    const auto length = source.getTotalLength();
    const int n = wanted - pending;
    source.getNextAudioBlock (juce::AudioSourceChannelInfo (&input, pending, n));
    // Counts only samples that lie before the source's end: asking for 100 with 30 left adds 30.
    // Once silence has been appended, all that follows is silence too, so the count stays.
    pendingReal = pending == pendingReal ? pendingReal + (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, length - before)
                                         : pendingReal;
    pending = wanted;
}

bool PreviewSlotPlayer::render (juce::AudioBuffer<float>& dest, int numSamples) noexcept
{
    const auto s = state.load();
    if ((s & playingBit) == 0 || input.getNumSamples() == 0)
        return false;

    if ((s >> 1) != seenStarts)
    {
        seenStarts = s >> 1;
        restart();
    }

    const double ratio = speedRatio.load();
    const int capacity = input.getNumSamples();
    // With blocks of 512 the input holds 2056 samples. At ratio 2 that allows chunks of 1024,
    // which ask refill for 2052 and so still fit.
    const int maxChunk = juce::jmax (1, (int) ((capacity - interpolatorMargin) / ratio));
    const int outChannels = juce::jmin (numChannels, dest.getNumChannels());

    for (int done = 0; done < numSamples;)
    {
        const int chunk = juce::jmin (numSamples - done, maxChunk);
        refill (juce::jmin (capacity, (int) std::ceil (chunk * ratio) + 4));

        // The channels share the ratio and the history length, so they consume alike.
        int used = 0;
        for (int c = 0; c < outChannels; ++c)
            used = interpolators[(size_t) c].process (ratio, input.getReadPointer (c), dest.getWritePointer (c, done), chunk);

        // Keeps the copy below within the filled part, should the interpolator report more than
        // was pending.
        used = juce::jmin (used, pending);
        for (int c = 0; c < numChannels; ++c)
        {
            auto* data = input.getWritePointer (c);
            std::copy (data + used, data + pending, data);
        }
        pending -= used;
        pendingReal = juce::jmax (0, pendingReal - used);
        done += chunk;
    }

    // Both conditions are needed: the source can be at its end while real samples still wait in
    // input.
    if (pendingReal == 0 && source.getNextReadPosition() >= source.getTotalLength())
    {
        // Fails, as it should, when a stop or a new start came in meanwhile.
        auto expected = s;
        state.compare_exchange_strong (expected, s & ~playingBit);
    }
    return true;
}
