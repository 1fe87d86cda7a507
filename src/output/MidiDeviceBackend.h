#pragma once

#include "MidiSink.h"

#include <memory>
#include <vector>

/** Access to the system's MIDI output devices, so the router can be tested
    with a recording fake.

    Owned by MidiOutputRouter and called on the message thread only (device
    list, opening). Never called on the audio thread.
*/
class MidiDeviceBackend
{
public:
    struct DeviceInfo
    {
        juce::String name, identifier;
        bool operator== (const DeviceInfo&) const = default;
    };

    virtual ~MidiDeviceBackend() = default;

    /** The MIDI output devices the system lists now. */
    virtual std::vector<DeviceInfo> getAvailableDevices() = 0;

    /** Opens the device, or returns null when it cannot be opened. */
    virtual std::unique_ptr<MidiSink> openDevice (const juce::String& identifier) = 0;
};
