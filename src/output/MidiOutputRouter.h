#pragma once

#include "MidiDeviceBackend.h"

#include <atomic>
#include <functional>
#include <memory>

/** Sends tracks' MIDI to system MIDI devices from its own thread.

    Owned by the processor. beginBlock runs on the audio thread; the rest on
    the message thread. So far it holds the device back end, the block clock
    and the host restriction; the MIDI output issue adds the queue, the
    sending thread and the slots.
*/
class MidiOutputRouter
{
public:
    MidiOutputRouter (std::unique_ptr<MidiDeviceBackend> backend,
                      std::function<double()> clockMs,
                      bool startThread);
    ~MidiOutputRouter();

    /** Message thread. Once: stops sending and closes every device. */
    void shutdown();
    bool isShutDown() const noexcept { return shutDown.load(); }

    void setSampleRate (double sampleRate) noexcept;
    double getSampleRate() const noexcept { return sampleRate.load(); }

    /** Audio thread. Stamps the block's start time and length. */
    void beginBlock (int numSamples) noexcept;

    std::vector<MidiDeviceBackend::DeviceInfo> getAvailableDevices();

    void setHostRestriction (const juce::String& label);
    juce::String getHostRestriction() const { return hostRestriction; }
    bool isRoutingRestricted() const { return hostRestriction.isNotEmpty(); }

    /** Called when tracks' slots changed; set by the processor. */
    std::function<void()> onSlotsChanged;

private:
    std::unique_ptr<MidiDeviceBackend> backend;
    std::function<double()> clock;
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<double> blockStartMs { 0.0 };
    std::atomic<int> blockLength { 0 };
    std::atomic<bool> shutDown { false };
    juce::String hostRestriction;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiOutputRouter)
};

/** The label of a host that blocks hardware MIDI routing, empty when none. */
juce::String describeHostMidiRestriction (bool isLogic, bool isAbletonLive,
                                          juce::AudioProcessor::WrapperType wrapperType);
