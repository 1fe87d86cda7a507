#pragma once

#include <juce_core/juce_core.h>

/** One open MIDI output device, as the router uses it.

    Owned by one slot of MidiOutputRouter. send is called on the router's
    sending thread, and on the message thread when the router shuts down or
    a device comes back, always under the router's slot lock. Destroying the
    sink closes the device.
*/
class MidiSink
{
public:
    virtual ~MidiSink() = default;

    /** Sends one complete message of 1 to 3 bytes, with its own status byte,
        at once. Errors of the device are not reported. */
    virtual void send (const juce::uint8* data, int numBytes) = 0;
};
