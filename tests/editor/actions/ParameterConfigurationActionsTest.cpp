/*
 * Checks two descriptive replies: the catalogue of voices (code 63) and the short description of
 * one named processor (code 64). The catalogue is parsed back from its text and compared with the
 * voice factory's names and a sample of expected entries. Setting a host restriction on the
 * processor's MIDI output router must add a reason to one voice, and lifting it must take the
 * reason away. The processor replies are compared as raw text.
 */
#include "ProcessorActionFamilyFixture.h"

#include "parameters/TrackHostParameterSpecs.h"

namespace
{
using quaro::test::ProcessorActionFamilyTest;

class ParameterConfigurationActionsTest : public ProcessorActionFamilyTest
{
protected:
    /** The catalogue as the page's JSON.parse sees it; a reply that is not JSON fails here. */
    juce::var catalogue()
    {
        const auto text = callText (63);
        juce::var parsed;
        // This records a failure but does not stop the test, so callers still check the shape of
        // what they get before using it.
        EXPECT_TRUE (juce::JSON::parse (text, parsed).wasOk()) << text;
        return parsed;
    }

    /** The voices that carry "unavailableReason", with their reasons. */
    juce::StringPairArray unavailableVoices()
    {
        juce::StringPairArray found;
        const auto root = catalogue();
        // The reason counts by the presence of its key, so a voice with an empty reason would
        // still be listed.
        if (auto* meta = root["processorsMeta"].getDynamicObject())
            for (const auto& member : meta->getProperties())
                if (member.value.hasProperty ("unavailableReason"))
                    found.set (member.name.toString(), member.value["unavailableReason"].toString());
        return found;
    }
};

// Turns each element into text and keeps the order; a value that is not an array gives an empty
// list, so a voice without categories fails against the rows below.
juce::StringArray names (const juce::var& array)
{
    juce::StringArray list;
    if (auto* items = array.getArray())
        for (const auto& item : *items)
            list.add (item.toString());
    return list;
}
} // namespace

TEST_F (ParameterConfigurationActionsTest, CatalogueListsEveryVoiceInFactoryOrder)
{
    const auto root = catalogue();
    ASSERT_TRUE (root.isObject());
    // size() is also 0 for a value that is no array, so the type is checked apart from the
    // emptiness.
    EXPECT_TRUE (root["parameters"].isArray());
    EXPECT_EQ (root["parameters"].size(), 0);
    ASSERT_NE (root["processors"].getDynamicObject(), nullptr);
    EXPECT_EQ (root["processors"].getDynamicObject()->getProperties().size(), 0);

    auto* meta = root["processorsMeta"].getDynamicObject();
    ASSERT_NE (meta, nullptr);
    juce::StringArray keys;
    for (const auto& member : meta->getProperties())
        keys.add (member.name.toString());
    // StringArray compares element by element, so the order of the keys in the object counts as
    // well as their names.
    EXPECT_EQ (keys, getVoiceTypeNames());
    // The line above follows the factory by itself; this fixed number makes a voice added to or
    // dropped from it fail here.
    EXPECT_EQ (keys.size(), 25);

    struct Expected
    {
        const char* key;
        const char* displayName;
        juce::StringArray categories;
    };
    // The key and the shown name can differ completely, as with ResonantClap2Voice and
    // "ZizIzuved9000". Categories must match in order too.
    const Expected rows[] {
        { "ZibKick1Voice", "Zib's Kick", { "Bass Drums" } },
        { "ResonantClap2Voice", "ZizIzuved9000", { "Claps", "Noise" } },
        { "DubSiren", "Dub Siren", { "Effects", "Sampler" } },
        { "ModalHiHat2", "Quarus", { "Hihat & Metallic" } },
        { "BusVoice", "Send & Return Bus", { "Utility" } },
        { "MidiMachine", "MIDI Machine", { "Utility" } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.key);
        const auto voice = meta->getProperty (row.key);
        EXPECT_EQ (voice["displayName"].toString(), juce::String (row.displayName));
        EXPECT_EQ (voice["category"].toString(), "Voice");
        EXPECT_EQ (names (voice["voiceCategories"]), row.categories);
        EXPECT_FALSE (voice.hasProperty ("unavailableReason"));
    }
    EXPECT_EQ (meta->getProperty ("TB303")["description"].toString(), "I don't think we really need to explain this one...");
}

TEST_F (ParameterConfigurationActionsTest, OnlyTheMidiVoiceCarriesTheHostsRestriction)
{
    // A host name with the characters JSON must escape still reads back as given.
    for (const juce::String host : { "Logic Pro", "Ableton Live (AU)", "Odd \"Host\" \\ 2" })
    {
        SCOPED_TRACE (host);
        // One processor takes all three names in turn, so each must replace the one before.
        processor->getMidiOutputRouter().setHostRestriction (host);
        const auto found = unavailableVoices();
        EXPECT_EQ (found.getAllKeys(), juce::StringArray ("MidiMachine"));
        EXPECT_EQ (found["MidiMachine"], host);
    }
    processor->getMidiOutputRouter().setHostRestriction ({});
    // With the restriction lifted the key itself has to go, since an empty reason would still be
    // counted.
    EXPECT_EQ (unavailableVoices().size(), 0);
}

TEST_F (ParameterConfigurationActionsTest, ProcessorStubNamesTheProcessorOrRefuses)
{
    // Any non-empty string is echoed, known voice or not. The number 7 and a payload that is an
    // array are answered like a missing name.
    const struct
    {
        const char* payload;
        const char* reply;
    } rows[] {
        { R"({"processorName":"FMKick"})", R"({"processorName":"FMKick","parameters":[]})" },
        { R"({"processorName":"Say \"hi\"\\"})", R"({"processorName":"Say \"hi\"\\","parameters":[]})" },
        { "{}", "ERROR: Missing processorName parameter" },
        { R"({"processorName":""})", "ERROR: Missing processorName parameter" },
        { R"({"processorName":7})", "ERROR: Missing processorName parameter" },
        { "[]", "ERROR: Missing processorName parameter" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.payload);
        // Compared as text, so the key order and the escaping of quotes and backslashes are part
        // of what is checked.
        EXPECT_EQ (callText (64, row.payload), juce::String (row.reply));
    }
}
