// A track whose voice keeps giving values that are no finite number, in the
// whole processor: the host hears the other tracks all along, and the
// message thread names the track once on stderr, however many blocks the
// engine had to clear (the audio thread itself may not write there).
#include "ProcessorFixture.h"

#include "sequencer/SequencerTestHelpers.h"

#include <cmath>
#include <limits>

namespace
{
float nothingFinite (int, juce::int64) { return std::numeric_limits<float>::quiet_NaN(); }
float steadyTone (int, juce::int64 t) { return 0.25f * std::sin (0.05f * (float) t); }

class NonFiniteReportTest : public ProcessorTest
{
};
} // namespace

TEST_F (NonFiniteReportTest, ATrackThatKeepsGoingWrongIsNamedOnceWhileTheOthersPlay)
{
    FixedPlayHead head;
    prepareWithHostPlayingFromZero (head, 120.0, 512);
    auto& sequencer = processor->getSequencer();
    const auto broken = quaro::test::addTrackWithVoice (sequencer, std::make_unique<quaro::test::SignalVoice> (nothingFinite), "broken");
    const auto steady = quaro::test::addTrackWithVoice (sequencer, std::make_unique<quaro::test::SignalVoice> (steadyTone), "steady");
    ASSERT_GT (broken, 0);
    ASSERT_GT (steady, 0);

    juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    // The host's start comes first (it starts every voice from the song), then the steady hit.
    processor->processBlock (buffer, midi);
    sequencer.getTrack (steady)->voice->trigger();

    testing::internal::CaptureStderr();
    int block = 0;
    const auto play = [&] (int blocks, bool breaking)
    {
        for (int b = 0; b < blocks; ++b, ++block)
        {
            // Hit again and again: each hit gives nothing but NaNs until cleared.
            if (breaking)
                sequencer.getTrack (broken)->voice->trigger();
            buffer.clear();
            midi.clear();
            processor->processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
            // The output runs 128 samples late and fades in.
            if (block >= 2)
            {
                EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.05f) << "block " << block;
            }

            // The processor's timer looks now and then, as the blocks go by.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (RI909Processor::engineNoticeIntervalMs / 10);
        }
    };

    play (24, true);  // going on through several looks: named once
    play (24, false); // quiet for a look
    play (24, true);  // a new time: named again
    processor.reset();
    const auto written = juce::String (testing::internal::GetCapturedStderr());

    const juce::String line ("Track " + juce::String (broken) + " (Signal): a value that is no finite number in its voice");
    const auto first = written.indexOf (line), second = written.indexOf (first + 1, line);
    EXPECT_GE (first, 0) << written;
    EXPECT_GT (second, first) << written;
    EXPECT_EQ (written.indexOf (second + 1, line), -1) << "named once a time";
    EXPECT_FALSE (written.contains ("Track " + juce::String (steady) + " (Signal): a value")) << written;
}
