/*
 * Checks the processor's settings on disk and through its getters after a first run, an upgrade, a
 * set and the load of a damaged file. The fixture deletes the settings file before the processor
 * is built, so a test starts from the defaults. Tests that need other content at load drop the
 * processor, write the file and build a new one. Stored values are parsed afresh from disk, and
 * texts that could hang the parser run under a watchdog.
 */
#include "ProcessorFixture.h"

#include "shell/DataFolder.h"
#include "support/ScopedWatchdog.h"

namespace
{
using quaro::test::ScopedWatchdog;

// Text the framework's parser loops on for ever: the '&' sends it on to the
// ';', out of the attribute and into the comment.
const juce::String loopingXml = "<PROPERTIES><VALUE name=\"&\" e=\"\"/>;<!--\"n F<?" "?>--></PROPERTIES>";

juce::File settingsFile() { return getAppDataFolder().getChildFile ("Quaro.settings"); }

std::unique_ptr<juce::XmlElement> readSettings() { return juce::parseXML (settingsFile()); }

// Reads from disk, so a change the processor holds but has not saved does not count. A missing or
// unparsable file and a missing key both give the marker; an entry without a val attribute gives
// an empty string.
juce::String storedValue (const juce::String& key)
{
    if (auto xml = readSettings())
        for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
            if (e->getStringAttribute ("name") == key)
                return e->getStringAttribute ("val");
    return "<missing>";
}

/** One file was kept beside, holding text; it is removed after. */
void expectOneBackupHolding (const juce::String& text)
{
    const auto backups = settingsFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, "Quaro.settings.corrupt-*");
    // Leaves this helper before backups[0] is touched when there is none; the calling test still
    // runs on.
    ASSERT_EQ (backups.size(), 1);
    EXPECT_EQ (backups[0].loadFileAsString(), text);
    // The next row or test then counts from zero again.
    backups[0].deleteFile();
}

// Goes through the framework's own writer, which first loads what the file holds, so keys not
// named in values stay as they were.
void writeSettings (const juce::StringPairArray& values)
{
    juce::PropertiesFile::Options o;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile f (settingsFile(), o);
    for (const auto& key : values.getAllKeys())
        f.setValue (key, values[key]);
    ASSERT_TRUE (f.save());
}

class SettingsTest : public ProcessorTest
{
protected:
    void SetUp() override
    {
        getAppDataFolder().createDirectory();
        // Has to come before the base set-up, whose processor reads the file and writes the
        // defaults.
        settingsFile().deleteFile();
        ProcessorTest::SetUp();
    }
};
} // namespace

TEST_F (SettingsTest, FirstRunWritesThemeDefaultsAndSchemaOne)
{
    EXPECT_EQ (storedValue ("theme_primary_color"), "#1a1a2e");
    EXPECT_EQ (storedValue ("theme_accent_color"), "#fec700");
    EXPECT_EQ (storedValue ("drum_track_midi_output"), "0");
    EXPECT_EQ (storedValue ("settings_schema_version"), "1");
    EXPECT_EQ (processor->getMidiBaseNote(), 36);
    EXPECT_TRUE (processor->isAnalyticsEnabled());
}

TEST_F (SettingsTest, SchemaZeroTurnsTheDrumTrackSwitchOffOnce)
{
    // Both rows store the switch as on. Under schema 0 the load turns it off and raises the schema
    // to 1; under schema 1 the stored choice stands.
    struct Row { const char* schema; bool expected; };
    for (const auto& row : { Row { "0", false }, Row { "1", true } })
    {
        SCOPED_TRACE (row.schema);
        processor.reset();
        writeSettings ([&] { juce::StringPairArray v; v.set ("settings_schema_version", row.schema); v.set ("drum_track_midi_output", "1"); return v; }());
        processor = std::make_unique<RI909Processor>();
        EXPECT_EQ (RI909Processor::drumTrackMidiOutput.load(), row.expected);
        EXPECT_EQ (storedValue ("settings_schema_version"), "1");
    }
    // The flag is static and the last row leaves it on, which later tests would inherit.
    RI909Processor::drumTrackMidiOutput.store (false);
}

TEST_F (SettingsTest, SettersClampAndStore)
{
    struct NoteRow { int in, stored; };
    // Notes are held to 0..108: 120 becomes 108 and -5 becomes 0, yet the setter still reports
    // success.
    for (const auto& row : { NoteRow { 120, 108 }, NoteRow { -5, 0 }, NoteRow { 48, 48 } })
    {
        EXPECT_TRUE (processor->setMidiBaseNote (row.in));
        EXPECT_EQ (processor->getMidiBaseNote(), row.stored);
        EXPECT_EQ (storedValue ("midi_base_note"), juce::String (row.stored));
    }

    EXPECT_TRUE (processor->setUiScale (3.0));
    EXPECT_EQ (processor->getUiScale(), 2.0);
    EXPECT_FALSE (processor->setUiScale (std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ (processor->getUiScale(), 2.0);

    // Written past the setter, so the getter has to cope: 0.2 reads as the default 1.0.
    processor->getSettingsFile()->setValue ("ui_scale", 0.2);
    EXPECT_EQ (processor->getUiScale(), 1.0);

    EXPECT_TRUE (processor->setThemeColours ({}, "#ffffff"));
    EXPECT_EQ (storedValue ("theme_primary_color"), "#1a1a2e");
    EXPECT_EQ (storedValue ("theme_accent_color"), "#ffffff");

    processor->setSamplePreviewVolume (1.7f);
    EXPECT_FLOAT_EQ (processor->getSamplePreviewVolume(), 1.0f);
    EXPECT_FLOAT_EQ (processor->getSamplePreviewManager().getVolume(), 1.0f);

    processor->setIgnoredUpdateVersion ("2026.12.001");
    EXPECT_EQ (processor->getIgnoredUpdateVersion(), "2026.12.001");
}

TEST_F (SettingsTest, ThemeJsonCarriesTheScaleOnSeveralLines)
{
    const auto json = juce::JSON::parse (processor->getThemePreferencesJson());
    EXPECT_EQ (json["primaryColor"].toString(), "#1a1a2e");
    EXPECT_EQ (json["accentColor"].toString(), "#fec700");
    EXPECT_EQ ((double) json["uiScale"], 1.0);
    EXPECT_TRUE (processor->getThemePreferencesJson().contains ("\n"));
}

TEST_F (SettingsTest, ASaveDoesNotUndoAnotherInstancesNewerValue)
{
    // Both instances loaded the same file. If the second save wrote its whole stale copy, the 0
    // the other one stored for analytics would be lost.
    auto other = std::make_unique<RI909Processor>();
    EXPECT_TRUE (other->setAnalyticsEnabled (false));
    EXPECT_TRUE (processor->setMidiBaseNote (60));
    EXPECT_EQ (storedValue ("analytics_enabled"), "0");
    EXPECT_EQ (storedValue ("midi_base_note"), "60");
    other.reset();
}

TEST_F (SettingsTest, UnreadableFileIsKeptBesideAndDefaultsLoad)
{
    // The last holds a value the framework's save would parse: stored text
    // that is itself the looping XML, escaped.
    const juce::String rows[] {
        "<<< not xml",
        loopingXml,
        "<PROPERTIES><VALUE name=\"midi_base_note\" val=\"60\"/><VALUE name=\"x\" val=\" "
            + loopingXml.replace ("&", "&amp;").replace ("<", "&lt;").replace ("\"", "&quot;") + "\"/></PROPERTIES>",
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row);
        processor.reset();
        settingsFile().replaceWithText (row);
        {
            const ScopedWatchdog watchdog ("the settings load and save");
            processor = std::make_unique<RI909Processor>();
            EXPECT_TRUE (processor->setAnalyticsEnabled (true));
        }

        // The last row stores 60, so 36 shows that a refused file is dropped whole, with none of
        // its values picked out.
        EXPECT_EQ (processor->getMidiBaseNote(), 36);
        EXPECT_EQ (storedValue ("theme_primary_color"), "#1a1a2e");
        expectOneBackupHolding (row);
    }
}

TEST_F (SettingsTest, ARewriteTheFrameworksParserLoopsOnIsKeptBesideAtTheNextSet)
{
    // Another instance, or a person, rewrites the file while this one runs.
    settingsFile().replaceWithText (loopingXml);
    {
        const ScopedWatchdog watchdog ("the set after the rewrite");
        EXPECT_TRUE (processor->setMidiBaseNote (50));
    }

    EXPECT_EQ (storedValue ("midi_base_note"), "50");
    expectOneBackupHolding (loopingXml);
}

TEST_F (SettingsTest, TextTheFrameworksSaveWouldParseIntoALoopIsNotStored)
{
    {
        const ScopedWatchdog watchdog ("the saves of the page's text");
        // False although half of the call succeeds: the primary is refused and the accent is
        // stored.
        EXPECT_FALSE (processor->setThemeColours (loopingXml, "#ffffff"));
        processor->setIgnoredUpdateVersion ("2026.12.001");
        // Leading spaces must not get the text past the check; the version set just before stays.
        processor->setIgnoredUpdateVersion ("  " + loopingXml);
    }

    EXPECT_EQ (storedValue ("theme_primary_color"), "#1a1a2e");
    EXPECT_EQ (storedValue ("theme_accent_color"), "#ffffff");
    EXPECT_EQ (processor->getIgnoredUpdateVersion(), "2026.12.001");

    // XML that reads whole is still stored, as the framework stores it.
    EXPECT_TRUE (processor->setThemeColours ("<c v=\"1\"/>", {}));
    // Asked of the settings object, because the framework saves a value that parses as XML as a
    // child element, without the val attribute storedValue reads.
    EXPECT_EQ (processor->getSettingsFile()->getValue ("theme_primary_color"), "<c v=\"1\"/>");
}

TEST_F (SettingsTest, AudioDeviceSettingsFillMissingAttributes)
{
    getAppDataFolder().getChildFile ("audio_device_settings.xml").replaceWithText ("<AudioDeviceSettings deviceName=\"Card\"/>");
    const auto loaded = processor->loadAudioDeviceSettings();
    EXPECT_EQ (loaded, (RI909Processor::AudioDeviceSettings { "Card", 48000, 512, "None", "None" }));

    const RI909Processor::AudioDeviceSettings mine { "Out", 96000, 128, "In", "Synth" };
    EXPECT_TRUE (processor->saveAudioDeviceSettings (mine));
    EXPECT_EQ (processor->loadAudioDeviceSettings(), mine);

    for (const auto* text : { "<Other/>", "<AudioDeviceSettings><a y=\"&\" e=\"\"/>;<!--\"n F<?" "?>--></AudioDeviceSettings>" })
    {
        SCOPED_TRACE (text);
        getAppDataFolder().getChildFile ("audio_device_settings.xml").replaceWithText (text);
        const ScopedWatchdog watchdog (text);
        // The file no longer holds these values, so a load that fails has to leave the last good
        // settings in force.
        EXPECT_EQ (processor->loadAudioDeviceSettings(), mine);
    }
}
