/*
 * Exercises the registry on small local instances: lists of definitions go in under a type name
 * and come back by type, by id, as validation messages or as JSON. Definitions are held by id and
 * shared between types, while each type has its own ordered list, so a later registration of an id
 * shows through the earlier types too. Validation is a separate step that registration does not
 * run, which lets the tests store broken definitions and then read the messages. A common valid
 * definition is the starting point, so a test changes just the fields it is about.
 */
#include "parameters/DefinitionIds.h"
#include "parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

using namespace ParameterRegistry;
using quaro::test::idsOf;

namespace
{
// Sets only the range and the default; step, sensitivities and type stay as the constructor leaves
// them, and the "valid" row of the validation test relies on those passing too. The result is a
// copy that a test may alter freely.
ParameterDefinition makeValid (const char* id, const char* name = "Valid")
{
    ParameterDefinition definition (id, name);
    definition.minValue = 0.0f;
    definition.maxValue = 10.0f;
    definition.defaultValue = 5.0f;
    return definition;
}
} // namespace

TEST (ParameterRegistry, GroupNamesCoverZeroToThirtyFive)
{
    // A sample of the groups, with the nearest values outside the range on both sides, 36 and -1,
    // and the lowest int, which must give "Unknown" rather than be used as an index.
    const std::pair<int, const char*> rows[] {
        { 0, "Trigger" }, { 1, "Voice" }, { 2, "Filter" }, { 5, "Granular" }, { 12, "Mixer" }, { 17, "Unison" },
        { 18, "Filter + Stereo" }, { 20, "Aux Bus" }, { 27, "Volume" }, { 31, "Comb 4" }, { 32, "Output Filter" },
        { 34, "Chord" }, { 35, "CC" }, { 36, "Unknown" }, { -1, "Unknown" }, { 1000, "Unknown" },
        { std::numeric_limits<int>::min(), "Unknown" },
    };

    for (const auto& [group, name] : rows)
    {
        SCOPED_TRACE (group);
        EXPECT_EQ (getGroupName (group), name);
    }
}

TEST (ParameterRegistry, ReregisteringATypeReplacesItsListButKeepsOldIds)
{
    Registry registry;
    registry.registerDefinitions ("Voice", { makeValid ("a"), makeValid ("b") });
    // The type's list becomes exactly c, a. The store by id only grows or is overwritten: b stays
    // findable though no list names it, a takes the new name, and c is added, which makes three
    // ids.
    registry.registerDefinitions ("Voice", { makeValid ("c"), makeValid ("a", "second") });

    EXPECT_EQ (idsOf (registry.getDefinitionsForType ("Voice")), (std::vector<juce::String> { "c", "a" }));
    ASSERT_NE (registry.findDefinition ("b"), nullptr);
    EXPECT_EQ (registry.findDefinition ("a")->name, "second");
    EXPECT_EQ (registry.getNumDefinitions(), 3);
}

TEST (ParameterRegistry, TypesSharingAnIdSeeTheLastDefinition)
{
    Registry registry;
    registry.registerDefinitions ("First", { makeValid ("shared", "first") });
    // Taken before the second registration and compared after it: the new definition must be
    // written into the existing object, so that pointers from earlier lookups stay valid and show
    // the new values.
    const auto* stored = registry.findDefinition ("shared");
    registry.registerDefinitions ("Second", { makeValid ("shared", "second") });

    EXPECT_EQ (registry.getDefinitionsForType ("First").at (0).name, "second");
    EXPECT_EQ (registry.getDefinitionsForType ("Second").at (0).name, "second");
    // A looked-up definition stays where it was.
    EXPECT_EQ (registry.findDefinition ("shared"), stored);
}

TEST (ParameterRegistry, UnknownNamesGiveNothing)
{
    Registry registry;
    registry.registerDefinitions ("Known", { makeValid ("known") });

    EXPECT_TRUE (registry.getDefinitionsForType ("Unknown").empty());
    EXPECT_EQ (registry.findDefinition ("unknown"), nullptr);
    // Asked after the failed lookups, so it also shows that looking up an unknown type does not
    // add that type.
    EXPECT_EQ (registry.getTypeNames(), juce::StringArray ({ "Known" }));
}

TEST (ParameterRegistry, ValidationNamesEveryFailedCheckInOrder)
{
    struct Row
    {
        const char* what;
        std::function<void (ParameterDefinition&)> change;
        // The tail of each message, starting with the quote that closes the id; the loop below
        // puts "Parameter 'checked_row" in front.
        std::vector<const char*> messages;
    };

    // Comparisons with NaN are false, so a check that asks "is it wrong?", such as minValue >=
    // maxValue, stays silent. Rewriting one as "not less than" would make it report NaN and break
    // the last row.
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // Checks are independent and report in a fixed order. With min 1, max 0 and default 2, 1 >= 0
    // gives the first message and 2 > 0 the second. With 5, 5, 5 only the range fails, since the
    // default may lie on either end. Two zero sensitivities give two messages, because 0 is not
    // positive and fine is not less than coarse. A validator is tried on the default: 5 fails v >
    // 7.
    const Row rows[] {
        { "valid", [] (ParameterDefinition&) {}, {} },
        { "inverted range with the default outside",
          [] (ParameterDefinition& d) { d.minValue = 1; d.maxValue = 0; d.defaultValue = 2; },
          { "': minValue >= maxValue", "': defaultValue out of range" } },
        { "empty range", [] (ParameterDefinition& d) { d.minValue = 5; d.maxValue = 5; d.defaultValue = 5; },
          { "': minValue >= maxValue" } },
        { "default below", [] (ParameterDefinition& d) { d.defaultValue = -0.5f; }, { "': defaultValue out of range" } },
        { "default at the ends", [] (ParameterDefinition& d) { d.defaultValue = 10; }, {} },
        { "zero step", [] (ParameterDefinition& d) { d.step = 0; }, { "': step must be positive" } },
        { "both sensitivities zero", [] (ParameterDefinition& d) { d.coarseSensitivity = 0; d.fineSensitivity = 0; },
          { "': sensitivities must be positive", "': fineSensitivity must be less than coarseSensitivity" } },
        { "fine equal to coarse", [] (ParameterDefinition& d) { d.fineSensitivity = d.coarseSensitivity; },
          { "': fineSensitivity must be less than coarseSensitivity" } },
        { "Choice without labels", [] (ParameterDefinition& d) { d.type = ParameterType::Choice; },
          { "': Choice type requires choiceLabels" } },
        { "Choice with labels", [] (ParameterDefinition& d) { d.type = ParameterType::Choice; d.choiceLabels = { "x" }; }, {} },
        { "rejecting validator", [] (ParameterDefinition& d) { d.validator = [] (float v) { return v > 7; }; },
          { "': custom validation failed for default value" } },
        { "accepting validator", [] (ParameterDefinition& d) { d.validator = [] (float v) { return v == 5; }; }, {} },
        { "NaN fields fail no check",
          [nan] (ParameterDefinition& d) { d.minValue = nan; d.defaultValue = nan; d.step = nan; d.fineSensitivity = nan; }, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto definition = makeValid ("checked_row");
        row.change (definition);

        // A new registry for each row, so that messages of an earlier row cannot turn up in this
        // one.
        Registry registry;
        registry.registerDefinitions ("Checked", { definition });

        juce::StringArray expected;
        for (const auto* message : row.messages)
            expected.add (juce::String ("Parameter 'checked_row") + message);

        // Compares the whole list, so a surplus message fails as surely as a missing one.
        EXPECT_EQ (registry.validate(), expected);
        EXPECT_EQ (registry.isValid(), row.messages.empty());
    }
}

TEST (ParameterRegistry, ValidationCoversEveryStoredDefinition)
{
    Registry registry;
    auto first = makeValid ("first");
    first.step = -1;
    auto second = makeValid ("second");
    second.type = ParameterType::Choice;
    registry.registerDefinitions ("A", { first, makeValid ("fine") });
    registry.registerDefinitions ("B", { second });

    auto problems = registry.validate();
    // Sorted (case-sensitively) so that the test does not depend on the order in which the stored
    // definitions are visited.
    problems.sort (false);
    EXPECT_EQ (problems, juce::StringArray ({ "Parameter 'first': step must be positive",
                                              "Parameter 'second': Choice type requires choiceLabels" }));
    EXPECT_FALSE (registry.isValid());
}

TEST (ParameterRegistry, ExportsADefinitionAsThePageReadsIt)
{
    ParameterDefinition d ("voice_test_cc", "CC");
    d.description = "Help";
    d.type = ParameterType::Integer;
    d.category = ParameterGroup::Voice;
    d.subcategory = ParameterGroup::Granular;
    d.automationCategory = 2;
    d.trackScope = 1;
    d.flags = ParameterFlags::ScaleLockEnabled | ParameterFlags::MidiNote;
    d.minValue = 0.0f;
    d.maxValue = 127.0f;
    d.step = 0.01f;
    d.scalingCurve = ScalingCurve::Exponential;
    d.unit = "st";
    d.format = "%.0f";
    d.minValueLabel = "OFF";
    d.defaultValue = 0.7f;

    const auto json = Registry::definitionToJson (d);

    auto* object = json.getDynamicObject();
    ASSERT_NE (object, nullptr);
    juce::StringArray keys;
    for (const auto& property : object->getProperties())
        keys.add (property.name.toString());
    // The order of the keys counts here. The track scope set above has no key of its own at this
    // level.
    EXPECT_EQ (keys, juce::StringArray ({ "id", "name", "description", "type", "category", "subcategory",
                                          "automationCategory", "flags", "constraints", "ui", "defaultValue" }));

    EXPECT_EQ (json["category"].toString(), "Voice");
    EXPECT_EQ (json["subcategory"].toString(), "Granular");
    EXPECT_EQ ((int) json["type"], 1);
    EXPECT_EQ ((int) json["flags"], 10);
    EXPECT_EQ ((int) json["automationCategory"], 2);
    // The float 0.7f widened to double is about 0.69999999, too far from 0.7 for this comparison.
    // The export therefore has to give the short decimal value, and likewise 0.01 for the step
    // below.
    EXPECT_DOUBLE_EQ ((double) json["defaultValue"], 0.7);
    EXPECT_DOUBLE_EQ ((double) json["constraints"]["step"], 0.01);
    EXPECT_DOUBLE_EQ ((double) json["constraints"]["maxValue"], 127.0);
    // The type is Integer, yet the export reports the definition's own discrete field, which was
    // not set.
    EXPECT_FALSE ((bool) json["constraints"]["isDiscrete"]);
    EXPECT_EQ ((int) json["ui"]["scalingCurve"], 3);
    EXPECT_EQ (json["ui"]["minValueLabel"].toString(), "OFF");
    EXPECT_FALSE (json["ui"].hasProperty ("choiceLabels"));

    juce::StringArray uiKeys;
    for (const auto& property : json["ui"].getDynamicObject()->getProperties())
        uiKeys.add (property.name.toString());
    EXPECT_EQ (uiKeys, juce::StringArray ({ "scalingCurve", "coarseSensitivity", "fineSensitivity", "unit", "format", "minValueLabel" }));

    d.minValueLabel = {};
    // The reverse case: an empty label loses its key and filled choices gain one. The type is
    // still Integer, so it is the presence of labels that counts, not the Choice type.
    d.choiceLabels = { "one", "two" };
    const auto labelled = Registry::definitionToJson (d);
    EXPECT_FALSE (labelled["ui"].hasProperty ("minValueLabel"));
    ASSERT_TRUE (labelled["ui"]["choiceLabels"].isArray());
    EXPECT_EQ (labelled["ui"]["choiceLabels"][1].toString(), "two");
}

TEST (ParameterRegistry, ExportsAllDefinitionsAndOneTypesInOrder)
{
    Registry registry;
    registry.registerDefinitions ("Z", { makeValid ("zeta"), makeValid ("alpha") });
    registry.registerDefinitions ("M", { makeValid ("mid") });

    // The full export is ordered by id (alpha, mid, zeta), whatever the order of registration; the
    // export of one type below keeps its list order, zeta first.
    const auto all = registry.toJson();
    ASSERT_EQ (all.size(), 3);
    EXPECT_EQ (all[0]["id"].toString(), "alpha");
    EXPECT_EQ (all[2]["id"].toString(), "zeta");

    const auto type = registry.toJsonForType ("Z");
    ASSERT_EQ (type.size(), 2);
    EXPECT_EQ (type[0]["id"].toString(), "zeta");
    EXPECT_EQ (registry.toJsonForType ("none").size(), 0);
}

TEST (ParameterRegistry, KeepsEachDefinitionsPageFormAsTheLatestRegistrationMadeIt)
{
    Registry registry;
    auto first = makeValid ("gain");
    first.name = "Gain";
    registry.registerDefinitions ("A", { first, makeValid ("pan") });

    for (const auto* id : { "gain", "pan" })
        EXPECT_EQ (juce::JSON::toString (registry.findDefinitionJson (id)),
                   juce::JSON::toString (Registry::definitionToJson (*registry.findDefinition (id)))) << id;
    EXPECT_TRUE (registry.findDefinitionJson ("unknown").isVoid());

    // A later registration under the same id replaces the form with its own.
    auto second = first;
    second.name = "Level";
    // The default of 5 now lies above the maximum; registering still accepts it, as ranges are
    // checked only by validation.
    second.maxValue = 2.0f;
    registry.registerDefinitions ("B", { second });
    EXPECT_EQ (registry.findDefinitionJson ("gain")["name"].toString(), "Level");
    EXPECT_DOUBLE_EQ ((double) registry.findDefinitionJson ("gain")["constraints"]["maxValue"], 2.0);
}
