#include "JuceMidiBackend.h"

#include <juce_audio_devices/juce_audio_devices.h>

std::vector<MidiDeviceBackend::DeviceInfo> JuceMidiBackend::getAvailableDevices()
{
    std::vector<DeviceInfo> devices;
    for (const auto& d : juce::MidiOutput::getAvailableDevices())
        devices.push_back ({ d.name, d.identifier });
    return devices;
}
