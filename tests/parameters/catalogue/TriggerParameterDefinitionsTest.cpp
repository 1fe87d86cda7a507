/*
 * Checks the list of tempo divisions and the two length parameters that offer it as choices. A
 * parameter's value is an index into that list, so its order and size decide both the text shown
 * and the maximum.
 */
#include "parameters/ParameterRegistry.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "parameters/catalogue/TriggerParameterDefinitions.h"

#include <gtest/gtest.h>

TEST (TriggerParameterDefinitions, TempoDivisionsRunFromAShortestPlainToALongestTriplet)
{
    const auto& names = getTempoSyncDivisionNames();

    // Eight lengths, each as plain, dotted and triplet, so a name sits at 3 * length + variant.
    // Inserting a name would change the meaning of the values after it.
    EXPECT_EQ (names, juce::StringArray ({ "1/64", "1/64.", "1/64T", "1/32", "1/32.", "1/32T", "1/16", "1/16.",
                                           "1/16T", "1/8", "1/8.", "1/8T", "1/4", "1/4.", "1/4T", "1/2", "1/2.",
                                           "1/2T", "1", "1.", "1T", "2", "2.", "2T" }));
    // One list for the process.
    EXPECT_EQ (&names, &getTempoSyncDivisionNames());
}

TEST (TriggerParameterDefinitions, LengthChoicesAreTheTempoDivisions)
{
    ensureBuiltInParameterDefinitions();
    const auto& registry = ParameterRegistry::Registry::getInstance();

    for (const auto* id : { "trigger_ratchet_length", "voice_midi_machine_length" })
    {
        SCOPED_TRACE (id);
        const auto* definition = registry.findDefinition (id);
        ASSERT_NE (definition, nullptr);
        EXPECT_EQ (definition->choiceLabels, getTempoSyncDivisionNames());
        // 24 names, indexed from 0.
        EXPECT_EQ (definition->maxValue, 23.0f);
    }

    // 1/8 is the fourth length: 3 * 3 + 2 = 11 is its triplet. Likewise 3 * 2 + 0 = 6 is the plain
    // 1/16.
    EXPECT_EQ (registry.findDefinition ("trigger_ratchet_length")->getTextForValue (11.0f), "1/8T");
    EXPECT_EQ (registry.findDefinition ("voice_midi_machine_length")->getTextForValue (6.0f), "1/16");
}
