#pragma once

#include "ActionRow.h"
#include "editor/actions/ActionDispatcher.h"
#include "editor/actions/ActionFamilies.h"
#include "sequencer/SequencerTestHelpers.h"
#include "shell/RI909Processor.h"
#include "state/SequencerStateManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace quaro::test
{
/** An editor side that runs no bounce and sends nothing. */
struct QuietEditorSide : ActionDispatcher::Host
{
    bool isBounceRunning() const override { return false; }
    void markPageConnected() override {}
    void emitTrackMetadataUpdate (int) override {}
};

/** A real processor (its sequencer and state manager) behind a dispatcher
    with every family registered, as the editor wires them. A song is built
    fresh for each case: the master and n drum tracks of the given voice. */
class ProcessorActionFamilyTest : public ::testing::Test
{
public:
    void SetUp() override { buildSong (3); }

    void buildSong (int numDrumTracks, const juce::String& voiceType = "SnareVoice")
    {
        dispatcher.reset();
        processor = std::make_unique<RI909Processor>();
        // No audio runs here, so the output fade would wait out its bound on
        // every add; the song is set up without the processor's fade.
        auto& seq = sequencer();
        auto* fadeHost = seq.host.exchange (nullptr);
        for (int i = 0; i < numDrumTracks; ++i)
            seq.addTrack (voiceType);
        seq.host.store (fadeHost);
        manager().refreshStateFromSequencer();

        dispatcher = std::make_unique<ActionDispatcher> (editorSide);
        ActionHandlerContext context;
        context.processor = processor.get();
        context.stateManager = processor->getStateManager();
        context.editorSide = editorCalls;
        addEditorSide (context);
        ActionFamilies::registerAllActions (*dispatcher, context);
        fullUpdates = lightUpdates = 0;
        manager().addFullStateListener ([this] (const auto&) { ++fullUpdates; });
        manager().addQuickStateListener ([this] (const auto&) { ++lightUpdates; });
    }

    /** What a fixture adds of the editor to the handlers' context; none here. */
    virtual void addEditorSide (ActionHandlerContext&) {}

    /** A fresh processor (the fixture's own TearDown and SetUp), then arrange, if any. */
    void startAgain (const std::function<void()>& arrange)
    {
        TearDown();
        SetUp();
        if (arrange)
            arrange();
    }

    /** Every row on a fresh processor, torn down and set up again by the
        fixture's own TearDown and SetUp. */
    void runRowsOnFreshProcessor (const std::vector<ActionRow>& rows)
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.code) + " " + row.payload);
            startAgain (row.arrange);
            EXPECT_EQ (callText (row.code, row.payload), juce::String (row.reply));
            if (row.check)
                row.check();
        }
    }

    SequencerStateManager& manager() { return *processor->getStateManager(); }
    Sequencer& sequencer() { return processor->getSequencer(); }

    /** The one reply to a call of the code with the payload's JSON. */
    juce::var call (int code, const juce::String& payloadJson = "{}")
    {
        std::vector<juce::var> replies;
        dispatcher->dispatch ({ code, juce::JSON::parse (payloadJson) }, [&] (juce::var v) { replies.push_back (v); });
        EXPECT_EQ (replies.size(), 1u) << "every call is answered exactly once";
        return replies.empty() ? juce::var ("<none>") : replies.front();
    }

    juce::String callText (int code, const juce::String& payloadJson = "{}") { return call (code, payloadJson).toString(); }

    juce::String trackId (int index) { return manager().getTrackId (index); }
    juce::String voiceOf (int index)
    {
        auto* t = sequencer().getTrack (index);
        return t != nullptr ? t->processorName : juce::String ("<none>");
    }

    float hostVolume (int index)
    {
        auto* p = processor->getParameterState().getParameter ("trackVolume_" + juce::String (index));
        return p != nullptr ? p->convertFrom0to1 (p->getValue()) : -1.0f;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<RI909Processor> processor;
    QuietEditorSide editorSide;
    /** What the editor does for the dispatcher's own actions; a test sets it before SetUp. */
    DispatcherOwnActions::EditorSide editorCalls;
    std::unique_ptr<ActionDispatcher> dispatcher;
    int fullUpdates = 0, lightUpdates = 0;
};
} // namespace quaro::test
