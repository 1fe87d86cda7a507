#pragma once

#include <juce_core/juce_core.h>

/** Where the sample browser's page events go: one call per event, always on the
    message thread. Each payload is a juce::var object whose keys are in the
    order the page reads them; file and folder names in it are plain data for
    JSON, never markup.

    Implemented by the editor, which sends each payload under the event's name
    (SampleBrowserEvents); it must outlive the manager that calls it.
*/
class SampleBrowserEventSink
{
public:
    virtual ~SampleBrowserEventSink() = default;

    virtual void sampleFolderScanning (const juce::var& payload) = 0;
    virtual void sampleFolderContents (const juce::var& payload) = 0;
    virtual void sampleFolderScanDone (const juce::var& payload) = 0;
    virtual void sampleSearchResults (const juce::var& payload) = 0;
    virtual void sampleFavouriteToggled (const juce::var& payload) = 0;
    virtual void sampleFavourites (const juce::var& payload) = 0;
};
