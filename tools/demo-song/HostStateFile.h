#pragma once

#include "HostState.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Writes a processor's blob the way a VST3 host of this framework stores
    it, as the component's state, which is what quaro-host's --state-in
    reads. False when the file could not be written. */
inline bool writeHostStateFile (const juce::MemoryBlock& blob, const juce::File& file)
{
    juce::XmlElement hostState ("VST3PluginState");
    hostState.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (hostState, state);
    return file.replaceWithData (state.getData(), state.getSize());
}

/** The same with the processor's state; false also when it gave none. */
inline bool writeHostStateFile (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return ! blob.isEmpty() && writeHostStateFile (blob, file);
}

/** The processor's blob from a file written by writeHostStateFile() (or
    saved by such a host); empty when the file holds no such state. */
inline juce::MemoryBlock readHostStateFile (const juce::File& file)
{
    juce::MemoryBlock data;
    juce::String error;
    if (! file.loadFileAsData (data))
        return {};

    auto state = HostState::read (data, error);
    return state.has_value() ? std::move (state->component) : juce::MemoryBlock();
}

/** Restores a processor from a file in that form. False when the file holds
    no such state. */
inline bool readHostStateFile (juce::AudioProcessor& processor, const juce::File& file)
{
    const auto blob = readHostStateFile (file);
    if (blob.isEmpty())
        return false;

    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    return true;
}
