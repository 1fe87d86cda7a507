#include "HostStateFile.h"

#include "editor/PageStateSnapshot.h"
#include "persistence/StrictJson.h"
#include "parameters/LfoManager.h"
#include "parameters/ParameterRegistry.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "shell/ProcessorFixture.h"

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

/** The LFOs' divisions by index, as the page names them and times their periods. */
juce::String lfoDivisionsText()
{
    juce::StringArray lines;
    for (const auto& division : LfoManager::getDivisions())
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty ("name", juce::String (division.name));
        entry->setProperty ("beats", division.beats);
        lines.add (juce::JSON::toString (juce::var (entry.release()), true));
    }
    return "[\n" + lines.joinIntoString (",\n") + "\n]\n";
}

/** What the page reads of a full state: the snapshot the editor sends, with
    two things left out that the page's browser tests put back, so that the
    file stays small: each parameter's registry definition (the committed
    catalogue holds it, but for its help text), and the step flags and
    values of a parameter that has none on any step. */
juce::String pageSongText (const juce::var& full)
{
    auto copy = juce::JSON::parse (vurn::StrictJson::toString (full));
    for (const auto& track : *copy["tracks"].getArray())
    {
        for (const auto& parameter : *track["parameters"].getArray())
        {
            auto* object = parameter.getDynamicObject();
            object->removeProperty ("registryDef");
            if (const auto* flags = parameter["automation"].getArray(); flags != nullptr && ! flags->contains (true))
            {
                object->removeProperty ("automation");
                object->removeProperty ("automationValues");
            }
        }
    }

    juce::StringArray lines;
    for (const auto& track : *copy["tracks"].getArray())
        lines.add (juce::JSON::toString (track, true));
    copy.getDynamicObject()->removeProperty ("tracks");
    // One track a line, after the rest of the state.
    return "{\"state\":" + juce::JSON::toString (copy, true) + ",\n\"tracks\":[\n" + lines.joinIntoString (",\n") + "\n]}\n";
}

/** A file of the page's sources, by its path under page/. */
juce::File committedPageFile (const char* path)
{
    const auto* source = std::getenv ("QUARO_TEST_SOURCE_DIR");
    return juce::File (source != nullptr ? source : "").getChildFile ("page").getChildFile (path);
}

/** The committed file, checked against what it should hold, or written anew
    when the variable is set. */
void expectCommittedFile (const char* name, const juce::String& expected, const char* writeVariable)
{
    const auto file = committedPageFile (name);
    if (std::getenv (writeVariable) != nullptr)
    {
        ASSERT_TRUE (file.replaceWithText (expected, false, false, "\n"));
    }

    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    EXPECT_TRUE (file.loadFileAsString() == expected)
        << file.getFullPathName() << " is not the engine's; run this test with " << writeVariable << "=1 to write it";
}
} // namespace

// The page's test of what a user reads for every parameter runs on this file;
// a definition added or changed without it would go unchecked.
// QUARO_WRITE_PAGE_CATALOGUE=1 writes it anew.
TEST (PageParameterCatalogue, TheCommittedCatalogueIsTheRegistrys)
{
    expectCommittedFile ("src/views/parameterCatalogue.json", pageCatalogueText(), "QUARO_WRITE_PAGE_CATALOGUE");
}

// The page names the LFOs' divisions and shows their periods at the tempo
// from this file; the same variable writes it anew.
TEST (PageParameterCatalogue, TheCommittedLfoDivisionsAreTheEngines)
{
    expectCommittedFile ("src/views/lfoDivisions.json", lfoDivisionsText(), "QUARO_WRITE_PAGE_CATALOGUE");
}

// The page's browser tests read every track of the demo song from this file;
// a song or a snapshot changed without it would leave them testing another.
// QUARO_WRITE_PAGE_DEMO_SONG=1 writes it anew.
class PageDemoSong : public ProcessorTest {};

TEST_F (PageDemoSong, TheCommittedSnapshotIsTheShippedSongs)
{
    ASSERT_TRUE (readHostStateFile (*processor, juce::File (QUARO_DEMO_SONG)));
    auto* manager = processor->getStateManager();
    ASSERT_NE (manager, nullptr);
    const PageStateSnapshot::LiveSources live { processor->getSequencer(), &processor->getParameterState() };
    expectCommittedFile ("e2e/demoSong.json", pageSongText (PageStateSnapshot::buildFullStateJson (manager->getStateSnapshot(), live)),
                         "QUARO_WRITE_PAGE_DEMO_SONG");
}
