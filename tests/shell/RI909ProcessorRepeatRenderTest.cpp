// A host that plays or exports the same range twice hears it the same,
// whatever it played in between and however it cuts its blocks: every start
// of play starts the voices, their noise, the effect chains and the output
// stage from the song.
#include "ProcessorFixture.h"

#include "../../tools/demo-song/HostStateFile.h"
#include "support/ReferenceRender.h"
#include "support/TestEnvironment.h"
#include "voices/DrumVoice.h"

#include <cmath>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr double bpm = 124.0;
constexpr double samplesPerQuarter = rate * 60.0 / bpm;

/** A DAW's transport as the processor's play head: exact sample positions,
    the musical position in whole ticks of 1920 to the quarter (rounded), as
    Ardour gives it, and stretches with the transport stopped. */
class DawTransport : public juce::AudioPlayHead
{
public:
    DawTransport()
    {
        info.setBpm (bpm);
        info.setIsPlaying (false);
        info.setTimeInSamples (0);
        info.setPpqPosition (0.0);
    }

    juce::Optional<PositionInfo> getPosition() const override { return info; }

    /** Plays numSamples from the host's sample `from` in blocks of `block`; the main output. */
    juce::AudioBuffer<float> play (RI909Processor& p, juce::int64 from, int numSamples, int block)
    {
        juce::AudioBuffer<float> out (2, numSamples);
        for (int done = 0; done < numSamples; done += block)
        {
            const int n = juce::jmin (block, numSamples - done);
            const auto at = from + done;
            info.setIsPlaying (true);
            info.setTimeInSamples (at);
            info.setPpqPosition (std::round ((double) at / samplesPerQuarter * ticksPerQuarter) / ticksPerQuarter);
            const auto& rendered = render (p, n);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, done, rendered, ch, 0, n);
        }
        return out;
    }

    /** The host stopped where it is, rendering blocks all the same. */
    void idle (RI909Processor& p, int blocks, int block)
    {
        info.setIsPlaying (false);
        for (int b = 0; b < blocks; ++b)
            render (p, block);
    }

private:
    const juce::AudioBuffer<float>& render (RI909Processor& p, int n)
    {
        buffer.setSize (p.getTotalNumOutputChannels(), n, false, false, true);
        buffer.clear();
        midi.clear();
        p.processBlock (buffer, midi);
        return buffer;
    }

    static constexpr double ticksPerQuarter = 1920.0;
    PositionInfo info;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

class RepeatRenderTest : public ProcessorTest
{
protected:
    RepeatRenderTest() { oversampling = true; }

    /** Restores the demo song as a host does, then runs it stopped for the given blocks. */
    void loadDemoSong (int block, int idleBlocks = 4)
    {
        const auto blob = readHostStateFile (quaro::test::sourceDirectory().getChildFile ("tools/demo-song/demo-song.state"));
        ASSERT_FALSE (blob.isEmpty());
        processor->setPlayHead (&host);
        processor->prepareToPlay (rate, block);
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        processor->prepareToPlay (rate, block);
        host.idle (*processor, idleBlocks, block);
    }

    /** How far below the first render the difference of the second lies, in
        dB: over the whole render or at its loudest error, whichever is less. */
    static double decibelsApart (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        quaro::test::RenderError e;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                e.add (a.getSample (ch, i), b.getSample (ch, i));
        std::cout << "[ repeat ] error " << e.decibelsBelowSignal() << " dB below the signal, peak "
                  << e.peakDecibelsBelowSignal() << " dB\n";
        return juce::jmin (e.decibelsBelowSignal(), e.peakDecibelsBelowSignal());
    }

    const juce::int64 bar3 = (juce::int64) std::llround (8.0 * samplesPerQuarter);
    DawTransport host;
};
} // namespace

TEST_F (RepeatRenderTest, TheSameRangeRendersTheSameAfterPlayingSomethingElse)
{
    constexpr int block = 512, length = 48000 * 6;
    loadDemoSong (block);

    const auto first = host.play (*processor, bar3, length, block);
    ASSERT_GT (first.getRMSLevel (0, 0, length), 0.05f);
    host.idle (*processor, 20, block);
    host.play (*processor, 3000, 48000 * 3, 256);
    host.idle (*processor, 20, block);
    const auto second = host.play (*processor, bar3, length, block);

    EXPECT_GE (decibelsApart (first, second), 120.0);
}

TEST_F (RepeatRenderTest, TheSameRangeRendersTheSameAtEveryBlockSize)
{
    constexpr int length = 48000 * 6;
    const auto render = [&] (int block)
    {
        processor = std::make_unique<RI909Processor>();
        loadDemoSong (block);
        return host.play (*processor, bar3, length, block);
    };

    const auto reference = render (512);
    ASSERT_GT (reference.getRMSLevel (0, 0, length), 0.05f);
    for (const int block : { 64, 333, 1024 })
    {
        SCOPED_TRACE ("block " + juce::String (block));
        EXPECT_GE (decibelsApart (render (block), reference), 120.0);
    }
}


// A host that plays the moment a project has loaded: the song's values are
// still on their way to the voices and effects when the transport starts.
TEST_F (RepeatRenderTest, TheFirstPassRightAfterASongLoadsSoundsAsTheLaterOnes)
{
    constexpr int block = 512, length = 48000 * 6;
    for (const juce::int64 from : { (juce::int64) 0, bar3 })
    {
        SCOPED_TRACE ("from host sample " + juce::String (from));
        processor = std::make_unique<RI909Processor>();
        loadDemoSong (block, 0);
        const auto first = host.play (*processor, from, length, block);
        ASSERT_GT (first.getRMSLevel (0, 0, length), 0.05f);
        host.idle (*processor, 20, block);
        const auto second = host.play (*processor, from, length, block);
        EXPECT_GE (decibelsApart (first, second), 120.0);
    }
}

// Values set from a thread that does not render reach an effect's settings
// at the next block. When that block starts the transport, the start resets
// the chains on those values, as it does after the host ran the plug-in
// stopped long enough for every glide to end: a synced echo sits at its time
// from the first sample instead of sliding there.
TEST_F (RepeatRenderTest, ValuesSetFromAnotherThreadJustBeforeAStartPlayAsIfSetLongBefore)
{
    constexpr int block = 512, length = 48000 * 2;
    const auto render = [&] (int stoppedBlocksFirst)
    {
        processor = std::make_unique<RI909Processor>();
        processor->setPlayHead (&host);
        processor->prepareToPlay (rate, block);
        auto& seq = processor->getSequencer();
        const int track = seq.addTrack ("SnareVoice");
        seq.getTrack (track)->voice->setRandomSeed (1000u);
        for (int s = 2; s < 16; s += 4)
            seq.setStep (track, s, true);
        std::thread setter ([&]
        {
            seq.setTrackParameter (track, "delay_enabled", 1.0f);
            seq.setTrackParameter (track, "delay_time", 150.0f);
            seq.setTrackParameter (track, "delay_feedback", 0.6f);
        });
        setter.join();
        host.idle (*processor, stoppedBlocksFirst, block);
        return host.play (*processor, 0, length, block);
    };

    const auto longBefore = render (40);
    ASSERT_GT (longBefore.getRMSLevel (0, 0, length), 0.01f);
    for (const int stoppedBlocks : { 0, 1 })
    {
        SCOPED_TRACE (juce::String (stoppedBlocks) + " stopped blocks first");
        EXPECT_GE (decibelsApart (render (stoppedBlocks), longBefore), 120.0);
    }
}
