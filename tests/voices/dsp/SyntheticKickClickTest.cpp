#include "DspTestSupport.h"

#include "voices/dsp/SyntheticKickClick.h"

#include <limits>

TEST (SyntheticKickClick, TurnsAStepIntoAShortClick)
{
    // The slew follower rises at once, the slow high-pass takes it back out:
    // the step becomes a pulse, rung by the resonant low-pass, that dies away.
    SyntheticKickClick click;
    click.prepare (dsp_test::spec (44100.0));

    std::vector<float> out (4410, 1.0f);
    click.process (out.data(), (int) out.size());

    const auto peakIndex = std::max_element (out.begin(), out.end()) - out.begin();
    EXPECT_GT (out[(size_t) peakIndex], 0.3f);
    EXPECT_LT (peakIndex, 100);
    EXPECT_LT (dsp_test::rms (out, 3410, 4410), 0.1 * dsp_test::rms (out, 0, 200));
}

TEST (SyntheticKickClick, StaysFiniteAndMatchesAnyChunking)
{
    auto renderChunks = [] (int chunk)
    {
        SyntheticKickClick click;
        click.prepare (dsp_test::spec (48000.0));
        return dsp_test::renderInChunks (6000, chunk, [&] (float* data, int n) { click.process (data, n); },
                                         [] (int i) { return i == 3000 ? std::numeric_limits<float>::quiet_NaN()
                                                                       : (i / 700) % 2 == 0 ? 50.0f : -50.0f; });
    };

    const auto reference = renderChunks (1);
    EXPECT_TRUE (dsp_test::finiteAndBounded (reference, 200.0f));

    for (auto chunk : dsp_test::chunkSizes)
        EXPECT_EQ (renderChunks (chunk), reference) << chunk;
}
