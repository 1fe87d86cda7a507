/*
 * Renders a sample preview through the processor with all track buses enabled, and checks where
 * its sound goes and what it costs the audio thread. Set-up does the loading and waits until the
 * preview plays, so the tests only call renderBlock. That call reuses one buffer, and its result
 * holds until the next call.
 */
#include "ProcessorFixture.h"

#include "samples/PreviewTestSupport.h"
#include "support/RealtimeGuard.h"

namespace
{
// Bus 0, the main output, keeps its layout; the others become stereo. Gives false if the processor
// refuses the layout.
bool enableAllTrackBuses (RI909Processor& p)
{
    auto layout = p.getBusesLayout();
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::stereo();
    return p.setBusesLayout (layout);
}

/** The processor with every track bus on, prepared at 48 kHz, previewing a
    four-channel file at unity volume. No track plays: only the preview sounds. */
struct PreviewProcessorTest : ProcessorTest
{
    static constexpr int block = 512;

    void SetUp() override
    {
        ProcessorTest::SetUp();
        ASSERT_TRUE (enableAllTrackBuses (*processor));
        processor->prepareToPlay (48000.0, block);
        auto& preview = processor->getSamplePreviewManager();
        preview.setVolume (1.0f);
        preview.loadSampleToPreview (quaro::test::makeSoxFile ("quad.wav", 44100.0, 4, 2.0), true);
        // Playback need not have begun when the load call returns, so messages are dispatched
        // until it has.
        ASSERT_TRUE (quaro::test::dispatchUntil ([&] { return preview.isPlaying(); }));
        // Sized here once, so that rendering under the allocation count needs no new memory.
        buffer.setSize (processor->getTotalNumOutputChannels(), block);
        midi.ensureSize (256);
    }

    const juce::AudioBuffer<float>& renderBlock()
    {
        buffer.clear();
        midi.clear();
        processor->processBlock (buffer, midi);
        return buffer;
    }

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace

TEST_F (PreviewProcessorTest, MixesIntoTheMainOutputAfterTheFadeAndNeverIntoTrackOutputs)
{
    const int channels = processor->getTotalNumOutputChannels();
    // With only the main pair, the loop over track channels below would check nothing.
    ASSERT_GE (channels, 4);
    renderBlock();

    // A faded-out output still carries the preview: it is mixed in after the fade.
    processor->beginOutputFadeOut();
    // Four blocks, about 43 ms, must be enough for the fade to end.
    for (int i = 0; i < 4; ++i)
        renderBlock();
    ASSERT_EQ (processor->getOutputFadeState(), OutputFadeState::Silent);

    const auto& out = renderBlock();
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR (out.getMagnitude (c, 0, block), 0.5f, 0.01f) << "main channel " << c; // the file peaks at 0.5
    for (int c = 2; c < channels; ++c)
        EXPECT_EQ (out.getMagnitude (c, 0, block), 0.0f) << "track channel " << c;
}

TEST_F (PreviewProcessorTest, AudioThreadNeitherAllocatesNorWaitsWhilePreviewing)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    // Lets one-time work of the first blocks happen before counting starts.
    for (int i = 0; i < 20; ++i)
        renderBlock();

    quaro::test::ScopedRealtimeThread rt;
    float peak = 0.0f;
    for (int i = 0; i < 100; ++i)
        peak = juce::jmax (peak, renderBlock().getMagnitude (0, 0, block));
    // Copied before the checks, whose own messages may allocate.
    const auto counts = rt.counts();

    EXPECT_NEAR (peak, 0.5f, 0.01f) << "the preview played throughout";
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.frees, 0u);
    EXPECT_EQ (counts.lockWaits, 0u);
}
