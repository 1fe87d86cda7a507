/*
 * Checks the function that builds the four rows of one equaliser band, in the order type,
 * frequency, gain, Q. The caller gives the ids, a name prefix, the filter type labels and the
 * defaults, and the type row takes its range from the number of labels. The builder does not
 * refuse a label list that is too short; registry validation reports it.
 */
#include "parameters/ParameterRegistry.h"
#include "parameters/catalogue/EQParameterDefinitionsClass.h"

#include <gtest/gtest.h>

TEST (EQParameterDefinitionsClass, ABandsTypeRangeFollowsItsLabels)
{
    const EqBandIds ids { "t_type", "t_freq", "t_gain", "t_q" };

    for (const auto& labels : { juce::StringArray { "A", "B", "C" }, juce::StringArray { "A", "B" } })
    {
        SCOPED_TRACE (labels.size());
        const auto band = makeEqBandParameterDefinitions (ids, "Band X", labels, "Type", { 1.0f, 300.0f, 2.0f, 1.5f });

        ASSERT_EQ (band.size(), 4u);
        // The value is an index from 0, so three labels give a maximum of 2 and two labels a
        // maximum of 1.
        EXPECT_EQ (band[0].maxValue, (float) (labels.size() - 1));
        EXPECT_EQ (band[0].name, "Band X Type");
        EXPECT_EQ (band[1].name, "Band X Freq");
        EXPECT_EQ (band[1].defaultValue, 300.0f);
        EXPECT_EQ (band[3].name, "Band X Q");
        EXPECT_EQ (band[3].defaultValue, 1.5f);

        for (const auto& row : band)
            EXPECT_TRUE (row.hasFlag (ParameterRegistry::ParameterFlags::HiddenFromUI));
    }
}

TEST (EQParameterDefinitionsClass, ASingleLabelMakesAnInvalidTypeRow)
{
    const auto band = makeEqBandParameterDefinitions ({ "s_type", "s_freq", "s_gain", "s_q" }, "Band S", { "Only" },
                                                      "Type", { 0.0f, 100.0f, 0.0f, 0.707f });
    ParameterRegistry::Registry registry;
    registry.registerDefinitions ("Single", band);

    // One label gives 1 - 1 = 0, equal to the minimum.
    EXPECT_EQ (band[0].maxValue, band[0].minValue);
    EXPECT_EQ (registry.validate(), juce::StringArray ({ "Parameter 's_type': minValue >= maxValue" }));
}
