/*
 * Tests saving the host parameter values that a song does not hold, and bringing them back.
 * write() collects from a parameter tree the values that are off their default and not flagged as
 * held, and restore() puts such entries into another tree, guided by the same flags. One test
 * takes the written values through XML into a new processor; the other feeds restore() hand-made
 * entries, good and bad.
 */
#include "host/UnheldHostValues.h"

#include "support/ParameterOwnerProcessor.h"

#include <gtest/gtest.h>

namespace
{
/** Four parameters: the song holds "held", the others it does not. */
struct FourParameters : ParameterOwnerProcessor
{
    FourParameters() : tree (*this, nullptr, "Parameters", layout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // The order matches the flags in held, so a parameter added here needs its flag at the
        // same place. The default of 5 in a range of 0 to 10 reads as 0.5 normalised, which is
        // what the tests expect of an untouched parameter.
        for (const auto* id : { "held", "free", "other", "last" })
            l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id,
                                                                juce::NormalisableRange<float> (0.0f, 10.0f), 5.0f));
        return l;
    }

    // Normalised, 0 to 1. The id must be one of the four, as getParameter() returns null for
    // others.
    float value (const char* id) { return tree.getParameter (id)->getValue(); }
    void set (const char* id, float normalised) { tree.getParameter (id)->setValueNotifyingHost (normalised); }

    juce::AudioProcessorValueTreeState tree;
    std::vector<bool> held { true, false, false, false };
};

juce::ValueTree entry (const juce::String& id, const juce::var& value)
{
    return juce::ValueTree (UnheldHostValues::entryType, { { UnheldHostValues::idProperty, id },
                                                           { UnheldHostValues::valueProperty, value } });
}

juce::ValueTree child (std::initializer_list<juce::ValueTree> entries)
{
    juce::ValueTree values (UnheldHostValues::type);
    for (const auto& e : entries)
        values.appendChild (e, nullptr);
    return values;
}
} // namespace

TEST (UnheldHostValues, CarriesOnlyTheMovedValuesTheSongDoesNotHoldAndBringsThemBack)
{
    FourParameters saved;
    // With nothing to carry, write() returns an invalid tree, not an empty one.
    EXPECT_FALSE (UnheldHostValues::write (saved.tree, saved.held).isValid()) << "nothing off its default";

    // Moved off its default too, so only its flag keeps it out of the two entries expected below;
    // "other" is left out because it never moved.
    saved.set ("held", 0.9f);
    saved.set ("free", 0.25f);
    saved.set ("last", 0.125f);
    const auto written = UnheldHostValues::write (saved.tree, saved.held);
    ASSERT_EQ (written.getNumChildren(), 2) << written.toXmlString();

    // Through the text a saved document holds.
    const auto read = juce::ValueTree::fromXml (written.toXmlString());
    FourParameters restored;
    // XML attributes come back as text, so the numbers are parsed here. The result counts the
    // values restored.
    EXPECT_EQ (UnheldHostValues::restore (read, restored.tree, restored.held), 2);
    EXPECT_EQ (restored.value ("free"), 0.25f);
    EXPECT_EQ (restored.value ("last"), 0.125f);
    EXPECT_EQ (restored.value ("held"), 0.5f) << "the song's own value is not in the state";
}

TEST (UnheldHostValues, ARestorePassesOverWhatTheSongHoldsAndEveryBadEntry)
{
    struct Row
    {
        const char* name;
        juce::ValueTree values;
        float free, other;
    };
    // Good entries beside bad ones show that a bad one is skipped without ending the restore. Out
    // of range means ignored, not clamped: 1.5 leaves "free" at 0.5. Of two entries for one id the
    // first counts. In the last row the limit is four, so "x", "y", "free" and "z" use it up,
    // unknown ids included, and "other" in fifth place stays at 0.5.
    const Row rows[] = {
        { "a value the song holds", child ({ entry ("held", 0.1), entry ("free", 0.2) }), 0.2f, 0.5f },
        { "an unknown id", child ({ entry ("nothing", 0.1), entry ("free", 0.2) }), 0.2f, 0.5f },
        { "values out of range", child ({ entry ("free", 1.5), entry ("other", -0.1) }), 0.5f, 0.5f },
        { "values that are no numbers", child ({ entry ("free", "0.3x"), entry ("other", "nan"), entry ("free", "") }), 0.5f, 0.5f },
        { "a value as text", child ({ entry ("free", "0.375") }), 0.375f, 0.5f },
        { "an id twice", child ({ entry ("free", 0.2), entry ("free", 0.7) }), 0.2f, 0.5f },
        { "another entry type", child ({ juce::ValueTree ("PARAM", { { "id", "free" }, { "value", 0.2 } }) }), 0.5f, 0.5f },
        // As many entries as parameters are read, no more.
        { "more entries than parameters",
          child ({ entry ("x", 0.1), entry ("y", 0.1), entry ("free", 0.2), entry ("z", 0.1), entry ("other", 0.3) }), 0.2f, 0.5f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // New for each row, so 0.5 below means that this row left the parameter alone.
        FourParameters p;
        UnheldHostValues::restore (row.values, p.tree, p.held);
        EXPECT_EQ (p.value ("held"), 0.5f);
        EXPECT_EQ (p.value ("free"), row.free);
        EXPECT_EQ (p.value ("other"), row.other);
    }
}
