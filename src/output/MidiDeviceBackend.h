#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** The system MIDI devices as the router sees them, so the router can be
    tested with a recording fake. Called on the router's sending thread and
    the message thread, never on the audio thread. */
class MidiDeviceBackend
{
public:
    struct DeviceInfo
    {
        juce::String name, identifier;
        bool operator== (const DeviceInfo&) const = default;
    };

    virtual ~MidiDeviceBackend() = default;
    virtual std::vector<DeviceInfo> getAvailableDevices() = 0;
};
