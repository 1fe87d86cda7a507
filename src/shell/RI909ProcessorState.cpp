#include "RI909Processor.h"

// The host's state blob. Until the song is persisted this holds the
// "Parameters" document (host parameter values) in the framework's
// binary-wrapped XML.
void RI909Processor::getStateInformation (juce::MemoryBlock& destData)
{
    try
    {
        destData.reset();
        if (auto xml = parameters->copyState().createXml())
            copyXmlToBinary (*xml, destData);
    }
    catch (...)
    {
        destData.reset();
    }
}

void RI909Processor::setStateInformation (const void* data, int sizeInBytes)
{
    try
    {
        if (data == nullptr || sizeInBytes <= 3)
            return;

        auto xml = getXmlFromBinary (data, sizeInBytes);
        if (xml == nullptr || ! xml->hasTagName (parameters->state.getType()))
            return;

        // The restored host values are the model's now, not host moves: the
        // bridges take them as seen instead of applying them again.
        setBridgesSuppressed (true);
        parameters->replaceState (juce::ValueTree::fromXml (*xml));
        routeTable.resyncLastValues();
        lfoHostParameters.resyncLastValues();
        setBridgesSuppressed (false);
        trackOptionParameters.pushAllFromSequencer (*sequencer);
        trackOptionParameters.resyncLastValues();
        resyncMacrosFromHost();
        if (! isBareShell())
        {
            refreshMacroParameterNames();
            refreshTrackParameterNames();
        }
    }
    catch (...)
    {
    }
}
