/*
 * Checks the voice side of the catalogue: names for category codes, registration of the voice
 * types into a registry, and the independence of the lists that a voice hands out.
 */
#include "parameters/ParameterRegistry.h"
#include "parameters/catalogue/VoiceCatalogue.h"
#include "voices/SampleVoice.h"

#include <gtest/gtest.h>

TEST (VoiceCatalogue, CategoryCodesMapToNames)
{
    EXPECT_EQ (getVoiceCategoryNames ({ 4, 9 }), juce::StringArray ({ "Claps", "Noise" }));
    // Names follow the order of the codes given. 10 is the last known code; 11 and -1 fall outside
    // and still yield an entry, so the result is as long as the input.
    EXPECT_EQ (getVoiceCategoryNames ({ 0, 3, 10, 11, -1 }),
               juce::StringArray ({ "Bass Drums", "Hihat & Metallic", "Utility", "Unknown", "Unknown" }));
    EXPECT_TRUE (getVoiceCategoryNames ({}).isEmpty());
}

TEST (VoiceCatalogue, RegistersTheFactoryKeysAndTheSampleVoicesShareOneSet)
{
    ParameterRegistry::Registry registry;
    registerVoiceCatalogue (registry);

    EXPECT_EQ (registry.getTypeNames().size(), 25);

    const auto ids = [&registry] (const char* type)
    {
        juce::StringArray result;
        for (const auto& definition : registry.getDefinitionsForType (type))
            result.add (definition.id);
        return result;
    };

    EXPECT_EQ (ids ("UserSampler"), ids ("DubSiren"));
    EXPECT_EQ (ids ("UserSampler").size(), 18);
    EXPECT_EQ (ids ("BusVoice")[0], "voice_bus_volume");
    // Index 0 is the bus's own volume, which puts track 16 at index 16; track numbers start at 1.
    EXPECT_EQ (ids ("BusVoice")[16], "voice_bus_track_16_volume");
    EXPECT_FALSE (ids ("BusVoice").contains ("voice_bus_track_0_volume"));
    EXPECT_TRUE (registry.isValid()) << registry.validate().joinIntoString ("\n");
}

TEST (VoiceCatalogue, DefinitionListsAreBuiltAnewOnEveryCall)
{
    auto first = SampleVoice::getStaticParameterDefinitions();
    const auto second = SampleVoice::getStaticParameterDefinitions();

    // Changing one caller's list must reach neither a list fetched earlier nor one fetched later.
    first[0].name = "changed";
    EXPECT_EQ (second[0].name, "Attack");
    EXPECT_EQ (SampleVoice::getStaticParameterDefinitions()[0].name, "Attack");
}
