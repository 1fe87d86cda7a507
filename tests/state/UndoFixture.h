#pragma once

#include "StateManagerFixture.h"
#include "state/UndoableMinimalAction.h"

#include <memory>

namespace quaro::test
{
/** A state manager over a song of real voices, as undo meets it: the master
    and three tracks (FM kick, snare, hi-hat), built through the manager so
    every track has its catalogue parameters and a trackId. */
class UndoTest : public StateManagerTest
{
protected:
    void SetUp() override { buildSong(); }

    void buildSong()
    {
        build (0);
        for (const auto* type : { "FMKick", "SnareVoice", "HiHatVoice" })
            ASSERT_GT (manager->addTrack (type), 0);
        manager->getUndoManager().clearUndoHistory();
        host->presetModified = false;
    }

    juce::ValueTree snapshot() { return manager->createUndoSnapshot(); }

    /** The id of the track's n-th parameter in its list. */
    juce::String parameterId (int track, size_t n)
    {
        const auto infos = sequencer().getTrackParameterInfos (track);
        return n < infos.size() ? infos[n].id : juce::String();
    }

    /** A value inside the parameter's range that differs from the current one. */
    float otherValue (int track, const juce::String& id)
    {
        for (const auto& info : sequencer().getTrackParameterInfos (track))
            if (info.id == id)
            {
                const auto current = sequencer().getTrackParameterValue (track, id);
                const auto a = info.minValue + 0.25f * (info.maxValue - info.minValue);
                const auto b = info.minValue + 0.75f * (info.maxValue - info.minValue);
                return std::abs (current - a) > std::abs (current - b) ? a : b;
            }
        return 0.0f;
    }

    void record (UndoableMinimalAction::Change change, const juce::String& name = "Edit")
    {
        manager->recordUndoAction (name, std::make_unique<UndoableMinimalAction> (std::move (change), *manager, name));
    }

    /** How many transactions can be undone, counted without changing the history. */
    int countUndos() { return manager->getUndoManager().getUndoDescriptions().size(); }
};
} // namespace quaro::test
