// The host's block size must not move a sound by a sample. The processor
// renders in sub-blocks of 32 samples; a host block that is no multiple of
// that ends inside one. Each test plays the same song from the same host
// timeline at several block sizes and compares with the render at 512.
#include "ProcessorFixture.h"
#include "SampleBits.h"

#include "../../tools/demo-song/HostStateFile.h"
#include "support/TestEnvironment.h"

#include "sequencer/SequencerTestHelpers.h"
#include "voices/DrumVoice.h"

#include <cstdint>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int referenceBlock = 512;
constexpr int blockSizes[] = { 1, 7, 31, 333, 4096 };

class BlockSizeTest : public ProcessorTest
{
protected:
    BlockSizeTest() { oversampling = true; }

    /** Builds the song in a new processor prepared for the block size. */
    template <typename MakeSong>
    void prepare (int blockSize, double bpm, MakeSong&& makeSong)
    {
        processor.reset();
        processor = std::make_unique<RI909Processor>();
        prepareWithHostPlayingFromZero (head, bpm, blockSize);
        makeSong (processor->getSequencer());
    }

    /** The main output, with the host playing on from startSample. */
    juce::AudioBuffer<float> play (int blockSize, int numSamples, juce::int64 startSample = 0)
    {
        return playFrom (head, rate, blockSize, numSamples, startSample);
    }

    FixedPlayHead head;
};

} // namespace

// A voice that still sounds when it is hit again fades out first, from the
// fade's length before the hit, and starts again on the hit's own sample,
// wherever the host's blocks end.
TEST_F (BlockSizeTest, EveryHitStartsOnTheSameSampleWhateverTheHostsBlockSize)
{
    constexpr double bpm = 97.0; // 7422.7 samples a step: the hits fall all over the sub-blocks
    constexpr int steps = 24;
    const double samplesPerStep = rate * 15.0 / bpm;
    const int length = (int) (samplesPerStep * (steps - 0.5));

    struct Heard
    {
        std::vector<juce::int64> starts;
    };
    const auto render = [&] (int blockSize)
    {
        prepare (blockSize, bpm, [] (Sequencer& seq)
        {
            quaro::test::addTrackWithVoice (seq, std::make_unique<quaro::test::DeclickingVoice>(), "declicking");
            for (int s = 0; s < 16; ++s)
                seq.setStep (1, s, true);
        });
        play (blockSize, length);
        const auto& voice = dynamic_cast<const quaro::test::DeclickingVoice&> (*processor->getSequencer().getTrack (1)->voice);
        return Heard { voice.getStarts() };
    };

    const auto reference = render (referenceBlock);
    // The first hit starts at once, each later one where its fade-out ends.
    ASSERT_EQ (reference.starts.size(), (size_t) steps);
    EXPECT_EQ (reference.starts.front(), 0);

    for (const int blockSize : blockSizes)
    {
        SCOPED_TRACE ("block " + juce::String (blockSize));
        const auto heard = render (blockSize);

        // The steps run the reported latency ahead of the host's samples;
        // the start renders that latency first, so the rendered samples are
        // the host's and every step from the first lies on its own.
        ASSERT_EQ ((int) heard.starts.size(), steps);
        for (int k = 0; k < steps; ++k)
            EXPECT_EQ (heard.starts[(size_t) k], (juce::int64) std::floor (k * samplesPerStep)) << "step " << k;

        EXPECT_EQ (heard.starts, reference.starts);
    }
}

// A song of the engine's voices through their effects and the output stage,
// with a stretch of silence in which the tracks' chains go to rest and a
// second phrase that wakes them: nothing in it moves once a block, so every
// block size gives the same samples to the bit. Also when the host plays
// from a place of its timeline that is not on the sub-blocks' grid.
TEST_F (BlockSizeTest, ASongWithoutBlockModulationRendersToTheSameBitsAtEveryBlockSize)
{
    constexpr double bpm = 180.0; // 4000 samples a step
    constexpr int length = 46 * 4000;

    const auto makeSong = [] (Sequencer& seq)
    {
        const char* voices[] = { "FMKick", "SnareVoice", "HiHatVoice", "DaisyFM" };
        for (const auto* voice : voices)
        {
            // Seeded, or the noise would depend on the voices made before.
            const int t = seq.addTrack (voice);
            seq.getTrack (t)->voice->setRandomSeed (1000u + (std::uint32_t) t);
            seq.setTrackLength (t, 64, false);
        }
        // Two phrases of eight steps, 3 seconds apart.
        for (const int phrase : { 0, 36 })
            for (int s = 0; s < 8; ++s)
            {
                seq.setStep (1, phrase + s, s % 4 == 0);
                seq.setStep (2, phrase + s, s % 4 == 2);
                seq.setStep (3, phrase + s, true);
                seq.setStep (4, phrase + s, s % 3 == 1);
            }
        seq.setTrackParameter (2, "delay_enabled", 1.0f);
        // Its time glides from the default a step a sub-block.
        seq.setTrackParameter (2, "delay_time", 150.0f);
        seq.setTrackParameter (3, "filter_enabled", 1.0f);
        seq.setTrackParameter (4, "reverb_enabled", 1.0f);
        // Ducks under the kick: keyed by what the kick played a sub-block before.
        seq.setTrackParameter (4, "compressor_enabled", 1.0f);
        seq.setTrackParameter (4, "compressor_sidechain_source", 1.0f);
        seq.setTrackParameter (4, "compressor_threshold", -40.0f);
    };

    for (const juce::int64 startSample : { (juce::int64) 0, (juce::int64) -1013 })
    {
        SCOPED_TRACE ("from host sample " + juce::String (startSample));
        prepare (referenceBlock, bpm, makeSong);
        const auto reference = play (referenceBlock, length, startSample);
        ASSERT_GT (reference.getMagnitude (0, length), 0.05f);

        std::uint64_t rested = 0;
        for (int t = 1; t <= 4; ++t)
            rested += processor->getSequencer().getTrack (t)->getRestedBlockCount();
        EXPECT_GT (rested, 0u) << "the chains rest in the silence";

        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE ("block " + juce::String (blockSize));
            prepare (blockSize, bpm, makeSong);
            EXPECT_EQ (firstDifference (play (blockSize, length, startSample), reference), -1);
        }
    }
}


// The demo song, as a host that does not move its parameters plays it: its
// keyed compressors, synced echoes, LFOs and samples give the same samples
// to the bit at every block size.
TEST_F (BlockSizeTest, TheDemoSongRendersToTheSameBitsAtEveryBlockSize)
{
    const auto blob = readHostStateFile (quaro::test::sourceDirectory().getChildFile ("tools/demo-song/demo-song.state"));
    ASSERT_FALSE (blob.isEmpty());
    constexpr int length = 48000 * 3;

    const auto render = [&] (int blockSize)
    {
        prepare (blockSize, 124.0, [] (Sequencer&) {});
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        processor->prepareToPlay (48000.0, blockSize);
        return play (blockSize, length);
    };

    const auto reference = render (referenceBlock);
    ASSERT_GT (reference.getRMSLevel (0, 0, length), 0.05f);
    for (const int blockSize : blockSizes)
    {
        SCOPED_TRACE ("block " + juce::String (blockSize));
        EXPECT_EQ (firstDifference (render (blockSize), reference), -1);
    }
}
