#pragma once

#include "StateManagerFixture.h"

#include <functional>
#include <ostream>

namespace quaro::test
{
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
