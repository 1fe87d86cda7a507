/*
 * Checks the pure conversions behind dragging files onto the window: extension to kind of file,
 * relay phase number to the page's name for it, and physical to logical pixels. No file is opened
 * and no window is needed; each case is a table row.
 */
#include "editor/NativeFileDrag.h"

#include <gtest/gtest.h>

TEST (NativeFileDrag, AcceptsAudioAndSongPresetsByTheirLowerCasedExtension)
{
    struct Row
    {
        const char* path;
        bool audio, songPreset;
    };

    // Only the text after the last dot of the file name counts, and it must match whole: "wave" is
    // not "wav", and a dot in a folder's name gives the file no extension.
    const Row rows[] = {
        { "/d/a.wav", true, false },   { "/d/a.WAV", true, false },   { "/d/a.aif", true, false },
        { "/d/a.AIFF", true, false },  { "/d/a.mp3", true, false },   { "/d/a.flac", true, false },
        { "/d/archive.tar.ogg", true, false },
        { "/d/.ogg", true, false },    // the extension is the whole name
        { "/d/ogg", false, false },    // no dot: no extension
        { "/d/a.ogg.txt", false, false },
        { "/d/c.quaro", false, true }, { "/d/C.QUARO", false, true },
        { "/d/b.txt", false, false },  { "/d/a.wave", false, false }, { "/d.wav/readme", false, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.path);
        const juce::File file (row.path);
        EXPECT_EQ (NativeFileDrag::isSupportedAudioFileExtension (file), row.audio);
        EXPECT_EQ (NativeFileDrag::isSongPresetFileExtension (file), row.songPreset);
        // Accepted means either kind, so a format added to one of the two must pass here as well.
        EXPECT_EQ (NativeFileDrag::isAcceptedFile (file), row.audio || row.songPreset);
    }
}

TEST (NativeFileDrag, RelayPhasesAndPositionsBecomeThePagesNamesAndLogicalPixels)
{
    struct PhaseRow
    {
        int relayPhase;
        const char* name;
    };

    // Numbers outside 0 to 3 read as "leave", which ends a drag and does not start or drop one.
    for (const auto row : { PhaseRow { 0, "enter" }, PhaseRow { 1, "move" }, PhaseRow { 2, "leave" },
                            PhaseRow { 3, "drop" }, PhaseRow { 4, "leave" }, PhaseRow { -1, "leave" } })
        EXPECT_EQ (NativeFileDrag::phaseName (row.relayPhase), row.name) << row.relayPhase;

    struct PositionRow
    {
        juce::Point<int> physical;
        double scale;
        juce::Point<int> logical;
    };

    // Physical divided by scale, halves going to the even neighbour; a scale of zero or below
    // leaves the position as it is.
    const PositionRow rows[] = {
        { { 301, 200 }, 2.0, { 150, 100 } }, // 150.5 rounds to the even neighbour
        { { 303, 201 }, 2.0, { 152, 100 } }, // 151.5 up to 152, 100.5 down to 100
        { { 300, 150 }, 1.5, { 200, 100 } },
        { { 30, 40 }, 1.0, { 30, 40 } },
        { { 30, 40 }, 0.0, { 30, 40 } },     // no usable factor
        { { 30, 40 }, -2.0, { 30, 40 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.physical.toString() + " at " + juce::String (row.scale));
        EXPECT_EQ (NativeFileDrag::toLogicalPosition (row.physical, row.scale), row.logical);
    }
}
