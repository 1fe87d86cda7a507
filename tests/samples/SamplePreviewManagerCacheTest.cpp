/*
 * Checks how SamplePreviewManager decodes, caches, evicts and reports samples. A request either
 * finds its path in the cache or has it decoded, and the outcome reaches the test as a notice
 * caught by a NoticeRecorder; blocking decodes and failures in a batch are silent. Some tests
 * decode real files, while the others put a GatedDecoder in place, which holds decodes until
 * released and so fixes which jobs are running and which still wait when the next request arrives.
 * Since jobs run on pool threads, tests wait for notices or for idle paths before they look at the
 * cache.
 */
#include "PreviewTestSupport.h"

#include "voices/AudioSampleImporter.h"

using namespace quaro::test;

namespace
{
/** Spins until the wall clock moves on, so two entries never share a time stamp. */
void nextMillisecond()
{
    const auto t = juce::Time::currentTimeMillis();
    while (juce::Time::currentTimeMillis() == t)
        std::this_thread::yield();
}

struct CacheTest : ::testing::Test
{
    // Sits in the base fixture so that JUCE is up before the members of derived fixtures are built
    // and goes down after they are destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
};

/** A manager on a fake decoder of 4410 mono samples, held until gate.release(),
    with its notices recorded. */
struct GatedCacheTest : CacheTest
{
    GatedCacheTest() { notices.attach (m); }

    // The order of these members matters: the manager takes its decoder from the gate and reports
    // to the recorder, so it is declared last and destroyed first.
    GatedDecoder gate;
    NoticeRecorder notices;
    SamplePreviewManager m { gate.decoder() };
};

/** The same with the gate open and 100 samples a file. */
struct OpenCacheTest : GatedCacheTest
{
    // With the gate open before the test body runs, blocking decodes on the test's own thread can
    // return.
    OpenCacheTest() { gate.release(); }
};
} // namespace

//==============================================================================
TEST_F (CacheTest, DecodesEverySupportedFormatAtItsOwnLength)
{
    struct Row { const char* name; double rate; int channels; };
    const Row rows[] = { { "a.wav", 44100.0, 2 }, { "b.aiff", 48000.0, 1 }, { "c.flac", 96000.0, 2 }, { "d.ogg", 44100.0, 2 },
                         { "e.wav", 22050.0, 4 } };
    SamplePreviewManager m (&decodePreviewSample);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        NoticeRecorder notices;
        notices.attach (m);
        const auto file = makeSoxFile (row.name, row.rate, row.channels, 0.5);
        // The first answer comes before the decode is done, so its duration is 0; the real length
        // follows in the notice.
        EXPECT_EQ (m.loadSampleToPreview (file, false), "{\"filename\":\"" + juce::String (row.name) + "\",\"duration\":0}");
        const auto got = notices.waitFor (1);
        ASSERT_EQ (got.size(), 1u);
        EXPECT_TRUE (got[0].ready);
        EXPECT_EQ (got[0].path, file.getFullPathName());
        EXPECT_EQ (got[0].text, row.name);
        EXPECT_NEAR (got[0].duration, 0.5, 0.001);

        ASSERT_TRUE (waitForIdle (m, { file.getFullPathName() }));
        const auto info = m.getCachedSample (file.getFullPathName());
        ASSERT_TRUE (info.has_value());
        // Entries are held at 44100 Hz whatever the rate of the file, so the 48000, 96000 and
        // 22050 Hz rows pass through resampling; the channel count is kept.
        EXPECT_EQ (info->sampleRate, 44100.0);
        EXPECT_EQ (info->buffer->getNumChannels(), row.channels);
        EXPECT_NEAR (info->buffer->getMagnitude (0, 0, info->buffer->getNumSamples()), 0.5f, 0.02f) << "sox's sine level";

        // The second request is answered from the cache with six decimals.
        EXPECT_EQ (m.loadSampleToPreview (file, false), "{\"filename\":\"" + juce::String (row.name) + "\",\"duration\":0.500000}");
        // The recorder ends with this pass of the loop but the manager lives on, so the callback
        // is taken away before it could reach a destroyed object.
        m.setOnPreviewReady ({});
    }
}

TEST_F (CacheTest, UnreadableFilesAreReportedByEachPathInItsOwnWords)
{
    // mp3 is not among this build's formats; a folder and a missing path are not files.
    const auto mp3 = makeTextFile ("x.mp3", "ID3\x03");
    const auto missing = mp3.getSiblingFile ("missing.wav");
    const auto folder = mp3.getParentDirectory();

    for (const auto& file : { mp3, missing, folder })
    {
        SCOPED_TRACE (file.getFullPathName());
        // A new manager for each file starts the notice counts below from zero.
        SamplePreviewManager m (&decodePreviewSample);
        NoticeRecorder notices;
        notices.attach (m);
        const auto key = file.getFullPathName();

        EXPECT_FALSE (m.ensureSampleCached (file));
        m.preloadSamplesBatch ({ key });
        ASSERT_TRUE (waitForIdle (m, { key }));
        EXPECT_TRUE (notices.all().empty()) << "the blocking decode and the batch stay silent";

        m.loadSampleToPreview (file, true);
        auto got = notices.waitFor (1);
        ASSERT_EQ (got.size(), 1u);
        EXPECT_EQ (got[0].text, SamplePreviewManager::loadFailedText);
        // The path must be idle again, or the next request could join the pending job instead of
        // starting its own decode.
        ASSERT_TRUE (waitForIdle (m, { key }));

        // The failure was not cached, so the same path is decoded again, and this time the notice
        // carries the text of the immediate preload.
        m.preloadSampleImmediate (key);
        // The recorder keeps earlier notices, so the count is cumulative and the new one is at
        // index 1.
        got = notices.waitFor (2);
        ASSERT_EQ (got.size(), 2u);
        EXPECT_FALSE (got[1].ready);
        EXPECT_EQ (got[1].text, SamplePreviewManager::immediateFailedText);
        ASSERT_TRUE (waitForIdle (m, { key }));
        EXPECT_FALSE (m.isCached (key));
    }
}

TEST_F (CacheTest, DecodesUpToTheImportersLengthLimitAndNotOneSampleMore)
{
    const auto limit = (int) AudioSampleImporter::maxFrames;
    // The limit is inclusive: exactly maxFrames is decoded, and one frame more is reported as a
    // failure.
    for (const int frames : { limit, limit + 1 })
    {
        SCOPED_TRACE (frames);
        SamplePreviewManager m (&decodePreviewSample);
        NoticeRecorder notices;
        notices.attach (m);
        // The trailing "s" makes sox take the length as a count of samples, not seconds. The file
        // is at 44100 Hz already, so resampling cannot shift the count.
        const auto file = makeSoxFile ("long" + juce::String (frames) + ".wav", 44100.0, 1, juce::String (frames) + "s");
        m.loadSampleToPreview (file, false);
        const auto got = notices.waitFor (1);
        ASSERT_EQ (got.size(), 1u);
        EXPECT_EQ (got[0].ready, frames == limit);
        // Only the accepted length is expected to have an entry to look into.
        if (frames == limit)
        {
            EXPECT_EQ (m.getCachedSample (file.getFullPathName())->buffer->getNumSamples(), limit);
        }
    }
}

TEST_F (OpenCacheTest, AFailedConversionIsReportedAndCachesNothing)
{
    const auto file = makeTextFile ("c.short");

    // Both requests must be reported: the immediate preload that follows does not silence the
    // preview request before it. Unlike a failed load, a failed conversion has the same text on
    // both paths.
    m.loadSampleToPreview (file, true);
    m.preloadSampleImmediate (makeTextFile ("d.short").getFullPathName());
    const auto got = notices.waitFor (2);
    ASSERT_EQ (got.size(), 2u);
    for (const auto& n : got)
        EXPECT_EQ (n.text, SamplePreviewManager::conversionFailedText);
    // The blocking path fails in the same way, and none of the three attempts may leave bytes
    // counted against the budget.
    EXPECT_FALSE (m.ensureSampleCached (file));
    EXPECT_EQ (m.getCacheBytes(), 0u);
}

TEST_F (CacheTest, KeepsTheBudgetByEvictingTheLeastRecentlyUsed)
{
    // Each entry is 1000 samples x 1 channel x 4 bytes; three fit.
    GatedDecoder gate (1000, 1, false);
    SamplePreviewManager m (gate.decoder(), 12000);
    std::vector<juce::File> f;
    for (const char* n : { "a.wav", "b.wav", "c.wav", "d.wav", "e.wav" })
        f.push_back (makeTextFile (n));

    for (int i = 0; i < 3; ++i)
    {
        nextMillisecond();
        ASSERT_TRUE (m.ensureSampleCached (f[(size_t) i]));
    }
    EXPECT_EQ (m.getCacheBytes(), 12000u);

    nextMillisecond();
    m.preloadSamplesBatch ({ f[0].getFullPathName() }); // a cache hit only refreshes a's stamp
    // No queued job shows that the batch was answered from the cache.
    EXPECT_EQ (m.getNumQueuedJobs(), 0);

    nextMillisecond();
    ASSERT_TRUE (m.ensureSampleCached (f[3])); // evicts b, the oldest now
    nextMillisecond();
    ASSERT_TRUE (m.ensureSampleCached (f[4])); // then c

    // After the refresh the order from oldest to newest is b, c, a. Storing d pushes out b and
    // storing e pushes out c, which leaves a, d and e at 3 x 4000 = 12000 bytes.
    const bool expected[] = { true, false, false, true, true };
    for (size_t i = 0; i < f.size(); ++i)
        EXPECT_EQ (m.isCached (f[i].getFullPathName()), expected[i]) << f[i].getFileName();
    EXPECT_EQ (m.getCacheBytes(), 12000u);
}

TEST_F (CacheTest, AnEntryLargerThanTheBudgetEmptiesTheCacheAndIsStored)
{
    // A small entry takes 100 x 1 x 4 = 400 bytes and a big one 5000 x 2 x 4 = 40000, five times
    // the budget of 8000.
    GatedDecoder small (100, 1, false);
    GatedDecoder big (5000, 2, false);
    bool useBig = false;
    // The flag is read at each decode, so one manager can meet both sizes. It changes only between
    // blocking calls, when no decode is running.
    SamplePreviewManager m ([&] (const juce::File& f) { return useBig ? big.decoder() (f) : small.decoder() (f); }, 8000);
    const auto a = makeTextFile ("a.wav"), b = makeTextFile ("b.wav"), huge = makeTextFile ("huge.wav");
    ASSERT_TRUE (m.ensureSampleCached (a));
    ASSERT_TRUE (m.ensureSampleCached (b));
    useBig = true;
    ASSERT_TRUE (m.ensureSampleCached (huge));
    EXPECT_FALSE (m.isCached (a.getFullPathName()));
    EXPECT_FALSE (m.isCached (b.getFullPathName()));
    // Everything else is evicted first, yet the entry is kept although it exceeds the budget by
    // itself.
    EXPECT_EQ (m.getCacheBytes(), 40000u);

    useBig = false;
    // This path was evicted above, so it is decoded again and counts as an insertion; a cache hit
    // would not trigger the eviction of the huge entry.
    ASSERT_TRUE (m.ensureSampleCached (a)); // the next insertion brings the cache back within budget
    EXPECT_FALSE (m.isCached (huge.getFullPathName()));
    EXPECT_EQ (m.getCacheBytes(), 400u);
}

//==============================================================================
TEST_F (GatedCacheTest, ABatchQueuesAtMostTenAndSkipsCachedAndPendingPaths)
{

    std::vector<juce::String> paths;
    // Of the 17 paths, 0 is cached, 1 is requested by itself, 2 to 11 fill the batch's ten places,
    // and 12 to 16 are left over.
    for (int i = 0; i < 17; ++i)
        paths.push_back (makeTextFile ("s" + juce::String (i) + ".wav").getFullPathName());

    // The gate has to open before the blocking decode, which would wait on it forever.
    gate.release();
    ASSERT_TRUE (m.ensureSampleCached (juce::File (paths[0]))); // cached: skipped, not counted

    // Path 1 is made pending by an immediate preload first; it does not count either.
    m.preloadSampleImmediate (paths[1]);
    // With the gate open, path 1 may already be decoded by now. It is skipped either way, as
    // pending or as cached, so the counts below do not depend on timing.
    m.preloadSamplesBatch (paths);
    ASSERT_TRUE (waitForIdle (m, paths));

    const auto started = gate.startedPaths();
    // ensureSampleCached(0), the immediate (1), then the batch's ten: 2..11.
    ASSERT_EQ (started.size(), 12u);
    // Paths beyond the ten are dropped, not queued for later when places become free.
    for (int i = 12; i < 17; ++i)
        EXPECT_FALSE (m.isCached (paths[(size_t) i])) << i;
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE (m.isCached (paths[(size_t) i])) << i;
    // One notice from the immediate preload and ten from the batch; the blocking decode of path 0
    // adds none.
    EXPECT_EQ (notices.all().size(), 11u) << "the immediate's and the batch's ready notices";
}

TEST_F (GatedCacheTest, ANewerRequestDropsBatchJobsThatHaveNotStarted)
{
    // Two batch jobs hold both pool threads; the third waits in the queue
    // when a preview request supersedes the batch.
    const auto x = makeTextFile ("x.wav").getFullPathName(), y = makeTextFile ("y.wav").getFullPathName(),
               z = makeTextFile ("z.wav").getFullPathName(), other = makeTextFile ("other.wav").getFullPathName();

    m.preloadSamplesBatch ({ x, y, z });
    // Once two decodes have started, both threads are known to be taken and z can only be waiting.
    ASSERT_TRUE (gate.waitForStarted (2));
    m.preloadSampleImmediate (other);
    gate.release();
    ASSERT_TRUE (waitForIdle (m, { x, y, z, other }));

    EXPECT_FALSE (m.isCached (z));
    // The dropped job must also clear its pending mark, or a later request for z would join a job
    // that no longer exists.
    EXPECT_FALSE (m.isPending (z));
    const auto started = gate.startedPaths();
    EXPECT_EQ (std::count (started.begin(), started.end(), z), 0) << "z was never decoded";
    std::vector<juce::String> ready;
    for (const auto& n : notices.all())
        ready.push_back (n.path);
    // Jobs on two threads finish in no fixed order, so the paths are sorted before they are
    // compared.
    std::sort (ready.begin(), ready.end());
    // Batch jobs that had already started still finish, are cached and report, even though a newer
    // request came in.
    EXPECT_EQ (ready, (std::vector<juce::String> { other, x, y }));
}

TEST_F (CacheTest, ARequestThatJoinsAPendingBatchStillGetsItsNotice)
{
    // x and y hold both pool threads, so the batch job of the joined path has
    // not started when the preview request finds that path pending and
    // supersedes the batch. It must still decode and report.
    for (const char* joinedName : { "joined.wav", "joined.bad" })
    {
        SCOPED_TRACE (joinedName);
        GatedDecoder gate;
        SamplePreviewManager m (gate.decoder());
        NoticeRecorder notices;
        notices.attach (m);
        const auto x = makeTextFile ("x.wav").getFullPathName(), y = makeTextFile ("y.wav").getFullPathName();
        const auto joined = makeTextFile (joinedName);

        m.preloadSamplesBatch ({ x, y, joined.getFullPathName() });
        ASSERT_TRUE (gate.waitForStarted (2));
        // Makes sure that the request below joins the batch's job and does not start one of its
        // own.
        ASSERT_TRUE (m.isPending (joined.getFullPathName()));
        EXPECT_EQ (m.loadSampleToPreview (joined, true), "{\"filename\":\"" + juce::String (joinedName) + "\",\"duration\":0}");
        gate.release();
        ASSERT_TRUE (waitForIdle (m, { x, y, joined.getFullPathName() }));

        const auto all = notices.all();
        // The notices of x and y arrive as well, in no fixed order, so the one for the joined path
        // is looked up by its path.
        const auto it = std::find_if (all.begin(), all.end(), [&] (const auto& n) { return n.path == joined.getFullPathName(); });
        ASSERT_NE (it, all.end()) << "the joined request got no notice";
        const bool readable = joined.getFileExtension() == ".wav";
        EXPECT_EQ (it->ready, readable);
        // A batch job that fails is silent by itself, so the failure text can only be owed to the
        // preview request that joined it.
        EXPECT_EQ (it->text, readable ? juce::String (joinedName) : juce::String (SamplePreviewManager::loadFailedText));
        EXPECT_EQ (m.isCached (joined.getFullPathName()), readable);
    }
}

TEST_F (GatedCacheTest, AnImmediatePreloadSupersededDuringItsImportCachesAndReportsNothing)
{
    const auto first = makeTextFile ("first.wav").getFullPathName(), second = makeTextFile ("second.wav").getFullPathName();

    m.preloadSampleImmediate (first);
    // The first decode must be under way when the second request arrives, so that its result is
    // discarded after decoding and not dropped from the queue.
    ASSERT_TRUE (gate.waitForStarted (1));
    m.preloadSampleImmediate (second);
    gate.release();
    ASSERT_TRUE (waitForIdle (m, { first, second }));

    // Unlike a batch job that has started, a superseded immediate preload throws its decoded
    // sample away.
    EXPECT_FALSE (m.isCached (first));
    EXPECT_TRUE (m.isCached (second));
    const auto all = notices.all();
    ASSERT_EQ (all.size(), 1u);
    EXPECT_EQ (all[0].path, second);
}

TEST_F (OpenCacheTest, AnImmediatePreloadOfACachedPathReportsAtOnceOnTheCallingThread)
{
    const auto file = makeTextFile ("cached.wav");
    ASSERT_TRUE (m.ensureSampleCached (file));
    EXPECT_TRUE (notices.all().empty()) << "the blocking decode reports nothing";

    m.preloadSampleImmediate (file.getFullPathName());
    // No wait is needed here, because the notice is delivered before the call returns.
    const auto all = notices.all();
    ASSERT_EQ (all.size(), 1u);
    EXPECT_EQ (all[0].thread, std::this_thread::get_id());
    // The fake decoder's 4410 samples at 44100 Hz last 0.1 s, and the notice carries that length
    // unrounded.
    EXPECT_NEAR (all[0].duration, 4410.0 / 44100.0, 1.0e-9);
    EXPECT_EQ (m.getNumQueuedJobs(), 0);
}
