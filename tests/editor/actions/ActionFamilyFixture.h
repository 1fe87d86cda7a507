#pragma once

#include "ActionRow.h"
#include "editor/actions/ActionDispatcher.h"
#include "editor/actions/ActionFamilies.h"
#include "state/StateManagerFixture.h"

#include <functional>
#include <vector>

namespace quaro::test
{
/** A real dispatcher with every family registered over a real state manager
    and sequencer (the master and three RecordingVoice tracks), so a row
    sends what the page sends and looks at the reply, the engine and the
    page's snapshot. */
class ActionFamilyTest : public StateManagerTest
{
protected:
    struct EditorSide : ActionDispatcher::Host
    {
        bool isBounceRunning() const override { return false; }
        void markPageConnected() override {}
        void emitTrackMetadataUpdate (int trackIndex) override { metadata.push_back (trackIndex); }
        std::vector<int> metadata;
    };

    using Row = ActionRow;

    void SetUp() override
    {
        StateManagerTest::SetUp();
        rebuildDispatcher();
    }

    void TearDown() override
    {
        dispatcher.reset();
        StateManagerTest::TearDown();
    }

    void rebuildDispatcher()
    {
        dispatcher = std::make_unique<ActionDispatcher> (editor);
        ActionFamilies::registerAllActions (*dispatcher, { nullptr, manager.get(), {}, {} });
    }

    /** A fresh song, then every row on its own fresh song. */
    void runRows (const std::vector<Row>& rows)
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.code) + " " + row.payload);
            build (3);
            rebuildDispatcher();
            if (row.arrange)
                row.arrange();
            host->presetModified = false;
            editor.metadata.clear();
            EXPECT_EQ (call (row.code, row.payload), juce::String (row.reply));
            if (row.check)
                row.check();
        }
    }

    /** The reply of one call as text; every call is answered exactly once. */
    juce::String call (int code, const char* payloadJson)
    {
        std::vector<juce::var> replies;
        dispatcher->dispatch ({ code, juce::JSON::parse (payloadJson) }, [&] (juce::var v) { replies.push_back (v); });
        EXPECT_EQ (replies.size(), 1u);
        return replies.empty() ? juce::String ("<none>") : replies.front().toString();
    }

    /** Serves every filed request. */
    void runRequests()
    {
        EXPECT_TRUE (runUntil ([this] { return manager->getNumPendingRequests() == 0; }));
    }

    std::shared_ptr<vurn::UITrack> cachedTrack (int t) const { return manager->getStateSnapshot().tracks.at ((size_t) t); }

    EditorSide editor;
    std::unique_ptr<ActionDispatcher> dispatcher;
};
} // namespace quaro::test
