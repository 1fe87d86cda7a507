#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class RI909Processor;

/** The plug-in editor. Until the page is served it shows a plain panel of
    the editor's size. Message thread; owned by the host. */
class WebEditorNew : public juce::AudioProcessorEditor
{
public:
    static constexpr int defaultWidth = 980, defaultHeight = 800;

    explicit WebEditorNew (RI909Processor& processor);
    ~WebEditorNew() override;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebEditorNew)
};
