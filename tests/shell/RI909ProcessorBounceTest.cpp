/*
 * Runs bounces of the processor's sequencer and checks what the caller gets back: refusals,
 * progress, a single result, cancelled takes and warnings about loop seams. The first five tests
 * go through the processor, which renders on a thread of its own while the test's thread acts as
 * the message thread and has to run the message loop for posted results to arrive. The last two
 * call the renderer directly and wait for it, since only the content of the result matters there.
 * A processor must be prepared before it accepts a bounce, and it stays suspended for as long as
 * one runs.
 */
#include "ProcessorFixture.h"

#include "sequencer/SequencerTestHelpers.h"
#include "support/RealtimeGuard.h"
#include "support/TestEnvironment.h"
#include "../../tools/demo-song/HostStateFile.h"
#include "sequencer/bounce/BounceJob.h"

#include <thread>

namespace
{
/** A prepared processor at 48 kHz, 120 BPM, with two tracks playing every
    step: an 8-bar bounce of it renders for a good while. */
class ProcessorBounceTest : public ProcessorTest
{
protected:
    // The folder is emptied before each test because some tests count the files in it, and
    // leftovers from an earlier bounce would break a count of 0.
    void SetUp() override
    {
        ProcessorTest::SetUp();
        folder = quaro::test::temporaryHome().getChildFile ("processor-bounces");
        folder.deleteRecursively();
        folder.createDirectory();
    }

    // Kept out of SetUp so that a test can also try a bounce on an unprepared processor. Both
    // tracks play all 16 steps, and request() names them by the indices 1 and 2.
    void prepare()
    {
        processor->prepareToPlay (48000.0, 512);
        auto& seq = processor->getSequencer();
        seq.setTempo (120.0);
        for (int t = 1; t <= 2; ++t)
        {
            auto voice = std::make_unique<quaro::test::RecordingVoice>();
            voice->burstLength = 100;
            quaro::test::addTrackWithVoice (seq, std::move (voice), "track" + juce::String (t));
            for (int s = 0; s < 16; ++s)
                seq.setStep (t, s, true);
        }
    }

    vurn::bounce::Request request (int bars) const
    {
        vurn::bounce::Request r;
        r.stems = true;
        r.trackIndices = { 1, 2 };
        r.numBars = bars;
        r.outputDir = folder;
        r.takeStamp = "2611301542";
        return r;
    }

    /** Starts a bounce that records what reaches its callbacks. */
    bool start (int bars, juce::String* error = nullptr, bool withProgress = true)
    {
        // The vectors have no lock. That holds because the callbacks run on the message thread,
        // which here is the thread that reads them.
        auto progress = [this] (float p) { progressReports.push_back (p); };
        return processor->startBounce (request (bars), withProgress ? progress : RI909Processor::BounceProgressCallback(),
                                       [this] (const vurn::bounce::Result& r) { results.push_back (r); }, error);
    }

    // Runs the message loop in slices of 5 ms, so done() is looked at again between deliveries.
    // Running out of time is not reported here: the caller has to assert what it waited for.
    void dispatchUntil (const std::function<bool()>& done, int timeoutMs = 20000 * quaro::test::timeBoundScale)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    juce::File folder;
    std::vector<float> progressReports;
    std::vector<vurn::bounce::Result> results;
};
} // namespace

TEST_F (ProcessorBounceTest, RefusesBeforePrepareAndWhileABounceRuns)
{
    juce::String error;
    EXPECT_FALSE (start (1, &error));
    EXPECT_EQ (error, "The audio engine is not ready yet");
    EXPECT_FALSE (processor->isBounceRunning());
    EXPECT_FALSE (processor->isSuspended());

    prepare();
    // 16 bars at 120 BPM are 32 seconds of audio, enough for the bounce to be still running during
    // the checks below.
    ASSERT_TRUE (start (16, &error));
    EXPECT_TRUE (processor->isBounceRunning());
    EXPECT_TRUE (processor->isSuspended());

    // Cleared first, so the text compared next can only come from this second refusal.
    error = {};
    EXPECT_FALSE (start (1, &error));
    EXPECT_EQ (error, "A bounce is already running");
    // A caller that passes no error string is refused just the same.
    EXPECT_FALSE (start (1, nullptr));
    EXPECT_TRUE (processor->isBounceRunning()) << "the first bounce goes on";

    processor->requestBounceCancel();
    dispatchUntil ([this] { return ! results.empty(); });
    ASSERT_EQ (results.size(), 1u);
    EXPECT_TRUE (results[0].cancelled);
    EXPECT_EQ (results[0].error, "Cancelled");
    EXPECT_FALSE (processor->isBounceRunning());
    EXPECT_FALSE (processor->isSuspended());
    EXPECT_EQ (processor->getBounceProgress(), 0.0f);
    // A cancelled take leaves no file behind, not even a partial one.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST_F (ProcessorBounceTest, ReportsProgressAndHandsTheResultOverOnceOnTheMessageThread)
{
    // Long enough to outlast several 50 ms ticks: 8 bars of these voices
    // render in about 45 ms on a fast core.
    constexpr int bars = 32;
    prepare();
    ASSERT_TRUE (start (bars));
    dispatchUntil ([this] { return ! results.empty(); });

    ASSERT_EQ (results.size(), 1u);
    EXPECT_TRUE (results[0].success) << results[0].error;
    EXPECT_EQ (results[0].files.size(), 2u);
    // A bar at 120 BPM is 4 beats of 24000 samples, so 96000; 32 bars give 3072000 samples.
    EXPECT_EQ (results[0].numSamples, bars * 96000);
    EXPECT_FALSE (processor->isBounceRunning());
    EXPECT_FALSE (processor->isSuspended());
    ASSERT_FALSE (progressReports.empty()) << "a 32-bar stems bounce outlasts a 50 ms tick";
    EXPECT_TRUE (std::is_sorted (progressReports.begin(), progressReports.end()));
    EXPECT_LE (progressReports.back(), 1.0f);

    // Nothing more arrives later.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (120);
    // The 120 ms span more than two ticks of 50 ms, so a result delivered twice would be counted
    // here.
    EXPECT_EQ (results.size(), 1u);
    EXPECT_EQ (processor->getBounceProgress(), 0.0f);
}

TEST_F (ProcessorBounceTest, TheAudioCallbackStaysSilentAndRealTimeSafeWhileABounceRenders)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    prepare();
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    // The sequencer already plays before the bounce starts, so the silence measured below is not
    // that of a stopped transport.
    processor->getSequencer().start();
    for (int i = 0; i < 20; ++i)
        processor->processBlock (buffer, midi);

    ASSERT_TRUE (start (16, nullptr, false));
    const auto before = processor->getBounceProgress();
    int blocks = 0;
    float loudest = 0.0f;
    quaro::test::RealtimeCounts total;
    // The host keeps calling while the bounce thread works; every block returns silence.
    while (processor->getBounceProgress() < 0.2f)
    {
        // Each block goes in with a sample of 1.0 and a note. A callback that returned without
        // touching them would leave a peak of 1.0 and an event in the MIDI buffer.
        buffer.applyGain (0.0f);
        buffer.setSample (0, 0, 1.0f);
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
        {
            // Only the callback counts: the test's own progress poll takes the bounce mutex.
            quaro::test::ScopedRealtimeThread rt;
            processor->processBlock (buffer, midi);
            total += rt.counts();
        }
        loudest = juce::jmax (loudest, buffer.getMagnitude (0, 512));
        ++blocks;
    }
    EXPECT_EQ (total, quaro::test::RealtimeCounts {});
    EXPECT_GT (processor->getBounceProgress(), before);
    EXPECT_GT (blocks, 0);
    EXPECT_EQ (loudest, 0.0f);
    EXPECT_TRUE (midi.isEmpty());

    // The loop above ends at about a fifth of the render, so there is still a bounce to cancel. No
    // message loop runs between this call and the check.
    processor->cancelBounceAndWait (true);
    ASSERT_EQ (results.size(), 1u) << "told at once on the message thread";
    EXPECT_TRUE (results[0].cancelled);
    EXPECT_FALSE (processor->isSuspended());
}

TEST_F (ProcessorBounceTest, ACancelFromAnotherThreadPostsTheResultAndAStaleNoticeIsIgnored)
{
    prepare();
    ASSERT_TRUE (start (16));
    // A state load on the host's thread cancels and waits.
    std::thread host ([this] { processor->cancelBounceAndWait (true); });
    host.join();
    EXPECT_FALSE (processor->isBounceRunning());
    EXPECT_FALSE (processor->isSuspended());
    EXPECT_TRUE (results.empty()) << "the result waits for the message thread";

    // A new bounce starts before the first one's own notice is delivered.
    ASSERT_TRUE (start (16));
    dispatchUntil ([this] { return ! results.empty(); });
    // The first result ended the wait above; these 50 ms give anything else still queued from the
    // first bounce time to arrive while the second renders.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_EQ (results.size(), 1u);
    EXPECT_TRUE (results[0].cancelled);
    EXPECT_TRUE (processor->isBounceRunning()) << "the stale notice did not end the new bounce";

    processor->cancelBounceAndWait (true);
    EXPECT_EQ (results.size(), 2u);
}

TEST_F (ProcessorBounceTest, DestroyingTheProcessorCancelsAndTellsNobody)
{
    prepare();
    ASSERT_TRUE (start (16));
    // Waits until rendering has really begun, so the destructor meets a bounce in full work.
    // Yielding runs no messages, so nothing can be delivered meanwhile.
    while (processor->getBounceProgress() < 0.01f)
        std::this_thread::yield();

    processor.reset();
    // A notice still queued for the destroyed processor would be dispatched here.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (results.empty());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0);
}

//==============================================================================
namespace
{
/** The demo song's tracks by name, from a processor that restored it. */
std::vector<int> demoTracks (Sequencer& seq, std::initializer_list<const char*> names)
{
    std::vector<int> tracks;
    for (const auto* name : names)
        for (int t = 1; t < seq.getNumTracks(); ++t)
            if (seq.getTrackName (t) == name)
                tracks.push_back (t);
    // A missing or doubled name changes the count. EXPECT is used because ASSERT cannot return
    // from a function that has a return value.
    EXPECT_EQ (tracks.size(), names.size());
    return tracks;
}

// Renders on the calling thread and returns when done. The progress goes unread and the cancel
// flag stays false, so a failure here is never a cancel.
vurn::bounce::Result bounceNow (Sequencer& seq, const juce::File& folder, std::vector<int> tracks, bool stems, int bars)
{
    vurn::bounce::Request r;
    r.stems = stems;
    r.trackIndices = std::move (tracks);
    r.numBars = bars;
    r.outputDir = folder;
    r.takeStamp = "2612171200";
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> cancel { false };
    return vurn::bounce::renderBounce (seq, r, progress, cancel);
}
} // namespace

TEST_F (ProcessorBounceTest, LoopsOfTheDemoSongThatPlayRoundCleanlyBringNoSeamWarning)
{
    // Hats and noise never repeat sample for sample, and a kick differs a
    // little from pass to pass: none of it is a seam a listener hears.
    const auto blob = readHostStateFile (quaro::test::sourceDirectory().getChildFile ("tools/demo-song/demo-song.state"));
    ASSERT_FALSE (blob.isEmpty());
    processor->prepareToPlay (48000.0, 512);
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    auto& seq = processor->getSequencer();

    const auto groove = bounceNow (seq, folder, demoTracks (seq, { "Kick", "Snare", "Closed hat" }), false, 4);
    ASSERT_TRUE (groove.success) << groove.error;
    EXPECT_TRUE (groove.warnings.isEmpty()) << groove.warnings.joinIntoString ("\n");

    const auto hats = bounceNow (seq, folder, demoTracks (seq, { "Closed hat", "Open hat", "Shaker", "Kick" }), true, 4);
    ASSERT_TRUE (hats.success) << hats.error;
    EXPECT_EQ (hats.files.size(), 4u);
    EXPECT_TRUE (hats.warnings.isEmpty()) << hats.warnings.joinIntoString ("\n");
}

TEST_F (ProcessorBounceTest, ALoneKickLoopsCleanlyAndANoteCutByTheLoopIsTold)
{
    processor->prepareToPlay (48000.0, 512);
    auto& seq = processor->getSequencer();
    seq.setTempo (124.0);
    const int kick = seq.addTrack ("FMKick");
    ASSERT_GT (kick, 0);
    for (int s = 0; s < 16; ++s)
        seq.setStep (kick, s, s % 4 == 0);
    // The kick by itself sets the baseline: it brings no warning, so the one expected further down
    // comes from the added note.
    const auto alone = bounceNow (seq, folder, { kick }, true, 1);
    ASSERT_TRUE (alone.success) << alone.error;
    EXPECT_TRUE (alone.warnings.isEmpty()) << alone.warnings.joinIntoString ("\n");

    // A long note on the last step that plays only on every second pass:
    // the take (the second pass) ends with it sounding, and the loop cuts it
    // off into a start that the pass before left silent.
    const int pluck = seq.addTrack ("KarplusString");
    ASSERT_GT (pluck, 0);
    seq.setStep (pluck, 15, true);
    seq.setStepParameter (pluck, 15, "trigger_condition", 2.0f); // 2:2
    const auto cut = bounceNow (seq, folder, { kick, pluck }, false, 1);
    ASSERT_TRUE (cut.success) << cut.error;
    ASSERT_EQ (cut.warnings.size(), 1) << cut.warnings.joinIntoString ("\n");
    // Compared only up to the bracket, which leaves the details after it free. The prefix is that
    // of a mix, as this bounce asks for no stems.
    EXPECT_TRUE (cut.warnings[0].startsWith ("Mix: a sound still ringing at the loop end (")) << cut.warnings[0];
}
