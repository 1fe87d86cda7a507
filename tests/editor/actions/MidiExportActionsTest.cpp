/*
 * Exports patterns as MIDI files, through action 175 or by calling exportPatterns with a folder of
 * the test's choice, and checks what ends up on disk. The note test builds a fresh song for each
 * row, exports it and copies the files aside, then has a separate Python reader parse them all in
 * one run and matches the results to the rows by index. The other tests look at the replies, the
 * file names and the folder's contents: new takes beside old ones, failures that leave nothing
 * behind, and page-supplied names that stay inside the folder. The last one checks the reading of
 * the payload alone.
 */
#include "ProcessorActionFamilyFixture.h"
#include "editor/actions/MidiExportActions.h"
#include "editor/PageObject.h"
#include "persistence/StrictJson.h"
#include "shell/DataFolder.h"
#include "support/ScratchMount.h"
#include "support/TestEnvironment.h"


#include <array>
#include <functional>
#include <vector>

namespace
{
/** One note as the independent reader saw it. */
struct Note
{
    // The tick counts from the start of the file, not from the event before, so onsets can be
    // compared with plain step arithmetic.
    int tick, note, velocity;
    bool operator== (const Note&) const = default;
};

// GoogleTest finds this operator through its argument and prints notes as numbers, not raw bytes,
// when two lists differ.
std::ostream& operator<< (std::ostream& out, const Note& n)
{
    return out << "{" << n.tick << ", " << n.note << ", " << n.velocity << "}";
}

/** What a written file holds, read back by tests/editor/actions/read_midi.py. */
struct ReadBack
{
    // numTracks keeps its -1 when the reader lists no tracks for a file, which tells that apart
    // from a file with zero tracks.
    int format = -1, ppq = -1, numTracks = -1;
    std::vector<int> tempos;
    std::vector<Note> noteOns;
    /** Every note-on is followed, half a step later, by its note-off. */
    std::vector<Note> noteOffs;
    // Only a note on another channel clears this, so it stays true for a file without notes and
    // proves nothing there.
    bool allOnChannel10 = true;
};

/** What each file holds, read in one run of the reader. */
std::vector<ReadBack> readBack (const juce::Array<juce::File>& files)
{
    // The reader has to print a JSON array with one entry per argument in the same order, because
    // entry i is taken as the contents of files[i] and callers keep such indexes.
    const auto script = quaro::test::sourceDirectory().getChildFile ("tests/editor/actions/read_midi.py");
    juce::StringArray arguments { "python3", script.getFullPathName() };
    for (const auto& f : files)
        arguments.add (f.getFullPathName());
    const auto run = quaro::test::runProgram (arguments, 120000);
    EXPECT_EQ (run.exitCode, 0) << run.output;

    std::vector<ReadBack> all;
    const auto json = juce::JSON::parse (run.output);
    for (int i = 0; i < files.size(); ++i)
    {
        ReadBack r;
        const auto& file = json[i];
        r.format = file["format"];
        r.ppq = file["ppq"];
        if (const auto* tracks = file["tracks"].getArray())
        {
            r.numTracks = tracks->size();
            for (const auto& track : *tracks)
                for (const auto& e : *track.getArray())
                {
                    const auto kind = e["kind"].toString();
                    if (kind == "tempo")
                        r.tempos.push_back (e["usPerQuarter"]);
                    if (kind == "note_on" || kind == "note_off")
                    {
                        r.allOnChannel10 = r.allOnChannel10 && (int) e["channel"] == 10;
                        // MIDI lets a note-on with velocity 0 stand for a note-off, so such an
                        // event is sorted among the offs below.
                        const Note n { e["tick"], e["note"], e["velocity"] };
                        (kind == "note_on" && n.velocity > 0 ? r.noteOns : r.noteOffs).push_back (n);
                    }
                }
        }
        all.push_back (r);
    }
    return all;
}

/** Steps s, s + every, ... up to the end: the onsets of a track repeated over the file. */
std::vector<int> ticksOf (std::initializer_list<int> firstTicks, int patternTicks, int repeats)
{
    std::vector<int> ticks;
    // For example { 0, 180 } with 1920 ticks and 4 repeats gives 0, 180, 1920, 2100 and so on up
    // to 5940.
    for (int r = 0; r < repeats; ++r)
        for (auto t : firstTicks)
            ticks.push_back (r * patternTicks + t);
    return ticks;
}

std::vector<Note> notesAt (const std::vector<int>& ticks, int note, int velocity)
{
    std::vector<Note> notes;
    for (auto t : ticks)
        notes.push_back ({ t, note, velocity });
    return notes;
}

// Two tracks may sound at the same tick, and the order of their events in the file is of no
// interest. Sorting both sides by tick, note and velocity takes it out of the comparison.
std::vector<Note> sorted (std::vector<Note> notes)
{
    std::sort (notes.begin(), notes.end(), [] (const Note& a, const Note& b)
    {
        return std::tie (a.tick, a.note, a.velocity) < std::tie (b.tick, b.note, b.velocity);
    });
    return notes;
}

/** A real processor's song (the master and two snares at 120 BPM, 16 steps
    at divider 1, no swing) behind a dispatcher, with an empty export folder. */
class MidiExportActionsTest : public quaro::test::ProcessorActionFamilyTest
{
public:
    void SetUp() override { song (2); }

    // Starts the test over with a new song; the rows of the note test call it again and again. The
    // export folder is emptied first, because a file left there would turn the next export of its
    // name into a later take.
    void song (int numDrumTracks)
    {
        MidiExportActions::exportFolder().deleteRecursively();
        buildSong (numDrumTracks);
        // Track 1 then exports as note 36 and track 2 as 37: the base note plus the track's place
        // after the master.
        processor->setMidiBaseNote (36);
        sequencer().setTempo (120.0);
        // Other tests may have saved settings that new tracks start from.
        for (int t = 1; t < sequencer().getNumTracks(); ++t)
        {
            sequencer().setTrackLength (t, 16, false);
            sequencer().setTrackClockDivider (t, 1, false);
            sequencer().setTrackSwing (t, 50.0f, false);
        }
        // The context holds a plain pointer to the processor, so the dispatcher is made after
        // buildSong and works on the processor that this song belongs to.
        dispatcher = std::make_unique<ActionDispatcher> (editorSide);
        ActionHandlerContext context;
        context.processor = processor.get();
        context.stateManager = processor->getStateManager();
        ActionFamilies::registerAllActions (*dispatcher, context);
    }

    void TearDown() override { MidiExportActions::exportFolder().deleteRecursively(); }

    /** The reply's patterns as (index, file); fails the test when the export failed. */
    std::vector<std::pair<int, juce::File>> exported (const juce::var& reply)
    {
        // A list of pairs and not a map, since the order of the reply matters and a pattern index
        // may come twice. A failed export is recorded here and gives an empty list, so callers
        // check the size before they use an element.
        std::vector<std::pair<int, juce::File>> files;
        EXPECT_TRUE ((bool) reply["success"]) << vurn::StrictJson::toString (reply);
        if (const auto* patterns = reply["patterns"].getArray())
            for (const auto& p : *patterns)
                files.emplace_back ((int) p["patternIndex"], juce::File (p["filePath"].toString()));
        return files;
    }
};

constexpr int bar = 1920; // 16 steps of 120 ticks

juce::StringArray pathsOf (const juce::Array<juce::File>& files)
{
    juce::StringArray paths;
    for (const auto& f : files)
        paths.add (f.getFullPathName());
    // A folder listing has no promised order, so two listings can be compared only once sorted.
    paths.sort (false);
    return paths;
}
} // namespace

TEST_F (MidiExportActionsTest, WritesEachPatternAsATypeOneFileWithTheSwungNotesAndVelocitiesItHolds)
{
    struct Row
    {
        const char* name;
        std::function<void (MidiExportActionsTest&)> arrange;
        const char* payload;
        std::vector<std::pair<int, juce::String>> files; // pattern, file name
        int tempo;                                      // microseconds per quarter note
        // Only the first file's notes are listed; the files of other patterns in the same export
        // must be empty.
        std::vector<Note> notesOfFirstFile;
    };

    using T = MidiExportActionsTest;
    // Steps and patterns count from 0 here, whereas the file names below count patterns from 1.
    const auto on = [] (T& t, int track, std::initializer_list<int> steps, int pattern = 0)
    {
        for (auto s : steps)
            t.sequencer().setPatternStep (track, s, pattern, true);
    };
    const auto allEight = [] (const juce::String& base)
    {
        std::vector<std::pair<int, juce::String>> files;
        for (int p = 0; p < 8; ++p)
            files.emplace_back (p, base + "-" + juce::String (p + 1) + ".mid");
        return files;
    };

    // At divider 1 a step is 120 ticks and 16 steps make one bar of 1920. A file holds at least
    // four bars, which is why a single loop of a 16-step pattern shows up as four repeats.
    const std::vector<Row> rows {
        { "every pattern by default; a 16-step pattern fills the four-bar minimum",
          [&] (T& t) { on (t, 1, { 0 }); }, R"({"fileName": "beat"})", allEight ("beat"), 500000,
          notesAt (ticksOf ({ 0 }, bar, 4), 36, 127) },
        { "the name's case decides whether .mid is appended", [&] (T& t) { on (t, 1, { 0 }); },
          R"({"fileName": "beat.MID", "patternIndices": [0]})", { { 0, "beat.MID-1.mid" } }, 500000,
          notesAt (ticksOf ({ 0 }, bar, 4), 36, 127) },
        { "only valid indexes are kept, read as the framework reads values",
          [&] (T& t) { on (t, 1, { 4 }, 2); on (t, 1, { 0 }, 0); },
          R"({"patternIndices": [2, 9, -1]})", { { 2, "quaro_export-3.mid" } }, 500000,
          notesAt (ticksOf ({ 480 }, bar, 4), 36, 127) },
        { "no valid index exports all eight", [&] (T& t) { on (t, 1, { 0 }); }, R"({"patternIndices": [9]})",
          allEight ("quaro_export"), 500000, notesAt (ticksOf ({ 0 }, bar, 4), 36, 127) },
        { "a repeated index writes its file once per occurrence",
          [&] (T& t) { on (t, 2, { 15 }, 1); }, R"({"patternIndices": [1, 1]})",
          { { 1, "quaro_export-2.mid" }, { 1, "quaro_export-2.mid" } }, 500000, notesAt (ticksOf ({ 1800 }, bar, 4), 37, 127) },
        { "swing 75 delays odd steps by 60 ticks, swing 50 delays nothing",
          [&] (T& t)
          {
              on (t, 1, { 0, 1 });
              on (t, 2, { 0, 1 });
              // (75 - 50) / 50 x 120 = 60, so step 1 of this track moves from tick 120 to 180
              // while the same step of track 2 stays at 120.
              t.sequencer().setTrackSwing (1, 75.0f, false);
          },
          R"({"patternIndices": [0]})", { { 0, "quaro_export-1.mid" } }, 500000,
          sorted ([&]
          {
              auto notes = notesAt (ticksOf ({ 0, 180 }, bar, 4), 36, 127);
              const auto second = notesAt (ticksOf ({ 0, 120 }, bar, 4), 37, 127);
              notes.insert (notes.end(), second.begin(), second.end());
              return notes;
          }()) },
        { "a fractional delay is cut toward zero, in the track's own step length",
          [&] (T& t)
          {
              on (t, 1, { 1 });
              on (t, 2, { 3 });
              t.sequencer().setTrackSwing (1, 57.3f, false); // 7.3 / 50 x 120 = 17.52
              t.sequencer().setTrackSwing (2, 66.6f, false); // 16.6 / 50 x 240 = 79.68
              t.sequencer().setTrackClockDivider (2, 2, false);
          },
          R"({"patternIndices": [0]})", { { 0, "quaro_export-1.mid" } }, 500000,
          sorted ([&]
          {
              // Step 1 starts at 120 and the delay of 17.52 is cut to 17, which gives 137.
              auto notes = notesAt (ticksOf ({ 137 }, bar, 4), 36, 127);
              // At divider 2 a step lasts 240 ticks: step 3 starts at 720 and 79.68 is cut to 79,
              // which gives 799. Sixteen such steps fill two bars, so the track fits only twice
              // into the four.
              const auto second = notesAt (ticksOf ({ 3 * 240 + 79 }, 2 * bar, 2), 37, 127);
              notes.insert (notes.end(), second.begin(), second.end());
              return notes;
          }()) },
        { "velocities come from the step's velocity automation",
          [&] (T& t)
          {
              on (t, 1, { 0, 2, 4, 6 });
              // 0.5 x 127 = 63.5 is cut to 63 and 0.999 x 127 = 126.87 to 126. A value of 0 is
              // raised to 1, because a note-on with velocity 0 would end a note instead of
              // starting one. Step 6 has no automation and gets 127.
              t.sequencer().setPatternStepParameter (1, 0, 0, "velocity", 0.5f);
              t.sequencer().setPatternStepParameter (1, 2, 0, "velocity", 0.0f);
              t.sequencer().setPatternStepParameter (1, 4, 0, "velocity", 0.999f);
          },
          R"({"patternIndices": [0], "numLoops": 1})", { { 0, "quaro_export-1.mid" } }, 500000,
          sorted ([]
          {
              std::vector<Note> notes;
              for (int r = 0; r < 4; ++r)
                  for (auto [step, velocity] : { std::pair { 0, 63 }, { 2, 1 }, { 4, 126 }, { 6, 127 } })
                      notes.push_back ({ r * bar + step * 120, 36, velocity });
              return notes;
          }()) },
        { "the longest track times the loops sets the length: 64 steps twice",
          [&] (T& t)
          {
              // 64 steps are four bars, and 2.9 loops count as 2, so the file has eight bars: the
              // 16-step track plays eight times and this one twice.
              t.sequencer().setTrackLength (2, 64, false);
              on (t, 1, { 0 });
              on (t, 2, { 0 });
          },
          R"({"patternIndices": [0], "numLoops": 2.9})", { { 0, "quaro_export-1.mid" } }, 500000,
          sorted ([]
          {
              auto notes = notesAt (ticksOf ({ 0 }, bar, 8), 36, 127);
              const auto second = notesAt (ticksOf ({ 0 }, 4 * bar, 2), 37, 127);
              notes.insert (notes.end(), second.begin(), second.end());
              return notes;
          }()) },
        { "loops are clamped to 64", [&] (T& t) { on (t, 1, { 0 }); }, R"({"patternIndices": [0], "numLoops": 1000})",
          { { 0, "quaro_export-1.mid" } }, 500000, notesAt (ticksOf ({ 0 }, bar, 64), 36, 127) },
        { "loops that are not a number count once", [&] (T& t) { on (t, 1, { 0 }); }, R"({"patternIndices": [0], "numLoops": "8"})",
          { { 0, "quaro_export-1.mid" } }, 500000, notesAt (ticksOf ({ 0 }, bar, 4), 36, 127) },
        { "a slower clock stretches the steps",
          [&] (T& t)
          {
              // The step doubles to 240 ticks, so step 1 sounds at 240 and the pattern, now two
              // bars long, repeats twice.
              t.sequencer().setTrackClockDivider (1, 2, false);
              on (t, 1, { 1 });
          },
          R"({"patternIndices": [0]})", { { 0, "quaro_export-1.mid" } }, 500000, notesAt (ticksOf ({ 240 }, 2 * bar, 2), 36, 127) },
        { "the tempo and the MIDI base note are the song's and the settings'",
          [&] (T& t)
          {
              // 60,000,000 / 133 = 451127.8 microseconds per quarter note, cut to 451127.
              t.sequencer().setTempo (133.0);
              ASSERT_TRUE (t.processor->setMidiBaseNote (100));
              on (t, 1, { 0 });
              on (t, 2, { 8 });
          },
          R"({"patternIndices": [0]})", { { 0, "quaro_export-1.mid" } }, 451127,
          sorted ([]
          {
              auto notes = notesAt (ticksOf ({ 0 }, bar, 4), 100, 127);
              const auto second = notesAt (ticksOf ({ 960 }, bar, 4), 101, 127);
              notes.insert (notes.end(), second.begin(), second.end());
              return notes;
          }()) },
        { "the live edits of the current pattern are exported",
          [&] (T& t) { t.manager().setStep (1, 3, true); }, R"({"patternIndices": [0]})", { { 0, "quaro_export-1.mid" } },
          500000, notesAt (ticksOf ({ 360 }, bar, 4), 36, 127) },
    };

    // Each row's files are kept aside and read together at the end: one run of the reader.
    const auto kept = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("exported");
    // It lies outside the export folder, which song empties before each row; files left there
    // would be gone by the time the reader runs.
    kept.deleteRecursively();
    ASSERT_TRUE (kept.createDirectory());
    juce::Array<juce::File> toRead;
    // For each row, the positions of its copies in toRead, which are also their positions in the
    // reader's answer.
    std::vector<std::vector<int>> filesOfRow;
    std::vector<std::array<int, 3>> stepTicksAndBase; // per row: track 1's and 2's step ticks, the base note

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A fresh song per row: no step, swing or divider of the row before survives, and the file
        // names start again without a take number.
        song (2);
        row.arrange (*this);

        const auto files = exported (call (175, row.payload));
        ASSERT_EQ (files.size(), row.files.size());
        filesOfRow.emplace_back();
        for (size_t i = 0; i < files.size(); ++i)
        {
            SCOPED_TRACE (row.files[i].second);
            EXPECT_EQ (files[i].first, row.files[i].first);
            EXPECT_EQ (files[i].second.getFileName(), row.files[i].second);
            EXPECT_EQ (files[i].second.getParentDirectory(), MidiExportActions::exportFolder()) << "kept in the MIDI folder";

            // The first file, and the other patterns' (which are empty).
            if (i == 0 || files[i].first != files.front().first)
            {
                // Named by its place in toRead, since many rows export the same file name and
                // would otherwise collide here. A repeat of the first pattern is skipped above, as
                // it names the same file again.
                const auto copy = kept.getChildFile (juce::String (toRead.size()) + ".mid");
                ASSERT_TRUE (files[i].second.copyFileTo (copy));
                // Taken before the copy is added, so the size is the very index that the copy
                // gets.
                filesOfRow.back().push_back (toRead.size());
                toRead.add (copy);
            }
        }
        // Noted now, after arrange and before the next row rebuilds the song, because the
        // note-offs are checked only when all rows have run.
        stepTicksAndBase.push_back ({ 120 * sequencer().getTrackClockDivider (1), 120 * sequencer().getTrackClockDivider (2),
                                      processor->getMidiBaseNote() });
    }

    const auto midi = readBack (toRead);
    for (size_t r = 0; r < rows.size(); ++r)
    {
        const auto& row = rows[r];
        SCOPED_TRACE (row.name);
        for (const auto index : filesOfRow[r])
        {
            const auto& file = midi[(size_t) index];
            EXPECT_EQ (file.format, 1);
            // A quarter note is four steps of 120 ticks.
            EXPECT_EQ (file.ppq, 480);
            // The notes of both sequencer tracks share one MIDI track together with the tempo.
            EXPECT_EQ (file.numTracks, 1);
            EXPECT_EQ (file.tempos, std::vector<int> { row.tempo });
            EXPECT_TRUE (file.allOnChannel10);
        }

        // A row always has a first copy, since the row lists at least one file and the loop above
        // keeps the one at index 0.
        const auto& first = midi[(size_t) filesOfRow[r].front()];
        EXPECT_EQ (sorted (first.noteOns), row.notesOfFirstFile);

        // Each note ends half a step later, with velocity 0.
        std::vector<Note> expectedOffs;
        for (const auto& n : first.noteOns)
        {
            const auto [track1, track2, base] = stepTicksAndBase[r];
            // With two drum tracks, a note that is not the base note belongs to track 2. The
            // length follows the track's own divider: 60 ticks at divider 1 and 120 at divider 2.
            const int step = n.note == base ? track1 : track2;
            expectedOffs.push_back ({ n.tick + step / 2, n.note, 0 });
        }
        EXPECT_EQ (sorted (first.noteOffs), sorted (expectedOffs));

        // In the rows that export several patterns, all steps were set in the first, so the rest
        // must be files without notes.
        for (size_t i = 1; i < filesOfRow[r].size(); ++i)
            EXPECT_TRUE (midi[(size_t) filesOfRow[r][i]].noteOns.empty()) << "pattern " << i << " holds nothing";
    }
    kept.deleteRecursively();
}

TEST_F (MidiExportActionsTest, KeepsEveryExportBesideTheBouncesAsNewTakesAndNeverWritesIntoAFileThere)
{
    // The data folder holds "MIDI" beside "Bounces"; the reply names it.
    sequencer().setPatternStep (1, 0, 0, true);
    const auto folder = getAppDataFolder().getChildFile ("MIDI");
    const auto reply = call (175, R"({"patternIndices": [0, 1]})");
    EXPECT_EQ (reply["folder"].toString(), folder.getFullPathName());
    EXPECT_TRUE (getAppDataFolder().getChildFile ("Bounces").isDirectory());
    const auto first = exported (reply);
    ASSERT_EQ (first.size(), 2u);
    EXPECT_EQ (first[0].second, folder.getChildFile ("quaro_export-1.mid"));
    EXPECT_EQ (first[1].second, folder.getChildFile ("quaro_export-2.mid"));
    juce::MemoryBlock firstBytes;
    // Kept to show later that a further export leaves the earlier file as it was, byte for byte.
    ASSERT_TRUE (first[0].second.loadFileAsData (firstBytes));

    // What the user put there is never written into: a file of the next
    // take's name, and a link of the one after to a file elsewhere.
    const auto mine = folder.getChildFile ("quaro_export-1_2.mid");
    ASSERT_TRUE (mine.replaceWithText ("mine"));
    const auto victim = getAppDataFolder().getChildFile ("victim.txt");
    ASSERT_TRUE (victim.replaceWithText ("victim"));
    // JUCE makes the link at the path given as the argument and points it at the file the call is
    // made on, so opening quaro_export-1_3.mid for writing would change victim.txt.
    ASSERT_TRUE (victim.createSymbolicLink (folder.getChildFile ("quaro_export-1_3.mid"), true));

    // One more step makes the next take longer than the first, which the comparison of sizes below
    // relies on.
    sequencer().setPatternStep (1, 4, 0, true);
    const auto second = exported (call (175, R"({"patternIndices": [0]})"));
    ASSERT_EQ (second.size(), 1u);
    // The plain name, _2 and _3 are taken, so _4 is next. A link occupies its name just as a file
    // does.
    EXPECT_EQ (second[0].second, folder.getChildFile ("quaro_export-1_4.mid")) << "the first free take";
    EXPECT_TRUE (second[0].second.loadFileAsString().startsWith ("MThd"));
    EXPECT_EQ (mine.loadFileAsString(), "mine");
    EXPECT_EQ (victim.loadFileAsString(), "victim");

    // The earlier export is still there, as it was written.
    juce::MemoryBlock stillThere;
    ASSERT_TRUE (first[0].second.loadFileAsData (stillThere));
    EXPECT_EQ (stillThere, firstBytes);
    EXPECT_TRUE (first[1].second.existsAsFile());
    EXPECT_NE (second[0].second.getSize(), first[0].second.getSize()) << "the second take holds the new step";

    // Nothing changed since the last export, yet it still gets a new take; equal contents are no
    // reason to reuse a file.
    const auto third = exported (call (175, R"({"patternIndices": [0]})"));
    ASSERT_EQ (third.size(), 1u);
    EXPECT_EQ (third[0].second.getFileName(), "quaro_export-1_5.mid");
    // This file is beside the export folder, so TearDown would not remove it.
    victim.deleteFile();
}

TEST_F (MidiExportActionsTest, ASongWithoutTracksOrAFolderThatCannotBeMadeExportsNothing)
{
    // Only the master is left, and the master is not exported.
    song (0);
    EXPECT_EQ (vurn::StrictJson::toString (call (175, "{}")), R"({"success":false,"error":"No tracks to export"})");
    EXPECT_TRUE (MidiExportActions::exportFolder().findChildFiles (juce::File::findFiles, true).isEmpty());

    song (2);
    sequencer().setPatternStep (1, 0, 0, true);
    // A plain file where a parent folder is needed: "MIDI" cannot be created below it, whatever
    // rights the test runs with.
    const auto blocker = getAppDataFolder().getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("a file"));
    const auto reply = MidiExportActions::exportPatterns (juce::JSON::parse ("{}"), sequencer(), 36, blocker.getChildFile ("MIDI"));
    EXPECT_EQ (vurn::StrictJson::toString (reply), R"({"success":false,"error":"Failed to write MIDI files: no such folder"})");
    // The failed attempt must not have replaced the file by a folder to make room.
    EXPECT_EQ (blocker.loadFileAsString(), "a file");
    blocker.deleteFile();
}

TEST_F (MidiExportActionsTest, SaysWhyNoFileCouldBeWritten)
{
    // Rows: a read-only disk, and a full one, each a tmpfs of its own as the export folder.
    sequencer().setPatternStep (1, 0, 0, true);
    using Access = quaro::test::ScratchMount::Access;
    struct Row { const char* cause; Access access; bool fill; const char* error; };
    const Row rows[] = {
        { "read-only", Access::readOnly, false, "Failed to write MIDI files: read-only" },
        { "full", Access::writable, true, "Failed to write MIDI files: disk full" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.cause);
        // Declared inside the loop, so each row gets a disk of its own for just as long as it
        // needs one.
        quaro::test::ScratchMount disk (getAppDataFolder().getChildFile ("scratch"), 64 * 1024, row.access);
        // Mounting needs rights that an ordinary user may lack; the skip ends the whole test, not
        // only this row.
        if (! disk.isMounted())
            GTEST_SKIP() << "no right to mount a tmpfs here";
        if (row.fill)
        {
            ASSERT_TRUE (disk.fill());
        }

        const auto reply = MidiExportActions::exportPatterns (juce::JSON::parse (R"({"patternIndices": [0]})"), sequencer(), 36,
                                                              disk.getFolder());
        EXPECT_EQ (reply["error"].toString(), row.error);
        EXPECT_FALSE ((bool) reply["success"]);
        // A write that fails halfway must not leave a cut-off .mid that looks like an export.
        const auto left = disk.getFolder().findChildFiles (juce::File::findFiles, false, "*.mid");
        EXPECT_TRUE (left.isEmpty()) << left[0].getFullPathName();
        EXPECT_TRUE (disk.getFolder().findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << "no temporary left";
    }
}

TEST_F (MidiExportActionsTest, KeepsEveryNameFromThePageInsideItsFolder)
{
    // A folder of its own stands in for the data folder, so every file in it
    // can be watched; victims sit where a hostile name would reach.
    const auto temp = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("tmp");
    const auto folder = temp.getChildFile ("MIDI");
    temp.deleteRecursively();
    ASSERT_TRUE (temp.createDirectory());
    // Just where "../escape" would lead from the export folder once "-1.mid" is added, so a name
    // used unchanged would meet this file.
    const auto victim = temp.getChildFile ("escape-1.mid");
    ASSERT_TRUE (victim.replaceWithText ("victim"));
    const auto linkTarget = temp.getChildFile ("target.txt");
    ASSERT_TRUE (linkTarget.replaceWithText ("target"));

    struct Row
    {
        juce::String fileName;
        juce::String written; // the name of pattern 1's file
    };
    // Here both slashes and backslashes separate folders, and only the last part is kept. Then
    // .mid and control characters go, and a name with nothing left becomes quaro_export. The rest
    // is cut to 200 bytes, not characters: 300 letters n leave 200, while 150 two-byte letters
    // leave 100, with none of them split.
    const std::vector<Row> rows {
        { "../escape", "escape-1.mid" },
        { "../../../escape.mid", "escape-1.mid" },
        { "/etc/passwd", "passwd-1.mid" },
        { "..\\..\\windows\\escape.mid", "escape-1.mid" },
        { "sub/dir/name.mid", "name-1.mid" },
        { "..", "quaro_export-1.mid" },
        { ".", "quaro_export-1.mid" },
        { "", "quaro_export-1.mid" },
        { "/", "quaro_export-1.mid" },
        { ".mid", "quaro_export-1.mid" },
        { "line\nbreak\t.mid", "linebreak-1.mid" },
        { juce::String::repeatedString ("n", 300), juce::String::repeatedString ("n", 200) + "-1.mid" },
        { juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), 150),
          juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), 100) + "-1.mid" },
    };

    sequencer().setPatternStep (1, 0, 0, true);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.fileName.quoted());
        const auto before = temp.findChildFiles (juce::File::findFilesAndDirectories, true);
        // Built as an object and not as JSON text, so line breaks and backslashes reach the export
        // exactly as the row has them.
        auto payload = PageObject::make ({ { "fileName", row.fileName }, { "patternIndices", juce::Array<juce::var> { 0 } } });

        const auto reply = MidiExportActions::exportPatterns (payload, sequencer(), 36, folder);
        const auto files = exported (reply);
        ASSERT_EQ (files.size(), 1u);
        const auto& file = files.front().second;
        EXPECT_EQ (file.getFileName(), row.written);
        EXPECT_EQ (file.getParentDirectory(), folder) << "directly inside the export folder";
        EXPECT_TRUE (file.loadFileAsString().startsWith ("MThd"));

        // Nothing else in the folder's parent changed.
        auto after = temp.findChildFiles (juce::File::findFilesAndDirectories, true);
        // The new file and its folder are the only additions allowed; with both taken out, the
        // listing has to equal the one from before the export.
        after.removeAllInstancesOf (file);
        after.removeAllInstancesOf (folder);
        EXPECT_EQ (pathsOf (after), pathsOf (before));
        EXPECT_EQ (victim.loadFileAsString(), "victim");
        EXPECT_EQ (linkTarget.loadFileAsString(), "target");
        // Several rows end in the same file name, and without this the second of them would be
        // written as a further take.
        folder.deleteRecursively();
    }
    temp.deleteRecursively();
}

TEST (MidiExportRequest, ReadsThePayloadWithItsDefaults)
{
    struct Row
    {
        const char* payload;
        int numLoops;
        const char* fileName;
        std::vector<int> patterns;
    };
    const std::vector<int> all { 0, 1, 2, 3, 4, 5, 6, 7 };
    // Loops are cut to a whole number and kept within 1 to 64, so 0 and -5 give 1, and 1e300,
    // which no int can hold, gives 64. Pattern entries are converted more freely: "3" is 3, true
    // and 1.9 are 1, null is 0, and 8 is dropped as out of range. Order and repeats stay. A list
    // that is empty, or no list at all, means all eight patterns.
    const Row rows[] {
        { "{}", 1, "quaro_export.mid", all },
        { "[]", 1, "quaro_export.mid", all },
        { R"({"numLoops": 0, "fileName": 7, "patternIndices": "0"})", 1, "quaro_export.mid", all },
        { R"({"numLoops": -5})", 1, "quaro_export.mid", all },
        { R"({"numLoops": 64.99})", 64, "quaro_export.mid", all },
        { R"({"numLoops": 1e300})", 64, "quaro_export.mid", all },
        { R"({"numLoops": 9007199254740993})", 64, "quaro_export.mid", all },
        { R"({"fileName": "kit", "patternIndices": [7, "3", true, 1.9, null, 8]})", 1, "kit", { 7, 3, 1, 1, 0 } },
        { R"({"patternIndices": []})", 1, "quaro_export.mid", all },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.payload);
        const auto request = MidiExportActions::readRequest (juce::JSON::parse (row.payload));
        EXPECT_EQ (request.numLoops, row.numLoops);
        // The name is still as the page sent it: "kit" gets no extension at this stage, and only a
        // missing name or one that is not text is replaced by the default.
        EXPECT_EQ (request.fileName, juce::String (row.fileName));
        EXPECT_EQ (request.patterns, row.patterns);
    }
}
