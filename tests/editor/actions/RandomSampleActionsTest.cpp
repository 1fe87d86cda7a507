/*
 * Checks the random choice of sample files from the page's request down to its parts. Most cases
 * write small audio files into the Samples folder, send call 105, pump the message loop until the
 * reply arrives and compare its JSON with what was written. Others use Picker directly, where a
 * seed makes the draw repeatable, or findAcceptedFiles for the walk through linked folders. The
 * cases at the end need no files: they test the cache's budget and the computation of the waveform
 * bars on data made in memory.
 */
#include "ProcessorActionFamilyFixture.h"
#include "editor/actions/RandomSampleActions.h"
#include "shell/DataFolder.h"

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace
{
using namespace RandomSampleActions;

// Selects the format that is written. The file's extension comes from its path instead, so a row
// must keep the two in step.
enum class Kind
{
    wav,
    flac,
    ogg,
    aiff
};

/** Writes a 16-bit file whose sample (frame, channel) is level (frame) in -1..1. */
void writeAudio (const juce::File& file, Kind kind, int frames, int channels, double rate,
                 const std::function<float (int)>& level)
{
    // The fatal assertions return from the function at once, which is why it must be void; the
    // caller goes on after a failure here.
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // A JUCE output stream on an existing file starts at its end, so without this a rewritten file
    // would keep its old sound in front.
    file.deleteFile();

    std::unique_ptr<juce::AudioFormat> format;
    switch (kind)
    {
        case Kind::wav: format = std::make_unique<juce::WavAudioFormat>(); break;
        case Kind::flac: format = std::make_unique<juce::FlacAudioFormat>(); break;
        case Kind::ogg: format = std::make_unique<juce::OggVorbisAudioFormat>(); break;
        case Kind::aiff: format = std::make_unique<juce::AiffAudioFormat>(); break;
    }

    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, (unsigned) channels, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream once it has been created, so the unique_ptr lets go of it. This
    // stands after the assertion because a failed creation leaves the stream with the caller.
    stream.release();

    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            buffer.setSample (c, f, level (f));
    // The writer is destroyed on return, which completes the file, so callers can read it straight
    // away.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, frames));
}

// A sine with a peak of 0.5 and a period of about 126 frames, roughly 351 Hz at 44100.
float tone (int frame) { return 0.5f * std::sin ((float) frame * 0.05f); }
float silence (int) { return 0.0f; }

// The reply is a text that holds JSON, not an array, so it has to be parsed before its items can
// be read.
juce::var parse (const juce::var& reply)
{
    return juce::JSON::parse (reply.toString());
}

/** The items of a reply by file name. */
std::map<juce::String, juce::var> itemsByName (const juce::var& items)
{
    // Items with the same file name overwrite one another, so a duplicate does not show here;
    // callers that care compare the size of the reply itself. A reply that is not an array gives
    // an empty map.
    std::map<juce::String, juce::var> byName;
    if (auto* array = items.getArray())
        for (const auto& item : *array)
            byName[item["filename"].toString()] = item;
    return byName;
}

/** The user's Samples folder (below the temporary HOME), emptied for each case. */
class RandomSampleActionsTest : public quaro::test::ProcessorActionFamilyTest
{
public:
    // Clears the folders before the case as well as after it, so that files left by a run that was
    // cut short cannot be picked.
    void SetUp() override
    {
        ProcessorActionFamilyTest::SetUp();
        samples.deleteRecursively();
        outside.deleteRecursively();
    }

    void TearDown() override
    {
        // By default deleteRecursively does not follow symbolic links, so a link that leads back
        // up is removed as a link and does not cause a loop.
        samples.deleteRecursively();
        outside.deleteRecursively();
    }

    /** The reply, which comes after the call has returned, on the message thread. */
    juce::var pickThroughThePage()
    {
        std::vector<juce::var> replies;
        bool repliedOnMessageThread = false;
        dispatcher->dispatch ({ 105, juce::var() }, [&] (juce::var v)
        {
            repliedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            replies.push_back (v);
        });
        // Checked before the message loop runs: a reply that is already here would mean that the
        // call had answered before it returned.
        EXPECT_TRUE (replies.empty()) << "the files are decoded off the message thread";

        // Waits at most 20 seconds. The loop has to be pumped in short slices, because the reply
        // is delivered on this very thread and would never arrive if it slept.
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (replies.empty() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        // Gives a second, unwanted reply the time to arrive, so that the count below can catch it.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        EXPECT_EQ (replies.size(), 1u) << "every call is answered exactly once";
        EXPECT_TRUE (repliedOnMessageThread);
        return replies.empty() ? juce::var() : replies.front();
    }

    const juce::File samples = getAppDataFolderLocation().getChildFile ("Samples");
    const juce::File outside = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("elsewhere");
};

/** What one reply item must show: its duration (negative: none) and, when given, its bars. */
struct Expected
{
    double duration;
    double durationTolerance = 1.0e-6;
    // Left empty, the bars are only checked for their number and for lying in 0..1.
    std::function<float (int)> bar = {};
};

void expectItem (const juce::var& item, const juce::File& file, const Expected& expected)
{
    EXPECT_EQ (item["path"].toString(), file.getFullPathName());
    EXPECT_EQ (item["filename"].toString(), file.getFileName());

    if (expected.duration < 0.0)
    {
        EXPECT_EQ (item.getDynamicObject()->getProperties().size(), 2) << "a file that does not decode has a name and a path only";
        return;
    }

    EXPECT_NEAR ((double) item["duration"], expected.duration, expected.durationTolerance);
    const auto* waveform = item["waveform"].getArray();
    ASSERT_NE (waveform, nullptr);
    ASSERT_EQ (waveform->size(), numReplyBars);
    for (int k = 0; k < numReplyBars; ++k)
    {
        const auto value = (double) waveform->getReference (k);
        EXPECT_GE (value, 0.0);
        EXPECT_LE (value, 1.0);
        if (expected.bar)
        {
            EXPECT_NEAR (value, expected.bar (k), 1.0e-3) << "bar " << k;
        }
    }
}
} // namespace

TEST_F (RandomSampleActionsTest, PicksEveryAcceptedFileOnceWithItsLengthAndBars)
{
    struct File
    {
        const char* relativePath;
        Kind kind;
        int frames, channels;
        double rate;
        std::function<float (int)> level;
        Expected expected;
    };

    // 100 frames: bars 0..69 are frames 0..69, rising to a peak at 69; the
    // loud frames 70..99 lie beyond the 70 chunks and change nothing.
    const auto ramp = [] (int f) { return f < 70 ? (float) (f + 1) / 100.0f : 1.0f; };
    // Each chunk is one frame, since 100 / 70 rounds down to 1, and the bars are scaled by the
    // peak of 0.70: bar 34 is 0.35 / 0.70 = 0.5. The scale comes from all 70 chunks although the
    // reply has only 40 bars, so its last bar is 40 / 70, about 0.57, and not 1.
    const auto rampBar = [] (int k) { return (float) (k + 1) / 70.0f; };

    struct Row
    {
        const char* name;
        std::vector<File> files;
        const char* reply = nullptr; // when the reply is exactly this text
    };

    // Durations are frames divided by rate: 24000 frames at 48000 give 0.5 s, as do 22050 at
    // 44100. Ogg gets a wider tolerance of 0.01 s. Within a row keep the file names distinct,
    // because items are found by name, and the accepted files at eight or fewer, because a reply
    // holds no more.
    const std::vector<Row> rows {
        { "no Samples folder", {}, "[]" },
        { "AIFF files are not picked",
          { { "a.aif", Kind::aiff, 441, 1, 44100.0, tone, { -1.0 } }, { "b.aiff", Kind::aiff, 441, 1, 44100.0, tone, { -1.0 } } },
          "[]" },
        { "a file of each decodable kind, at two rates, one in a sub-folder",
          { { "tone.wav", Kind::wav, 44100, 1, 44100.0, tone, { 1.0 } },
            { "Kits/stereo.FLAC", Kind::flac, 22050, 2, 44100.0, tone, { 0.5 } },
            { "Kits/deep/high-rate.wav", Kind::wav, 24000, 1, 48000.0, tone, { 0.5, 1.0e-4 } },
            { "pad.ogg", Kind::ogg, 11025, 1, 44100.0, tone, { 0.25, 0.01 } },
            { "ignored.aif", Kind::aiff, 441, 1, 44100.0, tone, { -1.0 } } } },
        { "a silent file has 40 zero bars", { { "silent.wav", Kind::wav, 4410, 1, 44100.0, silence, { 0.1, 1.0e-6, silence } } } },
        { "100 frames: bars from frames 0 to 69", { { "short.wav", Kind::wav, 100, 1, 44100.0, ramp, { 100.0 / 44100.0, 1.0e-6, rampBar } } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // writeAudio creates the folder along with the first file, so the row without files runs
        // with no Samples folder at all.
        samples.deleteRecursively();
        for (const auto& f : row.files)
            writeAudio (samples.getChildFile (f.relativePath), f.kind, f.frames, f.channels, f.rate, f.level);

        const auto reply = pickThroughThePage();
        if (row.reply != nullptr)
        {
            EXPECT_EQ (reply.toString(), juce::String (row.reply));
            continue;
        }

        const auto items = itemsByName (parse (reply));
        int picked = 0;
        for (const auto& f : row.files)
        {
            const auto file = samples.getChildFile (f.relativePath);
            // The expectation follows the same function that the actions provide; that it refuses
            // AIFF is pinned by the row above whose reply must be exactly "[]".
            if (! isAcceptedAudioExtension (file))
            {
                EXPECT_EQ (items.count (file.getFileName()), 0u) << f.relativePath;
                continue;
            }
            ++picked;
            ASSERT_EQ (items.count (file.getFileName()), 1u) << f.relativePath;
            expectItem (items.at (file.getFileName()), file, f.expected);
        }
        // Counts the items of the raw reply, since the map by name would hide a file that was
        // listed twice.
        EXPECT_EQ (parse (reply).size(), picked) << "each file once";
    }
}

// The extension alone decides whether a file can be picked. Text under an audio name and a file of
// zero bytes are still listed, and the -1.0 makes expectItem demand just the path and the name.
TEST_F (RandomSampleActionsTest, ListsFilesThatDoNotDecodeWithoutLengthOrBars)
{
    ASSERT_TRUE (samples.createDirectory());
    ASSERT_TRUE (samples.getChildFile ("broken.wav").replaceWithText ("not a RIFF file"));
    ASSERT_TRUE (samples.getChildFile ("song.mp3").replaceWithText ("ID3 and nothing a decoder here reads"));
    ASSERT_TRUE (samples.getChildFile ("empty.ogg").create());

    const auto items = itemsByName (parse (pickThroughThePage()));
    ASSERT_EQ (items.size(), 3u);
    for (const auto* name : { "broken.wav", "song.mp3", "empty.ogg" })
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (items.count (name), 1u);
        expectItem (items.at (name), samples.getChildFile (name), { -1.0 });
    }
}

TEST_F (RandomSampleActionsTest, WalksLinkedFoldersOnceEvenWhenALinkLeadsBackUp)
{
    struct Row
    {
        const char* name;
        std::function<void (const juce::File& samples, const juce::File& outside)> arrange;
        std::set<juce::String> expected; // paths below Samples
    };

    const auto wav = [] (const juce::File& f) { writeAudio (f, Kind::wav, 441, 1, 44100.0, tone); };
    // The folder that receives the link must exist, so the rows write a file into it first.
    const auto link = [] (const juce::File& target, const juce::File& at) { ASSERT_TRUE (target.createSymbolicLink (at, true)); };

    const std::vector<Row> rows {
        { "a link to the Samples folder inside it",
          [&] (auto& s, auto&) { wav (s.getChildFile ("a/one.wav")); link (s, s.getChildFile ("a/loop")); },
          { "a/one.wav" } },
        { "two links that point at each other's folders",
          [&] (auto& s, auto&)
          {
              // The walk enters x first and reaches y through x/to-y, so y.wav is listed under
              // that path. The link back to x and the folder y itself are then skipped as already
              // visited.
              wav (s.getChildFile ("x/x.wav"));
              wav (s.getChildFile ("y/y.wav"));
              link (s.getChildFile ("y"), s.getChildFile ("x/to-y"));
              link (s.getChildFile ("x"), s.getChildFile ("y/to-x"));
          },
          { "x/to-y/y.wav", "x/x.wav" } },
        { "a linked folder outside and a linked file are followed",
          [&] (auto& s, auto& o)
          {
              // Files behind a link are listed under the link's path, not their real one. Only
              // folders are visited once: near.wav and its link alias.wav are two entries.
              wav (o.getChildFile ("far.wav"));
              wav (s.getChildFile ("near.wav"));
              link (o, s.getChildFile ("linked"));
              link (s.getChildFile ("near.wav"), s.getChildFile ("alias.wav"));
          },
          { "alias.wav", "linked/far.wav", "near.wav" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        samples.deleteRecursively();
        outside.deleteRecursively();
        ASSERT_TRUE (samples.createDirectory());
        row.arrange (samples, outside);

        std::set<juce::String> listed;
        for (const auto& path : findAcceptedFiles (samples))
            EXPECT_TRUE (listed.insert (juce::File (path).getRelativePathFrom (samples)).second) << path;
        EXPECT_EQ (listed, row.expected);

        // The page's action walks alike and answers with those files.
        const auto picked = parse (pickThroughThePage());
        // Comparing the counts is enough here, and it works because each row expects fewer files
        // than one reply can hold.
        EXPECT_EQ (picked.size(), (int) row.expected.size());
    }
}

TEST_F (RandomSampleActionsTest, DrawsAtMostEightDifferentFiles)
{
    for (int i = 0; i < 12; ++i)
        writeAudio (samples.getChildFile ("hit" + juce::String (i) + ".wav"), Kind::wav, 441, 1, 44100.0, tone);

    // Gathers the files of four draws. If every set of 8 out of 12 is equally likely, there are
    // 495 sets, so four equal draws have a chance of about 1 in 121 million.
    std::set<juce::String> everPicked;
    for (int run = 0; run < 4; ++run)
    {
        const auto items = parse (pickThroughThePage());
        ASSERT_EQ (items.size(), maxPicks);
        std::set<juce::String> paths;
        for (const auto& item : *items.getArray())
            paths.insert (item["path"].toString());
        EXPECT_EQ (paths.size(), (size_t) maxPicks) << "no file twice in one answer";
        everPicked.insert (paths.begin(), paths.end());
    }
    EXPECT_GT (everPicked.size(), (size_t) maxPicks) << "the draw changes between requests";
}

TEST_F (RandomSampleActionsTest, SameSeedDrawsTheSameFilesInTheSameOrder)
{
    // The files have the same length and content, so the replies differ only in which files are
    // named and in what order.
    for (int i = 0; i < 20; ++i)
        writeAudio (samples.getChildFile ("hit" + juce::String (i) + ".wav"), Kind::wav, 64, 1, 44100.0, tone);

    // Each draw gets its own Picker, so nothing carries over from the draw before and the seed
    // alone decides. The whole reply text is compared, which makes the order count too.
    const auto draw = [&] (juce::int64 seed)
    {
        Picker picker (samples, seed);
        return picker.pickNow ([] { return false; });
    };
    EXPECT_EQ (draw (7), draw (7));
    EXPECT_NE (draw (7), draw (8));
}

TEST_F (RandomSampleActionsTest, AnswersAFileThatComesUpAgainFromWhatItReadTheFirstTime)
{
    const auto file = samples.getChildFile ("only.wav");
    writeAudio (file, Kind::wav, 4410, 1, 44100.0, tone);

    struct Row
    {
        const char* name;
        std::int64_t budget;
        bool fromCache;
    };
    const Row rows[] {
        { "within the budget", Cache::defaultBudgetBytes, true },
        { "a budget smaller than one entry keeps only the newest", Cache::entrySize (file.getFullPathName()) - 1, true },
        { "no budget at all still keeps the newest", 0, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The row before left the longer sound in the file, so the short one is written again.
        // With a new Picker per row the cache starts empty too.
        writeAudio (file, Kind::wav, 4410, 1, 44100.0, tone);
        Picker picker (samples, 1, row.budget);
        const auto first = picker.pickNow ([] { return false; });

        // Another sound under the same name: only a fresh decode would see it.
        writeAudio (file, Kind::wav, 8820, 1, 44100.0, [] (int f) { return f < 4410 ? 0.9f : 0.0f; });
        const auto second = picker.pickNow ([] { return false; });
        // The first reply reports 4410 / 44100 = 0.1 s; a fresh decode of the rewritten file would
        // report 0.2 s. Equal texts therefore mean that the second answer came from the cache.
        EXPECT_EQ (second == first, row.fromCache) << first << "\n" << second;
    }

    // A new picker (a new editor) reads the file again.
    Picker fresh (samples, 1);
    // The file still holds the 8820 frames of the last row, so a Picker without the earlier entry
    // must report 0.2 s.
    const auto item = parse (fresh.pickNow ([] { return false; }))[0];
    EXPECT_NEAR ((double) item["duration"], 0.2, 1.0e-6);
}

TEST (RandomSampleCache, DropsTheLeastRecentlyUsedEntriesToStayWithinItsBudget)
{
    const auto analysis = [] (double duration) { return Analysis { duration, {} }; };
    // The paths a, b and c have the same length and so the same entry size; the budget of two
    // sizes holds exactly two of them.
    const auto size = Cache::entrySize ("/s/a.wav");

    Cache cache (2 * size);
    cache.insert ("/s/a.wav", analysis (1.0));
    cache.insert ("/s/b.wav", analysis (2.0));
    ASSERT_TRUE (cache.find ("/s/a.wav").has_value()); // a is now the newer one
    // A third entry would take the total to three sizes. The find above made a the more recently
    // used one, so b has to go.
    cache.insert ("/s/c.wav", analysis (3.0));

    EXPECT_TRUE (cache.contains ("/s/a.wav"));
    EXPECT_FALSE (cache.contains ("/s/b.wav")) << "the least recently used goes first";
    EXPECT_TRUE (cache.contains ("/s/c.wav"));
    EXPECT_EQ (cache.getTotalBytes(), 2 * size);
    EXPECT_DOUBLE_EQ (cache.find ("/s/c.wav")->duration, 3.0);

    // Replacing an entry does not count it twice.
    cache.insert ("/s/c.wav", analysis (4.0));
    EXPECT_EQ (cache.getTotalBytes(), 2 * size);
    EXPECT_DOUBLE_EQ (cache.find ("/s/c.wav")->duration, 4.0);

    // An entry larger than the budget is kept, alone.
    const juce::String longPath = "/s/" + juce::String::repeatedString ("n", 200) + ".wav";
    // Even an empty cache has no room for this entry. The others are dropped first, and the total
    // then goes beyond the budget.
    cache.insert (longPath, analysis (5.0));
    EXPECT_TRUE (cache.contains (longPath));
    EXPECT_FALSE (cache.contains ("/s/a.wav"));
    EXPECT_FALSE (cache.contains ("/s/c.wav"));
    EXPECT_EQ (cache.getTotalBytes(), Cache::entrySize (longPath));
}

TEST (RandomSampleCache, DropsOnlyAsManyOfTheOldestEntriesAsANewOneNeeds)
{
    // Entries of different sizes fill the budget; after a is used again the
    // oldest is b, then c. The newcomer's size decides how many of them go.
    const juce::String a = "/s/a.wav", b = "/s/bbbb.wav", c = "/s/c.wav";
    struct Row
    {
        const char* name;
        juce::String newcomer;
        std::vector<juce::String> kept, dropped;
    };
    // An entry's size grows with its path: a and c have 8 characters, b has 11. A newcomer with 8
    // fits into the room that b frees; one with 15 does not, so c goes as well.
    const Row rows[] {
        { "no larger than b: b goes", "/s/d.wav", { a, c }, { b } },
        { "larger than b: b and c go", "/s/dddddddd.wav", { a }, { b, c } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The budget is the exact sum of the three entries, so they all fit at first and any
        // newcomer must push something out.
        Cache cache (Cache::entrySize (a) + Cache::entrySize (b) + Cache::entrySize (c));
        for (const auto& path : { a, b, c })
            cache.insert (path, Analysis { 1.0, {} });
        ASSERT_TRUE (cache.find (a).has_value());

        cache.insert (row.newcomer, Analysis { 2.0, {} });

        // The total is rebuilt from the entries that should remain, which shows that the dropped
        // ones were subtracted and the newcomer was counted once.
        auto expectedTotal = Cache::entrySize (row.newcomer);
        for (const auto& path : row.kept)
        {
            EXPECT_TRUE (cache.contains (path)) << path;
            expectedTotal += Cache::entrySize (path);
        }
        for (const auto& path : row.dropped)
            EXPECT_FALSE (cache.contains (path)) << path;
        EXPECT_TRUE (cache.contains (row.newcomer));
        EXPECT_EQ (cache.getTotalBytes(), expectedTotal);
    }
}

TEST (RandomSampleBars, AreTheScaledRmsOfSeventyChunksOverEveryChannel)
{
    struct Row
    {
        const char* name;
        int frames, channels;
        std::function<std::int16_t (int frame, int channel)> sample;
        std::function<float (int bar)> expected;
    };

    // With 69 frames a chunk has 69 / 70 = 0 frames, so even a loud sample gives zero bars. In the
    // two-channel row one channel is always silent, which divides every RMS by the square root of
    // 2; scaling by the peak cancels that, so bar k is again (k + 1) / 70. In the last row a peak
    // that included frame 70 would push the bars down to 100 / 32000 instead of 1.
    const Row rows[] {
        { "fewer than 70 frames", 69, 1, [] (int, int) { return (std::int16_t) 20000; }, [] (int) { return 0.0f; } },
        { "silence", 700, 2, [] (int, int) { return (std::int16_t) 0; }, [] (int) { return 0.0f; } },
        // 140 frames, chunk 2: bar k holds frames 2k and 2k+1 with levels k+1 and -(k+1).
        { "signs do not cancel", 140, 1, [] (int f, int) { return (std::int16_t) ((f % 2 == 0 ? 1 : -1) * 100 * (f / 2 + 1)); },
          [] (int k) { return (float) (k + 1) / 70.0f; } },
        // The first 35 bars sound on the left only, the rest on the right only.
        { "every channel counts", 70, 2, [] (int f, int c) { return (std::int16_t) ((c == 0) == (f < 35) ? 300 * (f + 1) : 0); },
          [] (int k) { return (float) (k + 1) / 70.0f; } },
        // 71 frames: chunk 1, so frame 70 (the loudest) is not used.
        { "frames past 70 chunks are dropped", 71, 1, [] (int f, int) { return (std::int16_t) (f == 70 ? 32000 : 100); },
          [] (int) { return 1.0f; } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Two bytes per sample, with the channels interleaved frame by frame.
        juce::MemoryBlock pcm ((size_t) row.frames * (size_t) row.channels * 2);
        auto* bytes = static_cast<std::uint8_t*> (pcm.getData());
        for (int f = 0; f < row.frames; ++f)
            for (int c = 0; c < row.channels; ++c)
            {
                // Made unsigned so that the bits of a negative sample can be split into bytes:
                // -100 becomes 0xff9c, stored low byte first as 9c ff.
                const auto v = (std::uint16_t) row.sample (f, c);
                // Frame 3, channel 1 of 2 lands at byte (3 * 2 + 1) * 2 = 14.
                const auto at = ((size_t) f * (size_t) row.channels + (size_t) c) * 2;
                bytes[at] = (std::uint8_t) (v & 0xff);
                bytes[at + 1] = (std::uint8_t) (v >> 8);
            }

        const auto sample = AudioSampleImporter::fromPcm16 (pcm, row.channels, row.frames, 44100.0, "s");
        ASSERT_NE (sample, nullptr);
        const auto bars = computeWaveformBars (*sample);
        for (int k = 0; k < numBars; ++k)
            EXPECT_NEAR (bars[(size_t) k], row.expected (k), 1.0e-5) << "bar " << k;
    }
}
