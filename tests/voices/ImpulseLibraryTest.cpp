/*
 * Checks the hi-hat impulse recordings at three stages: the WAV files in the source tree, the
 * script that generates them, and the tables and decoded sets that ImpulseLibrary serves. One list
 * of expected files drives the first three tests, so names, order, set positions and frame counts
 * are stated once. The two file tests run python3 as a separate program, which must therefore be
 * available. The last test hands decode() a table of its own to see how it treats bad entries.
 */
#include "voices/percussion/ImpulseLibrary.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
struct ImpulseFile
{
    const char* fileName;
    ImpulseLibrary::Set set;
    // Position within its own set's table, so it starts again at 0 for the dark set.
    int index;
    const char* name;
    // Frames per channel; a frame is two 16-bit samples, 4 bytes.
    int frames;
};

const ImpulseFile kImpulseFiles[] {
    { "hihat1_1.wav", ImpulseLibrary::Set::bright, 0, "HiHat 1-1", 170100 },
    { "hihat1_2.wav", ImpulseLibrary::Set::bright, 1, "HiHat 1-2", 170100 },
    { "hihat1_3.wav", ImpulseLibrary::Set::bright, 2, "HiHat 1-3", 170100 },
    { "hihat1_4.wav", ImpulseLibrary::Set::bright, 3, "HiHat 1-4", 170100 },
    { "hihat1_5.wav", ImpulseLibrary::Set::bright, 4, "HiHat 1-5", 170100 },
    { "hihat2_808.wav", ImpulseLibrary::Set::dark, 0, "808 Hat", 264600 },
    { "hihat2_909.wav", ImpulseLibrary::Set::dark, 1, "909 Hat", 264600 },
    { "hihat2_acoustic.wav", ImpulseLibrary::Set::dark, 2, "Acoustic", 264600 },
    { "hihat2_fingercymbal.wav", ImpulseLibrary::Set::dark, 3, "Fingercymbal", 264600 },
    { "hihat2_impulse.wav", ImpulseLibrary::Set::dark, 4, "Impulse", 264600 },
    { "hihat2_trap.wav", ImpulseLibrary::Set::dark, 5, "Trap", 264600 },
};

juce::File impulseFolder()
{
    return quaro::test::sourceDirectory().getChildFile ("src/resources/impulses");
}

// Reads each file with Python's wave module, independently of our decoder.
constexpr const char* kWaveReader = R"(
import sys, wave
for path in sys.argv[1:]:
    w = wave.open(path, 'rb')
    frames = w.readframes(w.getnframes())
    print(path.rsplit('/', 1)[-1], w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), len(frames))
)";
} // namespace

TEST (ImpulseLibrary, FilesReadBackWithAnIndependentReader)
{
    // With -c, Python puts "-c" in argv[0], so the file paths start at argv[1], where the script
    // begins reading.
    juce::StringArray arguments { "python3", "-c", kWaveReader };

    for (const auto& file : kImpulseFiles)
        arguments.add (impulseFolder().getChildFile (file.fileName).getFullPathName());

    const auto [exitCode, output] = quaro::test::runProgram (arguments);
    ASSERT_EQ (exitCode, 0) << output;

    const auto lines = juce::StringArray::fromLines (output.trim());
    // Must hold before the loop below indexes lines by file; the script prints one line per path,
    // in the order given.
    ASSERT_EQ (lines.size(), (int) std::size (kImpulseFiles)) << output;

    for (size_t i = 0; i < std::size (kImpulseFiles); ++i)
    {
        const auto& file = kImpulseFiles[i];
        SCOPED_TRACE (file.fileName);
        // For hihat1_1.wav this is "hihat1_1.wav 2 2 44100 170100 680400". The last number is the
        // bytes really read, so a header that promises more frames than the file holds is caught.
        const auto expected = juce::String (file.fileName) + " 2 2 44100 " + juce::String (file.frames) + " "
                            + juce::String (file.frames * 4);
        EXPECT_EQ (lines[(int) i], expected);
        // Each file carries 80 bytes besides its samples: 170100 * 4 + 80 = 680480.
        EXPECT_EQ (impulseFolder().getChildFile (file.fileName).getSize(), (juce::int64) file.frames * 4 + 80);
    }
}

TEST (ImpulseLibrary, GeneratorRemakesTheCommittedBytes)
{
    // A fresh run into a temporary folder must equal the committed output byte for byte.
    const auto folder = juce::File::createTempFile ("impulses");
    // createTempFile only picks an unused name, so the folder has to be made before the script
    // writes into it.
    ASSERT_TRUE (folder.createDirectory());
    const auto script = quaro::test::sourceDirectory().getChildFile ("tools/make_impulse_sets.py");

    const auto [exitCode, output] = quaro::test::runProgram ({ "python3", script.getFullPathName(), folder.getFullPathName() });
    ASSERT_EQ (exitCode, 0) << output;

    for (const auto& file : kImpulseFiles)
    {
        SCOPED_TRACE (file.fileName);
        juce::MemoryBlock fresh, committed;
        // Both loads must succeed before the comparison, because two empty blocks would compare
        // equal.
        ASSERT_TRUE (folder.getChildFile (file.fileName).loadFileAsData (fresh));
        ASSERT_TRUE (impulseFolder().getChildFile (file.fileName).loadFileAsData (committed));
        EXPECT_TRUE (fresh == committed);
    }

    folder.deleteRecursively();
}

TEST (ImpulseLibrary, DecodesEachSetOnceWithTheTableNamesAndSizes)
{
    for (const auto& file : kImpulseFiles)
    {
        SCOPED_TRACE (file.fileName);
        const auto& table = ImpulseLibrary::getImpulseTable (file.set);
        // Stops the test before an index past the table is used below.
        ASSERT_LT (file.index, (int) table.size());
        EXPECT_EQ (table[(size_t) file.index].name, file.name);
        EXPECT_EQ (table[(size_t) file.index].size, file.frames * 4 + 80);

        const auto decoded = ImpulseLibrary::getDecodedSet (file.set);
        EXPECT_EQ (decoded, ImpulseLibrary::getDecodedSet (file.set)); // the same decode, shared
        ASSERT_EQ (decoded->impulses.size(), table.size());

        const auto* sample = decoded->impulses[(size_t) file.index].get();
        ASSERT_NE (sample, nullptr);
        EXPECT_EQ (sample->numChannels, 2);
        EXPECT_EQ (sample->numSamples, file.frames);
        EXPECT_EQ (sample->name, file.name);
        // The decoded data is the interleaved 16-bit samples alone, without the file's 80 other
        // bytes.
        EXPECT_EQ (sample->data.getSize(), (size_t) file.frames * 4);
    }

    // The loop above would not notice a surplus table entry; these counts do.
    EXPECT_EQ (ImpulseLibrary::getImpulseTable (ImpulseLibrary::Set::bright).size(), 5u);
    EXPECT_EQ (ImpulseLibrary::getImpulseTable (ImpulseLibrary::Set::dark).size(), 6u);
}

TEST (ImpulseLibrary, DecodeLeavesUnreadableEntriesEmpty)
{
    // The text holds zero bytes, so its length is taken with sizeof; a string length would end at
    // the first of them.
    static const char garbage[] = "RIFF\x10\0\0\0WAVEjunk-not-audio";
    const auto& real = ImpulseLibrary::getImpulseTable (ImpulseLibrary::Set::dark)[5];
    // The readable entry comes last, so a decode that gave up at a bad entry, or closed the gap it
    // left, would fail the checks on slot 2.
    const std::vector<ImpulseLibrary::TableEntry> table {
        { garbage, (int) sizeof (garbage), "garbage" }, { nullptr, 0, "missing" }, real,
    };

    const auto decoded = ImpulseLibrary::decode (table);
    ASSERT_EQ (decoded->impulses.size(), 3u);
    EXPECT_EQ (decoded->impulses[0], nullptr);
    EXPECT_EQ (decoded->impulses[1], nullptr);
    ASSERT_NE (decoded->impulses[2], nullptr);
    EXPECT_EQ (decoded->impulses[2]->numSamples, 264600);
}
