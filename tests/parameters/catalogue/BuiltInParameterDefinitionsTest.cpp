/*
 * Checks the definitions that the program registers for itself, in the one registry shared by the
 * process. The main test writes that registry out as text, type by type and row by row, and
 * compares it with a stored golden file; others check validity, type names, the master effects
 * list and the failure report. Tests that read the shared registry first make sure it is filled
 * and then leave it unchanged. The last test needs it empty and then alters it, so its body runs
 * in a child process.
 */
#include "parameters/DefinitionIds.h"
#include "parameters/ParameterRegistry.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <latch>
#include <thread>

using namespace ParameterRegistry;
using quaro::test::idsOf;

namespace
{
// The registration order of the built-in lists, as the golden file holds them.
const std::vector<juce::String>& registeredTypes()
{
    // The order fixes the order of sections in the dump, so it has to agree with the golden file.
    // A newly registered type must be added here as well, or the count in EveryTypeNameResolves no
    // longer matches.
    static const std::vector<juce::String> types {
        "DistortionProcessor", "DelayProcessor", "ReverbProcessor", "AmplifierProcessor", "CompressorProcessor",
        "EnvelopeProcessor", "FilterProcessor", "EQProcessor", "MixerProcessor", "DrumVoice",
        "ZibKick1Voice", "ZibNoiseMachine", "DaisySPAnalogKick", "DaisySPSnare", "DaisySPSynthKick",
        "DaisySPSynthSnare", "UserSampler", "RytmKick", "SnareVoice", "ClapVoice", "SimpleShapes",
        "BurstClapVoice", "ResonantClap2Voice", "DubSiren", "TB303", "DaisyFM", "FMKick", "KarplusString",
        "ModalHiHat1", "ModalHiHat2", "HiHatVoice", "PlaitsChords", "WavetableSynth", "BusVoice", "MidiMachine",
        "MasterFX"
    };
    return types;
}

juce::String number (float value)
{
    // Nine significant digits tell any two different floats apart, and to_chars ignores the
    // locale, so the text is the same on machines with other decimal signs. For example 0.7f
    // becomes 0.699999988 and 5.0f becomes 5.
    std::array<char, 64> buffer {};
    const auto result = std::to_chars (buffer.data(), buffer.data() + buffer.size(), (double) value,
                                       std::chars_format::general, 9);
    // to_chars writes no terminating zero, so the length has to come from the returned end
    // pointer.
    return juce::String (buffer.data(), (size_t) (result.ptr - buffer.data()));
}

juce::String dumpLine (const ParameterDefinition& d)
{
    // Functions cannot be compared as text, so only their presence is recorded: a validator and a
    // text parser without a formatter give "VP".
    juce::String functions;
    if (d.validator) functions << "V";
    if (d.valueToText) functions << "T";
    if (d.textToValue) functions << "P";

    // The order must match the column names in the header line of dumpRegistry and the columns of
    // the golden file.
    const juce::StringArray fields {
        d.id, d.name, juce::String ((int) d.type), juce::String (d.category), juce::String (d.subcategory),
        juce::String (d.automationCategory), juce::String (d.trackScope), juce::String ((int) d.flags),
        number (d.minValue), number (d.maxValue), number (d.step), number (d.skewFactor), d.isDiscrete ? "1" : "0",
        juce::String ((int) d.scalingCurve), number (d.coarseSensitivity), number (d.fineSensitivity), d.unit,
        d.format, d.choiceLabels.joinIntoString (";"), d.displayFlag ? "1" : "0", d.minValueLabel,
        number (d.defaultValue), d.description, functions
    };
    return fields.joinIntoString ("\t");
}

juce::StringArray dumpRegistry (const Registry& registry)
{
    juce::StringArray lines;
    lines.add ("# id\tname\ttype\tcategory\tsubcategory\tautomationCategory\ttrackScope\tflags\tmin\tmax\tstep\tskew\t"
               "isDiscrete\tcurve\tcoarse\tfine\tunit\tformat\tlabels\tdisplayFlag\tminValueLabel\tdefault\tdescription\tfunctions");

    for (const auto& type : registeredTypes())
    {
        lines.add ("[" + type + "]");
        for (const auto& definition : registry.getDefinitionsForType (type))
            lines.add (dumpLine (definition));
    }

    // Counts ids in the store, not the rows above: a definition shared by several types is printed
    // under each of them but counted once.
    lines.add ("# distinct ids: " + juce::String (registry.getNumDefinitions()));
    return lines;
}

const Registry& builtInRegistry()
{
    ensureBuiltInParameterDefinitions();
    return Registry::getInstance();
}
} // namespace

// The golden file was written once from the definition tables by hand-run
// tooling; every id, text and number of every registered list must match it.
TEST (BuiltInParameterDefinitions, RegistryMatchesTheGoldenTables)
{
    const auto golden = quaro::test::sourceDirectory().getChildFile ("tests/data/parameters/definitions.golden");
    ASSERT_TRUE (golden.existsAsFile()) << golden.getFullPathName();

    juce::StringArray expected;
    expected.addLines (golden.loadFileAsString());
    // Drops only lines of no length, such as one left by a final newline. Rows keep their trailing
    // tab, which stands for an empty last column.
    expected.removeEmptyStrings (false);

    const auto actual = dumpRegistry (builtInRegistry());

    // Stops at the first mismatch, since one inserted row would shift all the rows after it. The
    // size check that follows catches a dump that is merely shorter or longer than the file.
    for (int i = 0; i < std::min (expected.size(), actual.size()); ++i)
        ASSERT_EQ (actual[i], expected[i]) << "first difference at line " << (i + 1);

    EXPECT_EQ (actual.size(), expected.size());
}

TEST (BuiltInParameterDefinitions, EveryRegisteredDefinitionPassesValidation)
{
    const auto& registry = builtInRegistry();

    EXPECT_TRUE (registry.isValid());
    EXPECT_EQ (registry.validate().joinIntoString ("\n"), juce::String());
    EXPECT_EQ (composeValidationReport (registry), juce::String());
}

TEST (BuiltInParameterDefinitions, EveryTypeNameResolves)
{
    const auto& registry = builtInRegistry();

    for (const auto& type : registeredTypes())
    {
        SCOPED_TRACE (type);
        EXPECT_FALSE (registry.getDefinitionsForType (type).empty());
    }

    // Together with the lookups above, the equal count shows that no type is registered beyond
    // those in the list.
    EXPECT_EQ (registry.getTypeNames().size(), (int) registeredTypes().size());
}

TEST (BuiltInParameterDefinitions, MasterEffectsAreACopiedSelectionInSourceOrder)
{
    const auto master = getMasterFxParameterDefinitions();
    const auto ids = idsOf (master);

    // Must hold before the first and last ids are read, as front() and back() need a list that is
    // not empty.
    ASSERT_EQ (master.size(), 58u);
    EXPECT_EQ (ids.front(), "delay_enabled");
    EXPECT_EQ (ids.back(), "compressor_sidechain_source");

    const auto contains = [&ids] (const char* id) { return std::find (ids.begin(), ids.end(), id) != ids.end(); };
    EXPECT_TRUE (contains ("filter_frequency"));
    EXPECT_FALSE (contains ("filter_envelope_amount"));
    EXPECT_TRUE (contains ("reverb_mix"));
    EXPECT_FALSE (contains ("reverb_decay"));
    EXPECT_FALSE (contains ("amplifier_gain"));
    EXPECT_FALSE (contains ("mixer_volume"));

    // Registered under "MasterFX" in the same order, sharing the effects' definitions.
    EXPECT_EQ (idsOf (builtInRegistry().getDefinitionsForType ("MasterFX")), ids);
}

TEST (BuiltInParameterDefinitions, ReportListsEveryProblemOfABrokenTable)
{
    Registry registry;
    ParameterDefinition broken ("broken_row", "Broken");
    broken.minValue = 1.0f;
    broken.maxValue = 0.0f;
    broken.defaultValue = 2.0f;
    // A local registry, so the broken row never reaches the shared one. 1 >= 0 and 2 > 0 give two
    // problems, and the report puts each on its own indented line under the heading.
    registry.registerDefinitions ("Broken", { broken });

    EXPECT_EQ (composeValidationReport (registry),
               "Parameter validation failed:\n"
               "  - Parameter 'broken_row': minValue >= maxValue\n"
               "  - Parameter 'broken_row': defaultValue out of range\n");
}

// Two instances may be constructed on two threads at once; the registry must
// be filled exactly once. Runs in a child so the registry starts empty.
TEST (BuiltInParameterDefinitions, RegistersOncePerProcessFromTwoThreads)
{
    // The parent only starts this same test in a child and judges the outcome. The name passed
    // must follow the test's name: a filter that matches nothing can still exit with 0, which is
    // why the output must also report one passed test.
    if (! quaro::test::isChildProcess())
    {
        const auto child = quaro::test::runTestInChild ("BuiltInParameterDefinitions.RegistersOncePerProcessFromTwoThreads");
        EXPECT_EQ (child.exitCode, 0) << child.output;
        EXPECT_TRUE (child.output.contains ("[  PASSED  ] 1 test")) << child.output;
        return;
    }

    auto& registry = Registry::getInstance();
    ASSERT_EQ (registry.getNumDefinitions(), 0);

    const auto startTogether = []
    {
        // Holds both threads until the second arrives, so that their calls overlap as closely as
        // possible. A latch serves once, hence a new one for each round; the joins keep it alive
        // while the threads use it.
        std::latch start (2);
        const auto instance = [&start]
        {
            start.arrive_and_wait();
            ensureBuiltInParameterDefinitions();
        };
        std::thread first (instance), second (instance);
        first.join();
        second.join();
    };

    startTogether();
    ASSERT_TRUE (registry.isValid());
    ASSERT_NE (registry.findDefinition ("trigger_ratchets"), nullptr);

    // A marker that a second registration would overwrite.
    ParameterDefinition marker ("trigger_ratchets", "marker");
    // Replaces the stored definition under a built-in id. As the last registration of an id wins,
    // filling the registry again in the next round would bring back the built-in name and fail the
    // final check.
    registry.registerDefinitions ("MarkerType", { marker });

    startTogether();
    EXPECT_EQ (registry.findDefinition ("trigger_ratchets")->name, "marker");
}
