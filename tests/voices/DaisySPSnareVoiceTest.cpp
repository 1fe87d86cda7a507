/*
 * Renders the snare through the shared percussion helpers and judges the result by measurement,
 * not by stored samples. One test times how long hits stay audible at 48 kHz, the other compares
 * the brightness of two renders that differ only in the snappy setting.
 */
#include "PercussionVoiceTestSupport.h"

using namespace percussion_test;

namespace
{
/** RMS of the first difference against RMS: a rough measure of brightness. */
double brightness (const std::vector<float>& x, size_t end)
{
    std::vector<float> difference (end - 1);

    for (size_t i = 1; i < end; ++i)
        difference[i - 1] = x[i] - x[i - 1];

    // Dividing by the level makes the measure ignore loudness, and 1e-12 keeps a silent buffer
    // from dividing by zero.
    return rms (difference, 0, difference.size()) / (rms (x, 0, end) + 1e-12);
}
} // namespace

TEST (DaisySPSnareVoice, AmpDecayCutsTheBodyOffWhateverItsOwnDecay)
{
    struct Row { float ampDecay; float decay; };
    const Row rows[] { { 0.01f, 0.1f }, { 0.01f, 1.0f }, { 0.2f, 1.0f }, { 0.5f, 0.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "amp decay " << row.ampDecay << ", decay " << row.decay);
        auto voice = makePrepared ("DaisySPSnare", { { "voice_daisysp_snare_amp_decay", row.ampDecay },
                                                     { "voice_daisysp_snare_decay", row.decay } },
                                   48000.0);
        // The expected length follows the amp decay alone: 0.2 gives 9600 samples although that
        // row's decay is 1.0.
        expectEnvelopeLength (samplesUntilQuiet (*voice, 96000), 48.0, row.ampDecay * 48000.0);
    }
}

TEST (DaisySPSnareVoice, SnappyBrightensTheHitWithWireNoise)
{
    auto dull = makePrepared ("DaisySPSnare", { { "voice_daisysp_snare_snappy", 0.0f } }, 48000.0);
    auto snappy = makePrepared ("DaisySPSnare", { { "voice_daisysp_snare_snappy", 1.0f } }, 48000.0);
    const auto a = render (*dull, 9600, 32), b = render (*snappy, 9600, 32);

    EXPECT_GT (brightness (b.left, 4800), 2.0 * brightness (a.left, 4800));
}
