/*
 * Exercises the preview player: the curve from volume to gain, the mixing of a preview into the
 * output block, and the way a request travels from decoding through installation in a slot to
 * playback. The PlayerTest cases write a file, load it, run the message loop until the manager
 * reports that it plays, and then render blocks by hand, so audio advances exactly as far as a
 * test asks. The pending-file case swaps in a decoder that it can hold back, to fix the order of
 * two requests.
 */
#include "PreviewTestSupport.h"

using namespace quaro::test;

namespace
{
/** A manager on the importer, prepared for 48 kHz blocks of 512. */
struct PlayerTest : ::testing::Test
{
    static constexpr int block = 512;

    // Preparing comes before any load. Most files here are written at 44.1 kHz, so against this 48
    // kHz output they pass through the resampler.
    PlayerTest() { m.prepareToPlay (block, 48000.0); }

    /** Renders one block into a buffer of the given channels, each channel filled with 0. */
    juce::AudioBuffer<float> renderBlock (int channels = 2)
    {
        // The constructor leaves the samples undefined and renderNextBlock() adds to what it
        // finds, so without the clear every magnitude check would read garbage.
        juce::AudioBuffer<float> out (channels, block);
        out.clear();
        m.renderNextBlock (out);
        return out;
    }

    /** Loads with autoplay and runs the message loop until it plays. */
    bool loadAndPlay (const juce::File& file)
    {
        // The load returns before playback begins; the start needs the message loop to run, so a
        // plain check of isPlaying() right after this call would come too early. A load that never
        // starts gives false once dispatchUntil() times out.
        m.loadSampleToPreview (file, true);
        return dispatchUntil ([&] { return m.isPlaying(); });
    }

    // Declared before m, so JUCE's message manager exists when the player is built and is still
    // there when it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    SamplePreviewManager m { &decodePreviewSample };
};
} // namespace

TEST (SamplePreviewVolume, FollowsTwentyDecibelsPerUnitAndOnlyZeroMutes)
{
    struct Row { float set, stored, gain; };
    // The gain is 10^(volume - 1): 0.85 gives 10^-0.15 = 0.70795, and 0.01 still gives 0.10233,
    // close to -20 dB, so 0 is a separate case that mutes. Values outside 0 to 1 are stored as the
    // nearer limit and NaN is stored as 0.
    const Row rows[] = { { 1.0f, 1.0f, 1.0f }, { 0.85f, 0.85f, 0.70795f }, { 0.5f, 0.5f, 0.31623f }, { 0.01f, 0.01f, 0.10233f },
                         { 0.0f, 0.0f, 0.0f }, { -0.5f, 0.0f, 0.0f }, { 1.7f, 1.0f, 1.0f }, { std::nanf (""), 0.0f, 0.0f } };
    // Nothing is loaded in this test, so the manager gets no decoder.
    SamplePreviewManager m ({});
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.set);
        m.setVolume (row.set);
        EXPECT_EQ (m.getVolume(), row.stored);
        EXPECT_NEAR (SamplePreviewManager::gainForVolume (m.getVolume()), row.gain, 1.0e-4f);
    }
}

TEST_F (PlayerTest, APreviewReachesOnlyTheMainOutputsTwoChannelsAtThePreviewGain)
{
    // Mono, stereo and four-channel files on an output of main + one track bus.
    for (const int channels : { 1, 2, 4 })
    {
        SCOPED_TRACE (channels);
        const auto file = makeSoxFile ("ch" + juce::String (channels) + ".wav", 44100.0, channels, 1.0);
        ASSERT_TRUE (loadAndPlay (file));
        m.setVolume (0.85f);
        renderBlock(); // past the resampler's start-up
        const auto out = renderBlock (4);
        // The file's sine peaks at 0.5; 0.85 is -3 dB.
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR (out.getMagnitude (c, 0, block), 0.5f * 0.708f, 0.01f) << "channel " << c;
        // Compared with exact zero, since nothing at all may be added here. The four-channel file
        // is the telling case: its third and fourth channels must not land on outputs 2 and 3.
        for (int c = 2; c < 4; ++c)
            EXPECT_EQ (out.getMagnitude (c, 0, block), 0.0f) << "track output " << c;
        m.stopPreview();
        EXPECT_EQ (renderBlock().getMagnitude (0, block), 0.0f) << "silent from the next block";
    }
}

TEST_F (PlayerTest, AddsToWhatIsAlreadyInTheOutput)
{
    const auto file = makeSoxFile ("dc.wav", 44100.0, 1, 1.0);
    ASSERT_TRUE (loadAndPlay (file));
    m.setVolume (1.0f);
    renderBlock();
    // The block starts at 2.0 instead of silence. At gain 1 a sine of peak 0.5 then swings between
    // 1.5 and 2.5; a player that overwrote the block would peak at 0.5. The maximum is read from
    // one channel and the minimum from the other, so both are covered.
    juce::AudioBuffer<float> out (2, block);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (out.getWritePointer (c), 2.0f, block);
    m.renderNextBlock (out);
    EXPECT_NEAR (juce::FloatVectorOperations::findMaximum (out.getReadPointer (0), block), 2.5f, 0.01f);
    EXPECT_NEAR (juce::FloatVectorOperations::findMinimum (out.getReadPointer (1), block), 1.5f, 0.01f);
}

TEST_F (PlayerTest, EndsByItselfAndAStartPlaysItAgainFromTheBeginning)
{
    // 0.05 s is 2400 output samples, less than five blocks of 512, so the eleven blocks rendered
    // below run well past the end.
    const auto file = makeSoxFile ("short.wav", 44100.0, 2, 0.05);
    ASSERT_TRUE (loadAndPlay (file));
    const auto first = renderBlock();
    for (int i = 0; i < 10; ++i)
        renderBlock();
    EXPECT_FALSE (m.isPlaying());
    EXPECT_EQ (renderBlock().getMagnitude (0, block), 0.0f);

    // The file is still installed after it has ended, so this start succeeds without another load.
    ASSERT_TRUE (m.startPreview());
    ASSERT_TRUE (dispatchUntil ([&] { return m.isPlaying(); }));
    const auto again = renderBlock();
    // Equality is exact: a restart that kept the old read position or the resampler's history
    // would differ within the first samples.
    for (int i = 0; i < block; ++i)
        ASSERT_EQ (again.getSample (0, i), first.getSample (0, i)) << i;
}

TEST_F (PlayerTest, WithoutAutoplayTheFirstStartQueuesTheInstallationAndTheNextPlays)
{
    NoticeRecorder notices;
    notices.attach (m);
    const auto file = makeSoxFile ("quiet.wav", 48000.0, 1, 0.5);
    EXPECT_FALSE (m.startPreview()) << "nothing requested yet";
    m.loadSampleToPreview (file, false);
    ASSERT_EQ (notices.waitFor (1).size(), 1u);
    ASSERT_TRUE (waitForIdle (m, { file.getFullPathName() }));
    // Gives a start that was posted by mistake time to arrive before the check.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (m.isPlaying());

    // The file is decoded but sits in no slot, so this call answers false and queues the
    // installation instead; the later call finds it installed and answers true.
    EXPECT_FALSE (m.startPreview());
    ASSERT_TRUE (waitForIdle (m, {}));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50); // the installation
    EXPECT_FALSE (m.isPlaying());
    EXPECT_TRUE (m.startPreview());
    EXPECT_TRUE (dispatchUntil ([&] { return m.isPlaying(); }));
}

TEST_F (PlayerTest, ACachedFileInstalledInASlotStartsWithoutBeingQueued)
{
    const auto a = makeSoxFile ("slot-a.wav", 44100.0, 1, 0.5), b = makeSoxFile ("slot-b.wav", 44100.0, 1, 0.5, 882.0);
    ASSERT_TRUE (loadAndPlay (a)); // slot 0
    ASSERT_TRUE (loadAndPlay (b)); // slot 1
    m.stopPreview();

    const auto reply = m.loadSampleToPreview (b, true);
    EXPECT_EQ (m.getNumQueuedJobs(), 0);
    const auto json = juce::JSON::parse (reply);
    EXPECT_EQ (json["filename"].toString(), "slot-b.wav");
    // Compared as text, which pins the six decimals and the closing brace that parsing would hide.
    EXPECT_EQ (reply.fromFirstOccurrenceOf ("\"duration\":", false, false), "0.500000}");
    ASSERT_TRUE (dispatchUntil ([&] { return m.isPlaying(); }));
    EXPECT_EQ (m.getCurrentFilePath(), b.getFullPathName());
}

TEST (SamplePreviewManager, ASecondRequestForAPendingFileCancelsTheFirstOnesAutoplay)
{
    // The decode is held until both requests are in: the second finds the
    // file pending, queues nothing, and the first job's autoplay finds a newer id.
    juce::ScopedJuceInitialiser_GUI juce;
    // Declared before the manager and so destroyed after it, because the manager's decoder comes
    // from this gate.
    GatedDecoder gate;
    SamplePreviewManager m (gate.decoder());
    m.prepareToPlay (512, 48000.0);
    NoticeRecorder notices;
    notices.attach (m);
    const auto a = makeTextFile ("first.wav");
    m.loadSampleToPreview (a, true);
    // The length is unknown until the file is decoded, so a pending file is reported with duration
    // 0.
    EXPECT_EQ (m.loadSampleToPreview (a, true), "{\"filename\":\"first.wav\",\"duration\":0}");
    gate.release();
    ASSERT_EQ (notices.waitFor (1).size(), 1u);
    ASSERT_TRUE (waitForIdle (m, { a.getFullPathName() }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_FALSE (m.isPlaying());
    // One decode and one notice for two requests: the second shared the work of the first.
    EXPECT_EQ (gate.startedPaths().size(), 1u);
    EXPECT_EQ (notices.all().size(), 1u);
}

TEST_F (PlayerTest, AFileNameWithAQuoteGivesAReplyThatParses)
{
    // The reply is built before any decoding has finished, so a text file will do. Unescaped
    // quotes in the name would end the JSON string early.
    const auto file = makeTextFile ("say \"hi\".wav");
    const auto reply = m.loadSampleToPreview (file, false);
    const auto json = juce::JSON::parse (reply);
    ASSERT_TRUE (json.isObject()) << reply;
    EXPECT_EQ (json["filename"].toString(), "say \"hi\".wav");
    EXPECT_EQ (reply.fromFirstOccurrenceOf ("\"duration\":", false, false), "0}");
}

TEST_F (PlayerTest, ReplacingThePlayingSlotsBufferKeepsTheOldOneAliveWhileABlockMayReadIt)
{
    // Slots alternate, so the third request reinstalls slot 0 while it may
    // still be playing; the evicted buffer of the first file must outlive
    // every block that could read it.
    const auto a = makeSoxFile ("r-a.wav", 44100.0, 1, 0.5), b = makeSoxFile ("r-b.wav", 44100.0, 1, 0.5),
               c = makeSoxFile ("r-c.wav", 44100.0, 1, 0.5);
    ASSERT_TRUE (loadAndPlay (a));
    const auto first = m.getCachedSample (a.getFullPathName());
    ASSERT_TRUE (first.has_value());
    // A weak pointer, so that watching the buffer does not itself keep it alive or raise the
    // count.
    std::weak_ptr<juce::AudioBuffer<float>> firstBuffer = first->buffer;
    ASSERT_TRUE (loadAndPlay (b));
    ASSERT_TRUE (loadAndPlay (c));
    renderBlock();
    // The two owners are the copy in first and the cache entry. A slot that still held the buffer
    // would make it three.
    EXPECT_EQ (firstBuffer.use_count(), 2) << "the cache and this test; the slot let go";
}
