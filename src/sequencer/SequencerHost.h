#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** What the sequencer needs of the plug-in that drives it, so the engine
    builds and tests without the processor. The shell implements it.

    Audio thread: every member is called from inside Sequencer::processBlock.
*/
class SequencerHost
{
public:
    virtual ~SequencerHost() = default;

    /** The host's MIDI output buffer of the block being processed, or null. */
    virtual juce::MidiBuffer* getHostMidiBuffer() noexcept = 0;

    /** Sample offset of the sub-block being rendered inside the host block. */
    virtual int getSubBlockStart() const noexcept = 0;

    /** Channel forced on every message written to the host, 0 for none. */
    virtual int getForcedHostMidiChannel() const noexcept = 0;

    /** A track's trigger, mirrored as a note on the host's MIDI output. */
    virtual void emitDrumTrackMidiNote (int trackIndex, int sampleOffset, float velocity) noexcept = 0;
};
