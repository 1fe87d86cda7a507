#pragma once

#include "sequencer/SequencerTestHelpers.h"
#include "state/SequencerStateManager.h"
#include "state/StateManagerHost.h"
#include "support/ParameterOwnerProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace quaro::test
{
/** What a processor gives the state manager, with its calls written down:
    the host parameters "trackVolume_0".."trackVolume_16" in a real parameter
    tree, the raw values the mix reads, and the session facts a test sets.
    It is also the sequencer's host, so the engine mixes by the raw values as
    the plug-in does. */
class FakeStateManagerHost : public ParameterOwnerProcessor,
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
    // Marked from the host's thread too, as the processor's own flag is.
    void markPresetModified() noexcept override { presetModified.store (true); }
    void setMacroValueOutsideGesture (int m, float v) override { sequencer->setMacroValue (m, v); }
    void pushSongValuesToHost() override { ++songValuePushes; }
    void noteRestoreNotice (const juce::String& notice) override { restoreNotices.push_back (notice); }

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
    void beginOutputFadeOut() noexcept override { fadeOuts.fetch_add (1); }
    void beginOutputFadeIn() noexcept override { fadeIns.fetch_add (1); }
    bool isOutputSilent() const noexcept override { return true; }

    //==============================================================================
    const juce::String getName() const override { return "FakeStateManagerHost"; }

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
    int songValuePushes = 0;
    std::vector<juce::String> restoreNotices;
    std::vector<Push> parameterPushes, optionPushes;
    std::atomic<bool> presetModified { false };
    std::atomic<int> fadeOuts { 0 }, fadeIns { 0 };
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

//==============================================================================
/** The state manager over a real sequencer, with every notification it
    sends and every host call it makes written down, so an operation can be
    checked in all four places at once: the engine, the cached snapshot, the
    host and the listeners.

    Scenario of every row: a fresh manager over the master and three
    RecordingVoice tracks ("track1" ..), an optional arrangement, then the
    record is wiped, the operation runs, and the row's check looks. */
class StateManagerOperationsTest : public StateManagerTest
{
protected:
    using Manager = SequencerStateManager;
    using State = Manager::SequencerState;

    // Parameters every RecordingVoice track has through its effects (0 to 1, default 0.3).
    static inline const juce::String resonance { "filter_resonance" };
    static inline const juce::String delayMix { "delay_mix" };
    static constexpr float defaultResonance = 0.3f;

    struct Counts
    {
        int quick = 0, full = 0, parameter = 0, stepParameter = 0;
        bool operator== (const Counts&) const = default;

        friend std::ostream& operator<< (std::ostream& os, const Counts& c)
        {
            return os << "{ quick " << c.quick << ", full " << c.full << ", parameter " << c.parameter
                      << ", stepParameter " << c.stepParameter << " }";
        }
    };

    struct Heard
    {
        std::vector<State> quick, full;
        std::vector<Manager::ParameterChangedEvent> parameters;
        std::vector<Manager::StepParameterChangedEvent> stepParameters;
        std::vector<Manager::CurrentStepChangedEvent> currentSteps;
    };

    struct Row
    {
        const char* name;
        std::function<void()> arrange; // may be empty
        std::function<void()> act;
        std::function<void()> check;
    };

    void SetUp() override
    {
        StateManagerTest::SetUp();
        listen();
    }

    /** A new manager over 1 + numTracks tracks, its listeners in place. */
    void rebuild (int numTracks)
    {
        build (numTracks);
        listen();
    }

    void runRows (const std::vector<Row>& rows)
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE (row.name);
            rebuild (3);
            if (row.arrange)
                row.arrange();
            forget();
            row.act();
            row.check();
            EXPECT_FALSE (manager->getUndoManager().canUndo()) << "operations record no undo step";
            EXPECT_EQ (manager->getUndoManager().getNumActionsInCurrentTransaction(), 0);
        }
    }

    /** Wipes what was heard and what the host was asked so far. */
    void forget()
    {
        heard = {};
        host->parameterPushes.clear();
        host->optionPushes.clear();
        host->macroNameRefreshes.clear();
        host->trackNameRefreshes = 0;
        host->songValuePushes = 0;
    }

    Counts counts() const
    {
        return { (int) heard.quick.size(), (int) heard.full.size(), (int) heard.parameters.size(),
                 (int) heard.stepParameters.size() };
    }

    //==============================================================================
    State snapshot() const { return manager->getStateSnapshot(); }

    vurn::UITrack cachedTrack (int t) const
    {
        const auto s = snapshot();
        if (! juce::isPositiveAndBelow (t, (int) s.tracks.size()))
        {
            ADD_FAILURE() << "no cached track " << t;
            return {};
        }
        return *s.tracks[(size_t) t];
    }

    vurn::UIParameter cachedParameter (int t, const juce::String& id) const
    {
        for (const auto& p : cachedTrack (t).parameters)
            if (p.id == id)
                return p;
        ADD_FAILURE() << "no cached parameter " << id << " on track " << t;
        return {};
    }

    float cachedValue (int t, const juce::String& id) const { return cachedParameter (t, id).value.getBaseValue(); }

    std::vector<juce::String> engineTrackIds()
    {
        std::vector<juce::String> ids;
        for (int t = 0; t < sequencer().getNumTracks(); ++t)
            ids.push_back (sequencer().getTrack (t)->trackId);
        return ids;
    }

    std::vector<juce::String> cachedTrackIds() const
    {
        std::vector<juce::String> ids;
        for (const auto& t : snapshot().tracks)
            ids.push_back (t->trackId);
        return ids;
    }

    /** The host's denormalised value of "trackVolume_" + t. */
    float hostVolume (int t) const
    {
        auto* p = host->parameters.getParameter ("trackVolume_" + juce::String (t));
        return p->convertFrom0to1 (p->getValue());
    }

    float rawVolume (int t) const { return host->rawVolumes[(size_t) t]->load(); }

    static std::vector<juce::String> describe (const std::vector<FakeStateManagerHost::Push>& pushes)
    {
        std::vector<juce::String> out;
        for (const auto& p : pushes)
            out.push_back (juce::String (p.track) + " " + p.id + " " + juce::String (p.value));
        return out;
    }

    std::vector<juce::String> parameterPushes() const { return describe (host->parameterPushes); }
    std::vector<juce::String> optionPushes() const { return describe (host->optionPushes); }

    /** Nothing told to any listener, nothing asked of the host. */
    void expectSilence() const
    {
        EXPECT_EQ (counts(), Counts {});
        EXPECT_TRUE (host->parameterPushes.empty());
        EXPECT_TRUE (host->optionPushes.empty());
        EXPECT_TRUE (host->macroNameRefreshes.empty());
        EXPECT_EQ (host->trackNameRefreshes, 0);
        EXPECT_EQ (host->songValuePushes, 0);
    }

    Heard heard;

private:
    void listen()
    {
        heard = {};
        manager->addQuickStateListener ([this] (const State& s) { heard.quick.push_back (s); });
        manager->addFullStateListener ([this] (const State& s) { heard.full.push_back (s); });
        manager->addParameterChangedListener ([this] (const auto& e) { heard.parameters.push_back (e); });
        manager->addStepParameterChangedListener ([this] (const auto& e) { heard.stepParameters.push_back (e); });
        manager->addCurrentStepChangedListener ([this] (const auto& e) { heard.currentSteps.push_back (e); });
    }
};
} // namespace quaro::test
