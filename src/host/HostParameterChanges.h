#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** One change flag per entry of a bridge, set when the host parameter behind
    the entry is set (through the parameter's listeners, on whatever thread
    sets it) and taken on the audio thread, so that a block looks only at the
    entries that moved instead of at every host parameter.

    Owned by a bridge. watch() runs on the message thread before the audio
    thread starts; mark() and the listener run on any thread; takeMarked() on
    the thread that pulls the bridge's values (the audio thread, or the one
    that saves in its turn), lock-free and without allocating.
*/
class HostParameterChanges : private juce::AudioProcessorParameter::Listener
{
public:
    HostParameterChanges() = default;
    ~HostParameterChanges() override;

    /** Message thread, once. Sizes the flags for numEntries, all marked. */
    void prepare (int numEntries);

    /** Message thread. Flags entry whenever parameter is set. */
    void watch (juce::AudioProcessorParameter* parameter, int entry);

    /** Any thread. */
    void mark (int entry) noexcept
    {
        words[(size_t) (entry >> 6)].fetch_or (std::uint64_t { 1 } << (entry & 63), std::memory_order_release);
    }

    /** Any thread. Marks entries first .. end - 1. */
    void markRange (int first, int end) noexcept
    {
        for (int e = juce::jmax (0, first); e < juce::jmin (end, numEntries); ++e)
            mark (e);
    }

    void markAll() noexcept;

    /** The pulling thread (see above). Clears the flags and calls take (entry) for each entry
        that was marked; an entry for which take returns false stays marked. */
    template <typename TakeFn>
    void takeMarked (TakeFn&& take) noexcept
    {
        for (size_t w = 0; w < numWords; ++w)
        {
            if (words[w].load (std::memory_order_relaxed) == 0)
                continue;

            auto bits = words[w].exchange (0, std::memory_order_acquire);
            std::uint64_t pending = 0;
            while (bits != 0)
            {
                const int bit = __builtin_ctzll (bits);
                bits &= bits - 1;
                if (! take ((int) (w * 64) + bit))
                    pending |= std::uint64_t { 1 } << bit;
            }
            if (pending != 0)
                words[w].fetch_or (pending, std::memory_order_relaxed);
        }
    }

private:
    void parameterValueChanged (int parameterIndex, float) override;
    void parameterGestureChanged (int, bool) override {}

    std::unique_ptr<std::atomic<std::uint64_t>[]> words;
    size_t numWords = 0;
    int numEntries = 0;
    std::vector<int> entryByParameterIndex;
    std::vector<juce::AudioProcessorParameter*> watched;
};
