/*
 * Delays MIDI by queueing events in a ring under an absolute sample time, then releasing those due
 * before the block's end.
 */
#include "HostMidiDelay.h"

#include <cstring>

void HostMidiDelay::process (const juce::MidiBuffer& in, juce::MidiBuffer& out, int numSamples, int delaySamples) noexcept
{
    const auto delay = (juce::int64) juce::jmax (0, delaySamples);

    for (const auto metadata : in)
    {
        if (count == capacity || metadata.numBytes <= 0 || metadata.numBytes > maxMessageBytes)
        {
            out.addEvent (metadata.data, metadata.numBytes, juce::jlimit (0, juce::jmax (0, numSamples - 1), metadata.samplePosition));
            continue;
        }

        auto& slot = slots[(size_t) ((first + count) % capacity)];
        // With clock 1000, position 10 and delay 600, due is 1610. A 512-sample block ends at
        // 1512, so the event leaves in the next one, at offset 98.
        slot.due = clock + metadata.samplePosition + delay;
        slot.size = (std::uint8_t) metadata.numBytes;
        std::memcpy (slot.bytes.data(), metadata.data, (size_t) metadata.numBytes);
        ++count;
    }

    const auto end = clock + numSamples;
    while (count > 0 && slots[(size_t) first].due < end)
    {
        const auto& slot = slots[(size_t) first];
        // After the delay shrinks, an event can be overdue behind a later one; its offset is then
        // clamped to 0.
        out.addEvent (slot.bytes.data(), slot.size, (int) juce::jmax ((juce::int64) 0, slot.due - clock));
        first = (first + 1) % capacity;
        --count;
    }

    clock = end;
}
