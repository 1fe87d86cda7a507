#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Writes a processor's state the way a VST3 host of this framework stores
    it, the processor's blob as the component's state, which is what
    quaro-host's --state-in reads. False when the processor gave no state or
    the file could not be written. */
inline bool writeHostStateFile (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    if (blob.isEmpty())
        return false;

    juce::XmlElement hostState ("VST3PluginState");
    hostState.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (hostState, state);
    return file.replaceWithData (state.getData(), state.getSize());
}

/** The processor's blob from a file written by writeHostStateFile() (or
    saved by such a host); empty when the file holds no such state. */
inline juce::MemoryBlock readHostStateFile (const juce::File& file)
{
    juce::MemoryBlock state, blob;
    if (! file.loadFileAsData (state))
        return blob;

    if (const auto hostState = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        hostState != nullptr && hostState->hasTagName ("VST3PluginState"))
        if (const auto* component = hostState->getChildByName ("IComponent"))
            if (! blob.fromBase64Encoding (component->getAllSubText()))
                blob.reset();
    return blob;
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
