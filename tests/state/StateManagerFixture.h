#pragma once

#include "sequencer/SequencerTestHelpers.h"
#include "state/SequencerStateManager.h"
#include "state/StateManagerHost.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

namespace quaro::test
{
/** What a processor gives the state manager, with its calls written down:
    the host parameters "trackVolume_0".."trackVolume_16" in a real parameter
    tree, the raw values the mix reads, and the session facts a test sets.
    It is also the sequencer's host, so the engine mixes by the raw values as
    the plug-in does. */
class FakeStateManagerHost : public juce::AudioProcessor,
                             public StateManagerHost,
                             public SequencerHost
{
public:
    explicit FakeStateManagerHost (std::unique_ptr<Sequencer> engine)
        : sequencer (std::move (engine)),
          parameters (*this, nullptr, "Parameters", makeLayout())
    {
        for (int t = 0; t < 17; ++t)
            rawVolumes[(size_t) t] = parameters.getRawParameterValue ("trackVolume_" + juce::String (t));
        sequencer->host.store (this);
    }

    ~FakeStateManagerHost() override { sequencer->host.store (nullptr); }

    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "trackVolume_0", 1 }, "Master Volume",
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f), 0.8f));
        for (int t = 1; t < 17; ++t)
            layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "trackVolume_" + juce::String (t), 1 },
                                                                     "Track " + juce::String (t) + " Volume",
                                                                     juce::NormalisableRange<float> (0.0f, 2.0f, 0.001f), 1.0f));
        return layout;
    }

    //==============================================================================
    // StateManagerHost
    Sequencer& getSequencer() noexcept override { return *sequencer; }
    juce::AudioProcessorValueTreeState& getParameterState() noexcept override { return parameters; }
    std::atomic<float>* getRawTrackVolume (int t) noexcept override
    {
        return juce::isPositiveAndBelow (t, 17) ? rawVolumes[(size_t) t] : nullptr;
    }
    bool isPluginMode() const noexcept override { return pluginMode; }
    juce::String getHostName() const override { return hostName; }
    bool isMacroChangedByHost (int m) const noexcept override { return juce::isPositiveAndBelow (m, 8) && macroFlags[(size_t) m].load(); }
    bool isPatternChangedFlagSet() const noexcept override { return patternFlag.load(); }
    void refreshMacroParameterName (int m) override { macroNameRefreshes.push_back (m); }
    void refreshTrackParameterNames() override { ++trackNameRefreshes; }
    void pushTrackParameterToHost (int t, const juce::String& id, float v) override { parameterPushes.push_back ({ t, id, v }); }
    void pushTrackOptionToHost (int t, int option, float v) override { optionPushes.push_back ({ t, juce::String (option), v }); }
    void markPresetModified() noexcept override { presetModified = true; }

    //==============================================================================
    // SequencerHost: the mix follows the raw host volumes, as in the plug-in.
    juce::MidiBuffer* getHostMidiBuffer() noexcept override { return nullptr; }
    int getSubBlockStart() const noexcept override { return 0; }
    int getForcedHostMidiChannel() const noexcept override { return 0; }
    void emitDrumTrackMidiNote (int, int, float) noexcept override {}
    bool followsHostTransport() const noexcept override { return false; }
    bool getHostTrackVolume (int t, float& volume) const noexcept override
    {
        if (! juce::isPositiveAndBelow (t, 17) || rawVolumes[(size_t) t] == nullptr)
            return false;
        volume = rawVolumes[(size_t) t]->load();
        return true;
    }
    void beginOutputFadeOut() noexcept override {}
    void beginOutputFadeIn() noexcept override {}
    bool isOutputSilent() const noexcept override { return true; }

    //==============================================================================
    // juce::AudioProcessor, only so the parameter tree has an owner.
    const juce::String getName() const override { return "FakeStateManagerHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    struct Push
    {
        int track;
        juce::String id;
        float value;
    };

    std::unique_ptr<Sequencer> sequencer;
    juce::AudioProcessorValueTreeState parameters;
    std::array<std::atomic<float>*, 17> rawVolumes {};

    bool pluginMode = true;
    juce::String hostName { "Test Host" };
    std::array<std::atomic<bool>, 8> macroFlags {};
    std::atomic<bool> patternFlag { false };

    std::vector<int> macroNameRefreshes;
    int trackNameRefreshes = 0;
    std::vector<Push> parameterPushes, optionPushes;
    bool presetModified = false;
};

/** A state manager over a prepared sequencer of RecordingVoice tracks, on a
    message manager the test owns (the main thread is the message thread). */
class StateManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { build (3); }

    void build (int numTracks)
    {
        manager.reset();
        host = std::make_unique<FakeStateManagerHost> (makeSequencer (numTracks));
        manager = std::make_unique<SequencerStateManager> (*host);
    }

    Sequencer& sequencer() { return *host->sequencer; }

    /** Runs the message loop until the condition holds or the time is up. */
    template <typename Condition>
    bool runUntil (Condition&& condition, int timeoutMs = 2000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return true;
    }

    void runLoopFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    void TearDown() override
    {
        manager.reset();
        host.reset();
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<FakeStateManagerHost> host;
    std::unique_ptr<SequencerStateManager> manager;
};
} // namespace quaro::test
