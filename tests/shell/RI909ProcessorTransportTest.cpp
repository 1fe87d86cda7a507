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

    /** Renders blocks while the host plays on from its position. */
    void play (int numBlocks)
    {
        for (int b = 0; b < numBlocks; ++b)
        {
            head.info.setIsPlaying (true);
            head.info.setTimeInSamples (clampsNegativeSamples ? juce::jmax ((juce::int64) 0, hostPosition) : hostPosition);
            const double bpm = *head.info.getBpm();
            head.info.setPpqPosition ((double) hostPosition / (rate * 60.0 / bpm));
            renderBlock();
            hostPosition += hostBlock;
        }
    }

    void stopHost (int numBlocks)
    {
        head.info.setIsPlaying (false);
        for (int b = 0; b < numBlocks; ++b)
            renderBlock();
    }

    void renderBlock()
    {
        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        rendered += hostBlock;
    }

    std::vector<juce::int64> triggers() { return quaro::test::recordedTriggers (processor->getSequencer(), 1); }

    /** The rendered samples of the steps whose host times lie in [from, to),
        when host sample fromHost was rendered at renderedAtFrom. */
    std::vector<juce::int64> expectedSteps (juce::int64 fromHost, juce::int64 toHost, juce::int64 renderedAtFrom, double sps)
    {
        std::vector<juce::int64> out;
        for (auto k = juce::jmax ((juce::int64) 0, (juce::int64) std::ceil ((double) fromHost / sps)); (double) k * sps < (double) toHost; ++k)
            out.push_back (renderedAtFrom + (juce::int64) std::floor ((double) k * sps) - fromHost);
        return out;
    }

    FixedPlayHead head;
    juce::int64 hostPosition = 0, rendered = 0;
    bool clampsNegativeSamples = false; // as JUCE's VST3 wrapper does; the ppq keeps the sign
};
} // namespace

TEST_F (ScriptedTransport, HostStartPlaysEveryStepOnItsSampleAndStopEndsIt)
{
    play (60); // 30720 samples: steps 0 to 5
    EXPECT_EQ (triggers(), expectedSteps (0, 60 * hostBlock, 0, sps120));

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
        hostPosition = -preRoll;
        rendered = 0;
        clampsNegativeSamples = row.clamped;

        play (60);
        auto expected = expectedSteps (-preRoll, 60 * hostBlock - preRoll, 0, sps120);
        EXPECT_EQ (triggers(), expected);

        // Playing on from the same pre-roll again starts the song over.
        hostPosition = -preRoll;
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
        hostPosition = 0;
        rendered = 0;

        play (4); // 2048 samples: step 0 only
        const auto before = triggers();
        ASSERT_EQ (before.size(), 1u);

        hostPosition = row.jumpTo;
        const auto renderedAtJump = rendered;
        play (20);

        // The landed-in step fires at once, then the grid continues exactly.
        auto expected = before;
        expected.push_back (renderedAtJump);
        const auto landed = (juce::int64) std::floor ((double) row.jumpTo / sps120);
        for (auto k = landed + 1; (double) k * sps120 < (double) (row.jumpTo + 20 * hostBlock); ++k)
            expected.push_back (renderedAtJump + (juce::int64) std::floor ((double) k * sps120) - row.jumpTo);
        EXPECT_EQ (triggers(), expected);
    }
}

TEST_F (ScriptedTransport, LoopingBackPlaysTheLoopStartAtOnceAndNeverDoublesAStep)
{
    play (40); // up to 20480: steps 0..3
    const auto firstPass = triggers();
    ASSERT_EQ (firstPass.size(), 4u);

    hostPosition = 0; // the host loops back to the start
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
