/*
 * Checks how a parameter definition turns a value into text and text back into a value, and what
 * its constructors fill in. Hand-built number definitions cover formats and units, and built-in
 * definitions from the registry cover labels and custom conversion functions. Neither direction
 * may depend on the locale. One shared set of checks therefore runs under a C++ locale with a
 * decimal comma in this process and under a C locale with one in a child process.
 */
#include "parameters/ParameterDefinition.h"
#include "parameters/ParameterRegistry.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

using namespace ParameterRegistry;

namespace
{
// Builds a plain number definition without labels or custom functions, so that only the format and
// the unit shape its text. The wide default range keeps the sample values away from the limits.
ParameterDefinition numberDefinition (const char* format, const char* unit = "", float min = -1000.0f, float max = 1000.0f)
{
    ParameterDefinition definition ("test_number", "Number");
    definition.format = format;
    definition.unit = unit;
    definition.minValue = min;
    definition.maxValue = max;
    return definition;
}

// Registers the built-in definitions before looking one up. An unknown id fails the test but still
// returns a valid reference, to a static empty definition, so the caller can carry on. ASSERT_NE
// cannot be used here because it needs a function returning void.
const ParameterDefinition& builtIn (const char* id)
{
    ensureBuiltInParameterDefinitions();
    const auto* definition = Registry::getInstance().findDefinition (id);
    EXPECT_NE (definition, nullptr) << id;
    static const ParameterDefinition missing;
    return definition != nullptr ? *definition : missing;
}

// Checks made both in this process and in one whose numeric locale uses a comma.
void expectLocaleFreeTexts()
{
    EXPECT_EQ (numberDefinition ("%.2f", "Hz").getTextForValue (440.5f), "440.50 Hz");
    EXPECT_EQ (numberDefinition ("%.3f").getTextForValue (0.25f), "0.250");
    EXPECT_EQ (numberDefinition ("%g").getTextForValue (1.5e-5f), "1.5e-05");
    EXPECT_EQ (numberDefinition ("%.2f", "ms").getValueForText ("12.5 ms"), std::optional<float> (12.5f));
    // A decimal comma is refused even where the locale uses one; accepting it would make the
    // meaning of a text depend on the host.
    EXPECT_EQ (numberDefinition ("%.2f").getValueForText ("12,5"), std::nullopt);
    EXPECT_EQ (builtIn ("voice_sample_start").getTextForValue (0.125f), "0.125 s");
}

// Replaces only the decimal point and leaves the rest of the numeric facet as it is.
struct CommaDecimalPoint : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};
} // namespace

TEST (ParameterDefinition, IdAndNameAloneGiveTheRecordDefaults)
{
    const ParameterDefinition d ("voice_test_level", "Level");

    EXPECT_EQ (d.id, "voice_test_level");
    EXPECT_EQ (d.name, "Level");
    EXPECT_EQ (d.description, juce::String());
    EXPECT_EQ (d.type, ParameterType::Float);
    EXPECT_EQ (d.category, ParameterGroup::Voice);
    EXPECT_EQ (d.subcategory, ParameterGroup::Voice);
    EXPECT_EQ (d.automationCategory, 0);
    EXPECT_EQ (d.trackScope, 0);
    EXPECT_EQ (d.flags, ParameterFlags::None);
    EXPECT_EQ (d.minValue, 0.0f);
    EXPECT_EQ (d.maxValue, 1.0f);
    EXPECT_EQ (d.step, 0.01f);
    EXPECT_EQ (d.skewFactor, 1.0f);
    EXPECT_FALSE (d.isDiscrete);
    EXPECT_EQ (d.scalingCurve, ScalingCurve::Linear);
    EXPECT_EQ (d.coarseSensitivity, 0.01f);
    EXPECT_EQ (d.fineSensitivity, 0.002f);
    EXPECT_EQ (d.unit, juce::String());
    EXPECT_EQ (d.format, "%.2f");
    EXPECT_TRUE (d.choiceLabels.isEmpty());
    EXPECT_FALSE (d.displayFlag);
    EXPECT_EQ (d.minValueLabel, juce::String());
    EXPECT_EQ (d.defaultValue, 0.0f);
    // None of the custom functions is set, so texts come from the type, the labels and the format.
    EXPECT_FALSE (d.validator);
    EXPECT_FALSE (d.valueToText);
    EXPECT_FALSE (d.textToValue);
}

TEST (ParameterDefinition, FullConstructorCopiesTheRangeAndDisplayParts)
{
    ParameterDisplayInfo display;
    display.scalingCurve = ScalingCurve::Exponential;
    display.unit = "dB";
    display.choiceLabels = { "a", "b" };
    display.minValueLabel = "min";

    // The constraints are minimum, maximum, step, skew and the discrete mark, in that order. The
    // 1.5 is the default value and the 1 the automation category.
    ParameterDefinition d ("mixer_test", "Test", ParameterGroup::Mixer, ParameterConstraints { -2, 3, 0.5f, 0.3f, true },
                           display, 1.5f, 1, "Help");
    // Flags are not among the constructor arguments and have to be set afterwards.
    d.flags = ParameterFlags::HiddenFromUI;

    EXPECT_EQ (d.category, ParameterGroup::Mixer);
    // The subcategory and the type keep their defaults; neither follows from the Mixer category.
    EXPECT_EQ (d.subcategory, ParameterGroup::Voice);
    EXPECT_EQ (d.type, ParameterType::Float);
    EXPECT_EQ (d.automationCategory, 1);
    EXPECT_EQ (d.description, "Help");
    EXPECT_EQ (d.defaultValue, 1.5f);
    EXPECT_EQ (d.minValue, -2.0f);
    EXPECT_EQ (d.maxValue, 3.0f);
    EXPECT_EQ (d.step, 0.5f);
    EXPECT_EQ (d.skewFactor, 0.3f);
    EXPECT_TRUE (d.isDiscrete);
    EXPECT_EQ (d.scalingCurve, ScalingCurve::Exponential);
    EXPECT_EQ (d.unit, "dB");
    EXPECT_EQ (d.choiceLabels, juce::StringArray ({ "a", "b" }));
    EXPECT_EQ (d.minValueLabel, "min");

    // Copies are deep and independent.
    auto copy = d;
    copy.choiceLabels.set (0, "changed");
    EXPECT_EQ (d.choiceLabels[0], "a");
    EXPECT_TRUE (d.hasFlag (ParameterFlags::HiddenFromUI));
    EXPECT_FALSE (d.hasFlag (ParameterFlags::MidiNote));
}

TEST (ParameterDefinition, ValueTextFollowsEachKindOfDefinition)
{
    struct Row
    {
        const char* what;
        // Held by value, so a row owns its definition and the registry's entries are not touched.
        ParameterDefinition definition;
        float value;
        const char* expected;
    };

    // A choice uses the rounded value as an index into its labels, so 2.6 becomes 3, "Notch", and
    // 9 stops at the last label. An Integer is rounded before it is compared with the minimum: 0.4
    // becomes 0 and reads "OFF", while 0.6 becomes 1. A definition's own function replaces these
    // rules: 1.5 rounds up to the third name, and 2.5 rounds to 3, which has no name and falls
    // back to the first.
    const Row rows[] {
        { "two decimals and a unit", numberDefinition ("%.2f", "Hz"), 440.0f, "440.00 Hz" },
        { "no decimals", numberDefinition ("%.0f", "%"), 85.4f, "85 %" },
        { "one decimal", numberDefinition ("%.1f"), 1.04f, "1.0" },
        { "three decimals", numberDefinition ("%.3f", "s"), 0.5f, "0.500 s" },
        { "negative zero keeps its sign", numberDefinition ("%.2f"), -0.001f, "-0.00" },
        { "plus sign", numberDefinition ("%+.1f"), 3.0f, "+3.0" },
        { "field width", numberDefinition ("%6.1f"), 3.0f, "   3.0" },
        { "zero padding", numberDefinition ("%06.1f"), -3.0f, "-003.0" },
        { "literal percent", numberDefinition ("%.0f%%"), 50.0f, "50%" },
        { "general form", numberDefinition ("%g"), 0.5f, "0.5" },
        { "integer conversion rounds", numberDefinition ("%d"), 2.6f, "3" },
        { "empty format prints the shortest form", numberDefinition (""), 0.25f, "0.25" },
        { "Choice reads its label", builtIn ("filter_type"), 3.0f, "Notch" },
        { "Choice rounds to the nearest label", builtIn ("filter_type"), 2.6f, "Notch" },
        { "Choice beyond its labels reads the last", builtIn ("filter_type"), 9.0f, "Comb" },
        { "tempo division label", builtIn ("trigger_ratchet_length"), 11.0f, "1/8T" },
        { "condition label", builtIn ("trigger_condition"), 0.0f, "---" },
        { "Boolean with labels", builtIn ("trigger_latch"), 1.0f, "ON" },
        { "Float switch with labels", builtIn ("voice_sample_reverse"), 0.4f, "OFF" },
        { "minimum label at the minimum", builtIn ("voice_midi_machine_cc1_number"), 0.0f, "OFF" },
        { "Integer minimum label test rounds first", builtIn ("voice_midi_machine_cc1_number"), 0.4f, "OFF" },
        { "Integer above the minimum", builtIn ("voice_midi_machine_cc1_number"), 0.6f, "1" },
        { "Float minimum label test does not round", [] {
              // Built in place because only this row needs a Float with a minimum label. 0.4 is
              // not the minimum of 0, so it prints as a number; rounding it first would wrongly
              // give "none".
              auto d = numberDefinition ("%.1f", "", 0.0f, 10.0f);
              d.minValueLabel = "none";
              return d; }(), 0.4f, "0.4" },
        { "below the minimum reads the label", builtIn ("voice_midi_machine_cc2_number"), -3.0f, "OFF" },
        { "own function 0.49", builtIn ("voice_karplusstring_excitation_type"), 0.49f, "Noise Burst" },
        { "own function rounds halves up", builtIn ("voice_karplusstring_excitation_type"), 0.5f, "Impulse" },
        { "own function 1.49", builtIn ("voice_karplusstring_excitation_type"), 1.49f, "Impulse" },
        { "own function 1.5", builtIn ("voice_karplusstring_excitation_type"), 1.5f, "Filtered Noise" },
        { "own function below the range", builtIn ("voice_karplusstring_excitation_type"), -0.6f, "Noise Burst" },
        { "own function above the range", builtIn ("voice_karplusstring_excitation_type"), 2.5f, "Noise Burst" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (row.definition.getTextForValue (row.value), row.expected);
    }
}

TEST (ParameterDefinition, TextReadsBackIntoAValueOrNothing)
{
    struct Row
    {
        const char* what;
        ParameterDefinition definition;
        const char* text;
        // Empty means that the text was refused, which has to stay distinct from a real 0 such as
        // the one read from "OFF".
        std::optional<float> expected;
    };

    // Once the unit is removed the whole rest must be a plain decimal number. "nan", "inf" and
    // "0x10" are refused, although the C library's own parser accepts them. Labels must match
    // exactly, including case. A custom function behaves differently: the one used here answers
    // unknown text with 0, the value of its first name, and not with an empty result.
    const Row rows[] {
        { "number with its unit", numberDefinition ("%.2f", "Hz"), "440 Hz", 440.0f },
        { "number without its unit", numberDefinition ("%.2f", "Hz"), "440.5", 440.5f },
        { "unit without a blank", numberDefinition ("%.2f", "ms"), "12.5ms", 12.5f },
        { "surrounding blanks", numberDefinition ("%.2f"), "  -7.25 ", -7.25f },
        { "leading plus", numberDefinition ("%+.1f"), "+3.0", 3.0f },
        { "exponent", numberDefinition ("%g"), "1e-05", 1.0e-5f },
        { "comma decimal", numberDefinition ("%.2f"), "1,5", std::nullopt },
        { "trailing garbage", numberDefinition ("%.2f"), "12abc", std::nullopt },
        { "another unit", numberDefinition ("%.2f", "Hz"), "12 dB", std::nullopt },
        { "empty", numberDefinition ("%.2f"), "", std::nullopt },
        { "not a number", numberDefinition ("%.2f"), "nan", std::nullopt },
        { "infinity", numberDefinition ("%.2f"), "inf", std::nullopt },
        { "hexadecimal", numberDefinition ("%.2f"), "0x10", std::nullopt },
        { "choice label", builtIn ("filter_type"), "Notch", 3.0f },
        { "choice labels are case-sensitive", builtIn ("filter_type"), "notch", std::nullopt },
        { "switch label", builtIn ("trigger_latch"), "OFF", 0.0f },
        { "minimum label", builtIn ("voice_midi_machine_cc3_number"), "OFF", 0.0f },
        { "number of a labelled Integer", builtIn ("voice_midi_machine_cc3_number"), "74", 74.0f },
        { "own function", builtIn ("voice_karplusstring_excitation_type"), "Impulse", 1.0f },
        { "own function is case-sensitive", builtIn ("voice_karplusstring_excitation_type"), "impulse", 0.0f },
        { "own function wants the whole text", builtIn ("voice_karplusstring_excitation_type"), "Impulse ", 0.0f },
        { "own function on empty text", builtIn ("voice_karplusstring_excitation_type"), "", 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (row.definition.getValueForText (row.text), row.expected);
    }
}

TEST (ParameterDefinition, EveryBuiltInDefaultSurvivesATextRoundTrip)
{
    ensureBuiltInParameterDefinitions();
    const auto& registry = Registry::getInstance();

    // Goes through the registry instead of a fixed list, so a definition added later is covered as
    // soon as it is registered.
    for (const auto& type : registry.getTypeNames())
    {
        for (const auto& definition : registry.getDefinitionsForType (type))
        {
            SCOPED_TRACE (definition.id);
            const auto text = definition.getTextForValue (definition.defaultValue);
            const auto back = definition.getValueForText (text);
            // Stops here on failure, because reading an empty optional below would be undefined
            // behaviour.
            ASSERT_TRUE (back.has_value()) << text;

            // The text keeps only the format's decimals.
            EXPECT_EQ (definition.getTextForValue (*back), text);
        }
    }
}

TEST (ParameterDefinition, TextsIgnoreTheGlobalCppLocale)
{
    // The new locale takes ownership of the facet, so it is not deleted here. A locale built from
    // a custom facet has no name, and making it global leaves the C locale unchanged; the test
    // with the child process covers that one.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new CommaDecimalPoint()));
    expectLocaleFreeTexts();
    // The global locale is shared by all tests in the process and must be put back. The checks
    // above use EXPECT, so a failed one does not skip this line.
    std::locale::global (previous);
}

// Hosts set LC_NUMERIC; a German locale must not turn 0.5 into "0,5". The
// locale is compiled into a temporary folder so no system locale is needed.
TEST (ParameterDefinition, TextsIgnoreACommaNumericLocale)
{
    // The same test body runs twice. The parent skips this branch, prepares the locale and starts
    // the child, and the child only does the checks in here.
    if (quaro::test::isChildProcess())
    {
        // The empty name makes the C library take the locale from the environment, which the
        // parent filled in for this process.
        ASSERT_NE (std::setlocale (LC_ALL, ""), nullptr) << "the child could not switch to the comma locale";
        // Proves that the comma is really in force. Without it the checks could pass under a
        // locale that uses a point.
        ASSERT_STREQ (std::localeconv()->decimal_point, ",") << "the locale in use does not use a decimal comma";
        expectLocaleFreeTexts();

        // The page's JSON of a definition keeps its decimal points too.
        const auto json = juce::JSON::toString (Registry::definitionToJson (builtIn ("delay_time")), true);
        // Matches only the first decimal, since the float may print with further digits once it is
        // widened to double.
        EXPECT_TRUE (json.contains ("\"defaultValue\": 321.4")) << json;
        EXPECT_FALSE (json.contains (",0")) << json;
        // Leaves before the parent's part; going on would make the child start a child of its own.
        return;
    }

    const auto folder = quaro::test::temporaryHome().getChildFile ("locales");
    ASSERT_TRUE (folder.createDirectory());

    juce::ChildProcess localedef;
    // The arguments are passed as a list, so a folder path containing spaces stays in one piece.
    ASSERT_TRUE (localedef.start (juce::StringArray { "localedef", "-i", "de_DE", "-f", "UTF-8",
                                                      folder.getChildFile ("de_DE.UTF-8").getFullPathName() }))
        << "localedef is missing (package libc-bin with the locales data)";
    // Reads until the tool closes its output, so the compiled locale is looked for only after
    // that. The text is kept to explain a failure.
    const auto output = localedef.readAllProcessOutput();
    ASSERT_TRUE (folder.getChildFile ("de_DE.UTF-8").isDirectory()) << output;

    // The name must match this test's suite and name exactly, so renaming the test means changing
    // it here too. LOCPATH points the C library at the compiled folder, and LC_ALL takes
    // precedence over the other locale variables.
    const auto child = quaro::test::runTestInChild ("ParameterDefinition.TextsIgnoreACommaNumericLocale",
                                                    { { "LOCPATH", folder.getFullPathName().toStdString() },
                                                      { "LC_ALL", "de_DE.UTF-8" } });
    EXPECT_EQ (child.exitCode, 0) << child.output;
    // An exit code of 0 is not enough, because a run whose filter matches no test can also end
    // with 0. This line shows that one test really ran and passed.
    EXPECT_TRUE (child.output.contains ("[  PASSED  ] 1 test")) << child.output;
}
