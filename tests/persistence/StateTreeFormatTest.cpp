/*
 * Checks how StateTree elements become records and how records become XML text. Several tests
 * build a ValueTree by hand, pass it to a reader and inspect the records; one writes a pattern to
 * XML and reads it back, and another checks number text under a comma locale. Much of the input is
 * incomplete or out of range, and the rule tested is that a bad entry is dropped or left at its
 * default while its neighbours still load.
 */
#include "persistence/StateTreeFormat.h"

#include <gtest/gtest.h>

#include <locale>

using namespace StateTree;

namespace
{
// Takes both lists as raw comma-separated text, so a test can pass lists of unequal length or with
// unreadable entries.
juce::ValueTree parameter (const char* id, const char* hasSteps, const char* values)
{
    juce::ValueTree p (ids::parameter);
    p.setProperty (ids::id, id, nullptr);
    p.setProperty (ids::hasSteps, hasSteps, nullptr);
    p.setProperty (ids::values, values, nullptr);
    return p;
}

struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};
} // namespace

TEST (StateTreeFormat, ReadsStepAutomationEntriesAsFarAsBothListsGo)
{
    struct Row { const char* hasSteps; const char* values; int step; bool flag; float value; };
    // A step needs an entry in both lists: with flags "1,1" and the single value "0.5", step 1
    // stays off at 0. Flags count as numbers here, so "true" is off and -3 is on. A flag that is
    // off does not discard its value, as "true,1" with "2,3" still gives 2 at step 0.
    const Row rows[] = {
        { "1,1", "0.5", 0, true, 0.5f },       { "1,1", "0.5", 1, false, 0.0f },
        { "true,1", "2,3", 0, false, 2.0f },   { "1,1", "1e-05,1.23457e+06", 1, true, 1.23457e+06f },
        { "", "1,2", 0, false, 0.0f },          { " -3,0", "7,8", 0, true, 7.0f },
        // A value that is no number leaves its step without automation.
        { "1,1", "nan,0.5", 0, false, 0.0f },   { "1,1", "0.5,-inf", 1, false, 0.0f },
        { "1,1", "nan,0.5", 1, true, 0.5f },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.hasSteps) + " | " + r.values);
        juce::ValueTree element (ids::stepAutomation);
        element.appendChild (parameter ("filter_frequency", r.hasSteps, r.values), nullptr);
        const auto records = readStepAutomationElement (element);
        ASSERT_EQ (records.size(), 1u);
        EXPECT_EQ (records[0].hasSteps[(size_t) r.step], r.flag);
        EXPECT_FLOAT_EQ (records[0].values[(size_t) r.step], r.value);
        // No row has more than two entries, so the last step must still hold its default.
        EXPECT_FALSE (records[0].hasSteps[63]);
    }
}

TEST (StateTreeFormat, SkipsParametersWithoutIdAndOtherChildren)
{
    juce::ValueTree element (ids::stepAutomation);
    element.appendChild (parameter ("", "1", "1"), nullptr);
    element.appendChild (juce::ValueTree ("Other"), nullptr);
    element.appendChild (parameter ("a", "1", "1"), nullptr);
    // Repeats the id "a" with other data: duplicates are kept as separate records in document
    // order, so the second one is found at index 1.
    element.appendChild (parameter ("a", "0,1", "0,2"), nullptr);
    const auto records = readStepAutomationElement (element);
    ASSERT_EQ (records.size(), 2u);
    EXPECT_EQ (records[1].parameterId, "a");
    EXPECT_TRUE (records[1].hasSteps[1]);
}

TEST (StateTreeFormat, PlacesPatternsAndTrackPatternsByIndexWithinBounds)
{
    juce::ValueTree patterns (ids::patterns);
    // Both indexes lie outside the pattern range, so these entries must be dropped and not moved
    // to a nearby slot.
    for (int index : { 9, -1 })
    {
        juce::ValueTree p (ids::pattern);
        p.setProperty (ids::index, index, nullptr);
        p.setProperty (ids::name, "bad", nullptr);
        patterns.appendChild (p, nullptr);
    }

    // The two dropped patterns still take up positions 0 and 1.
    juce::ValueTree third (ids::pattern); // no index: its position, 2
    juce::ValueTree tp (ids::trackPattern);
    tp.setProperty (ids::trackIndex, 3, nullptr);
    tp.setProperty (ids::trackId, "x", nullptr);
    third.appendChild (tp, nullptr);
    // Neither index may change the track list. A list grown to fit the larger one would have over
    // a million entries.
    for (int hostile : { -4, 1000000 })
    {
        juce::ValueTree h (ids::trackPattern);
        h.setProperty (ids::trackIndex, hostile, nullptr);
        third.appendChild (h, nullptr);
    }
    patterns.appendChild (third, nullptr);

    const auto records = readPatternsElement (patterns);
    for (int i = 0; i < numPatterns; ++i)
    {
        SCOPED_TRACE (i);
        // Slots that no element filled keep the default index 0, not their own position.
        EXPECT_EQ (records[(size_t) i].index, i == 2 ? 2 : 0);
        EXPECT_TRUE (records[(size_t) i].name.isEmpty());
    }
    // Track index 3 makes the list four long, and the entries before it are defaults with an empty
    // id.
    ASSERT_EQ (records[2].tracks.size(), 4u);
    EXPECT_TRUE (records[2].tracks[0].trackId.isEmpty());
    EXPECT_EQ (records[2].tracks[3].trackId, "x");
}

TEST (StateTreeFormat, PatternRoundTripsThroughXmlText)
{
    PatternRecord record;
    record.index = 5;
    for (int k = 0; k < 3; ++k)
    {
        TrackPatternRecord t;
        t.trackId = k == 1 ? "4abc" : "";
        // Turns on step 0, 7 or 14 depending on the track, so swapped tracks would show.
        t.steps[(size_t) (k * 7)] = true;
        StepAutomationRecord a { "filter_frequency", {}, {} };
        a.hasSteps[2] = true;
        // Only step 2 has its flag set, yet the values of steps 3 and 4 are expected back too: the
        // writer must not leave out values whose flag is off.
        a.values[2] = 0.707f;
        a.values[3] = 1.0e-5f;
        a.values[4] = 1234567.0f;
        t.automations.push_back (a);
        record.tracks.push_back (t);
    }

    // Going through text turns each property into a string, so the reader has to parse numbers and
    // flags again, while the id "4abc" must stay whole and not become 4.
    const auto xml = writePatternElement (record).toXmlString();
    const auto back = readPatternElement (juce::ValueTree::fromXml (xml));
    EXPECT_EQ (back.index, 5);
    ASSERT_EQ (back.tracks.size(), 3u);
    EXPECT_EQ (back.tracks[1].trackId, "4abc");
    EXPECT_EQ (back.tracks[2].steps, record.tracks[2].steps);
    EXPECT_FLOAT_EQ (back.tracks[0].automations[0].values[2], 0.707f);
    EXPECT_FLOAT_EQ (back.tracks[0].automations[0].values[3], 1.0e-5f);
    EXPECT_FLOAT_EQ (back.tracks[0].automations[0].values[4], 1234570.0f); // %g keeps six digits
}

TEST (StateTreeFormat, NumbersIgnoreACommaLocale)
{
    // The locale belongs to the whole process and is put back by the last statement. Use EXPECT
    // and not ASSERT in between, because a failed ASSERT returns at once and would leave the comma
    // locale set for later tests.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new CommaDecimal));

    struct Row { double value; const char* text; };
    const Row rows[] = { { 140.0, "140.0" }, { 0.5, "0.5" }, { (double) 0.707f, "0.7070000171661377" }, { -1.25, "-1.25" } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.text);
        juce::ValueTree tree ("T");
        tree.setProperty ("v", r.value, nullptr);
        // Changes the tree in place, so it has to run before the XML is written.
        makeNumbersLocaleFree (tree);
        const auto xml = tree.toXmlString();
        EXPECT_TRUE (xml.contains (juce::String ("v=\"") + r.text + "\"")) << xml;
        EXPECT_DOUBLE_EQ ((double) juce::ValueTree::fromXml (xml)["v"], r.value);
    }
    EXPECT_EQ (formatFloatG (0.5f), "0.5");
    // The exponent has two digits here, unlike the "1.0e-5" that StateTreeCodec::doubleToText()
    // gives for a double.
    EXPECT_EQ (formatFloatG (1.0e-5f), "1e-05");

    std::locale::global (previous);
}

TEST (StateTreeFormat, AStepFlagReadsAsTheFrameworksBoolConversionReadsIt)
{
    // The writer's "1" and "0" and everything an older or edited file may hold.
    const juce::var values[] = { "1", "0", "true", " yes ", "TRUE", "2", "-1", "01", "1.0", "0.5", "", "no",
                                 true, false, 1, 0, 3.0, 0.0 };
    juce::ValueTree steps (ids::steps);
    // Puts each value on its own step. The list has 18 entries and must stay shorter than
    // numSteps, because the last check needs a final step without an attribute.
    for (int i = 0; i < (int) std::size (values); ++i)
        steps.setProperty (stepAttribute (i), values[i], nullptr);

    const auto flags = readStepsElement (steps);
    for (int i = 0; i < (int) std::size (values); ++i)
    {
        SCOPED_TRACE ("\"" + values[i].toString() + "\"");
        // The expected flag comes from var's own bool conversion, so a new value can be added
        // above without writing down its result.
        EXPECT_EQ (flags[(size_t) i], (bool) values[i]);
    }
    EXPECT_FALSE (flags[(size_t) numSteps - 1]) << "a missing step is off";
}
