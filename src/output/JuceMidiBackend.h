#pragma once

#include "MidiDeviceBackend.h"

/** MidiDeviceBackend over JUCE's MIDI output devices (ALSA on Linux). */
class JuceMidiBackend : public MidiDeviceBackend
{
public:
    std::vector<DeviceInfo> getAvailableDevices() override;
};
