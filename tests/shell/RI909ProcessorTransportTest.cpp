#include "ProcessorFixture.h"

#include "sequencer/SequencerTestHelpers.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int hostBlock = 512;
constexpr double sps120 = 6000.0; // samples per step at 120 BPM

/** A host transport the test scripts block by block; it knows which rendered
    sample each host position landed on, so the expected trigger samples can
    be worked out from the host's timeline. */
class ScriptedTransport : public ProcessorTest
{
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        processor->setPlayHead (&head);
        processor->prepareToPlay (rate, hostBlock);
        quaro::test::addTrackWithVoice (processor->getSequencer(), std::make_unique<quaro::test::RecordingVoice>(), "track1");
        for (int s = 0; s < 16; ++s)
            processor->getSequencer().setStep (1, s, true);
        head.info.setBpm (120.0);
    }

    void TearDown() override
    {
        processor->setPlayHead (nullptr);
        ProcessorTest::TearDown();
    }

    /** Renders blocks while the host plays on from its position; its musical
        position moves at each block's tempo, as a host's tempo map has it. */
    void play (int numBlocks)
    {
        for (int b = 0; b < numBlocks; ++b)
        {
            head.info.setIsPlaying (true);
            head.info.setTimeInSamples (clampsNegativeSamples ? juce::jmax ((juce::int64) 0, hostPosition) : hostPosition);
            head.info.setPpqPosition (hostPpq);
            renderBlock();
            hostPosition += hostBlock;
            hostPpq += hostBlock / (rate * 60.0 / *head.info.getBpm());
        }
    }

    /** The host moves to a sample of a song at the current tempo. */
    void locate (juce::int64 sample)
    {
        hostPosition = sample;
        hostPpq = (double) sample / (rate * 60.0 / *head.info.getBpm());
    }

    void stopHost (int numBlocks)
    {
        head.info.setIsPlaying (false);
        for (int b = 0; b < numBlocks; ++b)
            renderBlock();
    }

    void renderBlock()
    {
        // A start renders its pre-roll ahead of the host's first block.
        if (head.info.getIsPlaying() && ! processor->getSequencer().isPlaying())
            rendered += startPreRoll (hostPosition);

        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        rendered += hostBlock;
    }

    /** The samples a start at the host's musical position renders before
        the host's first one: the reported latency, where the host's position
        and the clock's (the latency ahead) lie in the same step of the song. */
    juce::int64 startPreRoll (double startQuarters, double samplesPerQuarter) const
    {
        const auto ahead = (juce::int64) processor->getLatencySamples();
        const auto step = std::floor (4.0 * startQuarters);
        return step >= 0.0 && step == std::floor (4.0 * (startQuarters + (double) ahead / samplesPerQuarter)) ? ahead : 0;
    }

    /** The same for a start at a host sample at 120 BPM. */
    juce::int64 startPreRoll (juce::int64 startHost) const
    {
        return startPreRoll ((double) startHost / (4.0 * sps120), 4.0 * sps120);
    }

    std::vector<juce::int64> triggers() { return quaro::test::recordedTriggers (processor->getSequencer(), 1); }

    /** The rendered samples of the steps whose host times lie in [from, to),
        when the block of host sample fromHost was rendered from renderedAtFrom
        on, after preRoll samples of a start's pre-roll: the reported latency
        ahead of their host times, so that they sound on them once the host
        compensates it; a step that lies before the first rendered sample
        plays at once. */
    std::vector<juce::int64> expectedSteps (juce::int64 fromHost, juce::int64 toHost, juce::int64 renderedAtFrom, double sps,
                                            juce::int64 preRoll = 0)
    {
        const auto ahead = processor->getLatencySamples();
        std::vector<juce::int64> out;
        for (auto k = juce::jmax ((juce::int64) 0, (juce::int64) std::ceil ((double) fromHost / sps)); (double) k * sps < (double) (toHost + ahead); ++k)
            out.push_back (renderedAtFrom + preRoll + juce::jmax (-preRoll, (juce::int64) std::floor ((double) k * sps) - ahead - fromHost));
        return out;
    }

    FixedPlayHead head;
    juce::int64 hostPosition = 0, rendered = 0;
    double hostPpq = 0.0;
    bool clampsNegativeSamples = false; // as JUCE's VST3 wrapper does; the ppq keeps the sign
};
} // namespace

TEST_F (ScriptedTransport, HostStartPlaysEveryStepOnItsSampleAndStopEndsIt)
{
    play (60); // 30720 samples: steps 0 to 5, each on its own sample from the first
    EXPECT_EQ (triggers(), expectedSteps (0, 60 * hostBlock, 0, sps120, startPreRoll (0)));

    stopHost (30);
    EXPECT_FALSE (processor->getSequencer().isPlaying());
    EXPECT_EQ (triggers().size(), 6u);
}

TEST_F (ScriptedTransport, APreRollStartsNothingUntilTheTimelineReachesZero)
{
    // The host reports playing while its position is still negative (a DAW
    // rolling through its latency pre-roll): step 0 lands on the rendered
    // sample where the host's timeline reaches 0, inside the block that
    // crosses it, and the grid runs on from there. Some wrappers report the
    // negative samples as 0 and leave the sign to the musical position.
    struct Row
    {
        juce::int64 preRoll;
        bool clamped;
    };
    const Row rows[] = { { 768, false }, { 134, false }, { 512, false }, { 7000, false },
                         { 768, true }, { 134, true }, { 7000, true } };

    for (const auto& row : rows)
    {
        const auto preRoll = row.preRoll;
        SCOPED_TRACE ("pre-roll of " + juce::String (preRoll) + " samples" + (row.clamped ? ", reported as 0" : ""));
        TearDown();
        SetUp();
        locate (-preRoll);
        rendered = 0;
        clampsNegativeSamples = row.clamped;

        play (60);
        auto expected = expectedSteps (-preRoll, 60 * hostBlock - preRoll, 0, sps120, startPreRoll (-preRoll));
        EXPECT_EQ (triggers(), expected);

        // Playing on from the same pre-roll again starts the song over.
        locate (-preRoll);
        const auto renderedAtJump = rendered;
        play (30);
        for (const auto t : expectedSteps (-preRoll, 30 * hostBlock - preRoll, renderedAtJump, sps120))
            expected.push_back (t);
        EXPECT_EQ (triggers(), expected);
    }
}

TEST_F (ScriptedTransport, AForwardJumpOfMoreThan1024SamplesPlaysTheStepItLandsIn)
{
    struct Row
    {
        const char* name;
        juce::int64 jumpTo;
    };
    const Row rows[] = {
        { "into the middle of step 9", (juce::int64) (9 * sps120) + 700 },
        { "onto a step's first sample", (juce::int64) (12 * sps120) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TearDown();
        SetUp();
        locate (0);
        rendered = 0;

        play (4); // 2048 samples: step 0 only
        const auto before = triggers();
        ASSERT_EQ (before.size(), 1u);

        locate (row.jumpTo);
        const auto renderedAtJump = rendered;
        play (20);

        // The landed-in step (where the clock lands, the latency ahead)
        // fires at once, then the grid continues exactly.
        const auto ahead = processor->getLatencySamples();
        auto expected = before;
        expected.push_back (renderedAtJump);
        const auto landed = (juce::int64) std::floor ((double) (row.jumpTo + ahead) / sps120);
        for (auto k = landed + 1; (double) k * sps120 < (double) (row.jumpTo + ahead + 20 * hostBlock); ++k)
            expected.push_back (renderedAtJump + (juce::int64) std::floor ((double) k * sps120) - ahead - row.jumpTo);
        EXPECT_EQ (triggers(), expected);
    }
}

TEST_F (ScriptedTransport, LoopingBackPlaysTheLoopStartAtOnceAndNeverDoublesAStep)
{
    play (40); // up to 20480: steps 0..3
    const auto firstPass = triggers();
    ASSERT_EQ (firstPass.size(), 4u);

    locate (0); // the host loops back to the start
    const auto renderedAtLoop = rendered;
    play (40);

    auto expected = firstPass;
    for (const auto t : expectedSteps (0, 40 * hostBlock, renderedAtLoop, sps120))
        expected.push_back (t);
    EXPECT_EQ (triggers(), expected);
}

TEST_F (ScriptedTransport, ATempoRampPlaysEveryStepOnceInOrder)
{
    // 120 to 180 BPM over about 2.5 seconds, one BPM per two blocks.
    double bpm = 120.0;
    for (int b = 0; b < 240; ++b)
    {
        head.info.setBpm (bpm);
        play (1);
        bpm = juce::jmin (180.0, bpm + 0.5);
    }

    const auto got = triggers();
    ASSERT_GE (got.size(), 24u);
    const double fastest = rate / (180.0 / 15.0), slowest = sps120;
    for (size_t i = 1; i < got.size(); ++i)
    {
        const double gap = (double) (got[i] - got[i - 1]);
        EXPECT_GT (gap, 0.5 * fastest) << i;
        EXPECT_LT (gap, 1.5 * slowest) << i;
    }
}

namespace
{
/** A host's tempo map from sample 0: a tempo that changes to another at a
    quarter note, at once or as a ramp, linear in time, over some quarter
    notes. The host reports the musical position and the tempo of each
    block's first sample. */
struct TempoMap
{
    double from = 124.0, to = 124.0, atPpq = 0.0, rampPpq = 0.0;

    double samplesPerQuarter (double bpm) const noexcept { return rate * 60.0 / bpm; }
    double changeSample() const noexcept { return atPpq * samplesPerQuarter (from); }
    double rampSamples() const noexcept { return rampPpq * 2.0 * rate * 60.0 / (from + to); }

    double bpmAt (double sample) const noexcept
    {
        const double t = sample - changeSample();
        if (t < 0.0)
            return from;
        return rampPpq > 0.0 && t < rampSamples() ? from + (to - from) * t / rampSamples() : to;
    }

    double ppqAt (double sample) const noexcept
    {
        const double t = sample - changeSample();
        if (t < 0.0)
            return sample / samplesPerQuarter (from);
        const double ramp = juce::jmin (t, rampPpq > 0.0 ? rampSamples() : 0.0);
        const double inRamp = (from * ramp + 0.5 * (bpmAt (changeSample() + ramp) - from) * ramp) / (60.0 * rate);
        return atPpq + inRamp + (t - ramp) / samplesPerQuarter (to);
    }

    /** The host sample of a musical position. */
    double sampleAt (double ppq) const noexcept
    {
        double low = 0.0, high = 1.0e8;
        for (int i = 0; i < 200; ++i)
            (ppqAt (0.5 * (low + high)) < ppq ? low : high) = 0.5 * (low + high);
        return 0.5 * (low + high);
    }
};
} // namespace

// A DAW hears the plug-in's output its reported latency late and sends MIDI
// that much early: a step lands where a note at the same place in the song
// triggers the track, that many samples ahead of the host's position.
TEST_F (ScriptedTransport, AStepSoundsTheReportedLatencyAheadOfItsHostSampleAsANoteThereDoes)
{
    for (int s = 1; s < 16; ++s)
        processor->getSequencer().setStep (1, s, false);
    const auto ahead = processor->getLatencySamples();
    ASSERT_GT (ahead, 0);

    // Step 1 of bar 3 (step 32), as the song plays it.
    processor->getSequencer().setTrackLength (1, 64, false);
    processor->getSequencer().setStep (1, 0, false);
    processor->getSequencer().setStep (1, 32, true);
    play (380); // to sample 194560: step 32 is at 192000
    const auto onStep = triggers();
    ASSERT_EQ (onStep.size(), 1u);

    // The same place from a note that the compensating host sends early.
    TearDown();
    SetUp();
    hostPosition = 0;
    hostPpq = 0.0;
    for (int s = 0; s < 16; ++s)
        processor->getSequencer().setStep (1, s, false);
    const auto noteAt = (juce::int64) (32 * sps120) - ahead; // host sample the note arrives at
    for (int b = 0; b < 380; ++b)
    {
        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        if (noteAt >= hostPosition && noteAt < hostPosition + hostBlock)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), (int) (noteAt - hostPosition));
        head.info.setIsPlaying (true);
        head.info.setTimeInSamples (hostPosition);
        head.info.setPpqPosition (hostPpq);
        processor->processBlock (buffer, midi);
        hostPosition += hostBlock;
        hostPpq += hostBlock / (rate * 60.0 / 120.0);
    }
    const auto onNote = triggers();
    ASSERT_EQ (onNote.size(), 1u);

    EXPECT_EQ (onStep[0], (juce::int64) (32 * sps120) - ahead + startPreRoll (0));
    EXPECT_NEAR ((double) onStep[0], (double) onNote[0], 2.0);
}

// The host's tempo map moves its bars off the samples of one tempo: the
// steps follow its musical position, so every step falls on its place in
// the host's bars (the latency ahead), none twice and none left out, at a
// tempo change inside a block, through a ramp and in blocks of any length.
// A host may give its musical position in ticks (Ardour: 1920 to the quarter
// note, rounded, 12 samples at 124 BPM) while its samples are exact: the
// steps keep to its samples all the same.
TEST_F (ScriptedTransport, EveryStepFallsOnTheHostsBarsThroughItsTempoMap)
{
    struct Row
    {
        const char* name;
        TempoMap map;
        int ticksPerQuarter; // 0: the host's musical position unrounded
    };
    const Row rows[] = {
        { "124 to 100 BPM at bar 3", { 124.0, 100.0, 8.0, 0.0 }, 0 },
        { "100 to 140 BPM half a beat into bar 2", { 100.0, 140.0, 6.5, 0.0 }, 0 },
        { "a ramp from 124 to 100 BPM over bars 3 and 4", { 124.0, 100.0, 8.0, 8.0 }, 0 },
        { "124 BPM throughout, in ticks", { 124.0, 124.0, 0.0, 0.0 }, 1920 },
        { "124 to 100 BPM at bar 3, in ticks", { 124.0, 100.0, 8.0, 0.0 }, 1920 },
        { "100 to 140 BPM half a beat into bar 2, in ticks", { 100.0, 140.0, 6.5, 0.0 }, 1920 },
        // (A change the sequencer's tempo does not take: the host's positions
        // run off its grid, which follows them.)
        { "124 to 124.05 BPM at bar 3", { 124.0, 124.05, 8.0, 0.0 }, 0 },
    };

    for (const auto& row : rows)
        for (const int block : { 1024, 512, 333, 61 })
        {
            SCOPED_TRACE (juce::String (row.name) + ", blocks of " + juce::String (block));
            TearDown();
            SetUp();
            const auto& map = row.map;
            const auto ahead = processor->getLatencySamples();
            constexpr int length = 48000 * 11;

            for (juce::int64 at = 0; at < length; at += block)
            {
                const int n = (int) juce::jmin ((juce::int64) block, length - at);
                head.info.setIsPlaying (true);
                head.info.setBpm (map.bpmAt ((double) at));
                head.info.setTimeInSamples (at);
                const double ppq = map.ppqAt ((double) at);
                head.info.setPpqPosition (row.ticksPerQuarter > 0 ? std::round (ppq * row.ticksPerQuarter) / row.ticksPerQuarter : ppq);
                juce::AudioBuffer<float> buffer (2, n);
                juce::MidiBuffer midi;
                processor->processBlock (buffer, midi);
            }

            // The start renders the latency first: the rendered samples are the host's.
            std::vector<double> expected;
            for (int k = 0; map.sampleAt (k / 4.0) - ahead < length; ++k)
                expected.push_back (std::floor (map.sampleAt (k / 4.0)) - ahead + (double) startPreRoll (0));
            const auto got = triggers();
            ASSERT_EQ (got.size(), expected.size());
            for (size_t k = 0; k < got.size(); ++k)
                EXPECT_NEAR ((double) got[k], expected[k], 2.0) << "step " << k;
        }
}

// A host that gives its musical position in ticks gives each block's start
// rounded its own way, and where the blocks start depends on their size: at
// one tempo the steps still land on the same samples at every block size,
// within a tick of the host's grid, whichever way the host rounds and
// wherever it starts.
TEST_F (ScriptedTransport, InTicksAtOneTempoTheStepsLandOnTheSameSamplesAtEveryBlockSize)
{
    constexpr double bpm = 124.0, ticksPerQuarter = 1920.0;
    constexpr double samplesPerQuarter = rate * 60.0 / bpm, sps = samplesPerQuarter / 4.0;
    constexpr int length = 48000 * 8;
    const auto toNearest = [] (double ticks) { return std::round (ticks); };
    const auto down = [] (double ticks) { return std::floor (ticks); };
    struct Row
    {
        const char* name;
        double (*rounding) (double);
        juce::int64 start;
    };
    const Row rows[] = {
        { "to the nearest tick, from 0", toNearest, 0 },
        { "to the nearest tick, from bar 3", toNearest, (juce::int64) std::llround (8.0 * samplesPerQuarter) },
        { "to the nearest tick, from between two ticks", toNearest, 104510 },
        { "down to the tick, from 0", down, 0 },
        { "down to the tick, from between two ticks", down, 104510 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        std::vector<juce::int64> reference;
        for (const int block : { 512, 64, 333, 1024 })
        {
            SCOPED_TRACE ("blocks of " + juce::String (block));
            TearDown();
            SetUp();
            for (juce::int64 done = 0; done < length; done += block)
            {
                const auto at = row.start + done;
                head.info.setIsPlaying (true);
                head.info.setBpm (bpm);
                head.info.setTimeInSamples (at);
                head.info.setPpqPosition (row.rounding ((double) at / samplesPerQuarter * ticksPerQuarter) / ticksPerQuarter);
                juce::AudioBuffer<float> buffer (2, (int) juce::jmin ((juce::int64) block, length - done));
                juce::MidiBuffer midi;
                processor->processBlock (buffer, midi);
            }

            const auto got = triggers();
            if (reference.empty())
            {
                reference = got;
                const auto expected = expectedSteps (row.start, row.start + length, 0, sps, startPreRoll (row.rounding ((double) row.start / samplesPerQuarter * ticksPerQuarter) / ticksPerQuarter, samplesPerQuarter));
                ASSERT_EQ (got.size(), expected.size());
                for (size_t k = 0; k < got.size(); ++k)
                    EXPECT_NEAR ((double) got[k], (double) expected[k], samplesPerQuarter / ticksPerQuarter) << "step " << k;
            }
            EXPECT_EQ (got, reference);
        }
    }
}

// A host that starts at 0 without a pre-roll of its own hears the first step
// on its own sample, as every later one, at every rate, and the whole of it:
// the start renders the latency ahead into the output delay. (Played at once
// behind the clock instead, the step came out a latency late, 2.7 ms at
// 48 kHz but 0.7 ms at 192 kHz.)
TEST_F (ProcessorTest, AHostStartAtZeroSoundsTheFirstStepOnItsOwnSampleAtEveryRate)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        processor.reset();
        processor = std::make_unique<RI909Processor>();
        FixedPlayHead head;
        prepareWithHostPlayingFromZero (head, 120.0, 512, rate);
        // A steady sine from the hit on: each stretch of it as loud as the next.
        quaro::test::addTrackWithVoice (processor->getSequencer(), std::make_unique<quaro::test::SignalVoice> (
            [] (int, juce::int64 t) { return 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * (double) t / 48000.0); }), "signal");
        processor->getSequencer().setStep (1, 0, true);

        const auto out = playFrom (head, rate, 512, 2048);
        const auto latency = processor->getLatencySamples();
        ASSERT_GT (latency, 0);

        int first = 0;
        while (first < out.getNumSamples() && std::abs (out.getSample (0, first)) < 1.0e-4f)
            ++first;
        EXPECT_LE (first, 1);

        // The first latency of the output holds the hit's start, as loud as what follows it.
        const auto rms = [&] (int from) { return out.getRMSLevel (0, from, latency); };
        ASSERT_GT (rms (latency), 0.01f);
        EXPECT_NEAR (rms (0) / rms (latency), 1.0f, 0.2f);
    }
}
