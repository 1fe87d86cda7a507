/*
 * Lists the system's MIDI outputs and opens them through JUCE, wrapping each open output in a sink
 * that owns it, so dropping the sink closes the device.
 */
#include "JuceMidiBackend.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace
{
/** One open juce::MidiOutput; closing happens when the output is destroyed. */
class JuceMidiSink : public MidiSink
{
public:
    explicit JuceMidiSink (std::unique_ptr<juce::MidiOutput> o) : output (std::move (o)) {}

    // Expects one complete MIDI message in data. The 0.0 time stamp delays nothing, as
    // sendMessageNow() sends at once; timing is up to the caller.
    void send (const juce::uint8* data, int numBytes) override
    {
        output->sendMessageNow (juce::MidiMessage (data, numBytes, 0.0));
    }

private:
    std::unique_ptr<juce::MidiOutput> output;
};
} // namespace

std::vector<MidiDeviceBackend::DeviceInfo> JuceMidiBackend::getAvailableDevices()
{
    std::vector<DeviceInfo> devices;
    for (const auto& d : juce::MidiOutput::getAvailableDevices())
        devices.push_back ({ d.name, d.identifier });
    return devices;
}

std::unique_ptr<MidiSink> JuceMidiBackend::openDevice (const juce::String& identifier)
{
    auto output = juce::MidiOutput::openDevice (identifier);
    if (output == nullptr)
        return nullptr;
    return std::make_unique<JuceMidiSink> (std::move (output));
}
