#include "WebEditorNew.h"

#include "../shell/RI909Processor.h"

WebEditorNew::WebEditorNew (RI909Processor& p)
    : juce::AudioProcessorEditor (p)
{
    setOpaque (true);
    setSize (defaultWidth, defaultHeight);
}

WebEditorNew::~WebEditorNew() = default;

void WebEditorNew::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1a1a2e));
    g.setColour (juce::Colour (0xfffec700));
    g.setFont (24.0f);
    g.drawText ("Quaro Drum Machine", getLocalBounds(), juce::Justification::centred);
}
