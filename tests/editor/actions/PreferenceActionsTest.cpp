/*
 * Tests the actions for user preferences, opening links, and the short state and MIDI device
 * replies. A stored setting passes from the action through the processor into a settings file, so
 * checks look at the running value, the file, or both. Block size and drum track output are also
 * process-wide values, which the fixture saves and puts back. Links go to an opener or a spawner
 * passed in by the test, so the accepted ones start no program. Saving is also tried while the
 * data folder is missing, read-only or full.
 */
#include "ActionRow.h"
#include "ProcessorActionFamilyFixture.h"

#include "editor/PageObject.h"
#include "editor/SystemBrowser.h"
#include "editor/actions/PreferenceActions.h"
#include "shell/DataFolder.h"
#include "support/ScratchMount.h"

#include <cstdio>
#include <optional>

namespace
{
using quaro::test::ProcessorActionFamilyTest;

/** Each case starts from no settings file (HOME is the test's own folder)
    and gives the process-wide values back as it found them. */
class PreferenceActionsTest : public ProcessorActionFamilyTest
{
protected:
    void SetUp() override
    {
        // Must come before the base SetUp, so that nothing it creates can load settings left by an
        // earlier case.
        settingsFile().deleteFile();
        ProcessorActionFamilyTest::SetUp();
    }

    void TearDown() override
    {
        // These values are static and outlast the processor, so without this a case would change
        // the start of those after it.
        RI909Processor::internalBlockSizeSetting.store (savedBlockSize);
        RI909Processor::drumTrackMidiOutput.store (savedDrumTrackOutput);
        dispatcher.reset();
        processor.reset();
        // Comes after the processor is gone, so a save made during its destruction could not leave
        // a file behind.
        settingsFile().deleteFile();
    }

    static juce::File settingsFile() { return getAppDataFolder().getChildFile ("Quaro.settings"); }

    /** The value as saved in the file, read by a fresh reader. */
    juce::String saved (const juce::String& key)
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // A new PropertiesFile loads from disk, so a value held only in the processor's memory is
        // not seen. The "<unset>" fallback tells a key that was never saved from one saved empty.
        return juce::PropertiesFile (settingsFile(), options).getValue (key, "<unset>");
    }

    // Read when the fixture is constructed, before SetUp and the test body can change the value.
    const int savedBlockSize = RI909Processor::internalBlockSizeSetting.load();
    const bool savedDrumTrackOutput = RI909Processor::drumTrackMidiOutput.load();
};
} // namespace

TEST_F (PreferenceActionsTest, StoresSettingsAndAnswersWithTheKeptValues)
{
    constexpr const char* blockSizeError = "ERROR: Invalid block size. Must be 32, 64, 128, 256, 512, 1024, or 2048";
    const auto blockSize = [&] (int size)
    {
        // The size is captured by copy because the row runs this check after the outer lambda has
        // returned, when a reference to its parameter would dangle. The three helpers below do the
        // same with theirs.
        return [&, size]
        {
            // The refused sizes expect 32 although the rows before them set 2048 and 64, so the
            // process-wide value has to be reset for each row as well.
            EXPECT_EQ (processor->getInternalBlockSize(), size);
            EXPECT_EQ (RI909Processor::internalBlockSizeSetting.load(), size);
        };
    };
    const auto baseNote = [&] (int note)
    {
        return [&, note]
        {
            // Notes are held to 0 to 108: 120 gives 108 and -5 gives 0. A payload without a note
            // sets 36, even where the preparing step had chosen 60.
            EXPECT_EQ (processor->getMidiBaseNote(), note);
            EXPECT_EQ (saved ("midi_base_note"), juce::String (note));
        };
    };
    const auto colours = [&] (const char* primary, const char* accent, const char* scale)
    {
        return [&, primary, accent, scale]
        {
            // Colours are saved without a format check, so "not a colour" is kept; an empty or
            // missing one is saved as its default, "#1a1a2e" or "#fec700". The scale is held to
            // 0.5 to 2.0, so 3 is saved as "2.0". A missing scale, or the text "big", leaves the
            // processor's present 1.5.
            EXPECT_EQ (saved ("theme_primary_color"), juce::String (primary));
            EXPECT_EQ (saved ("theme_accent_color"), juce::String (accent));
            EXPECT_EQ (saved ("ui_scale"), juce::String (scale));
        };
    };
    const auto drumTrackOutput = [&] (bool on)
    {
        return [&, on]
        {
            EXPECT_EQ (RI909Processor::drumTrackMidiOutput.load(), on);
            // Booleans are stored as "1" and "0". For the refused payloads this checks that both
            // the running value and the file keep what the preparing step set.
            EXPECT_EQ (saved ("drum_track_midi_output"), on ? "1" : "0");
        };
    };

    // Rows give the code, payload, reply, check and preparing step, in that order, with the last
    // two optional. Treatment of a missing field differs by action: 214 without its flag turns
    // analytics on even after they were switched off, while 226 takes nothing but a real boolean
    // and refuses 1 and "true".
    runRowsOnFreshProcessor ({
        { 151, R"({"blockSize":2048})", "OK", blockSize (2048) },
        { 151, R"({"blockSize":64})", "OK", blockSize (64) },
        { 151, R"({"blockSize":48})", blockSizeError, blockSize (32) },
        { 151, R"({"blockSize":4096})", blockSizeError, blockSize (32) },
        { 151, R"({"blockSize":"256"})", blockSizeError, blockSize (32) },
        { 151, "{}", blockSizeError, blockSize (32) },

        { 212, "{}", R"({"success":true,"note":36})" },
        { 213, R"({"note":120})", R"({"success":true})", baseNote (108) },
        { 213, R"({"note":-5})", R"({"success":true})", baseNote (0) },
        { 213, R"({"note":48})", R"({"success":true})", baseNote (48) },
        { 213, "{}", R"({"success":true})", baseNote (36), [&] { processor->setMidiBaseNote (60); } },
        { 212, "{}", R"({"success":true,"note":60})", {}, [&] { processor->setMidiBaseNote (60); } },

        { 114, R"({"primaryColor":"#000000","accentColor":"not a colour","uiScale":1.25})", R"({"success":true})",
          colours ("#000000", "not a colour", "1.25") },
        { 114, R"({"primaryColor":"","accentColor":"","uiScale":3})", R"({"success":true})", colours ("#1a1a2e", "#fec700", "2.0") },
        { 114, R"({"uiScale":0.1})", R"({"success":true})", colours ("#1a1a2e", "#fec700", "0.5") },
        { 114, R"({"accentColor":"#ff0000"})", R"({"success":true})", colours ("#1a1a2e", "#ff0000", "1.5"),
          [&] { processor->setUiScale (1.5); } },
        { 114, R"({"uiScale":"big"})", R"({"success":true})", colours ("#1a1a2e", "#fec700", "1.5"),
          [&] { processor->setUiScale (1.5); } },

        { 116, "{}", R"({"ignoredVersion":null})" },
        { 117, R"({"version":"2026.12.001"})", R"({"success":true})", [&]
          {
              EXPECT_EQ (saved ("ignored_update_version"), "2026.12.001");
              // Asks through the reading action too, so the writer and the reader must agree. In
              // the next row a payload without a version clears the stored one, which then reads
              // as null.
              EXPECT_EQ (callText (116), R"({"ignoredVersion":"2026.12.001"})");
          } },
        { 117, "{}", R"({"success":true})", [&] { EXPECT_EQ (callText (116), R"({"ignoredVersion":null})"); },
          [&] { processor->setIgnoredUpdateVersion ("2026.12.001"); } },
        { 116, "{}", R"({"ignoredVersion":"say \"hi\""})", {}, [&] { processor->setIgnoredUpdateVersion ("say \"hi\""); } },

        { 215, "{}", R"({"success":true,"analyticsEnabled":true})" },
        { 214, R"({"analyticsEnabled":false})", R"({"success":true})", [&]
          {
              EXPECT_FALSE (processor->isAnalyticsEnabled());
              EXPECT_EQ (saved ("analytics_enabled"), "0");
              // The file and the reading action must both follow the change, not just the
              // processor.
              EXPECT_EQ (callText (215), R"({"success":true,"analyticsEnabled":false})");
          } },
        { 214, "{}", R"({"success":true})", [&] { EXPECT_TRUE (processor->isAnalyticsEnabled()); },
          [&] { processor->setAnalyticsEnabled (false); } },

        { 225, "{}", R"({"success":true,"enabled":false})", {}, [&] { processor->setDrumTrackMidiOutputEnabled (false); } },
        { 226, R"({"enabled":true})", R"({"success":true,"enabled":true})", drumTrackOutput (true) },
        { 226, R"({"enabled":false})", R"({"success":true,"enabled":false})", drumTrackOutput (false),
          [&] { processor->setDrumTrackMidiOutputEnabled (true); } },
        { 226, R"({"enabled":1})", R"({"success":false,"error":"enabled must be a boolean"})", drumTrackOutput (true),
          [&] { processor->setDrumTrackMidiOutputEnabled (true); } },
        { 226, R"({"enabled":"true"})", R"({"success":false,"error":"enabled must be a boolean"})", drumTrackOutput (false),
          [&] { processor->setDrumTrackMidiOutputEnabled (false); } },
        { 226, "{}", R"({"success":false,"error":"enabled must be a boolean"})", drumTrackOutput (false),
          [&] { processor->setDrumTrackMidiOutputEnabled (false); } },

        { 79, "{}", "ERROR: Empty URL" },
        { 79, R"({"url":""})", "ERROR: Empty URL" },
        // Refused before anything starts, and said so.
        { 79, R"({"url":"file:///etc/passwd"})", "ERROR: Only http, https and mailto links can be opened" },
    });
}

TEST_F (PreferenceActionsTest, ASettingThatCannotBeSavedSaysWhy)
{
    // Rows: a file in place of the data folder, and a read-only or a full disk
    // mounted over it. Every setter of a stored setting answers the reason.
    using quaro::test::ScratchMount;
    // An empty disk means that nothing is mounted and a plain file takes the folder's place. The
    // reason is the end of the expected error text.
    struct Row { const char* cause; std::optional<ScratchMount::Access> disk; const char* reason; };
    const Row rows[] = {
        { "no folder", std::nullopt, "no such folder" },
        { "read-only", ScratchMount::Access::readOnly, "read-only" },
        { "full", ScratchMount::Access::writable, "disk full" },
    };
    // Each setter has a valid payload, so the only thing that can go wrong is the save.
    const std::pair<int, const char*> setters[] = {
        { 213, R"({"note":48})" }, { 114, R"({"primaryColor":"#000000"})" }, { 117, R"({"version":"2026.12.001"})" },
        { 214, R"({"analyticsEnabled":false})" }, { 226, R"({"enabled":true})" },
    };
    const auto folder = getAppDataFolder();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.cause);
        {
            const auto aside = folder.getSiblingFile ("quaro-aside");
            // Lives in the inner block so that the mount is gone before the last save of the row,
            // which needs the real folder again.
            std::optional<ScratchMount> disk;
            if (row.disk.has_value())
            {
                // The small size, 64 * 1024 = 65536 bytes, leaves little for fill() to use up.
                disk.emplace (folder, 64 * 1024, *row.disk);
                if (! disk->isMounted())
                {
                    // Mounting needs rights that not every machine grants, so the row is skipped
                    // with a printed note and does not fail. The continue also passes over the
                    // closing save check.
                    std::printf ("skipped %s: no right to mount a tmpfs here\n", row.cause);
                    continue;
                }
                if (*row.disk == ScratchMount::Access::writable)
                {
                    // A writable mount causes no error until it has no room left; a read-only one
                    // needs no filling.
                    ASSERT_TRUE (disk->fill());
                }
            }
            else
            {
                // A file where the folder was: the save cannot make the folder again.
                ASSERT_TRUE (folder.moveFileTo (aside));
                ASSERT_TRUE (folder.replaceWithText ("not a folder"));
            }

            for (const auto& [code, payload] : setters)
            {
                SCOPED_TRACE (code);
                // The raw strings join around the reason: the row "full" expects "Failed to save
                // settings: disk full" in the error field.
                EXPECT_EQ (callText (code, payload),
                           R"({"success":false,"error":"Failed to save settings: )" + juce::String (row.reason) + R"("})");
            }
            if (! row.disk.has_value())
            {
                // The plain file has to go first, because the folder moves back to the same path.
                ASSERT_TRUE (folder.deleteFile());
                ASSERT_TRUE (aside.moveFileTo (folder));
            }
        }
        // The disk back as it was: the next save succeeds and says so.
        EXPECT_EQ (callText (213, R"({"note":50})"), R"({"success":true})");
        // The note 50 differs from the 48 tried above, so the value in the file can only come from
        // this save.
        EXPECT_EQ (saved ("midi_base_note"), "50");
    }
}

TEST_F (PreferenceActionsTest, OpenUrlHandsTheLinkToTheOpenerUnchanged)
{
    // Accepted links keep $(id), & and backticks exactly as sent, in the reply and at the opener.
    // A url that is a number counts as empty. The javascript row uses the delimiter x because its
    // text contains )" and would end a plain raw string early.
    const struct
    {
        const char* payload;
        const char* reply;
        juce::StringArray opened;
    } rows[] {
        { R"({"url":"https://vurn.example/?q=$(id)&x=`id`"})", "URL opened: https://vurn.example/?q=$(id)&x=`id`",
          { "https://vurn.example/?q=$(id)&x=`id`" } },
        { R"({"url":"mailto:help@vurn.example"})", "URL opened: mailto:help@vurn.example", { "mailto:help@vurn.example" } },
        { "{}", "ERROR: Empty URL", {} },
        { R"({"url":7})", "ERROR: Empty URL", {} },
        { R"({"url":"file:///etc/passwd"})", "ERROR: Only http, https and mailto links can be opened", {} },
        { R"x({"url":"javascript:alert(1)"})x", "ERROR: Only http, https and mailto links can be opened", {} },
        { R"({"url":"-e/bin/sh"})", "ERROR: Only http, https and mailto links can be opened", {} },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.payload);
        // Stays empty for the refused rows, which shows that the opener was not called at all.
        juce::StringArray opened;
        juce::var reply;
        // An opener that could not start a browser: the reply does not change.
        PreferenceActions::handleOpenUrl (juce::JSON::parse (row.payload), [&] (const juce::var& v) { reply = v; },
                                          [&] (const juce::String& url) { opened.add (url); return false; });
        EXPECT_EQ (reply.toString(), juce::String (row.reply));
        EXPECT_EQ (opened, row.opened);
    }
}

TEST_F (PreferenceActionsTest, OpenUrlStartsTheOpenerWithTheLinkAsItsOneArgument)
{
    using Arguments = std::vector<std::string>;
    const struct
    {
        const char* url;
        const char* reply;
        std::vector<Arguments> spawned;
    } rows[] {
        { "https://vurn.example/?q=$(id)&x=`id`;'", "URL opened: https://vurn.example/?q=$(id)&x=`id`;'",
          { { "xdg-open", "https://vurn.example/?q=$(id)&x=`id`;'" } } },
        { "help@vurn.example", "URL opened: help@vurn.example", { { "xdg-open", "mailto:help@vurn.example" } } },
        { "ftp://vurn.example/", "ERROR: Only http, https and mailto links can be opened", {} },
        { "https://", "ERROR: Only http, https and mailto links can be opened", {} },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.url);
        std::vector<Arguments> spawned;
        // Takes the place of starting a process: it records the argument list and reports success.
        const SystemBrowser::Spawner recordSpawn = [&] (const Arguments& arguments)
        {
            spawned.push_back (arguments);
            return true;
        };
        juce::var reply;
        PreferenceActions::handleOpenUrl (PageObject::make ({ { "url", juce::String (row.url) } }),
                                          [&] (const juce::var& v) { reply = v; },
                                          [&] (const juce::String& url) { return SystemBrowser::openLink (url, "xdg-open", recordSpawn); });
        EXPECT_EQ (reply.toString(), juce::String (row.reply));
        // The link must be one element of the list after the program name, so characters such as ;
        // and $( reach the opener as plain text, unsplit.
        EXPECT_EQ (spawned, row.spawned);
    }
}

TEST_F (PreferenceActionsTest, MinimalStateAndMidiDevicesDescribeTheProcessor)
{
    buildSong (0);
    auto state = juce::JSON::parse (callText (66));
    // A song built with no tracks still has the master, hence 1 here and 4 for three tracks
    // further down.
    EXPECT_EQ ((int) state["trackCount"], 1);
    EXPECT_FALSE ((bool) state["isPlaying"]);
    EXPECT_FALSE ((bool) state["isRecording"]);
    EXPECT_DOUBLE_EQ ((double) state["tempo"], (double) manager().getStateSnapshot().tempo);
    EXPECT_EQ (state["currentMode"].toString(), processor->isPluginMode() ? "plugin" : "standalone");
    juce::StringArray keys;
    for (const auto& member : state.getDynamicObject()->getProperties())
        keys.add (member.name.toString());
    // The order of the keys is compared too, so adding, dropping or moving a field fails here.
    EXPECT_EQ (keys, juce::StringArray ({ "trackCount", "isPlaying", "isRecording", "tempo", "currentStep",
                                          "isStandaloneMode", "isHostMode", "currentMode" }));

    buildSong (3);
    EXPECT_EQ ((int) juce::JSON::parse (callText (66))["trackCount"], 4);

    // The host's name given here comes back as the reason why hardware routing is unavailable.
    processor->getMidiOutputRouter().setHostRestriction ("Logic Pro");
    const auto devices = juce::JSON::parse (callText (222));
    EXPECT_TRUE ((bool) devices["success"]);
    EXPECT_FALSE ((bool) devices["hardwareRoutingAvailable"]);
    EXPECT_EQ (devices["unavailableReason"].toString(), "Logic Pro");
    EXPECT_EQ ((int) devices["forcedChannel"], processor->forcedMidiChannel());
    // The list must be present even when it is empty; a missing one would also have size 0.
    ASSERT_TRUE (devices["devices"].isArray());
    EXPECT_EQ (devices["devices"].size(), 0);
}
