#pragma once

#include "BridgeReply.h"

#include <juce_audio_devices/juce_audio_devices.h>

class RI909Processor;

/** The page's audio device panel: one action that reports the current and
    available devices, or applies a device, rate, buffer size and MIDI
    devices and stores them in the standalone settings file.

    Inside a plug-in host the host owns the devices: the report comes from
    the stored settings and the processor, and an apply only says that the
    host controls audio. Answers are JSON text, written with the strict
    writer. Message thread, called by the dispatcher; stateless.
*/
namespace AudioDeviceActions
{
/** The devices the handler works on: the standalone application's manager
    (null inside a plug-in host), whether a host created the processor, and
    the system's MIDI devices. */
struct Devices
{
    juce::AudioDeviceManager* manager = nullptr;
    bool pluginMode = true;
    juce::Array<juce::MidiDeviceInfo> midiInputs, midiOutputs;

    /** The processor's devices and the system's MIDI lists now. */
    static Devices of (RI909Processor&);
};

/** An empty payload (or only defaults) reports; anything else applies. */
void handleUpdateAudioConfig (const juce::var& payload, RI909Processor&, const Devices&, const BridgeReply&);

juce::String queryAudioConfig (RI909Processor&, const Devices&);
} // namespace AudioDeviceActions
