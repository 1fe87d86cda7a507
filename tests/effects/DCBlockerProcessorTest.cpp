/*
 * Checks the DC blocker's frequency response twice, once computed from its left section's
 * coefficients and once measured on rendered sines. Further tests cover the decay of a constant,
 * channels past the stereo pair, and calls made before a rate is set. The last test feeds the same
 * random blocks to two sets of blockers, one through process and one through processTogether, and
 * demands identical samples, left filter state and sums of squares.
 */
#include "EffectTestSupport.h"
#include "effects/DCBlockerProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

// For a second-order Butterworth high-pass the gain is r^2 / sqrt(1 + r^4), with r the frequency
// over the corner. At 5 Hz r = 1 gives 1 / sqrt(2), or -3.0103 dB; at 0.5 Hz r = 0.1 gives about
// 0.01, or -40 dB.
TEST (DCBlockerProcessor, ButterworthAt5HzAtEveryRate)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        DCBlockerProcessor blocker;
        blocker.setSampleRate (rate);
        const auto& section = blocker.getLeftSection();

        EXPECT_NEAR (effects_test::toDb (section.magnitudeAt (rate, 5.0)), -3.0103, 0.01);
        EXPECT_NEAR (effects_test::toDb (section.magnitudeAt (rate, 1000.0)), 0.0, 0.001);
        // Second order: 12 dB per octave well below the corner.
        EXPECT_NEAR (effects_test::toDb (section.magnitudeAt (rate, 0.5)), -40.0, 0.1);
    }
}

TEST (DCBlockerProcessor, MeasuredSineLevels)
{
    struct Row { double frequency; double expectedDb; double tolerance; };

    for (const auto rate : { 48000, 192000 })
    for (const auto& row : { Row { 5.0, -3.01, 0.05 }, Row { 1000.0, 0.0, 0.01 } })
    {
        SCOPED_TRACE (juce::String (row.frequency) + " " + juce::String (rate));
        DCBlockerProcessor blocker;
        blocker.setSampleRate (rate);
        // Four seconds are rendered and only the last two measured, leaving the filter's transient
        // out. Two seconds hold whole periods of both tones, 10 and 2000, so the rms is not skewed
        // by a partial one.
        auto signal = effects_test::makeSine (row.frequency, rate, rate * 4);
        effects_test::processInBlocks (blocker, signal);
        // 0.5 / sqrt(2) is the rms of a sine peaking at 0.5, so the quotient is the filter's gain.
        const auto level = effects_test::rms (signal, 0, rate * 2, rate * 2) / (0.5 / std::sqrt (2.0));
        EXPECT_NEAR (effects_test::toDb (level), row.expectedDb, row.tolerance);
    }
}

TEST (DCBlockerProcessor, ConstantDecaysAndMonoFiltersOnlyChannelZero)
{
    DCBlockerProcessor blocker;
    blocker.setSampleRate (48000.0);
    auto dc = effects_test::makeConstant (1.0f, 48000, 1);
    effects_test::processInBlocks (blocker, dc);
    EXPECT_LT (std::abs (dc.getSample (0, 47999)), 1.0e-3f);

    auto three = effects_test::makeConstant (1.0f, 64, 3);
    blocker.process (three);
    EXPECT_EQ (three.getSample (2, 63), 1.0f);
}

TEST (DCBlockerProcessor, UnpreparedEmptyAndNearbyRatesLeaveThingsAlone)
{
    DCBlockerProcessor blocker;
    auto signal = effects_test::makeConstant (0.25f, 32);
    blocker.process (signal);
    EXPECT_EQ (signal.getSample (1, 31), 0.25f);

    juce::AudioBuffer<float> empty (2, 0);
    blocker.process (empty);

    blocker.setSampleRate (48000.0);
    const auto before = blocker.getLeftSection().a1;
    // The 0.05 Hz change is large enough to show in a float, so an unchanged prepared rate proves
    // that the call was ignored rather than rounded away.
    blocker.setSampleRate (48000.05);
    EXPECT_EQ (blocker.getPreparedSampleRate(), 48000.0f);
    blocker.setSampleRate (44100.0);
    EXPECT_EQ (blocker.getPreparedSampleRate(), 44100.0f);
    EXPECT_NE (blocker.getLeftSection().a1, before);
}

TEST (DCBlockerProcessor, BlockersRunTogetherGiveTheirOwnNumbersToTheBit)
{
    // Each row is one call: the jobs' rates (0: never prepared) and whether a
    // job is mono. Up to four (or, with AVX, eight) stereo blockers run in
    // one loop, the rest after; the sums of squares are a meter's.
    struct JobSpec { double rate; bool mono; };
    // The last two rows hold five and ten prepared stereo jobs, so groups of four, and of eight in
    // the last, leave some over. Mono or unprepared jobs sit among them.
    const std::vector<std::vector<JobSpec>> rows {
        { { 48000.0, false } },
        { { 48000.0, false }, { 44100.0, false } },
        { { 48000.0, false }, { 96000.0, false }, { 44100.0, false } },
        { { 48000.0, false }, { 48000.0, false }, { 192000.0, false }, { 44100.0, false } },
        { { 48000.0, false }, { 48000.0, true }, { 0.0, false }, { 96000.0, false }, { 44100.0, false }, { 48000.0, false },
          { 22050.0, false } },
        { { 48000.0, false }, { 44100.0, false }, { 96000.0, false }, { 48000.0, false }, { 22050.0, false }, { 48000.0, true },
          { 44100.0, false }, { 192000.0, false }, { 48000.0, false }, { 88200.0, false }, { 32000.0, false } },
    };
    constexpr int numSamples = 77;
    constexpr int numBlocks = 3;

    juce::Random random (0x5eed);
    for (size_t r = 0; r < rows.size(); ++r)
    {
        SCOPED_TRACE (r);
        const auto& specs = rows[r];
        // Sized once and never grown, so the addresses handed to the jobs stay valid. The blockers
        // outlive the block loop, carrying filter state from one call to the next.
        std::vector<DCBlockerProcessor> alone (specs.size()), together (specs.size());
        for (size_t j = 0; j < specs.size(); ++j)
            if (specs[j].rate > 0.0)
                for (auto* b : { &alone[j], &together[j] })
                    b->setSampleRate (specs[j].rate);

        for (int block = 0; block < numBlocks; ++block)
        {
            std::vector<juce::AudioBuffer<float>> expected, actual;
            std::vector<DCBlockerProcessor::Job> jobs;
            // No sum of squares is negative, so a slot left at -1 shows that nothing was written
            // to it.
            std::vector<std::array<double, 2>> squares (specs.size(), { -1.0, -1.0 });
            for (size_t j = 0; j < specs.size(); ++j)
            {
                juce::AudioBuffer<float> input (specs[j].mono ? 1 : 2, numSamples);
                for (int c = 0; c < input.getNumChannels(); ++c)
                    for (int i = 0; i < numSamples; ++i)
                        input.setSample (c, i, 0.3f + random.nextFloat() - 0.5f);
                expected.push_back (input);
                actual.push_back (input);
            }

            for (size_t j = 0; j < specs.size(); ++j)
            {
                alone[j].process (expected[j]);
                auto& b = actual[j];
                jobs.push_back ({ &together[j], b.getWritePointer (0), b.getNumChannels() > 1 ? b.getWritePointer (1) : nullptr,
                                  squares[j].data() });
            }
            DCBlockerProcessor::processTogether (jobs.data(), (int) jobs.size(), numSamples);

            for (size_t j = 0; j < specs.size(); ++j)
            {
                SCOPED_TRACE (j);
                for (int c = 0; c < expected[j].getNumChannels(); ++c)
                    for (int i = 0; i < numSamples; ++i)
                        ASSERT_EQ (expected[j].getSample (c, i), actual[j].getSample (c, i)) << "block " << block << " channel " << c << " sample " << i;
                EXPECT_EQ (alone[j].getLeftSection().s1, together[j].getLeftSection().s1);

                // What a meter would sum over the block written.
                for (int c = 0; c < 2; ++c)
                {
                    double sum = 0.0;
                    // A mono job's second channel must report 0. The additions run in sample order
                    // because rounding depends on the order and the comparison is exact.
                    for (int i = 0; c < expected[j].getNumChannels() && i < numSamples; ++i)
                        sum += (double) expected[j].getSample (c, i) * (double) expected[j].getSample (c, i);
                    EXPECT_EQ (squares[j][(size_t) c], sum) << "block " << block << " channel " << c;
                }
            }
        }
    }
}
