/*
 * Calls the actions that add, remove, re-voice, duplicate, lock, rename, reorder and select
 * tracks, and compares the replies with what the sequencer, the state manager's snapshot and the
 * page update counts show afterwards. A table covers the single calls; the later tests take cases
 * that need more set up, such as a sample budget, a full song or a host restriction. Payloads
 * count tracks from 0, where the master sits, while replies count from 1, so index 2 is answered
 * as track 3.
 */
#include "ProcessorActionFamilyFixture.h"

#include <functional>

using quaro::test::ProcessorActionFamilyTest;

namespace
{
using TrackActionsTest = ProcessorActionFamilyTest;

/** What a row expects of the song after its call. */
enum class Update { none, full, light };
} // namespace

// Song of each row: the master and three snare tracks (indices 1..3).
TEST_F (TrackActionsTest, AnswersEachActionAndChangesTheSongThroughTheStateManager)
{
    struct Row
    {
        int code;
        const char* payload;
        const char* reply;
        int tracksAfter;
        Update update;
        // Gets the fixture as an argument because the table's lambdas capture nothing. It is empty
        // by default, and the loop then skips it.
        std::function<void (TrackActionsTest&)> check = {};
    };

    // An index that is missing or is text reads as -1, which the actions that edit a track refuse,
    // while 2.9 is cut to 2 and removes track 3. Action 83 counts without the master: three snare
    // tracks have display indices 0 to 2, so 3 is out of range. Action 100 does not check its
    // index against the song, so 7 is stored with only four tracks there.
    const Row rows[] {
        { 10, "{}", "ERROR: Machine type cannot be empty", 4, Update::none },
        { 10, R"({"machineType": 5})", "ERROR: Machine type cannot be empty", 4, Update::none },
        { 10, R"({"machineType": "ClapVoice"})", "Machine added at track 5", 5, Update::full,
          [] (auto& t) { EXPECT_EQ (t.voiceOf (4), "ClapVoice"); } },
        // A bus goes in after the master, and the reply names where it went.
        { 10, R"({"machineType": "BusVoice"})", "Machine added at track 2", 5, Update::full,
          [] (auto& t) { EXPECT_EQ (t.voiceOf (1), "BusVoice"); } },
        { 10, R"({"machineType": "MidiMachine"})", "Machine added at track 5", 5, Update::full },

        // A payload without a track names none, never the master.
        { 11, "{}", "ERROR: Invalid track index -1", 4, Update::none },
        { 11, R"({"trackIndex": "2"})", "ERROR: Invalid track index -1", 4, Update::none },
        { 11, R"({"trackIndex": 4})", "ERROR: Invalid track index 4", 4, Update::none },
        { 11, R"({"trackIndex": 0})", "ERROR: The master track cannot be removed", 4, Update::none },
        { 11, R"({"trackIndex": 2.9})", "Drum track 3 removed", 3, Update::full },

        { 16, R"({"trackIndex": 9})", "ERROR: Invalid track index 9", 4, Update::none },
        { 16, R"({"processorName": "ClapVoice"})", "ERROR: Invalid track index -1", 4, Update::none },
        { 16, R"({"trackIndex": 1})", "ERROR: Processor name cannot be empty", 4, Update::none },
        { 16, R"({"trackIndex": 1, "processorName": "ClapVoice"})", "Track 2 voice switched to ClapVoice", 4, Update::full,
          [] (auto& t) { EXPECT_EQ (t.voiceOf (1), "ClapVoice"); } },
        { 16, R"({"trackIndex": 1, "processorName": "MidiMachine"})", "Track 2 voice switched to MidiMachine", 4, Update::full,
          [] (auto& t) { EXPECT_EQ (t.voiceOf (1), "MidiMachine"); } },
        { 16, R"({"trackIndex": 0, "processorName": "ClapVoice"})", "ERROR: Failed to switch track 1 to ClapVoice", 4, Update::none },

        { 17, "{}", "ERROR: Invalid track index -1", 4, Update::none },
        { 17, R"({"trackIndex": 0})", "ERROR: Failed to duplicate track 1", 4, Update::none },
        { 17, R"({"trackIndex": 2})", "Track 3 duplicated to track 4", 5, Update::full,
          [] (auto& t) { EXPECT_EQ (t.manager().getStateSnapshot().tracks[3]->name, t.sequencer().getTrackName (3)); } },

        { 33, "{}", "ERROR: Invalid track index -1", 4, Update::none },
        { 33, R"({"trackIndex": 1})", "Track 2 lock toggled", 4, Update::full,
          [] (auto& t) { EXPECT_TRUE (t.sequencer().isTrackLocked (1)); EXPECT_TRUE (t.manager().getStateSnapshot().tracks[1]->locked); } },

        { 56, R"({"name": "Kick"})", "ERROR: Invalid track index -1", 4, Update::none },
        { 56, R"({"trackIndex": 1})", R"(Track 2 renamed to "")", 4, Update::full },
        { 56, R"({"trackIndex": 1, "name": "Big \"Kick\""})", R"(Track 2 renamed to "Big \"Kick\"")", 4, Update::full,
          [] (auto& t) { EXPECT_EQ (t.sequencer().getTrackName (1), "Big \"Kick\""); } },

        { 83, R"({"fromDisplayIndex": 0})", "ERROR: Invalid display indices", 4, Update::none },
        { 83, R"({"fromDisplayIndex": 0, "toDisplayIndex": 3})", "ERROR: Invalid display indices", 4, Update::none },
        { 83, R"({"fromDisplayIndex": 0, "toDisplayIndex": 2})", "Tracks reordered successfully", 4, Update::full },

        { 97, "{}", "Master track parameters reset to defaults", 4, Update::light },

        { 100, "{}", "Selected track index set to -1", 4, Update::none },
        { 100, R"({"trackIndex": 7})", "Selected track index set to 7", 4, Update::none,
          [] (auto& t) { EXPECT_EQ (t.manager().getStateSnapshot().selectedTrackIndex, 7); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.code) + " " + row.payload);
        // A new song for each row keeps one call's edits out of the next. The update counts must
        // also start from zero here, or a row expecting none would see the full updates of the row
        // before.
        buildSong (3);
        // Index 1 is display index 0, the track that the accepted reorder row moves. Its id is
        // taken now because the index will belong to another track after the call.
        const auto before = trackId (1);

        EXPECT_EQ (callText (row.code, row.payload), row.reply);
        EXPECT_EQ (sequencer().getNumTracks(), row.tracksAfter);
        // The snapshot is compared as well as the engine, so an edit that reached only the
        // sequencer would fail here.
        EXPECT_EQ ((int) manager().getStateSnapshot().tracks.size(), row.tracksAfter);
        // Works both ways: a full row needs at least one full update, and the none and light rows
        // must cause none.
        EXPECT_EQ (fullUpdates > 0, row.update == Update::full);
        if (row.update == Update::light)
        {
            EXPECT_GT (lightUpdates, 0);
        }
        if (row.code == 83 && row.update == Update::full)
        {
            EXPECT_EQ (trackId (3), before) << "display index 0 moved to 2";
        }
        // Calling an empty std::function throws, so rows without a check must be passed over.
        if (row.check)
            row.check (*this);
    }
}

TEST_F (TrackActionsTest, RefusesToDuplicateASamplerPastTheSampleBudgetAndSaysWhy)
{
    // A sampler holding 1 MB under a budget of 1.5 MB: its copy would not fit.
    buildSong (1, "UserSampler");
    auto sample = std::make_unique<AudioSampleImporter::ImportedSample>();
    sample->numChannels = 1;
    // With one channel, 1 << 19 samples in 1 << 20 bytes come to two bytes a sample.
    sample->numSamples = 1 << 19;
    sample->data.setSize ((size_t) 1 << 20, true);
    ASSERT_TRUE (sequencer().installImportedSample (1, sample));
    sequencer().setSampleBudgetBytes (((juce::int64) 3 << 20) / 2);

    // The total would be 1 + 1 = 2 MB against 1.5 MB. The reply gives sizes in whole megabytes, so
    // the budget reads as 2 MB.
    EXPECT_EQ (callText (17, R"({"trackIndex": 1})"),
               "ERROR: Track not duplicated: the sample takes 1 MB and the song's other samples 1 MB; together they "
               "would pass the 2 MB a song's samples may use, and a saved song brings back no more.");
    EXPECT_EQ (sequencer().getNumTracks(), 2);

    // Now the two samples fill the budget exactly, which is allowed: only a total above it is
    // refused.
    sequencer().setSampleBudgetBytes ((juce::int64) 2 << 20);
    EXPECT_EQ (callText (17, R"({"trackIndex": 1})"), "Track 2 duplicated to track 3");
}

TEST_F (TrackActionsTest, RefusesATrackPastTheLastOneWithoutFading)
{
    buildSong (Sequencer::maxTracks - 1);
    EXPECT_EQ (callText (10, R"({"machineType": "ClapVoice"})"), "ERROR: No track added: all 17 tracks are in use");
    EXPECT_EQ (sequencer().getNumTracks(), Sequencer::maxTracks);
    // The refusal has to come before the output fade starts, or a call that changes nothing would
    // still dip the sound.
    EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::Idle);
    EXPECT_EQ (fullUpdates, 0);
}

TEST_F (TrackActionsTest, RefusesTheMidiMachineWhereTheHostKeepsMidiRouting)
{
    processor->getMidiOutputRouter().setHostRestriction ("Logic Pro");
    EXPECT_EQ (callText (10, R"({"machineType": "MidiMachine"})"), "ERROR: MIDI Machine is not available in Logic Pro");
    EXPECT_EQ (callText (16, R"({"trackIndex": 1, "processorName": "MidiMachine"})"),
               "ERROR: MIDI Machine is not available in Logic Pro");
    // The check is exact: another key is no MIDI machine.
    EXPECT_EQ (callText (10, R"({"machineType": "midimachine"})"), "Machine added at track 5");
    EXPECT_EQ (voiceOf (1), "SnareVoice");
    EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::FadingIn) << "only the accepted add faded";
}

// The engine's volume of a new or re-voiced track reaches its host parameter.
TEST_F (TrackActionsTest, BringsTheHostVolumeOfTheChangedTrackInLineWithTheEngine)
{
    // Set on the source track before the copy exists, so the host parameter of index 3 can reach
    // 1.5 only through the duplicate action.
    sequencer().setTrackVolume (2, 1.5f);
    EXPECT_EQ (callText (17, R"({"trackIndex": 2})"), "Track 3 duplicated to track 4");
    EXPECT_FLOAT_EQ (sequencer().getTrackVolume (3), 1.5f);
    EXPECT_NEAR (hostVolume (3), 1.5f, 0.002f);

    // The host moves the fader: the engine follows, and the switch keeps the host's value.
    auto* volume1 = processor->getParameterState().getParameter ("trackVolume_1");
    // The parameter takes a value from 0 to 1, so 1.8 is converted first; the comparisons after it
    // allow a small difference for the way there and back.
    volume1->setValueNotifyingHost (volume1->convertTo0to1 (1.8f));
    EXPECT_NEAR (sequencer().getTrackVolume (1), 1.8f, 0.002f);
    EXPECT_EQ (callText (16, R"({"trackIndex": 1, "processorName": "ClapVoice"})"), "Track 2 voice switched to ClapVoice");
    EXPECT_NEAR (hostVolume (1), 1.8f, 0.002f);
    EXPECT_NEAR (sequencer().getTrackVolume (1), 1.8f, 0.002f);
}

TEST_F (TrackActionsTest, NewStateLeavesOnlyTheMasterNoCurrentPresetAndNothingToUndo)
{
    // Each thing the action must clear is given a value first, so the expectations below cannot
    // pass just because the fixture is fresh.
    processor->setCurrentPresetPath ("/presets/Song.quaro");
    processor->setPresetModified (true);
    sequencer().setStep (1, 0, true);
    manager().beginUndoTransaction ("Add Track");
    manager().addTrack ("ClapVoice");
    manager().endUndoTransaction();
    // Proves there is history to lose; otherwise the later canUndo check would say nothing.
    ASSERT_TRUE (manager().canUndo());

    EXPECT_EQ (callText (52), "New empty state created");
    EXPECT_FALSE (manager().canUndo()) << "no undo brings back part of the song before";

    EXPECT_EQ (sequencer().getNumTracks(), 1);
    EXPECT_EQ (sequencer().getTrackName (0), "Main FX");
    EXPECT_EQ (processor->getCurrentPresetPath(), "");
    EXPECT_FALSE (processor->isPresetModified());
    EXPECT_GT (fullUpdates, 0);
    EXPECT_EQ (manager().getStateSnapshot().tracks.size(), 1u);
}
