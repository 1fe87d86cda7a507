#include "MidiOutputRouter.h"

#include <juce_audio_processors/juce_audio_processors.h>

MidiOutputRouter::MidiOutputRouter (std::unique_ptr<MidiDeviceBackend> b,
                                    std::function<double()> clockMs,
                                    bool)
    : backend (std::move (b)), clock (std::move (clockMs))
{
    if (! clock)
        clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
}

MidiOutputRouter::~MidiOutputRouter()
{
    shutdown();
}

void MidiOutputRouter::shutdown()
{
    shutDown.store (true);
}

void MidiOutputRouter::setSampleRate (double rate) noexcept
{
    if (rate > 0.0)
        sampleRate.store (rate);
}

void MidiOutputRouter::beginBlock (int numSamples) noexcept
{
    blockStartMs.store (clock());
    blockLength.store (numSamples);
}

std::vector<MidiDeviceBackend::DeviceInfo> MidiOutputRouter::getAvailableDevices()
{
    return backend != nullptr ? backend->getAvailableDevices() : std::vector<MidiDeviceBackend::DeviceInfo> {};
}

void MidiOutputRouter::setHostRestriction (const juce::String& label)
{
    hostRestriction = label;
}

juce::String describeHostMidiRestriction (bool isLogic, bool isAbletonLive,
                                          juce::AudioProcessor::WrapperType wrapperType)
{
    if (isLogic)
        return "Logic Pro";
    if (isAbletonLive && wrapperType == juce::AudioProcessor::wrapperType_AudioUnit)
        return "Ableton Live (AU)";
    return {};
}
