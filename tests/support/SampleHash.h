#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <cstring>

namespace quaro::test
{
/** FNV-1a over the bits of every sample of every channel, for renders that
    must keep every bit. */
struct SampleHash
{
    void add (const juce::AudioBuffer<float>& buffer) noexcept
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                std::uint32_t bits = 0;
                const float sample = buffer.getSample (ch, i);
                std::memcpy (&bits, &sample, sizeof (bits));
                for (int b = 0; b < 4; ++b)
                {
                    value ^= (bits >> (8 * b)) & 0xffu;
                    value *= 0x100000001b3ull;
                }
            }
    }

    std::uint64_t value = 0xcbf29ce484222325ull;
};
} // namespace quaro::test
