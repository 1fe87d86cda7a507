#include "parameters/ParameterRegistry.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
/** Every registered definition as the page reads it in a parameter's
    "registryDef", sorted by id, one a line; the help text is left out, as no
    value's text depends on it. */
juce::String pageCatalogueText()
{
    ensureBuiltInParameterDefinitions();
    const auto all = ParameterRegistry::Registry::getInstance().toJson();

    juce::StringArray lines;
    for (const auto& definition : *all.getArray())
    {
        auto copy = juce::JSON::parse (juce::JSON::toString (definition, true));
        copy.getDynamicObject()->removeProperty ("description");
        lines.add (juce::JSON::toString (copy, true));
    }
    return "[\n" + lines.joinIntoString (",\n") + "\n]\n";
}

juce::File committedCatalogue()
{
    const auto* source = std::getenv ("QUARO_TEST_SOURCE_DIR");
    return juce::File (source != nullptr ? source : "").getChildFile ("page/src/views/parameterCatalogue.json");
}
} // namespace

// The page's test of what a user reads for every parameter runs on this file;
// a definition added or changed without it would go unchecked.
// QUARO_WRITE_PAGE_CATALOGUE=1 writes it anew.
TEST (PageParameterCatalogue, TheCommittedCatalogueIsTheRegistrys)
{
    const auto expected = pageCatalogueText();
    const auto file = committedCatalogue();
    if (std::getenv ("QUARO_WRITE_PAGE_CATALOGUE") != nullptr)
    {
        ASSERT_TRUE (file.replaceWithText (expected, false, false, "\n"));
    }

    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    EXPECT_TRUE (file.loadFileAsString() == expected)
        << file.getFullPathName() << " is not the registry's catalogue; run this test with QUARO_WRITE_PAGE_CATALOGUE=1 to write it";
}
