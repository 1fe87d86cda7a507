/*
 * Drives the editor's file actions by code and JSON payload and compares replies, events and files
 * on disk with tables of expected values. For the actions that open a dialog, the test finds it in
 * launched, closes it by hand with a file or with nothing, and only then expects the reply. Loads
 * go on in the background after their reply, so those rows also dispatch messages until an outcome
 * event arrives. The records of replies, events and dialogs are shared by the rows of a test,
 * which clear what they check before each send. Two tests work without an action, on FileDialogs
 * and on the private temporary files directly.
 */
#include "EditorSideActionFixture.h"
#include "editor/actions/FileDialogActions.h"
#include "persistence/presets/Presets.h"
#include "shell/DataFolder.h"

#include <sys/stat.h>

#include <functional>

using namespace quaro::test;

namespace
{
/** Beside the song (master and three sample tracks): in files, a sample of
    each format and a note, and when asked a song preset at 90 BPM and a voice
    preset; every path in a row may name that folder as $FILES. */
class FileDialogActionsTest : public EditorSideActionTest
{
public:
    // The counter is zeroed last, so that full updates counted while the song and the samples are
    // set up do not reach a test that expects none.
    void SetUp() override
    {
        EditorSideActionTest::SetUp();
        writeSampleFiles();
        // The upper-case extension is there for the row that loads x.WAV: a type check that minded
        // the case would refuse it.
        writeTone (files.getChildFile ("x.WAV"), AudioKind::wav, 0.25);
        // A decoy for the sample named a\b.wav. It lasts 0.25 s while the row for a\b.wav expects
        // 0.5 s, so a backslash turned into a slash would show in the duration as well as in the
        // name.
        writeTone (files.getChildFile ("a/b.wav"), AudioKind::wav, 0.25);
        ASSERT_TRUE (files.getChildFile ("notes.txt").replaceWithText ("notes"));
        fullUpdates = 0;
    }

    /** The presets that the load dialog may choose (they take a while to write). */
    void writePresets()
    {
        Presets presets (processor->getPresetHost());
        // The song is saved at 90 BPM and the sequencer then goes back to 120, so a tempo of 90
        // after the load can only come from the file.
        sequencer().setTempo (90.0);
        ASSERT_TRUE (presets.savePresetToFile (files.getChildFile ("song.quaro")).startsWith ("Preset saved"));
        ASSERT_TRUE (presets.saveVoicePreset (1, "kit", "UserSampler").startsWith ("Voice preset saved"));
        // The voice preset is written below the preset base folder; the copy beside the samples
        // lets a row name it through $FILES.
        ASSERT_TRUE (presets.getBaseFolder().getChildFile ("VoicePresets/UserSampler/kit.quarotrack").copyFileTo (files.getChildFile ("kit.quarotrack")));
        sequencer().setTempo (120.0);
        manager().refreshStateFromSequencer();
        fullUpdates = 0;
    }

    // The folder's path goes in as it is, without JSON escaping, so the payloads and JSON replies
    // stay valid only while that path needs none.
    juce::String expand (const juce::String& text) const { return text.replace ("$FILES", files.getFullPathName()); }

    /** Waits for the outcome of the background load that the call started. */
    bool loadEnded()
    {
        // A failure ends the wait too, so that it shows up as a wrong event name and not merely as
        // an outcome that never came. Clear events before sending, or the outcome of an earlier
        // load could end the wait at once.
        return dispatchUntil ([this] { return hasEvent ("sampleLoaded") || hasEvent ("sampleLoadingFailed"); });
    }
};

// With a trailing * the rest is a prefix: "LOADED:*" accepts whatever starts with "LOADED:".
// Without it the two texts must be equal, so an expected reply that really ends in * cannot be
// written here.
bool matches (const juce::String& actual, const juce::String& expected)
{
    return expected.endsWithChar ('*') ? actual.startsWith (expected.dropLastCharacters (1)) : actual == expected;
}

using Check = std::function<void (FileDialogActionsTest&)>;

// Builds the check for a load that succeeds. The lambda copies the pointer, not the text, so name
// must outlive the row; string literals do.
Check loaded (int track, const char* name, double seconds)
{
    return [=] (FileDialogActionsTest& t)
    {
        ASSERT_TRUE (t.loadEnded());
        EXPECT_EQ (t.eventNames(), (std::vector<juce::String> { "sampleLoadingStarted", "sampleLoaded" }));
        // The whole JSON text is compared, so the order of its keys and the number type of
        // trackIndex count too. The last event is the outcome, as the line above has just fixed
        // the order.
        EXPECT_EQ (t.events.back().json, "{\"trackIndex\":" + juce::String (track) + ",\"filename\":" + vurn::StrictJson::quoted (name) + "}");
        EXPECT_EQ (t.sequencer().getTrackSampleFileName (track), name);
        // The samples last 0.125, 0.25, 0.375 or 0.5 s, so a tolerance of 0.01 s still tells them
        // apart when a wrong file was read.
        EXPECT_NEAR (t.sequencer().getTrackSampleDuration (track), seconds, 0.01);
    };
}

// For refusals and cancels: not even sampleLoadingStarted may be sent. It looks at once and waits
// for nothing, so it belongs to rows whose reply is already there.
Check noEvents()
{
    return [] (FileDialogActionsTest& t) { EXPECT_TRUE (t.events.empty()); };
}
} // namespace

TEST_F (FileDialogActionsTest, DialogActionsAnswerWhenTheirDialogCloses)
{
    struct Row
    {
        int code;
        const char* payload;
        const char* title;  // nullptr: the call is answered at once and opens no dialog
        const char* chosen; // "": the user cancels
        const char* reply;  // a trailing * matches the start
        // An empty function converts to false, so a row that needs no more than its reply leaves
        // this out.
        Check check = {};
    };

    writePresets();
    const auto samples = getAppDataFolder().getChildFile ("Samples");
    // An index must be a number and is cut toward zero: 2.7 loads into track 2, while the text "2"
    // and a missing index both read as -1. Index errors are answered before a dialog opens, but
    // the master track is refused only after a file was chosen. Browsing just returns the path,
    // with its backslash escaped for JSON.
    const Row rows[] = {
        { 50, "{}", "Save Quaro Preset", "", "Save cancelled" },
        { 50, "{}", "Save Quaro Preset", "$FILES/saved.quaro", "Preset saved to: *",
          [] (FileDialogActionsTest& t)
          {
              // The reply itself says where the preset went: what follows the first ": " in
              // "Preset saved to: /x/saved.quaro" is the path, and the file is looked up there.
              const juce::File saved (t.replies[0].fromFirstOccurrenceOf (": ", false, false));
              EXPECT_EQ (saved.getFileName(), "saved.quaro");
              EXPECT_TRUE (saved.existsAsFile());
          } },
        { 51, "{}", "Load Quaro Preset", "", "Load cancelled", [] (FileDialogActionsTest& t) { EXPECT_EQ (t.fullUpdates, 0); } },
        { 51, "{}", "Load Quaro Preset", "$FILES/song.quaro", "LOADED:*",
          [] (FileDialogActionsTest& t)
          {
              EXPECT_DOUBLE_EQ (t.sequencer().getTempo(), 90.0);
              // One reply gives one entry, the count of full updates as it stood when the reply
              // was made. The present count would not do, as it could not tell an update before
              // the answer from one after it.
              ASSERT_EQ (t.fullUpdatesAtReply.size(), 1u);
              EXPECT_GT (t.fullUpdatesAtReply[0], 0) << "the page has the new song before the answer";
          } },
        { 51, "{}", "Load Quaro Preset", "$FILES/kit.quarotrack", "VOICEPRESET:*",
          [] (FileDialogActionsTest& t) { EXPECT_EQ (t.fullUpdates, 0); } },
        { 98, R"({"trackIndex":"2"})", nullptr, "", "Error: Invalid track index -1" },
        { 98, "{}", nullptr, "", "Error: Invalid track index -1" },
        { 98, R"({"trackIndex":4})", nullptr, "", "Error: Invalid track index 4" },
        { 98, R"({"trackIndex":2.0})", "Load Audio Sample", "", "Sample load cancelled", noEvents() },
        { 98, R"({"trackIndex":2.7})", "Load Audio Sample", "$FILES/hat.flac", "Loading sample in background...", loaded (2, "hat.flac", 0.125) },
        { 98, R"({"trackIndex":0})", "Load Audio Sample", "$FILES/kick.wav", "Error: Cannot load sample on master track", noEvents() },
        { 118, "{}", "Browse for Audio Sample", "", "cancelled" },
        { 118, "{}", "Browse for Audio Sample", "$FILES/a\\b.wav", R"({"path":"$FILES/a\\b.wav","filename":"a\\b.wav"})" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.code) + " " + row.payload + " " + row.chosen);
        events.clear();
        replies.clear();
        fullUpdatesAtReply.clear();
        launched.clear();
        fullUpdates = 0;

        send (row.code, row.payload);
        // A refused call must leave no dialog behind, and its one reply must be there as soon as
        // send returns.
        if (row.title == nullptr)
        {
            EXPECT_TRUE (launched.empty());
            ASSERT_EQ (replies.size(), 1u);
            EXPECT_EQ (replies[0], expand (row.reply));
            continue;
        }

        ASSERT_EQ (launched.size(), 1u);
        const auto& dialog = launched[0];
        EXPECT_TRUE (replies.empty()) << "answered before the dialog closed";
        EXPECT_EQ (dialog.settings.title, row.title);

        Presets presets (processor->getPresetHost());
        const bool saving = row.code == 50;
        EXPECT_EQ (dialog.settings.mode, saving ? FileDialogs::Mode::saveFile : FileDialogs::Mode::openFile);
        // A save dialog starts at a file inside the folder, so its parent is compared; an open
        // dialog starts at the folder itself.
        const auto folder = saving ? dialog.settings.initialLocation.getParentDirectory() : dialog.settings.initialLocation;
        EXPECT_EQ (folder, row.code <= 51 ? presets.getUserPresetFolder() : samples);
        EXPECT_EQ (dialog.settings.patterns, row.code == 50   ? "*.quaro"
                                             : row.code == 51 ? "*.quaro;*.quarotrack"
                                                              : "*.wav;*.aif;*.aiff;*.mp3;*.flac;*.ogg");

        // Codes 98 and 118 both fall through to the sample slot, which is why a browse and a track
        // load can replace each other.
        const auto slot = row.code == 50 ? FileDialogs::Slot::saveState : row.code == 51 ? FileDialogs::Slot::loadState : FileDialogs::Slot::sample;
        EXPECT_TRUE (dialogs.isOpen (slot));
        // A default juce::File, which names no file, is how a dialog reports a cancel.
        const auto chosen = juce::String (row.chosen).isEmpty() ? juce::File() : juce::File (expand (row.chosen));
        // Both are copied before the call, because closing ends the dialog and the checks below
        // must not depend on what that does to its record.
        const auto close = dialog.close;
        const auto gone = dialog.gone;
        close (chosen);

        ASSERT_EQ (replies.size(), 1u);
        EXPECT_TRUE (matches (replies[0], expand (row.reply))) << replies[0];
        EXPECT_FALSE (dialogs.isOpen (slot)) << "the slot is free again";
        EXPECT_TRUE (*gone) << "the dialog is destroyed once it has answered";
        if (row.check)
            row.check (*this);
    }
}

TEST_F (FileDialogActionsTest, ADialogReplacedOrLeftByTheEditorNeverAnswers)
{
    // Two loads in a row: only the second dialog stays.
    send (51, "{}");
    send (51, "{}");
    ASSERT_EQ (launched.size(), 2u);
    EXPECT_TRUE (*launched[0].gone);
    EXPECT_FALSE (*launched[1].gone);
    // The replaced dialog closes late and with a real preset. Its callback must do nothing,
    // although the same slot is open again for the second dialog.
    launched[0].close (files.getChildFile ("song.quaro"));
    EXPECT_TRUE (replies.empty());
    launched[1].close ({});
    EXPECT_EQ (replies, (std::vector<juce::String> { "Load cancelled" }));

    // The sample slot is shared: a browse replaces a pending track load.
    replies.clear();
    send (98, R"({"trackIndex":1})");
    send (118, "{}");
    // launched is not cleared in this test, so its indexes run on: 0 and 1 were the preset loads,
    // 2 is the track load, 3 the browse and 4 the last track load.
    EXPECT_TRUE (*launched[2].gone);
    launched[3].close ({});
    EXPECT_EQ (replies, (std::vector<juce::String> { "cancelled" }));

    // A sample chosen after the editor has gone is neither loaded nor answered.
    replies.clear();
    send (98, R"({"trackIndex":1})");
    *editorAlive = false;
    launched[4].close (files.getChildFile ("kick.wav"));
    EXPECT_TRUE (replies.empty());
    EXPECT_TRUE (events.empty());
    // An empty name means that track 1 still has no sample, so the chosen kick.wav was dropped and
    // not loaded in silence.
    EXPECT_EQ (sequencer().getTrackSampleFileName (1), "");

    // The dialogs go with their owner, unanswered.
    auto gone = std::make_shared<bool> (false);
    {
        FileDialogs owner ([gone] (const FileDialogs::Settings&, FileDialogs::Closed) -> std::unique_ptr<FileDialogs::OpenDialog>
        {
            return std::make_unique<FakeDialog> (gone);
        });
        // Nothing closes this dialog, so the callback may not run at all; any call, even one with
        // an empty file during destruction, fails the test.
        owner.open (FileDialogs::Slot::saveState, {}, [] (const juce::File&) { ADD_FAILURE() << "answered"; });
        EXPECT_FALSE (*gone);
    }
    EXPECT_TRUE (*gone);
}

TEST (FileDialogs, ADialogThatClosesAsItOpensAnswersOnceAndFreesItsSlot)
{
    // A back end that cannot show a dialog reports a cancel at once, or twice.
    auto gone = std::make_shared<bool> (false);
    // Both calls come before the factory has returned, when open does not have the dialog yet. The
    // first must give the answer, the second must be ignored, and the dialog handed over
    // afterwards must be destroyed instead of taking the slot.
    FileDialogs dialogs ([gone] (const FileDialogs::Settings&, FileDialogs::Closed close) -> std::unique_ptr<FileDialogs::OpenDialog>
    {
        close ({});
        close ({});
        return std::make_unique<EditorSideActionTest::FakeDialog> (gone);
    });

    int answers = 0;
    dialogs.open (FileDialogs::Slot::sample, {}, [&] (const juce::File& chosen)
    {
        EXPECT_EQ (chosen, juce::File());
        ++answers;
    });
    EXPECT_EQ (answers, 1);
    EXPECT_FALSE (dialogs.isOpen (FileDialogs::Slot::sample));
    EXPECT_TRUE (*gone);
}

TEST_F (FileDialogActionsTest, SampleFromPathLoadsTheFileItNames)
{
    struct Row
    {
        const char* payload;
        const char* reply;
        Check check = {};
    };

    // Paths count only when absolute and taken literally. The index is checked before the file, a
    // folder is no sample file, and a missing filePath gets the same answer as a file that is not
    // there.
    const Row rows[] = {
        { R"({"trackIndex":1,"filePath":"$FILES/kick.wav"})", "Loading sample in background...", loaded (1, "kick.wav", 0.25) },
        { R"({"trackIndex":2,"filePath":"$FILES/snare.aiff"})", "Loading sample in background...", loaded (2, "snare.aiff", 0.5) },
        { R"({"trackIndex":3,"filePath":"$FILES/hat.flac"})", "Loading sample in background...", loaded (3, "hat.flac", 0.125) },
        { R"({"trackIndex":1,"filePath":"$FILES/tom.ogg"})", "Loading sample in background...", loaded (1, "tom.ogg", 0.375) },
        { R"({"trackIndex":1,"filePath":"$FILES/x.WAV"})", "Loading sample in background...", loaded (1, "x.WAV", 0.25) },
        // A backslash is part of the name: this is not the file a/b.wav.
        { R"({"trackIndex":2,"filePath":"$FILES/a\\b.wav"})", "Loading sample in background...", loaded (2, "a\\b.wav", 0.5) },
        { R"({"trackIndex":0,"filePath":"$FILES/kick.wav"})", "Error: Cannot load sample on master track", noEvents() },
        { R"({"trackIndex":4,"filePath":"$FILES/kick.wav"})", "Error: Invalid track index 4", noEvents() },
        { R"({"filePath":"$FILES/kick.wav"})", "Error: Invalid track index -1", noEvents() },
        { R"({"trackIndex":1,"filePath":"$FILES/missing.wav"})", "Error: Sample file not found", noEvents() },
        { R"({"trackIndex":1,"filePath":"$FILES"})", "Error: Sample file not found", noEvents() },
        { R"({"trackIndex":1})", "Error: Sample file not found", noEvents() },
        { R"({"trackIndex":1,"filePath":"kick.wav"})", "Error: Sample file not found", noEvents() },
        { R"({"trackIndex":1,"filePath":"~/kick.wav"})", "Error: Sample file not found", noEvents() },
        { R"({"trackIndex":1,"filePath":"$FILES/notes.txt"})", "Error: Unsupported audio file type", noEvents() },
    };

    // A file in the working folder and in HOME that a rewritten path would find.
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    // With this file in HOME and files as the working folder, "~/kick.wav" and "kick.wav" would
    // both find a sample if they were resolved, so "not found" proves that neither is.
    writeTone (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("kick.wav"), AudioKind::wav, 0.25);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.payload);
        events.clear();
        replies.clear();
        ASSERT_TRUE (files.setAsCurrentWorkingDirectory());
        send (181, expand (row.payload));
        ASSERT_EQ (replies.size(), 1u);
        EXPECT_EQ (replies[0], row.reply);
        if (row.check)
            row.check (*this);
    }
    // The working folder belongs to the whole process, so it is put back for whatever runs next.
    workingFolder.setAsCurrentWorkingDirectory();
}

TEST_F (FileDialogActionsTest, SampleFromDataWritesOnlyIntoAPrivateFolderOfItsOwn)
{
    juce::MemoryBlock wav;
    ASSERT_TRUE (files.getChildFile ("kick.wav").loadFileAsData (wav));
    const auto wavData = juce::Base64::toBase64 (wav.getData(), wav.getSize());
    // Valid base64 of nine bytes that are no audio: it passes the decoding and the write, and
    // fails only in the background load.
    const auto textData = juce::Base64::toBase64 ("not audio", 9);

    // Files a name that reached outside the private folder would overwrite or delete.
    const auto outside = temp.folder.getChildFile ("victim.wav");
    const auto victim = files.getChildFile ("victim.wav");
    for (const auto& file : { outside, victim })
        ASSERT_TRUE (file.replaceWithText ("keep"));

    struct Row
    {
        juce::String payload;
        const char* reply;
        const char* shownName = nullptr; // the name the events carry; nullptr: no load starts
        // Speaks of the audio, not of the base64. When false, the load starts and then ends in
        // sampleLoadingFailed.
        bool decodes = true;
    };

    const auto ok = "Loading sample in background...";
    const auto none = "Error: No filename or data provided";
    const auto load = [&] (int track, const juce::String& name, const juce::String& data)
    {
        return "{\"trackIndex\":" + juce::String (track) + ",\"filename\":" + vurn::StrictJson::quoted (name)
               + ",\"data\":" + vurn::StrictJson::quoted (data) + "}";
    };

    // Only what follows the last slash is used as the name: "../../victim.wav" becomes victim.wav,
    // while "sub/" leaves nothing and "a/.." leaves "..", both refused. A backslash is an ordinary
    // character and stays. The name of 304 characters is longer than the 255 bytes common Linux
    // file systems allow, so the write fails.
    const Row rows[] = {
        { load (1, "kick.wav", wavData), ok, "kick.wav" },
        { load (2, "../../victim.wav", wavData), ok, "victim.wav" },
        { load (2, "../victim.wav", wavData), ok, "victim.wav" },
        { load (3, victim.getFullPathName(), wavData), ok, "victim.wav" },
        { load (1, "..\\..\\victim.wav", wavData), ok, "..\\..\\victim.wav" },
        { load (1, "notes.wav", textData), ok, "notes.wav", false },
        { load (1, "..", wavData), none },
        { load (1, ".", wavData), none },
        { load (1, "sub/", wavData), none },
        { load (1, "a/..", wavData), none },
        { load (1, "", wavData), none },
        { load (1, "kick.wav", ""), none },
        { load (1, juce::String::repeatedString ("k", 300) + ".wav", wavData), "Error: Failed to write temp file" },
        { load (1, "kick.wav", "not base64!"), "Error: Failed to decode base64 data" },
        { load (0, "kick.wav", wavData), "Error: Cannot load sample on master track" },
        { load (4, "kick.wav", wavData), "Error: Invalid track index 4" },
        { R"({"trackIndex":"1","filename":"kick.wav","data":"AAAA"})", "Error: Invalid track index -1" },
    };

    for (const auto& row : rows)
    {
        // Cut short because the payload carries a whole sample as base64.
        SCOPED_TRACE (row.payload.substring (0, 80));
        events.clear();
        replies.clear();
        send (99, row.payload);
        ASSERT_EQ (replies.size(), 1u);
        EXPECT_EQ (replies[0], row.reply);

        if (row.shownName != nullptr)
        {
            ASSERT_TRUE (loadEnded());
            ASSERT_EQ (events.size(), 2u);
            EXPECT_EQ (events[0].name, "sampleLoadingStarted");
            EXPECT_TRUE (events[0].json.contains ("\"filename\":" + vurn::StrictJson::quoted (row.shownName))) << events[0].json;
            EXPECT_EQ (events[1].name, row.decodes ? "sampleLoaded" : "sampleLoadingFailed");
        }
        else
        {
            EXPECT_TRUE (events.empty());
        }

        // The private file may go a little after the outcome event, so messages are dispatched
        // until the folder is empty. Refused rows must leave nothing there either.
        EXPECT_TRUE (dispatchUntil ([this] { return listing (tempRoot).isEmpty(); }))
            << "left behind: " << listing (tempRoot).joinIntoString (", ");
        // A deleted file reads as empty text, so this one comparison notices both an overwrite and
        // a deletion.
        for (const auto& file : { outside, victim })
            EXPECT_EQ (file.loadFileAsString(), "keep") << file.getFullPathName();
    }

    // Its file goes also when the editor has gone before the load ends.
    events.clear();
    send (99, load (1, "late.wav", wavData));
    *editorAlive = false;
    EXPECT_TRUE (dispatchUntil ([this] { return listing (tempRoot).isEmpty(); }));
    // The start was announced while the editor was there. The outcome must not be, yet the
    // clean-up above still has to happen.
    EXPECT_EQ (eventNames(), (std::vector<juce::String> { "sampleLoadingStarted" }));
}

TEST (FileDialogActions, PrivateTempFilesAreFreshAndOwnerOnly)
{
    TemporaryFolder temp;
    const juce::MemoryBlock bytes ("abc", 3);
    // Same parent, name and bytes twice: each call has to make a folder of its own, so the second
    // can neither meet nor replace the first.
    const auto first = FileDialogActions::writePrivateTempFile (temp.folder, "s.wav", bytes);
    const auto second = FileDialogActions::writePrivateTempFile (temp.folder, "s.wav", bytes);
    ASSERT_TRUE (first.has_value() && second.has_value());
    EXPECT_NE (first->getParentDirectory(), second->getParentDirectory());

    for (const auto& file : { *first, *second })
    {
        SCOPED_TRACE (file.getFullPathName());
        EXPECT_EQ (file.getParentDirectory().getParentDirectory(), temp.folder);
        EXPECT_EQ (file.loadFileAsString(), "abc");
        struct stat info {};
        ASSERT_EQ (::stat (file.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
        // The mask drops the file type bits. 0700 on the folder and 0600 on the file leave the
        // group and others without access.
        EXPECT_EQ (info.st_mode & 0777, 0700u);
        ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0600u);
        FileDialogActions::deletePrivateTempFile (file);
    }
    // Deleting the file has to take its private folder along; an empty folder left behind would be
    // counted here.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // A folder that cannot be written leaves nothing behind.
    EXPECT_FALSE (FileDialogActions::writePrivateTempFile (temp.folder.getChildFile ("missing"), "s.wav", bytes).has_value());
}

TEST_F (FileDialogActionsTest, ExternalDragsAreRefusedWithTheirReason)
{
    // The rows follow the order of the checks: blank paths are dropped first, then the remaining
    // ones must exist, and the platform's refusal comes last. So a missing file is named even
    // where a drag could not start anyway.
    const std::pair<const char*, const char*> rows[] = {
        { "{}", R"({"success":false,"error":"No file paths provided"})" },
        { R"({"filePaths":["", "  ", "\t"]})", R"({"success":false,"error":"No file paths provided"})" },
        { R"({"filePaths":["$FILES/kick.wav", "$FILES/gone.wav"]})", R"({"success":false,"error":"File not found: $FILES/gone.wav"})" },
        { R"({"filePaths":["kick.wav"]})", R"({"success":false,"error":"File not found: kick.wav"})" },
        { R"({"filePaths":["$FILES/kick.wav", "", "$FILES/hat.flac"],"canMove":true})",
          R"({"success":false,"error":"Native external drags are not supported on Linux; use the in-page drag"})" },
    };

    for (const auto& [payload, reply] : rows)
    {
        SCOPED_TRACE (payload);
        replies.clear();
        send (178, expand (payload));
        ASSERT_EQ (replies.size(), 1u);
        EXPECT_EQ (replies[0], expand (reply));
    }
    // The last row allowed a move; a refused drag must still leave its source in place.
    EXPECT_TRUE (files.getChildFile ("kick.wav").existsAsFile());
}
