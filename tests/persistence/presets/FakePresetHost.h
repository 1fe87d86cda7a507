#pragma once

#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "persistence/SequencerStateWriter.h"
#include "persistence/StateTreeCodec.h"
#include "persistence/WrappedXml.h"
#include "persistence/presets/PresetHost.h"
#include "sequencer/Sequencer.h"

/** A preset host over a bare engine: the document is the processor's shape
    (a "Parameters" root with the song last), the fade is silent at once, and
    every fade and restore notice is recorded in order. */
class FakePresetHost : public PresetHost
{
public:
    explicit FakePresetHost (juce::File folder) : dataFolder (std::move (folder))
    {
        ensureBuiltInParameterDefinitions();
        sequencer.prepareToPlay (32, 48000.0);
    }

    Sequencer& getSequencer() noexcept override { return sequencer; }
    juce::File getDataFolder() override { return dataFolder; }

    void getStateAsXmlText (juce::MemoryBlock& destData) override
    {
        juce::ValueTree document ("Parameters");
        document.appendChild (juce::ValueTree ("PARAM", { { "id", "currentPattern" }, { "value", 0.0 } }), nullptr);
        document.appendChild (StateWriter::writeSequencerStateTree (sequencer, StateWriter::IncludeSamples::yes), nullptr);
        if (const auto xml = StateTreeCodec::createXml (document))
            WrappedXml::write (*xml, destData);
    }

    void beginOutputFadeOut() noexcept override { calls.add ("fadeOut"); }
    void beginOutputFadeIn() noexcept override { calls.add ("fadeIn"); }
    bool isOutputSilent() const noexcept override { return true; }
    void songStateRestored() override { calls.add ("restored"); }

    juce::String getCurrentPresetPath() override { return presetPath; }
    void setCurrentPresetPath (const juce::String& path) override { presetPath = path; }
    bool isPresetModified() const noexcept override { return modified; }
    void setPresetModified (bool m) noexcept override { modified = m; }

    Sequencer sequencer;
    juce::File dataFolder;
    juce::StringArray calls;
    juce::String presetPath;
    bool modified = false;
};
