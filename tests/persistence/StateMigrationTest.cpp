/*
 * Checks that older saved songs are brought up to the current state format, by running the
 * migration on small XML trees and looking at what it leaves. Two fixtures stand for a song with
 * its steps on the tracks and one with a pattern bank; parse stamps a version on them, and marksOf
 * turns the migrated tree into flags, so a table can say which steps a version needs. The other
 * tests run single steps, or the whole migration, on trees made for their edge cases. The id list
 * passed in goes by the position tracks had before the migration moves them.
 */
#include "persistence/StateMigration.h"

#include <gtest/gtest.h>

namespace
{
// Tracks master, kick (no trackId), bus: out of the master-bus-others order.
// Steps still live on the tracks, as before the pattern bank.
constexpr const char* trackStepsFixture = R"(
<Sequencer stateVersion="%V%" tempo="120.0">
  <Track isMaster="1" processorName="MasterFX" trackId="m">
    <Steps step0="0"/>
    <BaseParameters filter_frequency="100.0"/>
  </Track>
  <Track processorName="ZibKick1Voice">
    <Steps step0="1" step3="1"/>
    <StepAutomation><Parameter id="filter_frequency" hasSteps="1,0" values="0.5,0"/></StepAutomation>
    <BaseParameters eq_band2_freq="300.0"/>
  </Track>
  <Track processorName="BusVoice" trackId="b">
    <BaseParameters/>
  </Track>
  <Macros><Macro id="0"><Mapping trackIndex="1" paramId="p"/><Mapping trackIndex="5" paramId="q"/></Macro></Macros>
  <LfoManager><Lfo index="0"><Bindings><Binding trackIndex="2" paramId="p"/></Bindings></Lfo></LfoManager>
</Sequencer>)";

// The same song once the bank existed: track patterns keyed by position.
constexpr const char* patternBankFixture = R"(
<Sequencer stateVersion="%V%" tempo="120.0" currentPatternIndex="3">
  <Track isMaster="1" processorName="MasterFX" trackId="m"><BaseParameters filter_frequency="100.0"/></Track>
  <Track processorName="ZibKick1Voice"><BaseParameters eq_band2_freq="300.0"/></Track>
  <Track processorName="BusVoice" trackId="b"><BaseParameters/></Track>
  <Macros><Macro id="0"><Mapping trackIndex="1" paramId="p"/><Mapping trackIndex="5" paramId="q"/></Macro></Macros>
  <LfoManager><Lfo index="0"><Bindings><Binding trackIndex="2" paramId="p"/></Bindings></Lfo></LfoManager>
  <Patterns><Pattern index="0" name=""><TrackPattern trackIndex="0"/><TrackPattern trackIndex="1"/><TrackPattern/></Pattern></Patterns>
</Sequencer>)";

// One id per track, in the fixtures' order: master, kick, bus. The kick's element has no trackId,
// so a "k" found in a migrated tree can only have come from this list.
const juce::StringArray fixtureTrackIds { "m", "k", "b" };

// Fills the version placeholder of a fixture. An empty version stands for a song saved with no
// stateVersion attribute at all.
juce::ValueTree parse (const char* fixture, const juce::String& version)
{
    auto tree = juce::ValueTree::fromXml (juce::String (fixture).replace ("%V%", version));

    // The replacement alone would leave stateVersion="", which is an attribute with empty text and
    // not an absent one.
    if (version.isEmpty())
        tree.removeProperty ("stateVersion", nullptr);

    return tree;
}

// Puts the whole tree on one line, so that two trees can be compared as strings. Attribute and
// child order count in such a comparison.
juce::String toText (const juce::ValueTree& tree)
{
    return tree.toXmlString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// Gives an invalid tree when no track matches. Reading a property or child of that yields an empty
// value, so a caller's check fails without a crash.
juce::ValueTree trackWithProcessor (const juce::ValueTree& root, const juce::String& processorName)
{
    for (const auto& child : root)
        if (child.hasType ("Track") && child["processorName"].toString() == processorName)
            return child;

    return {};
}

// Lists the root's children in order, tracks by processor name and the rest by element type, so a
// test also sees where tracks land relative to Macros or Note.
juce::StringArray trackOrder (const juce::ValueTree& root)
{
    juce::StringArray order;

    for (const auto& child : root)
        order.add (child.hasType ("Track") ? child["processorName"].toString() : child.getType().toString());

    return order;
}

// What each step leaves behind in the fixtures, in migration order.
struct Marks
{
    // The rows of the version table fill these by position, so a flag added or moved here means
    // changing each row as well.
    bool macroKeyed, lfoKeyed, bankBuilt, latchAdded, reordered, trackPatternKeyed, eqAdded;
    bool operator== (const Marks&) const = default;
};

Marks marksOf (const juce::ValueTree& root)
{
    // The first mapping has trackIndex 1, the kick. The second one in the fixtures has index 5,
    // past the three ids.
    const auto mapping = root.getChildWithName ("Macros").getChild (0).getChild (0);
    const auto binding = root.getChildWithName ("LfoManager").getChild (0).getChildWithName ("Bindings").getChild (0);
    const auto firstPattern = root.getChildWithName ("Patterns").getChild (0);
    const auto kick = trackWithProcessor (root, "ZibKick1Voice");

    Marks marks {};
    // Keying replaces the index: the id must be there and trackIndex gone.
    marks.macroKeyed = mapping["trackId"] == "k" && ! mapping.hasProperty ("trackIndex");
    marks.lfoKeyed = binding["trackId"] == "b";
    // Needs both halves of the move: the kick's step3 found in pattern 0, and no Steps left on the
    // track. The bank fixture's track patterns hold no Steps, so this stays false for songs that
    // already had a bank.
    marks.bankBuilt = (bool) firstPattern.getChild (1).getChildWithName ("Steps")["step3"] && ! kick.getChildWithName ("Steps").isValid();
    marks.latchAdded = kick.getChildWithName ("BaseParameters").hasProperty ("trigger_latch");
    // Only the start is compared, because Macros, LfoManager and Patterns follow the tracks in the
    // list.
    marks.reordered = trackOrder (root).joinIntoString (",").startsWith ("MasterFX,BusVoice,ZibKick1Voice");
    // Covers both ways to an id: the second track pattern names index 1, giving "k", and the third
    // has no index, so its position 2 gives "b".
    marks.trackPatternKeyed = firstPattern.getChild (1)["trackId"] == "k" && firstPattern.getChild (2)["trackId"] == "b";
    marks.eqAdded = kick.getChildWithName ("BaseParameters").hasProperty ("eq_band4_q");
    return marks;
}
} // namespace

//==============================================================================
TEST (StateMigration, RunsTheStepsEachOldVersionNeeds)
{
    struct Row
    {
        const char* version;
        const char* fixture;
        int expectedResult;
        Marks expected;
    };

    // Each later version drops the steps it already had. From version 2 on the fixtures still
    // contain index-based mappings, yet these must stay as they are, since the version says that
    // step is done. Versions 3 and 4 leave the same marks, so the table cannot tell them apart.
    const Row rows[] {
        { "", trackStepsFixture, 8, { true, true, true, true, true, true, true } },
        { "0", trackStepsFixture, 8, { true, true, true, true, true, true, true } },
        { "1", trackStepsFixture, 8, { true, true, true, true, true, true, true } },
        { "2", trackStepsFixture, 8, { false, false, true, true, true, true, true } },
        { "3", patternBankFixture, 8, { false, false, false, true, true, true, true } },
        { "4", patternBankFixture, 8, { false, false, false, true, true, true, true } },
        { "5", patternBankFixture, 8, { false, false, false, false, true, true, true } },
        { "6", patternBankFixture, 8, { false, false, false, false, false, true, true } },
        { "7", patternBankFixture, 8, { false, false, false, false, false, false, true } },
        { "8", patternBankFixture, 8, { false, false, false, false, false, false, false } },
        { "9", patternBankFixture, 9, { false, false, false, false, false, false, false } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String ("version '") + row.version + "'");
        auto tree = parse (row.fixture, row.version);
        const auto before = toText (tree);

        // A version above 8 is returned as it came: 9 stays 9 and is not lowered to the current
        // one.
        EXPECT_EQ (StateMigration::migrateState (tree, fixtureTrackIds), row.expectedResult);
        EXPECT_EQ (marksOf (tree), row.expected);
        EXPECT_EQ ((int) tree["stateVersion"], row.expectedResult);

        // An absent version reads as 0 here, so only the rows 8 and 9 are held to identical text.
        // Version 7 still gains the EQ values.
        if (juce::String (row.version).getIntValue() > 7)
        {
            EXPECT_EQ (toText (tree), before);
        }

        // A migrated tree is current: migrating it again changes nothing.
        const auto migrated = toText (tree);
        // The same id list is passed although the tracks may have moved since, which does no harm
        // because the stored version now stops each step from running.
        EXPECT_EQ (StateMigration::migrateState (tree, fixtureTrackIds), row.expectedResult);
        EXPECT_EQ (toText (tree), migrated);
    }
}

TEST (StateMigration, KeysLegacyMappingsByTrackIdOnlyWhenTheIndexNamesATrack)
{
    struct Row
    {
        const char* trackIndex;
        const char* expectedTrackId; // empty: left in its legacy form
    };

    // There are three ids, so 3 is the first index past the end. The two long numbers do not fit
    // an int and must not end up naming a track. Text is read the way JUCE reads integers: "abc"
    // gives 0 and so "m", while " 2x" skips the space, stops at the x and gives 2, so "b".
    const Row rows[] {
        { "1", "k" }, { "0", "m" }, { "2", "b" }, { "3", "" }, { "5", "" }, { "-1", "" },
        { "99999999999", "" }, { "-99999999999", "" }, { "abc", "m" }, { " 2x", "b" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.trackIndex);
        juce::ValueTree macros ("Macros"), lfos ("LfoManager");
        // The index is stored as text, as it would be after loading XML, so the number parsing is
        // part of what is tested.
        macros.appendChild (juce::ValueTree ("Macro", {}, { juce::ValueTree ("Mapping", { { "trackIndex", row.trackIndex } }) }), nullptr);
        lfos.appendChild (juce::ValueTree ("Lfo", {}, { juce::ValueTree ("Bindings", {}, { juce::ValueTree ("Binding", { { "trackIndex", row.trackIndex } }) }) }), nullptr);

        StateMigration::migrateMacroMappingsToTrackIds (macros, fixtureTrackIds);
        StateMigration::migrateLfoBindingsToTrackIds (lfos, fixtureTrackIds);

        // Mappings and bindings follow the same rule, so one check serves both. The list holds
        // tree handles that refer to the migrated nodes.
        for (const auto& entry : { macros.getChild (0).getChild (0), lfos.getChild (0).getChild (0).getChild (0) })
        {
            const bool keyed = juce::String (row.expectedTrackId).isNotEmpty();
            // An absent trackId reads as empty text, which is what the rows for unusable indices
            // expect.
            EXPECT_EQ (entry["trackId"].toString(), row.expectedTrackId);
            EXPECT_EQ (entry.hasProperty ("trackIndex"), ! keyed);
        }
    }

    // A mapping that already has a trackId keeps both attributes.
    juce::ValueTree macros ("Macros", {}, { juce::ValueTree ("Macro", {}, { juce::ValueTree ("Mapping", { { "trackIndex", 1 }, { "trackId", "x" } }) }) });
    // Index 1 would give "k", so "x" surviving shows that an existing id wins over the index.
    StateMigration::migrateMacroMappingsToTrackIds (macros, fixtureTrackIds);
    EXPECT_EQ (macros.getChild (0).getChild (0)["trackId"].toString(), "x");
    EXPECT_TRUE (macros.getChild (0).getChild (0).hasProperty ("trackIndex"));
}

TEST (StateMigration, MovesTrackStepsIntoPatternZeroOfANewBank)
{
    // Version 2 is the last one without a bank. The later steps run too, so the tracks have been
    // reordered and the track patterns given ids by the time the tree is checked.
    auto tree = parse (trackStepsFixture, "2");
    StateMigration::migrateState (tree, fixtureTrackIds);

    EXPECT_EQ ((int) tree["currentPatternIndex"], 0);
    const auto patterns = tree.getChildWithName ("Patterns");
    ASSERT_EQ (patterns.getNumChildren(), 8);
    // The new bank is added after all the other children of the root.
    EXPECT_EQ (tree.indexOf (patterns), tree.getNumChildren() - 1);

    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE (i);
        const auto pattern = patterns.getChild (i);
        EXPECT_EQ ((int) pattern["index"], i);
        // The attribute is checked for separately, since an absent name would also read as empty
        // text.
        EXPECT_TRUE (pattern.hasProperty ("name") && pattern["name"].toString().isEmpty());
        ASSERT_EQ (pattern.getNumChildren(), 3);

        for (int t = 0; t < 3; ++t)
        {
            const auto trackPattern = pattern.getChild (t);
            // Track patterns keep the old order and index even though the tracks move. The kick's
            // pattern stays at index 1 with id "k", while its Track element now comes third, after
            // the bus; the id is what ties them together.
            EXPECT_EQ ((int) trackPattern["trackIndex"], t);
            EXPECT_EQ (trackPattern["trackId"].toString(), fixtureTrackIds[t]);

            // Fresh steps: all 64 written, all off. Pattern 0 carries the tracks' own.
            const auto steps = trackPattern.getChildWithName ("Steps");
            // The bus, t == 2, has no Steps in the fixture, so even its pattern 0 is a fresh one.
            const bool fresh = i > 0 || t == 2;

            if (fresh)
            {
                // Stops the test here if the count is off, before the loop reads the names by
                // position.
                ASSERT_EQ (steps.getNumProperties(), 64);
                for (int s = 0; s < 64; ++s)
                    EXPECT_EQ (steps.getPropertyName (s).toString(), "step" + juce::String (s));
                // The quotes matter: they match an attribute value of 1, not the digit in a name
                // such as step1.
                EXPECT_FALSE (toText (steps).contains ("\"1\""));
                EXPECT_EQ (trackPattern.getChildWithName ("StepAutomation").getNumChildren(), 0);
            }
        }
    }

    const auto kickPattern = patterns.getChild (0).getChild (1);
    // The steps are moved as they were, with two attributes and not filled up to 64.
    EXPECT_EQ (toText (kickPattern.getChildWithName ("Steps")), "<Steps step0=\"1\" step3=\"1\"/>");
    EXPECT_EQ (kickPattern.getChildWithName ("StepAutomation").getChild (0)["values"].toString(), "0.5,0");

    for (const auto& child : tree)
    {
        if (child.hasType ("Track"))
        {
            EXPECT_FALSE (child.getChildWithName ("Steps").isValid() || child.getChildWithName ("StepAutomation").isValid());
        }
    }
}

TEST (StateMigration, OrdersTracksMasterThenBusThenOthers)
{
    struct Row
    {
        const char* name;
        const char* xml;
        const char* expectedOrder;
    };

    // In the first row Note stands between the tracks and ends up behind them, still ahead of
    // Macros: the children that are not tracks keep their own order.
    const Row rows[] {
        { "bus after drum", R"(<Sequencer><Track isMaster="1" processorName="MasterFX"/><Note/><Track processorName="Kick"/><Track processorName="BusVoice"/><Macros/></Sequencer>)",
          "MasterFX,BusVoice,Kick,Note,Macros" },
        { "master last", R"(<Sequencer><Track processorName="BusVoice"/><Track processorName="Kick"/><Track isMaster="1" processorName="MasterFX"/></Sequencer>)",
          "MasterFX,BusVoice,Kick" },
        { "two buses keep their order", R"(<Sequencer><Track isMaster="1" processorName="MasterFX"/><Track processorName="Kick"/><Track processorName="BusVoice" trackId="b1"/><Track processorName="BusVoice" trackId="b2"/></Sequencer>)",
          "MasterFX,BusVoice,BusVoice,Kick" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto tree = juce::ValueTree::fromXml (row.xml);
        // With no ids to hand out, the tracks must still be put in order.
        StateMigration::orderTracksMasterBusFirst (tree, {});
        EXPECT_EQ (trackOrder (tree).joinIntoString (","), row.expectedOrder);
    }

    // Already in order: the very same elements stay, and nothing is added.
    auto ordered = juce::ValueTree::fromXml (R"(<Sequencer><Track isMaster="1"/><Track processorName="BusVoice"/><Track processorName="Kick"/></Sequencer>)");
    // Comparing two ValueTree handles asks whether they refer to the same node, not whether the
    // contents match, so a track replaced by an equal copy would fail.
    const auto firstBefore = ordered.getChild (1);
    StateMigration::orderTracksMasterBusFirst (ordered, fixtureTrackIds);
    EXPECT_EQ (ordered.getChild (1), firstBefore);
    // The id list was given, but ids are only written when tracks move; the third track had none
    // and gets none.
    EXPECT_FALSE (ordered.getChild (2).hasProperty ("trackId"));

    // Moved tracks carry their id along, so a restore that reads the moved
    // tracks still finds the id it gave each position.
    auto moved = parse (trackStepsFixture, "5");
    StateMigration::orderTracksMasterBusFirst (moved, fixtureTrackIds);
    // The kick had no id and stood at position 1, which is "k" in the list. Looked up after the
    // move, at position 2, it would wrongly have got "b".
    EXPECT_EQ (trackWithProcessor (moved, "ZibKick1Voice")["trackId"].toString(), "k");
    EXPECT_EQ (trackWithProcessor (moved, "BusVoice")["trackId"].toString(), "b");
}

TEST (StateMigration, AddsTrackPatternIdsFromTheirIndexOrPosition)
{
    auto tree = juce::ValueTree::fromXml (R"(<Sequencer><Patterns><Pattern>
        <TrackPattern trackIndex="2"/><TrackPattern/><TrackPattern trackIndex="7"/><TrackPattern trackIndex="-1"/><TrackPattern trackIndex="0" trackId="keep"/>
        </Pattern><Other/></Patterns></Sequencer>)");
    // In order: index 2 gives "b"; no index falls back on position 1, "k"; 7 and -1 name no track
    // and get no id, with no fallback on the position; an id already there is kept.
    StateMigration::addTrackPatternTrackIds (tree, fixtureTrackIds);

    const auto pattern = tree.getChildWithName ("Patterns").getChild (0);
    const char* expected[] { "b", "k", "", "", "keep" };

    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (pattern.getChild (i)["trackId"].toString(), expected[i]);
    }

    // Unlike a macro mapping, a track pattern keeps its index beside the new id.
    EXPECT_EQ ((int) pattern.getChild (0)["trackIndex"], 2);
}

TEST (StateMigration, AddsMissingEqAndFilterValuesAndLatchOnlyToRegularTracks)
{
    auto tree = juce::ValueTree::fromXml (R"(<Sequencer stateVersion="4">
        <Track isMaster="1"><BaseParameters/></Track>
        <Track><BaseParameters eq_band2_freq="300.0" filter_enabled="0.0" trigger_latch="1.0"/></Track>
        <Track/>
        </Sequencer>)");
    // From version 4 both the latch step and the EQ step run. The master is already first and
    // there is no bus, so the tracks stay at the positions read below.
    StateMigration::migrateState (tree, {});

    const auto master = tree.getChild (0).getChildWithName ("BaseParameters");
    const auto regular = tree.getChild (1).getChildWithName ("BaseParameters");

    for (const auto& row : StateMigration::kEqMigrationDefaults)
    {
        SCOPED_TRACE (row.parameterId);
        // Added values are stored as numbers, while those loaded from XML are text. The comparison
        // is exact: the table's float widened to double.
        EXPECT_TRUE (master[row.parameterId].isDouble());
        EXPECT_EQ ((double) master[row.parameterId], (double) row.value);
    }

    // This is 0.707f widened to double, which is not the same number as the double 0.707.
    EXPECT_EQ ((double) master["eq_band4_q"], 0.7070000171661377);
    EXPECT_EQ ((double) master["filter_enabled"], 1.0);
    EXPECT_FALSE (master.hasProperty ("trigger_latch"));

    EXPECT_EQ (regular["eq_band2_freq"].toString(), "300.0");
    // The default for filter_enabled is 1.0, so a 0.0 that survives shows that saved choices are
    // not overwritten.
    EXPECT_EQ (regular["filter_enabled"].toString(), "0.0");
    EXPECT_EQ (regular["trigger_latch"].toString(), "1.0");
    EXPECT_EQ ((double) regular["eq_band4_q"], (double) 0.707f);

    // The order of the added attributes follows the table.
    EXPECT_EQ (master.getPropertyName (0).toString(), "eq_enabled");
    // The master's BaseParameters began empty and gets no latch, so its attribute positions are
    // those of the table: entries 0 to 16 end with eq_band4_q and filter_enabled follows at 17.
    EXPECT_EQ (master.getPropertyName (16).toString(), "eq_band4_q");
    EXPECT_EQ (master.getPropertyName (17).toString(), "filter_enabled");

    // A track without BaseParameters is not given one.
    EXPECT_EQ (tree.getChild (2).getNumChildren(), 0);
}

TEST (StateMigration, AnInvalidTreeIsLeftAlone)
{
    juce::ValueTree invalid;
    // The result is 0, not the current version, so a caller can tell that nothing was migrated.
    EXPECT_EQ (StateMigration::migrateState (invalid, fixtureTrackIds), 0);
    EXPECT_FALSE (invalid.isValid());
}
