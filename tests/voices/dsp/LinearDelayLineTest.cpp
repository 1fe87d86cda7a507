#include "DspTestSupport.h"

#include "voices/dsp/LinearDelayLine.h"
#include "voices/dsp/PseudoRandom.h"

using dsp_test::spec;

TEST (LinearDelayLine, ComputesWhatTheFrameworkDelayLineComputes)
{
    // Seeded pushes and pops, with delays inside, below and beyond the range
    // and reads that keep the delay set before, against the framework's class.
    for (const auto maximum : { 0, 3, 17, 400 })
    {
        SCOPED_TRACE (maximum);
        LinearDelayLine line;
        line.setMaximumDelayInSamples (maximum);
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> framework;
        framework.prepare (spec (48000.0));
        framework.setMaximumDelayInSamples (maximum);
        ASSERT_EQ (line.getMaximumDelayInSamples(), framework.getMaximumDelayInSamples());

        PseudoRandom random (7u + (std::uint32_t) maximum);

        for (int i = 0; i < 5000; ++i)
        {
            const auto x = random.nextUnit() * 2.0f - 1.0f;
            line.pushSample (x);
            framework.pushSample (0, x);

            const auto choice = random.nextUnit();
            const auto delay = choice < 0.2f ? -1.0f
                             : (choice < 0.3f ? (float) maximum + 5.0f : random.nextUnit() * (float) (maximum + 1));

            if (choice > 0.9f)
            {
                line.setDelay (delay);
                framework.setDelay (juce::jlimit (0.0f, (float) framework.getMaximumDelayInSamples(), delay));
            }

            // The framework's class asserts on a delay beyond its range: hand it the clamped one.
            const auto frameworkDelay = delay < 0.0f ? -1.0f : juce::jlimit (0.0f, (float) maximum + 3.0f, delay);
            ASSERT_EQ (line.popSample (delay), framework.popSample (0, juce::jmin (frameworkDelay, (float) framework.getMaximumDelayInSamples())))
                << "sample " << i << ", delay " << delay;
        }

        line.reset();
        framework.reset();
        line.pushSample (0.5f);
        framework.pushSample (0, 0.5f);
        EXPECT_EQ (line.popSample (0.25f), framework.popSample (0, 0.25f));
    }
}

TEST (LinearDelayLine, ReadsWithinTheRangeAsPopSampleDoes)
{
    // Delays within the range (the ends, whole numbers, just below them and
    // seeded fractions), some followed by a read at the held delay.
    for (const auto maximum : { 0, 3, 400 })
    {
        SCOPED_TRACE (maximum);
        LinearDelayLine within, limited;
        within.setMaximumDelayInSamples (maximum);
        limited.setMaximumDelayInSamples (maximum);
        const auto top = (float) within.getMaximumDelayInSamples();
        const float edges[] { 0.0f, top, std::nextafter (top, 0.0f), 1.0f, std::nextafter (1.0f, 0.0f),
                              std::nextafter (2.0f, 0.0f), std::nextafter (0.0f, 1.0f) };
        PseudoRandom random (11u + (std::uint32_t) maximum);

        for (int i = 0; i < 5000; ++i)
        {
            const auto x = random.nextUnit() * 2.0f - 1.0f;
            within.pushSample (x);
            limited.pushSample (x);

            const auto pick = (int) (random.nextUnit() * 14.0f);
            const auto delay = juce::jmin (top, pick < 7 ? edges[pick] : random.nextUnit() * top);
            ASSERT_EQ (within.popSampleWithin (delay), limited.popSample (delay)) << "sample " << i << ", delay " << delay;

            if (pick % 3 == 0)
            {
                ASSERT_EQ (within.popSample(), limited.popSample()) << "held, sample " << i;
            }
        }
    }
}
