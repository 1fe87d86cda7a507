/*
 * Pins the JSON that PageStateSnapshot builds for the page: the full state, the light state and
 * the playhead. The fixture brings a master and one track into a known state, trimmedSnapshot()
 * cuts that down to a few parameters, and live() hands over the running sequencer and the host
 * parameters that the builders read beside the snapshot. The golden tests compare whole texts, so
 * key order, number spelling and left-out keys all matter. The other state tests let the snapshot
 * and the live side disagree, which shows where a value is taken from.
 */
#include "editor/PageStateSnapshot.h"
#include "persistence/StrictJson.h"
#include "sequencer/PatternBank.h"
#include "state/StateManagerFixture.h"

#include <map>

using namespace quaro::test;

namespace
{
/** 64 step flags as JSON, true at the steps given. */
juce::String flags (std::initializer_list<int> on)
{
    // flags ({ 0, 4 }) gives "[true,false,false,false,true,false,...]" with 64 items. There are no
    // spaces, because the result is compared as text.
    juce::StringArray items;
    for (int s = 0; s < 64; ++s)
        items.add (std::find (on.begin(), on.end(), s) != on.end() ? "true" : "false");
    return "[" + items.joinIntoString (",") + "]";
}

/** 64 step values as JSON, null except at the steps given. */
juce::String values (const std::map<int, const char*>& set)
{
    // The numbers are given as text and pasted unchanged, so a caller controls each digit of the
    // expected spelling.
    juce::StringArray items;
    for (int s = 0; s < 64; ++s)
        items.add (set.count (s) != 0 ? set.at (s) : "null");
    return "[" + items.joinIntoString (",") + "]";
}

// The text repeats the registry's entry word for word, so a changed description, range or label
// there must be changed here too. An empty unit is still written inside a definition, whereas the
// parameter around it leaves the key out.
const juce::String filterTypeDefinition =
    R"({"id":"filter_type","name":"Mode","description":"Filter type: Lowpass removes highs, Highpass removes lows, )"
    R"(Bandpass isolates mids, Notch cuts a narrow band, Comb adds metallic resonance","type":4,"category":"Filter",)"
    R"("subcategory":"Filter","automationCategory":0,"flags":0,)"
    R"("constraints":{"minValue":0.0,"maxValue":4.0,"step":1.0,"skewFactor":1.0,"isDiscrete":false},)"
    R"("ui":{"scalingCurve":0,"coarseSensitivity":0.01,"fineSensitivity":0.002,"unit":"","format":"",)"
    R"("choiceLabels":["Lowpass","Highpass","Bandpass","Notch","Comb"]},"defaultValue":0.0})";

// The step reads 0.01 here but 0.009999999776482582 in the parameter that carries this definition:
// the latter is the float nearest to 0.01, written out as a double. This definition also has no
// choiceLabels key, unlike the one for filter_type.
const juce::String amplifierGainDefinition =
    R"({"id":"amplifier_gain","name":"Gain","description":"Overall volume level - 1.0 is unity gain, 2.0 doubles the volume",)"
    R"("type":0,"category":"Amplifier","subcategory":"Mixer","automationCategory":0,"flags":0,)"
    R"("constraints":{"minValue":0.0,"maxValue":2.0,"step":0.01,"skewFactor":1.0,"isDiscrete":false},)"
    R"("ui":{"scalingCurve":0,"coarseSensitivity":0.01,"fineSensitivity":0.002,"unit":"x","format":"%.2f"},"defaultValue":1.0})";

juce::String filterTypeParameter()
{
    // Both tracks expect this same text. The parameter has no unit key, and its automation arrays
    // keep all 64 places although no step is automated.
    return R"({"id":"filter_type","name":"Mode","category":"Filter","minValue":0.0,"maxValue":4.0,"step":1.0,)"
           R"("value":0.0,"modulatedValue":0.0,"locked":false,"registryDef":)" + filterTypeDefinition
         + R"(,"automation":)" + flags ({}) + R"(,"automationValues":)" + values ({}) + "}";
}

// An LFO without a colour has no color key at all, unlike the macros, whose colours are listed as
// empty strings.
const juce::String lfoWithoutColour = R"({"settings":{"waveform":0,"syncMode":0,"freeRate":1.0,"division":4,"phase":0.0},"mappings":[]})";
} // namespace

/** The master and one drum track, "track1":

      steps       x . . . x . . .      (track 1, pattern 0 live)
      automation  amplifier_gain 0.3 on step 2
      pattern 2   stored by hand: step 7, amplifier_gain 0.75 on step 1 (and a
                  value without its flag on step 3), "ghost_rate" flagged on
                  step 5 without any value row

    plus a macro mapping, a coloured LFO with a mapping, a renamed macro, a
    track volume of 0.5 and a muted track with 12.5 ms of humanize in choke group 3. Each track keeps two parameters
    (filter_type, amplifier_gain) and track 1 one the registry does not know. */
class PageStateSnapshotTest : public StateManagerTest
{
protected:
    void SetUp() override
    {
        // Position 0 is the master and position 1 is "track1"; the calls below address the track
        // by that position.
        build (1);
        manager->setStep (1, 0, true);
        manager->setStep (1, 4, true);
        manager->setStepParameter (1, 2, "amplifier_gain", 0.3f);
        manager->addMacroMapping (0, "track1", "amplifier_gain", 0.5f);
        // LFO numbers count from 0, so this is the second entry of the "lfos" array. It is the one
        // that differs from lfoWithoutColour in the golden text.
        sequencer().lfoManager.setColor (1, "#abcdef");
        sequencer().lfoManager.addMapping (1, "track1", "filter_frequency", true, 0.25f);
        manager->setTrackVolume (1, 0.5f);
        manager->setTrackMute (1, true);
        manager->setTrackHumanize (1, 12.5f);
        manager->setTrackChokeGroup (1, 3);
        // The name holds a real tab character. In the golden text the same letters stand in a raw
        // string, where they are a backslash and a t, so the test also covers JSON escaping.
        manager->setMacroName (3, "Tab\there");

        // Pattern 2 is not the live one, so its entries are fetched, changed and stored back as a
        // whole. Entry 1 belongs to track 1, in the same order as the track positions.
        auto entries = sequencer().getPatternEntriesByPosition (2);
        vurn::StepAutomationData automation;
        automation.flags["amplifier_gain"][1] = true;
        automation.values["amplifier_gain"][1] = 0.75f;
        // A value whose step is not flagged must not reach the page: the golden text has null at
        // step 3 of this row.
        automation.values["amplifier_gain"][3] = 0.5f;
        // A flagged parameter without a value row must still be listed, with 64 nulls as its
        // values.
        automation.flags["ghost_rate"][5] = true;
        entries[1].steps[7] = true;
        // The entry points to constant data, so the automation has to be complete before it is
        // wrapped.
        entries[1].stepAutomation = std::make_shared<const vurn::StepAutomationData> (automation);
        sequencer().setPatternEntriesByPosition (2, entries);
    }

    SequencerStateManager::SequencerState trimmedSnapshot()
    {
        auto state = manager->getStateSnapshot();
        for (auto& track : state.tracks)
        {
            // The snapshot holds its tracks by pointer. A copy is edited and swapped in, so anyone
            // sharing the original track sees no change.
            auto copy = std::make_shared<vurn::UITrack> (*track);
            std::erase_if (copy->parameters, [] (const vurn::UIParameter& p) { return p.id != "amplifier_gain" && p.id != "filter_type"; });
            if (! copy->isMaster)
            {
                // What remains last on track 1 is amplifier_gain, so the unknown parameter
                // inherits its name, range and automation. Only the id, the unit and the lock
                // differ: the emptied unit makes the key vanish, and the unknown id leaves it
                // without a registryDef.
                auto unknown = copy->parameters.back();
                unknown.id = "ghost_level";
                unknown.unit = {};
                unknown.locked = true;
                copy->parameters.push_back (unknown);
            }
            track = copy;
        }
        return state;
    }

    // The sequencer is passed as it is now, not as it was when a snapshot was taken. The host
    // parameters are a pointer because the builders also accept null there.
    PageStateSnapshot::LiveSources live() { return { sequencer(), &host->parameters }; }
};

TEST_F (PageStateSnapshotTest, FullObjectMatchesTheGoldenText)
{
    // The master's id is read from the sequencer instead of being written into the golden text.
    const auto masterId = sequencer().getTrack (0)->trackId;
    // 0.3f is not exactly 0.3; widened to a double it prints as 0.30000001192092896. The gain and
    // the unknown parameter copied from it share this text.
    const auto track1Automation = R"(,"automation":)" + flags ({ 2 }) + R"(,"automationValues":)" + values ({ { 2, "0.30000001192092896" } });

    // This part stops inside the open "patterns" array, which the pattern texts below fill and
    // close. Macro mappings form an object keyed by macro number that lists only macros with a
    // mapping, while the other macro fields are arrays of eight.
    const juce::String expected =
        R"({"tracks":[)"
        R"({"trackId":")" + masterId + R"(","name":"Main FX","type":-1,"processorName":"MasterFX","locked":false,"isMaster":true,)"
        R"("length":16,"stepPosition":0,"clockDivider":1,"swing":50.0,"humanize":0.0,"chokeGroup":-1,"playbackMode":0,"midiOutIdentifier":"","midiOutName":"",)"
        R"("midiOutConnected":true,"mixer":{"volume":0.800000011920929,"pan":0.0,"mute":false,"solo":false},)"
        R"("steps":)" + flags ({}) + R"(,"parameters":[)" + filterTypeParameter() + "]},"
        R"({"trackId":"track1","name":"Recording","type":0,"processorName":"TestVoice","locked":false,"isMaster":false,)"
        R"("length":16,"stepPosition":0,"clockDivider":1,"swing":50.0,"humanize":12.5,"chokeGroup":3,"playbackMode":0,"midiOutIdentifier":"","midiOutName":"",)"
        R"("midiOutConnected":true,"mixer":{"volume":0.5,"pan":0.0,"mute":true,"solo":false},)"
        R"("steps":)" + flags ({ 0, 4 }) + R"(,"parameters":[)" + filterTypeParameter() + ","
        R"({"id":"amplifier_gain","name":"Gain","category":"Amplifier","minValue":0.0,"maxValue":2.0,"step":0.009999999776482582,)"
        R"("value":1.0,"modulatedValue":1.0,"unit":"x","locked":false,"registryDef":)" + amplifierGainDefinition + track1Automation + "},"
        R"({"id":"ghost_level","name":"Gain","category":"Amplifier","minValue":0.0,"maxValue":2.0,"step":0.009999999776482582,)"
        R"("value":1.0,"modulatedValue":1.0,"locked":true)" + track1Automation + "}]}],"
        R"("currentStep":0,"isPlaying":false,"isRecording":false,"tempo":140.0,"isStandaloneMode":false,"isHostMode":true,)"
        R"("isHostSyncEnabled":false,"isTempoFromHost":false,"hostName":"Test Host","currentPatternIndex":0,"masterVolume":0.800000011920929,)"
        R"("macros":{"values":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
        R"("names":["Macro 1","Macro 2","Macro 3","Tab\there","Macro 5","Macro 6","Macro 7","Macro 8"],)"
        R"("isAutomated":[false,false,false,false,false,false,false,false],)"
        R"("mappings":{"0":[{"trackId":"track1","paramId":"amplifier_gain","range":0.5}]},)"
        R"("colors":["","","","","","","",""]},)"
        R"("lfos":[)" + lfoWithoutColour + ","
        R"({"settings":{"waveform":0,"syncMode":0,"freeRate":1.0,"division":4,"phase":0.0,"color":"#abcdef"},)"
        R"("mappings":[{"trackId":"track1","paramId":"filter_frequency","depth":0.25,"bipolar":true}]},)"
        + lfoWithoutColour + "," + lfoWithoutColour + "," + lfoWithoutColour + "," + lfoWithoutColour + ","
        + lfoWithoutColour + "," + lfoWithoutColour + "],"
        R"("patterns":[)";

    // A track without automation writes an empty object, not a missing key. Each pattern lists the
    // master's entry first and track 1's second.
    const auto emptyEntry = R"({"steps":)" + flags ({}) + R"(,"stepAutomations":{}})";
    const auto emptyPattern = R"({"trackPatterns":[)" + emptyEntry + "," + emptyEntry + "]}";
    // Pattern 0 is the live one, so it repeats the steps and the automation set through the
    // manager in SetUp().
    const auto pattern0 = R"({"trackPatterns":[)" + emptyEntry + R"(,{"steps":)" + flags ({ 0, 4 })
                        + R"(,"stepAutomations":{"amplifier_gain":{"hasAutomation":)" + flags ({ 2 })
                        + R"(,"values":)" + values ({ { 2, "0.30000001192092896" } }) + "}}}]}";
    // Step 1 carries 0.75 and step 3 is null, although a value of 0.5 was stored there without a
    // flag.
    const auto pattern2 = R"({"trackPatterns":[)" + emptyEntry + R"(,{"steps":)" + flags ({ 7 })
                        + R"(,"stepAutomations":{"amplifier_gain":{"hasAutomation":)" + flags ({ 1 })
                        + R"(,"values":)" + values ({ { 1, "0.75" } })
                        + R"(},"ghost_rate":{"hasAutomation":)" + flags ({ 5 }) + R"(,"values":)" + values ({}) + "}}}]}";

    // Eight patterns in order: 0 and 2 have content, 1 and 3 to 7 are empty.
    const auto full = expected + pattern0 + "," + emptyPattern + "," + pattern2 + "," + emptyPattern + "," + emptyPattern + ","
                    + emptyPattern + "," + emptyPattern + "," + emptyPattern + "]}";

    EXPECT_EQ (vurn::StrictJson::toString (PageStateSnapshot::buildFullStateJson (trimmedSnapshot(), live())), full);
}

TEST_F (PageStateSnapshotTest, LightObjectMatchesTheGoldenText)
{
    // The light object leaves out the tracks, the patterns, the host name and the master volume.
    // Its mixers follow the track order and carry no pan.
    EXPECT_EQ (vurn::StrictJson::toString (PageStateSnapshot::buildLightStateJson (trimmedSnapshot(), live())),
               R"({"currentStep":0,"isPlaying":false,"isRecording":false,"tempo":140.0,"isStandaloneMode":false,"isHostMode":true,)"
               R"("isHostSyncEnabled":false,"isTempoFromHost":false,"currentPatternIndex":0,)"
               R"("mixers":[{"volume":0.800000011920929,"mute":false,"solo":false},{"volume":0.5,"mute":true,"solo":false}]})");
}

TEST_F (PageStateSnapshotTest, FullObjectStoresTheLiveTracksIntoTheCurrentPatternFirst)
{
    // The live step is not yet in the bank's slot for pattern 0.
    sequencer().setStep (1, 9, true);
    // Guards the test's premise: if the bank already held step 9, the check below would pass
    // without the builder storing anything.
    ASSERT_FALSE (sequencer().getPatternTrackEntry (0, "track1").steps[9]);

    const auto object = PageStateSnapshot::buildFullStateJson (manager->getStateSnapshot(), live());
    // Pattern 0, entry 1 (track 1), step 9: the step can only be there if the live tracks were
    // stored before the patterns were written.
    EXPECT_TRUE ((bool) object["patterns"][0]["trackPatterns"][1]["steps"][9]);
}

TEST_F (PageStateSnapshotTest, MixerVolumesComeFromTheHostOnlyForTheFirstSeventeenPositions)
{
    // Eighteen entries: positions 16 and 17 both hold track 1's copy with a volume of 0.25.
    auto state = trimmedSnapshot();
    // One copy fills positions 2 to 17. Its 0.25 differs from the 1.5 given to the host below, so
    // each result names its source. These volumes are exact in binary, so they can be compared for
    // equality.
    auto copy = std::make_shared<vurn::UITrack> (*state.tracks[1]);
    copy->volume = 0.25f;
    while (state.tracks.size() < 18)
        state.tracks.push_back (copy);
    *host->parameters.getRawParameterValue ("trackVolume_16") = 1.5f;

    const auto light = PageStateSnapshot::buildLightStateJson (state, live());
    // Position 16 is the seventeenth and last one read from the host; position 17 falls back to
    // the snapshot.
    EXPECT_EQ ((double) light["mixers"][16]["volume"], 1.5);
    EXPECT_EQ ((double) light["mixers"][17]["volume"], 0.25);

    const auto full = PageStateSnapshot::buildFullStateJson (state, live());
    EXPECT_EQ ((double) full["tracks"][16]["mixer"]["volume"], 1.5);
    EXPECT_EQ ((double) full["tracks"][17]["mixer"]["volume"], 0.25);

    // Without host parameters every volume is the snapshot's, and the master's the fallback.
    const PageStateSnapshot::LiveSources bare { sequencer(), nullptr };
    const auto bareFull = PageStateSnapshot::buildFullStateJson (state, bare);
    EXPECT_EQ ((double) bareFull["masterVolume"], PageStateSnapshot::defaultMasterVolume);
    // This is the 0.5 that SetUp() gave track 1, now taken from the snapshot.
    EXPECT_EQ ((double) bareFull["tracks"][1]["mixer"]["volume"], 0.5);
    EXPECT_EQ ((double) PageStateSnapshot::buildLightStateJson (state, bare)["mixers"][16]["volume"], 0.25);
}

TEST_F (PageStateSnapshotTest, AnEmptySnapshotStillListsEveryLfoAndPatternOfTheLiveSequencer)
{
    // A default snapshot has no tracks, so whatever the full object still lists must come from the
    // live sequencer.
    SequencerStateManager::SequencerState empty;
    const auto full = PageStateSnapshot::buildFullStateJson (empty, live());
    EXPECT_EQ (vurn::StrictJson::toString (full["tracks"]), "[]");
    EXPECT_EQ (full["lfos"].size(), 8);
    ASSERT_EQ (full["patterns"].size(), 8);
    // Each pattern has two entries, for the master and track 1, even though the snapshot's own
    // track list is empty.
    for (int p = 0; p < 8; ++p)
        EXPECT_EQ (full["patterns"][p]["trackPatterns"].size(), 2) << "pattern " << p;
    EXPECT_EQ (vurn::StrictJson::toString (full["macros"]["mappings"]), R"({"0":[{"trackId":"track1","paramId":"amplifier_gain","range":0.5}]})");
    EXPECT_EQ (vurn::StrictJson::toString (PageStateSnapshot::buildLightStateJson (empty, live())["mixers"]), "[]");
}

// The page takes the full object's mappings as the whole truth; a copy of them
// from before the page's last mapping action would take that mapping off it.
TEST_F (PageStateSnapshotTest, FullObjectListsTheMacroMappingsTheEngineHoldsNotTheStateRecords)
{
    // The snapshot is taken first and the engine changed behind it, so it still lists macro 0's
    // mapping and knows nothing of macro 2's.
    const auto before = manager->getStateSnapshot();
    sequencer().addMacroMapping (2, "track1", "filter_type", -0.25f);
    sequencer().removeMacroMapping (0, "track1", "amplifier_gain");
    // Macro 0 lost its only mapping, so its key disappears instead of staying with an empty array.
    EXPECT_EQ (vurn::StrictJson::toString (PageStateSnapshot::buildFullStateJson (before, live())["macros"]["mappings"]),
               R"({"2":[{"trackId":"track1","paramId":"filter_type","range":-0.25}]})");
}

TEST (PageStateSnapshot, PlayheadObjectListsEveryTrackPosition)
{
    // The first number is the global step, the list holds one step per track position. Without any
    // data, as below, both keys are still written.
    EXPECT_EQ (vurn::StrictJson::toString (PageStateSnapshot::buildPlayheadJson ({ 5, { 5, 1, 12 } })),
               R"({"step":5,"trackStepPositions":[5,1,12]})");
    EXPECT_EQ (vurn::StrictJson::toString (PageStateSnapshot::buildPlayheadJson ({})), R"({"step":0,"trackStepPositions":[]})");
}
