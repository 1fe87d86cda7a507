/*
 * Sends numbered parameter actions with JSON payloads through a table of rows, each holding the
 * code, the payload, the exact reply, a check to run afterwards and sometimes a preparing step.
 * The checks read the sequencer directly and, for locks, the manager's cached track as well, since
 * a lock has to show in both. Payloads count tracks from 0 while the replies count from 1. A
 * separate test compares a track's XML reply with the XML the manager gives for it.
 */
#include "ActionFamilyFixture.h"

namespace
{
using quaro::test::ActionFamilyTest;

const juce::String resonance { "filter_resonance" };
const juce::String delayMix { "delay_mix" };

class ParameterActionsTest : public ActionFamilyTest
{
protected:
    bool locked (int t, const juce::String& id) { return sequencer().isParameterLocked (t, id); }

    bool cachedLock (int t, const juce::String& id)
    {
        // An id missing from the cached track adds a failure of its own, so the false it returns
        // cannot pass for an unlocked parameter.
        for (const auto& p : cachedTrack (t)->parameters)
            if (p.id == id)
                return p.locked;
        ADD_FAILURE() << "no cached " << id;
        return false;
    }

    juce::StringArray order (int t) { return sequencer().getEffectOrder (t); }
};
} // namespace

TEST_F (ParameterActionsTest, SetsLocksOrdersAndReadsAsThePayloadSays)
{
    // A missing trackIndex reads as -1, and an empty parameter id is reported before a bad track:
    // index 99 without an id answers "Empty parameter ID". Effect orders are written as given, so
    // "" stays and the number 4 becomes "4", and a missing order stores an empty one. Reading
    // track 0 back leaves out both "Amplifier" entries that its preparing step stored.
    runRows ({
        { 20, R"({"trackIndex":1,"paramId":"filter_resonance","value":0.25})", "Parameter filter_resonance on track 2 set to 0.25", [&]
          {
              EXPECT_FLOAT_EQ (sequencer().getTrackParameterValue (1, resonance), 0.25f);
              // The next row expects this flag to be false, so it has to be reset between rows.
              EXPECT_TRUE (host->presetModified);
          } },
        { 20, R"({"trackIndex":99,"value":0.25})", "ERROR: Empty parameter ID", [&] { EXPECT_FALSE (host->presetModified); } },
        { 20, R"({"paramId":"filter_resonance","value":0.25})", "ERROR: Invalid track index -1", [&]
          { EXPECT_FALSE (host->presetModified); } },

        { 55, R"({"trackIndex":2,"paramId":"filter_resonance"})", "Parameter filter_resonance lock toggled for track 3", [&]
          {
              // The payload names no wanted state; true is right here because the parameter starts
              // unlocked.
              EXPECT_TRUE (locked (2, resonance));
              EXPECT_TRUE (cachedLock (2, resonance));
          } },
        { 55, R"({"trackIndex":2})", "ERROR: Empty parameter ID", {} },
        { 55, R"({"paramId":"filter_resonance"})", "ERROR: Invalid track index -1", [&] { EXPECT_FALSE (locked (0, resonance)); } },

        { 224, R"({"trackIndex":1,"paramIds":["filter_resonance","",5]})", "1 parameters locked for track 2", [&]
          {
              // Of the three ids, the empty one and the number 5 are dropped, hence the count of 1
              // in the reply.
              EXPECT_TRUE (locked (1, resonance));
              EXPECT_TRUE (cachedLock (1, resonance));
          } },
        { 224, R"({"trackIndex":1,"locked":false,"paramIds":["filter_resonance","delay_mix"]})", "2 parameters unlocked for track 2", [&]
          {
              // The row's last lambda locks both parameters beforehand, so false here proves an
              // unlock and not just the starting state.
              EXPECT_FALSE (locked (1, resonance));
              EXPECT_FALSE (locked (1, delayMix));
          },
          [&] { manager->setParameterLocks (1, { resonance, delayMix }, true); } },
        { 224, R"({"trackIndex":1})", "ERROR: No parameter ids given", {} },
        { 224, R"({"trackIndex":1,"paramIds":["",7]})", "ERROR: No parameter ids given", {} },
        { 224, R"({"paramIds":["filter_resonance"]})", "ERROR: Invalid track index -1", [&] { EXPECT_FALSE (locked (0, resonance)); } },

        { 65, R"({"trackIndex":1})", R"(["Filter","Delay","Reverb","Distortion","Amplifier","Compressor"])", {} },
        { 65, R"({"trackIndex":0})", R"(["Filter","Delay","Reverb"])", {},
          [&] { sequencer().setEffectOrder (0, { "Amplifier", "Filter", "Delay", "Amplifier", "Reverb" }); } },
        { 65, R"({"trackIndex":2})", R"(["Reverb","Odd \"name\""])", {},
          [&] { sequencer().setEffectOrder (2, { "Reverb", "Odd \"name\"" }); } },
        { 65, "{}", "ERROR: Invalid track index -1", {} },

        { 67, R"({"trackIndex":3,"order":["Reverb","","Filter",4]})", "Track 4 effect order updated", [&]
          { EXPECT_EQ (order (3), (juce::StringArray { "Reverb", "", "Filter", "4" })); } },
        { 67, R"({"trackIndex":3})", "Track 4 effect order updated", [&] { EXPECT_TRUE (order (3).isEmpty()); } },
        { 67, R"({"order":["Reverb"]})", "ERROR: Invalid track index -1", [&]
          { EXPECT_EQ (order (1).size(), 6); } },

        { 96, "{}", "ERROR: Invalid track index -1", {} },
        { 96, R"({"trackIndex":4})", "ERROR: Invalid track index 4", {} },
    });
}

TEST_F (ParameterActionsTest, AnswersATrackAsTheXmlItIsStoredAs)
{
    const auto xml = call (96, R"({"trackIndex":2})");
    EXPECT_EQ (xml, manager->getTrackStateXml (2));
    const auto element = juce::parseXML (xml);
    // Stops the test before the next line would dereference a null element.
    ASSERT_NE (element, nullptr);
    // Ties the XML to the track at index 2, which a reply for a neighbouring track would fail.
    EXPECT_EQ (element->getStringAttribute ("trackId"), sequencer().getTrack (2)->trackId);
}
