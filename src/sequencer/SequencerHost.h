#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

class MidiOutputRouter;

/** What the sequencer needs of the plug-in that drives it, so the engine
    builds and tests without the processor. The shell implements it; tests
    hand in a recording fake.

    The MIDI and transport members are called on the audio thread from inside
    Sequencer::processBlock; the output-fade members on the message thread.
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

    /** True when the transport follows the host's (a plug-in in a host). */
    virtual bool followsHostTransport() const noexcept = 0;

    /** The host's value of "trackVolume_" + index, when the host has that parameter. */
    virtual bool getHostTrackVolume (int trackIndex, float& volume) const noexcept = 0;

    /** Message thread. The structural-edit fade of the whole output. */
    virtual void beginOutputFadeOut() noexcept = 0;
    virtual void beginOutputFadeIn() noexcept = 0;
    virtual bool isOutputSilent() const noexcept = 0;

    /** The router that sends tracks' MIDI to system devices, or null. */
    virtual MidiOutputRouter* getMidiRouter() noexcept { return nullptr; }

    /** Router slot of the default MIDI output for tracks without a device, -1 for none. */
    virtual int getDefaultMidiOutputSlot() const noexcept { return -1; }
};
