/*
 * Drives the volume, mute and solo actions (codes 30, 31 and 32) with JSON payloads and checks
 * both the reply text and the state left behind. Each table row pairs a code, a payload and the
 * exact reply with a check, and some rows add a setup step that moves the state away from its
 * default first. The checks compare several copies of one value, so an action that updates the
 * engine but not the page's snapshot or the host parameter fails. A second test counts what a host
 * listener hears.
 */
#include "ActionFamilyFixture.h"

namespace
{
using quaro::test::ActionFamilyTest;

class MixerActionsTest : public ActionFamilyTest
{
protected:
    /** The host parameter's value in its own range. */
    float hostVolume (int t) const
    {
        // The parameter must exist for this index, as the pointer is used unchecked. getValue()
        // gives the normalised 0 to 1 value, so it is converted back before being compared with a
        // volume.
        auto* p = host->parameters.getParameter ("trackVolume_" + juce::String (t));
        return p->convertFrom0to1 (p->getValue());
    }

    /** The volume in the engine, the page's snapshot, the host parameter and the raw value the mix reads. */
    void expectVolumeEverywhere (int t, float v)
    {
        EXPECT_FLOAT_EQ (sequencer().getTrackVolume (t), v);
        EXPECT_FLOAT_EQ (cachedTrack (t)->volume, v);
        // A tolerance is needed here because the value has been through the normalised range and
        // back.
        EXPECT_NEAR (hostVolume (t), v, 1.0e-6f);
        EXPECT_FLOAT_EQ (host->rawVolumes[(size_t) t]->load(), v);
    }

    std::vector<bool> soloed()
    {
        // The master at index 0 is left out, so flags[0] is track index 1: soloing index 3 alone
        // gives { false, false, true }. A flag is true only when engine and snapshot both say so.
        std::vector<bool> flags;
        for (int t = 1; t < sequencer().getNumTracks(); ++t)
            flags.push_back (sequencer().isTrackSoloed (t) && cachedTrack (t)->solo);
        return flags;
    }
};
} // namespace

TEST_F (MixerActionsTest, SetsVolumeMuteAndSoloOrRefuses)
{
    const auto untouched = [&]
    {
        // These are the starting volumes, 0.8 for the master and 0.5 for the other three tracks.
        // Rows using this check rely on earlier rows' changes being gone.
        for (int t = 0; t < 4; ++t)
            EXPECT_FLOAT_EQ (sequencer().getTrackVolume (t), t == 0 ? 0.8f : 0.5f) << t;
    };

    // Payload indices count from 0 and replies from 1. A missing trackIndex reads as -1 and is
    // refused. A missing volume means 0.5, which is also the starting value, so that row first
    // sets 1.0 to make the default visible. Track index 2 accepts 2.0 and refuses 2.01, while the
    // master stops at 1.0.
    runRows ({
        { 30, R"({"trackIndex":2,"volume":1.5})", "Track 3 volume set to 1.5", [&] { expectVolumeEverywhere (2, 1.5f); } },
        { 30, R"({"trackIndex":2,"volume":2.0})", "Track 3 volume set to 2", [&] { expectVolumeEverywhere (2, 2.0f); } },
        { 30, R"({"trackIndex":2,"volume":0.25})", "Track 3 volume set to 0.25", [&] { expectVolumeEverywhere (2, 0.25f); } },
        { 30, R"({"trackIndex":2})", "Track 3 volume set to 0.5", [&] { expectVolumeEverywhere (2, 0.5f); },
          [&] { manager->setTrackVolume (2, 1.0f); } },
        { 30, R"({"trackIndex":2,"volume":2.01})", "ERROR: Volume must be between 0.0 and 2.0", untouched },
        { 30, R"({"trackIndex":2,"volume":-0.1})", "ERROR: Volume must be between 0.0 and 2.0", untouched },
        { 30, R"({"volume":1.0})", "ERROR: Invalid track index -1", untouched },
        { 30, R"({"trackIndex":4,"volume":1.0})", "ERROR: Invalid track index 4", untouched },
        // The master's one range.
        { 30, R"({"trackIndex":0,"volume":0.25})", "Track 1 volume set to 0.25", [&] { expectVolumeEverywhere (0, 0.25f); } },
        { 30, R"({"trackIndex":0,"volume":1.0})", "Track 1 volume set to 1", [&] { expectVolumeEverywhere (0, 1.0f); } },
        { 30, R"({"trackIndex":0,"volume":1.5})", "ERROR: Volume must be between 0.0 and 1.0", [&]
          {
              untouched();
              // The refused value would be legal on another track, so the host parameter is
              // checked too: it must still hold 0.8.
              EXPECT_NEAR (hostVolume (0), 0.8f, 1.0e-6f);
          } },

        { 31, R"({"trackIndex":1,"muted":true})", "Track 2 muted", [&]
          {
              EXPECT_TRUE (sequencer().isTrackMuted (1));
              EXPECT_TRUE (cachedTrack (1)->mute);
          } },
        { 31, R"({"trackIndex":1,"muted":1})", "Track 2 unmuted", [&]
          {
              // The number 1 does not count as true, so the action unmutes. The setup mutes the
              // track first, otherwise an unmuted result would prove nothing.
              EXPECT_FALSE (sequencer().isTrackMuted (1));
              EXPECT_FALSE (cachedTrack (1)->mute);
          },
          [&] { manager->setTrackMute (1, true); } },
        { 31, R"({"muted":true})", "ERROR: Invalid track index -1", [&] { EXPECT_FALSE (sequencer().isTrackMuted (0)); } },

        { 32, R"({"trackIndex":3,"soloed":true,"exclusive":true})", "Track 4 soloed", [&]
          { EXPECT_EQ (soloed(), (std::vector<bool> { false, false, true })); },
          [&] { manager->setTrackSolo (2, true, false); } },
        { 32, R"({"trackIndex":3,"soloed":true})", "Track 4 soloed", [&]
          { EXPECT_EQ (soloed(), (std::vector<bool> { false, true, true })); },
          [&] { manager->setTrackSolo (2, true, false); } },
        { 32, R"({"trackIndex":2,"soloed":false,"exclusive":true})", "Track 3 unsoloed", [&]
          { EXPECT_EQ (soloed(), (std::vector<bool> { true, false, false })); },
          [&] { manager->setTrackSolo (1, true, false); manager->setTrackSolo (2, true, false); } },
        { 32, R"({"soloed":true})", "ERROR: Invalid track index -1", [&]
          { EXPECT_EQ (soloed(), (std::vector<bool> { false, false, false })); } },
    });
}

TEST_F (MixerActionsTest, TellsTheHostOnlyWhenTheNormalisedVolumeChanges)
{
    struct HostSide : juce::AudioProcessorListener
    {
        // JUCE passes the normalised value here, not the volume in its own range.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override { changes.push_back ({ index, newValue }); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<std::pair<int, float>> changes;
    } hostSide;

    auto* parameter = host->parameters.getParameter ("trackVolume_2");
    host->addListener (&hostSide);
    EXPECT_EQ (call (30, R"({"trackIndex":2,"volume":1.5})"), "Track 3 volume set to 1.5");
    EXPECT_EQ (call (30, R"({"trackIndex":2,"volume":1.5})"), "Track 3 volume set to 1.5");
    // The listener is a local object, so it is removed before the assertion below can leave the
    // test early.
    host->removeListener (&hostSide);

    // Two identical calls both reply with success, but the second leaves the normalised value as
    // it was, so one notification is expected.
    ASSERT_EQ (hostSide.changes.size(), 1u);
    EXPECT_EQ (hostSide.changes[0].first, parameter->getParameterIndex());
    EXPECT_FLOAT_EQ (hostSide.changes[0].second, parameter->convertTo0to1 (1.5f));
}
