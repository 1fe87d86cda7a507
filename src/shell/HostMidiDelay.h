#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

/** The MIDI the plug-in hands its host, held back as long as its audio. The
    host compensates the latency the plug-in reports for its outputs, so a
    step's note written beside the step's sound lands, delayed as the sound
    is, where the sound does: on the host's grid.

    Events wait across blocks in a ring of preallocated slots, in the order
    they fall due (each block's come after every earlier block's as long as
    the delay stays). An event longer than a slot, or one that finds the ring
    full, goes out undelayed rather than being lost.

    Owned by the processor and used by its audio thread alone.
*/
class HostMidiDelay
{
public:
    static constexpr int capacity = 2048;
    static constexpr int maxMessageBytes = 12;

    /** Audio thread. Queues the block's events delaySamples later than they
        lie, then adds to out every event due within the next numSamples, at
        its place there, and moves the clock on by numSamples. */
    void process (const juce::MidiBuffer& in, juce::MidiBuffer& out, int numSamples, int delaySamples) noexcept;

    /** Audio thread. The events waiting. */
    int getNumWaiting() const noexcept   { return count; }

private:
    struct Slot
    {
        juce::int64 due = 0;
        std::uint8_t size = 0;
        std::array<juce::uint8, maxMessageBytes> bytes {};
    };

    std::array<Slot, (size_t) capacity> slots {};
    int first = 0, count = 0;
    juce::int64 clock = 0;
};
