/*
 * Runs the preset store on real files in a throwaway folder, with a sequencer behind a fake host,
 * and compares replies, disk contents and host state. The store answers in strings: success is a
 * prefix followed by a path or name, which fileIn turns back into a file, and failure is an error
 * text that is mostly compared whole. Tests of refusals take the song's text first and compare it
 * afterwards, and look at the host's call list to see that no fade or restore began. Presets works
 * on the host it is given, so the fixture builds the host first and drops it last.
 */
#include "../../sequencer/SequencerTestHelpers.h"
#include "FakePresetHost.h"
#include "output/MidiOutputRouter.h"
#include "output/RecordingMidiBackend.h"

#include "persistence/presets/Presets.h"
#include "support/ScratchMount.h"
#include "support/TestEnvironment.h"
#include "voices/ParameterInfo.h"
#include "voices/SampleVoice.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
constexpr const char* kick = "ZibKick1Voice";

/** A data folder of its own per test, with the engine behind a fake host. */
class PresetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The name is one not yet taken, so leftovers of an earlier run cannot appear in listings
        // or file counts.
        root = quaro::test::temporaryHome().getChildFile ("PresetsTest").getNonexistentChildFile ("run", "");
        host = std::make_unique<FakePresetHost> (root.getChildFile ("data"));
        presets = std::make_unique<Presets> (*host);
        // The folders are asked of the store, so the tests follow its own layout and need not
        // repeat it.
        base = presets->getBaseFolder();
        user = presets->getUserPresetFolder();
    }

    // The store goes before the host it was built on, and the folder goes last, once both are
    // gone. One test also calls this by hand between its rows.
    void TearDown() override
    {
        presets.reset();
        host.reset();
        root.deleteRecursively();
    }

    /** Two kicks; the first named, moved, with steps 0 and 5 and automation at step 5. */
    void buildSong()
    {
        auto& seq = host->sequencer;
        seq.setTempo (97.0);
        // Index 0 is the master track, so the first added track is 1. A failed ASSERT here leaves
        // only this helper; the calling test carries on.
        ASSERT_EQ (seq.addTrack (kick), 1);
        ASSERT_EQ (seq.addTrack (kick), 2);
        seq.setTrackCustomName (1, "Deep");
        seq.setTrackParameter (1, "filter_frequency", 1234.0f);
        seq.setStep (1, 0, true);
        seq.setStep (1, 5, true);
        seq.setStepParameter (1, 5, "filter_frequency", 880.0f);
    }

    // The whole song, samples included, as one string: equal texts before and after a call mean
    // that the call left the song alone. It is taken from the sequencer directly, not through the
    // store under test.
    juce::String songText() const
    {
        return StateWriter::writeSequencerStateTree (host->sequencer, StateWriter::IncludeSamples::yes).toXmlString();
    }

    // Takes the path from a reply such as "LOADED:" plus a full path. It uses EXPECT because
    // ASSERT cannot be used in a function that returns a value; without the prefix, the test is
    // marked failed and an empty file comes back.
    static juce::File fileIn (const juce::String& reply, const juce::String& prefix)
    {
        EXPECT_TRUE (reply.startsWith (prefix)) << reply;
        return juce::File (reply.fromFirstOccurrenceOf (prefix, false, false));
    }

    juce::File write (const juce::File& file, const juce::String& text)
    {
        EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        // Written as UTF-8 without a byte order mark and with CRLF line ends, as in the store's
        // own files, so a song text put on disk this way reads back equal to the original.
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\r\n"));
        return file;
    }

    juce::File root, base, user;
    // Declared before the store, so that member destruction also takes the store first.
    std::unique_ptr<FakePresetHost> host;
    std::unique_ptr<Presets> presets;
};
} // namespace

//==============================================================================
TEST_F (PresetsTest, SavesListsAndLoadsASongThatThenSavesToTheSameBytes)
{
    buildSong();
    // Set by hand so that the save has something to clear.
    host->modified = true;
    const auto saved = fileIn (presets->savePresetToFile (user.getChildFile ("song")), "Preset saved to: ");
    EXPECT_EQ (saved, user.getChildFile ("song.quaro"));
    EXPECT_EQ (host->presetPath, saved.getFullPathName());
    EXPECT_FALSE (host->modified);
    EXPECT_TRUE (saved.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));

    const auto list = presets->listPresets();
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (list[0]["name"].toString(), "song");
    EXPECT_EQ (list[0]["relativePath"].toString(), "User");
    EXPECT_EQ (list[0]["fullPath"].toString(), saved.getFullPathName());

    auto& seq = host->sequencer;
    // These edits move the song away from the file. Step 9 of track 2 is off in the saved song, so
    // the load must also clear steps, not only set them.
    seq.setTempo (60.0);
    seq.setStep (2, 9, true);
    seq.setTrackCustomName (2, "Other");
    // Undoes what the save left in the host, so the checks below can be met only by the load
    // itself.
    host->presetPath = {};
    host->modified = true;

    EXPECT_EQ (presets->loadPresetFromFile (list[0]["fullPath"].toString()), "Preset loaded from: " + saved.getFullPathName());
    EXPECT_EQ (presets->getStateXmlText(), saved.loadFileAsString());
    // The exact list pins the order: the sound is faded out before the state is replaced and comes
    // back after. It also shows that the save and the listing made no such calls.
    EXPECT_EQ (host->calls, juce::StringArray ({ "fadeOut", "restored", "fadeIn" }));
    EXPECT_EQ (host->presetPath, saved.getFullPathName());
    EXPECT_FALSE (host->modified);
}

TEST_F (PresetsTest, SavesUnderTheSongExtension)
{
    // A missing extension is added and a foreign one is replaced, but the song extension is
    // recognised in any case and keeps its spelling. The second row writes over the file of the
    // first, which is allowed because the save names that path itself.
    const struct
    {
        const char* chosen;
        const char* written;
    } rows[] = { { "song", "song.quaro" }, { "song.txt", "song.quaro" }, { "song.QUARO", "song.QUARO" } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.chosen);
        EXPECT_EQ (fileIn (presets->savePresetToFile (user.getChildFile (row.chosen)), "Preset saved to: "),
                   user.getChildFile (row.written));
    }
}

TEST_F (PresetsTest, SavingElsewhereCopiesIntoUserWithoutReplacingAnotherPreset)
{
    buildSong();
    // Takes the plain name in "User" with different contents, so the copy has to find another one.
    const auto other = write (user.getChildFile ("gig.quaro"), "another song");
    // The folder "elsewhere" does not exist yet; the save has to create it.
    const auto chosen = root.getChildFile ("elsewhere/gig.quaro");

    const auto saved = fileIn (presets->savePresetToFile (chosen), "Preset saved to: ");
    // The reply and the host's path name the copy in "User", not the file that was chosen.
    EXPECT_EQ (saved, user.getChildFile ("gig (2).quaro"));
    EXPECT_EQ (saved.loadFileAsString(), chosen.loadFileAsString());
    EXPECT_EQ (other.loadFileAsString(), "another song");
    EXPECT_EQ (host->presetPath, saved.getFullPathName());

    // Saving again is the same copy, and a save inside the tree makes none.
    EXPECT_EQ (fileIn (presets->savePresetToFile (chosen), "Preset saved to: "), saved);
    // "Live" is a folder of the tree beside "User", so the file is already within reach of the
    // preset list and is not copied.
    EXPECT_EQ (fileIn (presets->savePresetToFile (base.getChildFile ("Live/set")), "Preset saved to: "),
               base.getChildFile ("Live/set.quaro"));
    // The other song and the one copy: neither the repeated save nor the one in "Live" added a
    // file.
    EXPECT_EQ (user.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST_F (PresetsTest, SavingElsewhereAgainReplacesTheSongsOwnCopyInUser)
{
    // Rows: the plain name free in "User", and held by another preset there
    // (the copy is then "gig (2)"). Three saves of "Projects/gig.quaro" with
    // edits between leave one copy beside what was there, holding the last.
    struct Row { const char* name; bool nameTaken; const char* copy; };
    const Row rows[] = { { "free", false, "gig.quaro" }, { "taken", true, "gig (2).quaro" } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Every row needs an empty folder and a new host. The framework has already run SetUp once
        // and will run TearDown after the last row, so calling the pair in this order keeps them
        // balanced.
        TearDown();
        SetUp();
        buildSong();
        if (row.nameTaken)
            write (user.getChildFile ("gig.quaro"), "another song");
        const auto chosen = root.getChildFile ("Projects/gig.quaro");

        for (int save = 0; save < 3; ++save)
        {
            // Tempos 100, 101 and 102 give each save a different text, so the copy cannot be found
            // again just by having the same contents.
            host->sequencer.setTempo (100.0 + save);
            EXPECT_EQ (fileIn (presets->savePresetToFile (chosen), "Preset saved to: "), user.getChildFile (row.copy));
        }

        const auto copy = user.getChildFile (row.copy);
        EXPECT_TRUE (copy.loadFileAsString().contains ("102")) << "the last save";
        EXPECT_EQ (copy.loadFileAsString(), chosen.loadFileAsString());
        // The host points at the copy although each save was asked for the file in "Projects".
        EXPECT_EQ (host->presetPath, copy.getFullPathName());
        EXPECT_EQ (user.getNumberOfChildFiles (juce::File::findFiles), row.nameTaken ? 2 : 1)
            << user.findChildFiles (juce::File::findFiles, false).size();
        // Only gig.quaro may be in the chosen folder; a file used on the way to writing it must be
        // gone after each save.
        EXPECT_EQ (chosen.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary left";
        if (row.nameTaken)
        {
            EXPECT_EQ (user.getChildFile ("gig.quaro").loadFileAsString(), "another song");
        }
    }
}

TEST_F (PresetsTest, ASaveThatCannotBeWrittenSaysWhy)
{
    buildSong();
    using quaro::test::ScratchMount;
    // A plain file where a folder is needed makes creating the directory fail, whatever rights the
    // test runs with.
    const auto blocker = write (root.getChildFile ("a-file"), "x");
    ScratchMount readOnly (root.getChildFile ("read-only"), 64 * 1024, ScratchMount::Access::readOnly);
    ScratchMount full (root.getChildFile ("full"), 64 * 1024, ScratchMount::Access::writable);
    // Mounting needs rights that not every machine gives. Without both mounts, the read-only and
    // full-disk rows could not fail as intended, so the test is skipped.
    if (! readOnly.isMounted() || ! full.isMounted())
        GTEST_SKIP() << "no right to mount a tmpfs here";
    // Uses up the 64 KiB, so that the later save finds no room.
    ASSERT_TRUE (full.fill());

    // The replies differ by stage: the first row fails while making the folder, the other two
    // while writing the file, each with the system's reason at the end.
    struct Row { const char* cause; juce::File target; const char* reply; };
    const Row rows[] = {
        { "a file where its folder would be", blocker.getChildFile ("Projects/gig.quaro"),
          "Error: Failed to create preset directory: no such folder" },
        { "a read-only disk", readOnly.getFolder().getChildFile ("gig.quaro"), "Error: Failed to write preset file: read-only" },
        { "a full disk", full.getFolder().getChildFile ("gig.quaro"), "Error: Failed to write preset file: disk full" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.cause);
        EXPECT_EQ (presets->savePresetToFile (row.target), row.reply);
        // A failed save leaves no empty or partial file under the chosen name.
        EXPECT_FALSE (row.target.exists());
    }
    EXPECT_EQ (full.getFolder().getNumberOfChildFiles (juce::File::findFiles), 1) << "the filler alone, no temporary";
    // The copy into "User" is made only after the chosen file is written, so a failed save leaves
    // nothing there either.
    EXPECT_EQ (user.getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST_F (PresetsTest, ABadSongFileIsRefusedBeforeTheSongStopsOrFades)
{
    buildSong();
    // A loadable text, cut in half for the truncated row and left whole for the row with the wrong
    // extension, where only the file name is at fault.
    const auto good = presets->getStateXmlText();
    auto& seq = host->sequencer;
    // The song plays during all the loads, so stopping it too early would show.
    seq.start();
    ASSERT_TRUE (seq.isPlaying());
    const auto before = songText();

    const juce::String failed = "Error: Failed to load preset state";
    // Most bad contents share one reply. An empty file, a Git LFS pointer and a wrong extension
    // have their own, since the user can act on those. The deep and huge rows are never closed:
    // 100000 open elements, and an attribute of three million characters.
    const struct
    {
        const char* name;
        const char* fileName;
        juce::String text;
        juce::String reply;
    } rows[] = {
        { "empty", "empty.quaro", "", "Error: Failed to read preset file" },
        { "truncated", "truncated.quaro", good.substring (0, good.length() / 2), failed },
        { "not XML", "words.quaro", "some words, no markup", failed },
        { "wrong root", "voice.quaro", "<VoicePreset voiceType=\"ZibKick1Voice\"><Sequencer/></VoicePreset>", failed },
        { "no Sequencer", "bare.quaro", "<Parameters><PARAM id=\"x\" value=\"1\"/></Parameters>", failed },
        { "deep nesting", "deep.quaro", "<Parameters><Sequencer/>" + juce::String::repeatedString ("<a>", 100000), failed },
        { "huge attribute", "huge.quaro", "<Parameters><Sequencer a=\"" + juce::String::repeatedString ("x", 3000000), failed },
        { "entities", "dtd.quaro", "<!DOCTYPE a [<!ENTITY e \"e\">]><Parameters><Sequencer/></Parameters>", failed },
        { "Git LFS pointer", "lfs.quaro", "version https://git-lfs.github.com/spec/v1\noid sha256:ab\nsize 1\n",
          "Error: Preset file is a Git LFS pointer, not real content. Run `git lfs pull` in quaro-packs." },
        { "voice preset extension", "x.quarotrack", good, "Error: File must have .quaro extension" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto file = write (user.getChildFile (row.fileName), row.text);
        EXPECT_EQ (presets->loadPresetFromFile (file.getFullPathName()), row.reply);
        // Song, transport, calls and path are checked after each row, so a row that leaks a change
        // is named by the trace.
        EXPECT_EQ (songText(), before);
        EXPECT_TRUE (seq.isPlaying());
        EXPECT_TRUE (host->calls.isEmpty()) << host->calls.joinIntoString (",");
        EXPECT_TRUE (host->presetPath.isEmpty());
    }
}

TEST_F (PresetsTest, ASaveItsLoadWouldRefuseIsRefusedAndTheFileStaysAsItWas)
{
    // One limit both ways: at exactly the limit the song saves and loads
    // again; with the limit one byte lower the save says why it refuses and
    // writes nothing, in the tree or outside it.
    buildSong();
    // Counted in bytes, not characters, because the limit applies to the file. The size check on
    // the saved file below confirms that the two agree.
    const auto size = (juce::int64) presets->getStateXmlText().getNumBytesAsUTF8();
    // The old contents are no song on purpose: if they are still there afterwards, the save did
    // not touch the file.
    const auto inTree = write (user.getChildFile ("big.quaro"), "the song saved before");
    const auto outside = write (root.getChildFile ("elsewhere/big.quaro"), "the song saved before");

    {
        // A second store on the same host that differs only in its limit; the song is one byte too
        // long for it.
        Presets tight (*host, size - 1);
        for (const auto& target : { inTree, outside })
        {
            SCOPED_TRACE (target.getFullPathName());
            const auto reply = tight.savePresetToFile (target);
            EXPECT_TRUE (reply.startsWith ("Error: Preset not saved: ")) << reply;
            EXPECT_TRUE (reply.contains ("load again")) << reply;
            EXPECT_EQ (target.loadFileAsString(), "the song saved before");
            EXPECT_TRUE (host->presetPath.isEmpty());
        }
        // Refusing the outside target must not leave a copy in "User" either, so the earlier
        // big.quaro stays alone.
        EXPECT_EQ (user.getNumberOfChildFiles (juce::File::findFiles), 1);
    }

    Presets exact (*host, size);
    const auto saved = fileIn (exact.savePresetToFile (inTree), "Preset saved to: ");
    EXPECT_EQ (saved.getSize(), size);
    // The same store loads what it has just saved, which shows that the limit itself is allowed in
    // both directions.
    EXPECT_EQ (exact.loadPresetFromFile (saved.getFullPathName()), "Preset loaded from: " + saved.getFullPathName());
}

TEST_F (PresetsTest, ALoadedSongKeepsItsSamplesWithinTheBudgetAndTheReplyNamesThoseLeftOut)
{
    // Two samplers of b bytes each are saved, then loaded, from the file and
    // from the page, where the budget has room for one and a half.
    auto& seq = host->sequencer;
    for (const auto* name : { "First", "Second" })
    {
        const int track = seq.addTrack ("UserSampler");
        ASSERT_GT (track, 0);
        seq.setTrackCustomName (track, name);
        // One channel of 2000 samples at two bytes each makes the 4000 bytes set below. The data
        // is zeroed; only its size matters here.
        auto sample = std::make_unique<AudioSampleImporter::ImportedSample>();
        sample->numChannels = 1;
        sample->numSamples = 2000;
        sample->data.setSize (4000, true);
        ASSERT_TRUE (seq.installImportedSample (track, sample));
    }
    const auto saved = fileIn (presets->savePresetToFile (user.getChildFile ("two")), "Preset saved to: ");
    const auto text = saved.loadFileAsString();
    // Lowered only after both samples are installed and saved. The first 4000 bytes fit into 6000,
    // but the second would bring the total to 8000.
    seq.setSampleBudgetBytes (6000);

    // The note gives the track's number and its name, and states the 6000-byte budget as 1 MB. It
    // follows the normal success reply: the song counts as loaded even with a sample missing.
    const juce::String note = "\nThe samples of track 2 (Second) were left out: with the others they would take more "
                              "than the 1 MB that a song's samples may use.";
    EXPECT_EQ (presets->loadPresetFromFile (saved.getFullPathName()), "Preset loaded from: " + saved.getFullPathName() + note);
    EXPECT_EQ (presets->loadPresetFromData (text, "two"), "Preset loaded: two" + note);
    for (int track = 1; track <= 2; ++track)
    {
        // The track itself survives with its voice type and loses only its sample. Track 1 comes
        // first and so gets the room.
        const auto* voice = dynamic_cast<const SampleVoice*> (seq.getTrack (track)->voice.get());
        ASSERT_NE (voice, nullptr);
        EXPECT_EQ (voice->hasSample(), track == 1);
    }
}

TEST (PresetsWriteRefusal, NamesTheSongsSizeAndTheLimitInWholeMegabytesRoundedUp)
{
    // The limit is 256 times 1048576, or 268435456 bytes. 282319620 bytes are about 269.2 of those
    // megabytes and show as 270; one byte over the limit already shows as 257, so the message
    // never gives a size equal to the limit it exceeds.
    const auto limit = PresetReader::maxSongPresetBytes;
    const struct
    {
        juce::int64 bytes;
        const char* size; // empty: it fits
    } rows[] = {
        { 282319620, "at 270 MB" }, // five tracks of 60 s samples of eight channels
        { limit + 1, "at 257 MB" },
        { limit, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.bytes);
        const auto reply = Presets::refusalToWrite (row.bytes, limit);
        // An empty reply means that the song may be written, so exactly at the limit there is no
        // refusal.
        EXPECT_EQ (reply.isEmpty(), juce::String (row.size).isEmpty()) << reply;
        if (reply.isNotEmpty())
        {
            EXPECT_TRUE (reply.startsWith ("Error: Preset not saved: ")) << reply;
            EXPECT_TRUE (reply.contains (row.size)) << reply;
            EXPECT_TRUE (reply.contains ("than the 256 MB")) << reply;
        }
    }
}

TEST_F (PresetsTest, RefusesPathsFromThePageThatLeaveTheTree)
{
    buildSong();
    const auto text = presets->getStateXmlText();
    // Both outside files hold contents that would be accepted, so a refusal can only be about the
    // path.
    const auto outsideSong = write (root.getChildFile ("outside/secret.quaro"), text);
    const auto outsideVoice = write (root.getChildFile ("outside/secret.quarotrack"), "<VoicePreset voiceType=\"ZibKick1Voice\"/>");
    // By its spelling the link lies in "User"; only following it shows that the target is outside.
    // The store must judge the resolved location.
    ASSERT_EQ (::symlink (outsideSong.getFullPathName().toRawUTF8(), user.getChildFile ("link.quaro").getFullPathName().toRawUTF8()), 0);
    const auto before = songText();

    const juce::String dots = "Error: Preset path must not contain \"..\"";
    const juce::String outside = "Error: Preset path is outside the preset folder";
    const juce::String control = "Error: Preset path contains control characters";
    // Relative paths are taken from the preset folder. The second row starts inside the tree and
    // climbs out; the absolute path has no dots at all and is caught by the folder check.
    const struct
    {
        juce::String path, reply;
    } rows[] = {
        { "../outside/secret.quaro", dots },
        { "User/../../outside/secret.quaro", dots },
        { outsideSong.getFullPathName(), outside },
        { "User/link.quaro", outside },
        { "User/a\x01.quaro", control },
        { "User/a\r\n.quaro", control },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.path);
        // Loading and deleting must refuse with the same words, so one path check has to serve
        // both.
        EXPECT_EQ (presets->loadPresetFromFile (row.path), row.reply);
        EXPECT_EQ (presets->deletePresetFile (row.path), row.reply);
        // The same paths are tried as voice presets by swapping the extension. There is no link
        // with the voice extension, so that row uses the outside voice file directly and expects
        // the outside reply.
        const auto voicePath = row.path.replace (".quaro", ".quarotrack");
        EXPECT_EQ (presets->loadVoicePreset (voicePath == "User/link.quarotrack" ? outsideVoice.getFullPathName() : voicePath, 1),
                   voicePath == "User/link.quarotrack" ? outside : row.reply);
    }

    // The delete calls above were given these very locations, so their survival matters as much as
    // the replies.
    EXPECT_TRUE (outsideSong.existsAsFile());
    EXPECT_TRUE (outsideVoice.existsAsFile());
    EXPECT_EQ (songText(), before);
    EXPECT_TRUE (host->calls.isEmpty());
}

//==============================================================================
TEST_F (PresetsTest, ImportsSongsIntoUserUnderANameOfTheirOwn)
{
    buildSong();
    const auto text = presets->getStateXmlText();
    // The foreign extension is accepted because the contents are a song; the import stores it
    // under the song extension.
    const auto chosen = write (root.getChildFile ("downloads/Gig.preset"), text);

    const auto first = fileIn (presets->importPresetFile (chosen), "LOADED:");
    EXPECT_EQ (first, user.getChildFile ("Gig.quaro"));
    EXPECT_EQ (first.loadFileAsString(), text);
    EXPECT_EQ (host->presetPath, first.getFullPathName());

    // Another song under the same name does not replace the first.
    host->sequencer.setTempo (133.0);
    const auto changed = write (root.getChildFile ("downloads/Gig.quaro"), presets->getStateXmlText());
    const auto second = fileIn (presets->importPresetFile (changed), "LOADED:");
    EXPECT_EQ (second, user.getChildFile ("Gig (2).quaro"));
    EXPECT_EQ (first.loadFileAsString(), text);

    // A file already in User is rewritten in place.
    EXPECT_EQ (fileIn (presets->importPresetFile (first), "LOADED:"), first);
    EXPECT_EQ (user.getNumberOfChildFiles (juce::File::findFiles), 2);

    // The successful imports above fade and restore, so their calls are dropped before the
    // failures are checked.
    host->calls.clearQuick();
    const auto before = songText();
    // A file that exists but holds no song answers with "ERROR" in capitals, unlike the other
    // failures here. The replies are compared exactly, so the spelling is fixed.
    EXPECT_EQ (presets->importPresetFile (write (root.getChildFile ("downloads/bad.quaro"), "<Parameters/>")),
               "ERROR: Failed to load preset state");
    EXPECT_EQ (presets->importPresetFile (root.getChildFile ("downloads/none.quaro")), "Error: Preset file does not exist");
    // Unreadable bytes are refused for both kinds of preset with the same reply.
    for (const auto* name : { "downloads/bytes.quaro", "downloads/bytes.quarotrack" })
    {
        const auto malformed = root.getChildFile (name);
        // Written raw because the text helper would encode them: 0xC3 lacks its continuation byte,
        // and 0xFF cannot occur in UTF-8 at all.
        const juce::uint8 bytes[] = { '<', 'P', 0xc3, 0x28, 0xff, '>' };
        ASSERT_TRUE (malformed.replaceWithData (bytes, sizeof (bytes)));
        EXPECT_EQ (presets->importPresetFile (malformed), "Error: Failed to read preset file") << name;
    }
    EXPECT_EQ (songText(), before);
    EXPECT_TRUE (host->calls.isEmpty());
}

TEST_F (PresetsTest, ImportsVoicePresetsIntoTheirVoiceFolderOnly)
{
    const auto voices = base.getChildFile ("VoicePresets");
    // The rows build on each other: the second finds x.quarotrack taken by the first, and "not
    // XML" finds it taken in "Imported" by the untyped row. A text without a readable type is
    // still kept, under "Imported". The type becomes a folder name, so one with a slash, dots or a
    // control character is refused; &#10; is a line feed once parsed.
    const struct
    {
        const char* name;
        juce::String text;
        juce::String reply;
    } rows[] = {
        { "typed", "<VoicePreset voiceType=\"ZibKick1Voice\"/>",
          "VOICEPRESET:" + voices.getChildFile ("ZibKick1Voice/x.quarotrack").getFullPathName() },
        { "same name, other text", "<VoicePreset voiceType=\"ZibKick1Voice\" trackName=\"B\"/>",
          "VOICEPRESET:" + voices.getChildFile ("ZibKick1Voice/x (2).quarotrack").getFullPathName() },
        { "untyped", "<VoicePreset/>", "VOICEPRESET:" + voices.getChildFile ("Imported/x.quarotrack").getFullPathName() },
        { "not XML", "words", "VOICEPRESET:" + voices.getChildFile ("Imported/x (2).quarotrack").getFullPathName() },
        { "type climbing out", "<VoicePreset voiceType=\"../../../evil\"/>", "Error: Failed to create voice preset directory" },
        { "type with a slash", "<VoicePreset voiceType=\"a/b\"/>", "Error: Failed to create voice preset directory" },
        { "type of dots", "<VoicePreset voiceType=\"..\"/>", "Error: Failed to create voice preset directory" },
        { "type with a control character", "<VoicePreset voiceType=\"a&#10;b\"/>", "Error: Failed to create voice preset directory" },
        { "empty", "", "Error: Failed to read preset file" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Each row gets its own download folder, so the chosen file is called x.quarotrack every
        // time and any "(2)" comes from the target folder.
        const auto chosen = write (root.getChildFile ("downloads").getNonexistentChildFile ("in", "").getChildFile ("x.quarotrack"), row.text);
        EXPECT_EQ (presets->importPresetFile (chosen), row.reply);
    }

    // A type that climbs out would land at one of these places, depending on how many levels the
    // path goes up.
    EXPECT_FALSE (root.getChildFile ("evil").exists());
    EXPECT_FALSE (root.getChildFile ("data/evil").exists());
    EXPECT_FALSE (voices.getChildFile ("a").exists());
    // Importing a voice preset does not make it the current song.
    EXPECT_TRUE (host->presetPath.isEmpty());
}

TEST_F (PresetsTest, DeletesSongPresetsAndForgetsTheCurrentOne)
{
    // The contents are single letters: deleting goes by path and extension and does not need a
    // readable preset.
    const auto current = write (user.getChildFile ("current.quaro"), "a");
    const auto other = write (user.getChildFile ("other.quaro"), "b");
    const auto voice = write (user.getChildFile ("v.quarotrack"), "c");
    host->presetPath = current.getFullPathName();
    host->modified = true;

    // Deleting a preset that is not the current one leaves the host's path and modified flag
    // alone.
    EXPECT_EQ (presets->deletePresetFile (other.getFullPathName()), "Preset deleted: " + other.getFullPathName());
    EXPECT_EQ (host->presetPath, current.getFullPathName());
    EXPECT_TRUE (host->modified);

    EXPECT_EQ (presets->deletePresetFile (voice.getFullPathName()), "Error: File must have .quaro extension");
    EXPECT_EQ (presets->deletePresetFile (other.getFullPathName()), "Error: Preset file does not exist");

    // With its file gone, the current song has no preset to belong to, so the path is emptied and
    // the modified flag cleared.
    EXPECT_EQ (presets->deletePresetFile (current.getFullPathName()), "Preset deleted: " + current.getFullPathName());
    EXPECT_TRUE (host->presetPath.isEmpty());
    EXPECT_FALSE (host->modified);
    EXPECT_TRUE (voice.existsAsFile());
}

TEST_F (PresetsTest, LoadsSongTextFromThePage)
{
    buildSong();
    const auto text = presets->getStateXmlText();
    // A marker rather than a real path: it shows whether a failed load leaves the current preset
    // as it was.
    host->presetPath = "somewhere";

    EXPECT_EQ (presets->loadPresetFromData ({}, "A"), "Error: Empty preset data");
    EXPECT_EQ (presets->loadPresetFromData ("<Parameters/>", "A"), "Error: Failed to parse preset data");
    EXPECT_EQ (host->presetPath, "somewhere");
    EXPECT_TRUE (host->calls.isEmpty());

    EXPECT_EQ (presets->loadPresetFromData (text, "Dropped"), "Preset loaded: Dropped");
    // Text from the page has no file behind it, so the old path is cleared; otherwise a later save
    // would be offered the wrong file.
    EXPECT_TRUE (host->presetPath.isEmpty());
    EXPECT_EQ (presets->getStateXmlText(), text);
}

TEST_F (PresetsTest, ProposesTheCurrentPresetOnlyInsideTheTree)
{
    // Accepts a name of exactly 16 digits and hyphens. A dot is not among them, so the proposed
    // name has no extension.
    const auto timeName = [] (const juce::File& f)
    { return f.getFileName().length() == 16 && f.getFileName().containsOnly ("0123456789-"); };

    // With no current preset, the proposal is a generated name in "User".
    EXPECT_EQ (presets->getDefaultSaveFile().getParentDirectory(), user);
    EXPECT_TRUE (timeName (presets->getDefaultSaveFile()));

    const auto inside = write (base.getChildFile ("Live/set.quaro"), "a");
    host->presetPath = inside.getFullPathName();
    EXPECT_EQ (presets->getDefaultSaveFile(), inside);

    // A stored song may name any file; it is not offered for overwriting.
    host->presetPath = write (root.getChildFile ("outside/set.quaro"), "b").getFullPathName();
    EXPECT_TRUE (timeName (presets->getDefaultSaveFile()));
    // A relative path is not resolved against the preset folder here; it falls back to the
    // generated name as well.
    host->presetPath = "relative/set.quaro";
    EXPECT_TRUE (timeName (presets->getDefaultSaveFile()));
}

//==============================================================================
TEST_F (PresetsTest, SavesAVoicePresetAndLoadsItOntoAnotherTrack)
{
    buildSong();
    auto& seq = host->sequencer;

    const auto deep = fileIn (presets->saveVoicePreset (1, "Deep", kick), "Voice preset saved to: ");
    EXPECT_EQ (deep, base.getChildFile ("VoicePresets/ZibKick1Voice/Deep.quarotrack"));

    const auto xml = juce::parseXML (deep);
    ASSERT_NE (xml, nullptr);
    // The name comes from the track's custom name, not from the file name; both are "Deep" here,
    // and the copy made below tells them apart.
    EXPECT_EQ (xml->getStringAttribute ("trackName"), "Deep");
    const auto* automation = xml->getChildByName ("StepAutomation");
    ASSERT_NE (automation, nullptr);
    ASSERT_EQ (automation->getNumChildElements(), 1);
    const auto flags = juce::StringArray::fromTokens (automation->getChildElement (0)->getStringAttribute ("hasSteps"), ",", "");
    const auto values = juce::StringArray::fromTokens (automation->getChildElement (0)->getStringAttribute ("values"), ",", "");
    // Both lists have an entry for each of the 64 steps, so a flag and its value share an index.
    ASSERT_EQ (flags.size(), 64);
    ASSERT_EQ (values.size(), 64);
    // The first 1 is at step 5, and removing all zeros leaves a single 1, so no other step is
    // flagged. Step 0 is on but has no automation.
    EXPECT_EQ (flags.indexOf ("1"), 5);
    EXPECT_EQ (flags.joinIntoString ("").removeCharacters ("0"), "1");
    EXPECT_EQ (values[5], "880");
    // A step without automation still needs an entry to keep the positions, and it is written as
    // 0.
    EXPECT_EQ (values[4], "0");

    EXPECT_EQ (presets->loadVoicePreset (deep.getFullPathName(), 2), "Voice preset loaded from: " + deep.getFullPathName());
    EXPECT_TRUE (seq.getStep (2, 5));
    EXPECT_FLOAT_EQ (seq.getStepParameter (2, 5, "filter_frequency"), 880.0f);

    // Track 2 now sounds and plays as track 1: its own preset is the same text.
    const auto copy = fileIn (presets->saveVoicePreset (2, "Copy", kick), "Voice preset saved to: ");
    // The file is called "Copy" but its trackName is still "Deep", so the load also gave track 2
    // the name from the preset.
    EXPECT_EQ (copy.loadFileAsString(), deep.loadFileAsString());

    const auto list = presets->listVoicePresets (kick);
    ASSERT_EQ (list.size(), 2);
    // The listing gives the folder relative to the preset folder, with the voice type as its last
    // part.
    EXPECT_EQ (list[0]["relativePath"].toString(), "VoicePresets/ZibKick1Voice");
    EXPECT_TRUE (presets->listPresets().isEmpty()) << "the song list holds no voice preset";

    // A fresh track has no step automation to write.
    ASSERT_EQ (seq.addTrack (kick), 3);
    const auto plain = juce::parseXML (fileIn (presets->saveVoicePreset (3, "Plain", kick), "Voice preset saved to: "));
    ASSERT_NE (plain, nullptr);
    // The whole element is left out, rather than written with empty lists.
    EXPECT_EQ (plain->getChildByName ("StepAutomation"), nullptr);
}

TEST_F (PresetsTest, SavesVoicePresetsUnderPlainNamesOnly)
{
    buildSong();
    const auto folder = base.getChildFile ("VoicePresets/ZibKick1Voice");
    // Here the extension is matched case-sensitively: "Deep.QUAROTRACK" gets a second extension,
    // unlike song files, which keep ".QUARO". Names with a slash, only dots or a control character
    // are refused before a path is built from them.
    const struct
    {
        juce::String name, reply;
    } rows[] = {
        { "Deep", "Voice preset saved to: " + folder.getChildFile ("Deep.quarotrack").getFullPathName() },
        { "Deep.quarotrack", "Voice preset saved to: " + folder.getChildFile ("Deep.quarotrack").getFullPathName() },
        { "Deep.QUAROTRACK", "Voice preset saved to: " + folder.getChildFile ("Deep.QUAROTRACK.quarotrack").getFullPathName() },
        { "../../../Escaped", "Error: Invalid voice preset name" },
        { "a/b", "Error: Invalid voice preset name" },
        { "..", "Error: Invalid voice preset name" },
        { "bell\x07", "Error: Invalid voice preset name" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (presets->saveVoicePreset (1, row.name, kick), row.reply);
    }

    // The master track has no voice preset, and with two tracks in the song, index 3 is past the
    // end.
    EXPECT_EQ (presets->saveVoicePreset (0, "Master", "MasterFX"), "Error: Invalid track index");
    EXPECT_EQ (presets->saveVoicePreset (3, "Deep", kick), "Error: Invalid track index");
    // The voice type names a folder, but it must equal the track's own type first, so this path is
    // never built.
    EXPECT_EQ (presets->saveVoicePreset (1, "Deep", "../ZibKick1Voice"), "Error: Track does not match voice type");
    EXPECT_FALSE (root.getChildFile ("Escaped.quarotrack").exists());
    EXPECT_FALSE (base.getChildFile ("Escaped.quarotrack").exists());
    // The second type would lead back to the real folder, which holds presets by now. An empty
    // list therefore means that the type itself was refused, not that nothing was found.
    EXPECT_TRUE (presets->listVoicePresets ("..").isEmpty());
    EXPECT_TRUE (presets->listVoicePresets ("../VoicePresets/ZibKick1Voice").isEmpty());
}

TEST_F (PresetsTest, RefusesVoicePresetsOfTheWrongKindWithoutChangingTheTrack)
{
    buildSong();
    auto& seq = host->sequencer;
    // A track of another voice type, so that a valid kick preset meets a track it does not fit. It
    // also makes 4 the first index past the end.
    ASSERT_EQ (seq.addTrack ("UserSampler"), 3);
    const auto deep = fileIn (presets->saveVoicePreset (1, "Deep", kick), "Voice preset saved to: ");
    const auto folder = deep.getParentDirectory();
    const auto before = songText();

    // All files lie inside the tree, so the path check passes and each row reaches the reason it
    // names. The cut removes 40 characters and with them the closing root tag. The huge row is
    // well-formed XML, so its five million characters alone cause the refusal.
    const struct
    {
        const char* name;
        juce::String path;
        int track;
        juce::String reply;
    } rows[] = {
        { "other voice type", deep.getFullPathName(), 3, "Error: Track voice type does not match preset voice type" },
        { "master", deep.getFullPathName(), 0, "Error: Invalid track index" },
        { "past the tracks", deep.getFullPathName(), 4, "Error: Invalid track index" },
        { "missing", folder.getChildFile ("none.quarotrack").getFullPathName(), 2, "Error: Voice preset file does not exist" },
        { "song extension", write (folder.getChildFile ("x.quaro"), "<VoicePreset/>").getFullPathName(), 2,
          "Error: File must have .quarotrack extension" },
        { "empty", write (folder.getChildFile ("empty.quarotrack"), "").getFullPathName(), 2, "Error: Failed to read voice preset file" },
        { "song root", write (folder.getChildFile ("song.quarotrack"), "<Sequencer voiceType=\"ZibKick1Voice\"/>").getFullPathName(), 2,
          "Error: Invalid voice preset format" },
        { "truncated", write (folder.getChildFile ("cut.quarotrack"), deep.loadFileAsString().dropLastCharacters (40)).getFullPathName(), 2,
          "Error: Invalid voice preset format" },
        { "huge", write (folder.getChildFile ("huge.quarotrack"),
                         "<VoicePreset voiceType=\"ZibKick1Voice\" trackName=\"" + juce::String::repeatedString ("x", 5000000) + "\"/>")
                      .getFullPathName(), 2, "Error: Voice preset file is too large" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (presets->loadVoicePreset (row.path, row.track), row.reply);
        // Checked after each row, because a preset applied halfway would change the track even
        // though the reply reports an error.
        EXPECT_EQ (songText(), before);
    }
}

TEST_F (PresetsTest, AVoicePresetHoldsBaseValuesNotWhatModulationPlays)
{
    buildSong();
    auto* parameter = host->sequencer.findTrackParameter (1, "filter_frequency");
    ASSERT_NE (parameter, nullptr);
    // A macro turned up moves the value it plays, not the value it keeps.
    parameter->setInput (vurn::ModulatedParameter::firstMacroSlot, 0.5f);
    // Makes sure the two values really differ; if they were equal, the check below would pass
    // whichever one was saved.
    ASSERT_GT (std::abs (parameter->getValue() - parameter->getBaseValue()), 1.0f);

    const auto xml = juce::parseXML (fileIn (presets->saveVoicePreset (1, "Deep", kick), "Voice preset saved to: "));
    ASSERT_NE (xml, nullptr);
    // Compared exactly, without a tolerance: the attribute's text must give back the same float.
    EXPECT_EQ (xml->getChildByName ("BaseParameters")->getDoubleAttribute ("filter_frequency"), (double) parameter->getBaseValue());
}

TEST_F (PresetsTest, LoadingAVoicePresetWhileRecordingWritesNoStepAutomation)
{
    buildSong();
    auto& seq = host->sequencer;
    // Saved before recording starts, so the preset holds just the one automated step from
    // buildSong.
    const auto deep = fileIn (presets->saveVoicePreset (1, "Deep", kick), "Voice preset saved to: ");
    seq.start();
    seq.setRecording (true);
    // Both must hold, since parameter changes can be recorded only while the song runs; otherwise
    // the test would pass without proving anything.
    ASSERT_TRUE (seq.isPlaying() && seq.isRecording());

    ASSERT_EQ (presets->loadVoicePreset (deep.getFullPathName(), 2), "Voice preset loaded from: " + deep.getFullPathName());

    // Only the automation the preset holds: filter_frequency at step 5.
    juce::StringArray automated;
    // Looks at every parameter and all 64 steps of the track, so a base value recorded as
    // automation would show as an extra entry, for example another id with the step that was
    // playing.
    for (const auto& info : seq.getTrackParameterInfos (2))
        for (int k = 0; k < 64; ++k)
            if (seq.hasStepParameter (2, k, info.id))
                automated.add (info.id + "@" + juce::String (k));
    EXPECT_EQ (automated, juce::StringArray ({ "filter_frequency@5" }));
}

TEST_F (PresetsTest, ALoadedSongBindsItsTracksToTheirMidiOutputs)
{
    // One recorded device, "dev-a", behind the engine's host; the router's
    // clock is the test's and its thread does not run.
    struct RoutedHost : quaro::test::FakeSequencerHost
    {
        MidiOutputRouter* getMidiRouter() noexcept override { return router; }
        // Not owned; the router outlives its use because the host pointer is cleared at the end of
        // the test.
        MidiOutputRouter* router = nullptr;
    };

    // The first call creates the message manager that JUCE's messaging needs, before the router is
    // built.
    juce::MessageManager::getInstance();
    // Shared between the test and the backend: devices plugged in here are the ones the router
    // finds.
    auto recording = std::make_shared<Recording>();
    recording->plug ("dev-a", "Synth A");
    MidiOutputRouter router { std::make_unique<RecordingMidiBackend> (recording), [] { return 1000.0; }, false };
    RoutedHost routed;
    routed.router = &router;
    // From here the sequencer reaches the router through this local host, which does not live as
    // long as the fixture's sequencer.
    host->sequencer.host.store (&routed);

    // The track names its output by identifier and by name; the loaded song must claim that device
    // by itself, with no call from the test.
    const juce::String song = "<Parameters><Sequencer><Track isMaster='1'/>"
                              "<Track processorName='ZibKick1Voice' trackId='kick' midiOutIdentifier='dev-a' midiOutName='Synth A'/>"
                              "</Sequencer></Parameters>";
    EXPECT_EQ (presets->loadPresetFromData (song, "Bound"), "Preset loaded: Bound");
    // One track uses the output, so the first slot counts one reference.
    EXPECT_EQ (router.getSlotInfo (0).refCount, 1);

    // The routed host and the router are destroyed at the end of this scope, before TearDown
    // destroys the sequencer, so the pointer must be cleared first. The checks above are EXPECTs,
    // so a failed one does not skip this step.
    host->sequencer.host.store (nullptr);
}
