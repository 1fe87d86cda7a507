/*
 * Sets one track's length, step position, clock divider, swing, humanize, choke group, playback
 * mode or MIDI output per row, through runRows. A row gives the code, the payload, the expected
 * reply and a check; an optional last function prepares the track before the call. An accepted
 * reply repeats the value asked for, while the checks read what the sequencer and the cached track
 * hold, and the two can differ when the engine limits the value. The metadata list records which
 * tracks the page was told about.
 */
#include "ActionFamilyFixture.h"

namespace
{
using quaro::test::ActionFamilyTest;

class TrackSettingActionsTest : public ActionFamilyTest
{
protected:
    // Compares the whole list, so an extra or repeated track fails too; an empty list says the
    // page was told of none.
    void expectMetadata (std::vector<int> tracks) const { EXPECT_EQ (editor.metadata, tracks); }
};
} // namespace

TEST_F (TrackSettingActionsTest, SetsTheTrackAndRepliesWithTheValueAsAsked)
{
    // Two rows that leave the value out first set another one in their fifth function: length 8
    // must become 16 and choke group 3 must become -1, which an untouched track would not show.
    runRows ({
        { 13, R"({"trackIndex":1,"length":8})", "Track 2 length set to 8", [&]
          {
              EXPECT_EQ (sequencer().getTrackLength (1), 8);
              EXPECT_EQ (cachedTrack (1)->length, 8);
              expectMetadata ({ 1 });
          } },
        { 13, R"({"trackIndex":1})", "Track 2 length set to 16", [&] { EXPECT_EQ (sequencer().getTrackLength (1), 16); },
          [&] { manager->setTrackLength (1, 8); } },
        { 13, R"({"trackIndex":1,"length":0})", "ERROR: Track length must be between 1 and 64", [&]
          {
              EXPECT_EQ (sequencer().getTrackLength (1), 16);
              expectMetadata ({ 1 }); // the page still learns what the track holds
          } },
        { 13, R"({"trackIndex":1,"length":65})", "ERROR: Track length must be between 1 and 64", {} },
        { 13, R"({"length":8})", "ERROR: Invalid track index -1", [&]
          {
              // A missing index must not fall back to 0, which would set the master.
              EXPECT_EQ (sequencer().getTrackLength (0), 16);
              expectMetadata ({});
          } },
        { 13, R"({"trackIndex":"1","length":8})", "ERROR: Invalid track index -1", [&] { expectMetadata ({}); } },

        { 14, R"({"trackIndex":1,"stepPosition":40})", "Track 2 step position set to 40", [&]
          {
              // The reply says 40, yet the track stops at 15, the last position of its 16 steps.
              EXPECT_EQ (sequencer().getTrackStepPosition (1), 15);
              EXPECT_EQ (cachedTrack (1)->stepPosition, 15);
              expectMetadata ({});
          } },
        { 15, R"({"trackIndex":2,"divider":4})", "Track 3 clock divider set to 4", [&]
          {
              EXPECT_EQ (sequencer().getTrackClockDivider (2), 4);
              EXPECT_EQ (cachedTrack (2)->clockDivider, 4);
              expectMetadata ({ 2 });
          } },
        { 18, R"({"trackIndex":1,"swing":90})", "Track 2 swing set to 90%", [&]
          {
              // 90 is cut to 75 in the engine and the reply still says 90%; 62.5 in the next row
              // is kept.
              EXPECT_FLOAT_EQ (sequencer().getTrackSwing (1), 75.0f);
              EXPECT_FLOAT_EQ (cachedTrack (1)->swing, 75.0f);
          } },
        { 18, R"({"trackIndex":1,"swing":62.5})", "Track 2 swing set to 62.5%", [&] { EXPECT_FLOAT_EQ (sequencer().getTrackSwing (1), 62.5f); } },
        { 18, R"({"trackIndex":1,"swing":133.333})", "Track 2 swing set to 133.333%", {} },
        { 18, R"({"trackIndex":1})", "Track 2 swing set to 50%", {} },
        { 19, R"({"trackIndex":3,"humanize":12.5})", "Track 4 humanize set to 12.5ms", [&]
          {
              EXPECT_FLOAT_EQ (sequencer().getTrackHumanize (3), 12.5f);
              EXPECT_FLOAT_EQ (cachedTrack (3)->humanize, 12.5f);
              expectMetadata ({ 3 });
          } },
        { 19, R"({"trackIndex":3,"humanize":0.25})", "Track 4 humanize set to 0.25ms", {} },
        { 190, R"({"trackIndex":2})", "Track 3 choke group set to -1", [&] { EXPECT_EQ (sequencer().getTrackChokeGroup (2), -1); },
          [&] { manager->setTrackChokeGroup (2, 3); } },
        { 190, R"({"trackIndex":2,"chokeGroup":5})", "Track 3 choke group set to 5", [&]
          {
              EXPECT_EQ (sequencer().getTrackChokeGroup (2), 5);
              EXPECT_EQ (cachedTrack (2)->chokeGroup, 5);
          } },
        { 227, R"({"trackIndex":1,"playbackMode":5})", "Track 2 playback mode set to 5", [&]
          {
              // 5 is the highest mode taken: the rows below refuse -1 and 6.
              EXPECT_EQ (sequencer().getTrackPlaybackMode (1), 5);
              EXPECT_EQ (cachedTrack (1)->playbackMode, 5);
          } },
        { 227, R"({"trackIndex":1,"playbackMode":-1})", "ERROR: Invalid playback mode -1", [&]
          {
              EXPECT_EQ (sequencer().getTrackPlaybackMode (1), 0);
              expectMetadata ({ 1 });
          } },
        { 227, R"({"trackIndex":1,"playbackMode":6})", "ERROR: Invalid playback mode 6", {} },
        { 223, R"({"name":"Synth"})", "ERROR: Invalid track index -1", [&] { expectMetadata ({}); } },
        { 223, R"({"trackIndex":1,"identifier":"","name":"Synth"})", "Track 2 MIDI output set to Default", [&] { expectMetadata ({ 1 }); } },
        { 223, R"({"trackIndex":1,"identifier":"port-7","name":"Synth"})", "Track 2 MIDI output set to Synth", [&]
          { EXPECT_EQ (sequencer().getTrackMidiOutIdentifier (1), "port-7"); } },
    });
}
