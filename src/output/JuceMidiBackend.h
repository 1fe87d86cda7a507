#pragma once

#include "MidiDeviceBackend.h"

/** MidiDeviceBackend over JUCE's MIDI output devices (ALSA on Linux).

    Holds no state; the router that owns it calls it on the message thread.
*/
class JuceMidiBackend : public MidiDeviceBackend
{
public:
    std::vector<DeviceInfo> getAvailableDevices() override;
    std::unique_ptr<MidiSink> openDevice (const juce::String& identifier) override;
};
