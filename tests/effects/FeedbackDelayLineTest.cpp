// A pair of lines run side by side reads ahead of its pending writes only
// where that cannot reach them: each line of the pair must give what it gives
// alone, sample by sample, for delays around the length the pair holds back
// and across crossfades whose old or new tap is short.
#include "effects/FeedbackDelayLine.h"
#include "voices/dsp/PseudoRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr float rate = 48000.0f;
constexpr int numSamples = 1500;
constexpr std::array<int, 6> blockPattern { 32, 13, 64, 1, 31, 96 };

struct PairCase
{
    const char* name;
    float fromSamples, toSamples;   // the left line's delay, before and after the change
    int changeAt;                   // the sample whose settings change the delay; -1 for none
    int movingUntil;                // the settings move before each sample below this one
};

const PairCase pairCases[] {
    { "one sample, held", 1.0f, 1.0f, -1, 0 },
    { "just under the held-back length, held", 31.0f, 31.0f, -1, 0 },
    { "the held-back length, held", 32.0f, 32.0f, -1, 0 },
    { "just over the held-back length, held", 33.0f, 33.0f, -1, 0 },
    { "long, held", 5000.0f, 5000.0f, -1, 0 },
    { "short to long, crossfading", 5.0f, 2000.0f, 40, 900 },
    { "long to short, crossfading", 2000.0f, 3.0f, 40, 900 },
    { "gliding through short delays", 60.0f, 2.0f, 10, 700 },
};

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

struct LineSettings
{
    float feedback, filterFrequency, filterWidth;
};

/** Prepares each line at its delay in samples, with the same settings. */
void prepareLines (std::array<FeedbackDelayLine, 4>& lines, const std::array<float, 4>& delays, LineSettings settings)
{
    for (size_t l = 0; l < lines.size(); ++l)
    {
        auto& line = lines[l];
        line.timeSeconds = delays[l] / rate;
        line.feedback = settings.feedback;
        line.filterFrequency = settings.filterFrequency;
        line.filterWidth = settings.filterWidth;
        line.prepare (rate);
    }
}

/** Seeded noise of both channels, within +-scale / 2. */
std::array<std::vector<float>, 2> noiseInputs (std::uint32_t seed, float scale)
{
    PseudoRandom random (seed);
    std::array<std::vector<float>, 2> inputs { std::vector<float> (numSamples), std::vector<float> (numSamples) };
    for (int i = 0; i < numSamples; ++i)
        for (auto& input : inputs)
            input[(size_t) i] = scale * (random.nextUnit() - 0.5f);
    return inputs;
}

/** What the owner moves before sample k: the delay once, the band and the feedback each time. */
void moveSettings (FeedbackDelayLine& line, const PairCase& c, float scale, int k)
{
    if (k >= c.movingUntil)
        return;

    if (k == c.changeAt)
    {
        line.timeSeconds = c.toSamples * scale / rate;
        line.updateDelay();
    }

    line.filterFrequency = 300.0f + 7.0f * (float) k;
    line.feedback = 0.5f + 0.0004f * (float) k;
}
} // namespace

TEST (FeedbackDelayLine, PairRunsAsEachLineAlone)
{
    for (const auto& c : pairCases)
    {
        SCOPED_TRACE (c.name);

        // Four lines of 750 kB each: the heap, not the stack.
        auto lines = std::make_unique<std::array<FeedbackDelayLine, 4>>();
        auto& [left, right, aloneLeft, aloneRight] = *lines;
        // The right line's delays are longer and fractional.
        const std::array<float, 4> scales { 1.0f, 1.37f, 1.0f, 1.37f };

        prepareLines (*lines, { c.fromSamples * scales[0], c.fromSamples * scales[1], c.fromSamples * scales[2], c.fromSamples * scales[3] },
                      { 0.6f, 800.0f, 60.0f });
        const auto [inputLeft, inputRight] = noiseInputs (77, 1.0f);

        auto pairLeft = inputLeft, pairRight = inputRight;
        int counter = 0;

        for (int start = 0, block = 0; start < numSamples; ++block)
        {
            const auto n = std::min (blockPattern[(size_t) block % blockPattern.size()], numSamples - start);
            auto* l = pairLeft.data() + start;
            auto* r = pairRight.data() + start;
            int done = 0;

            if (counter < c.movingUntil)
            {
                done = FeedbackDelayLine::processPairWhileMoving (left, right, l, r, n, [&] () noexcept
                {
                    moveSettings (left, c, scales[0], counter);
                    moveSettings (right, c, scales[1], counter);
                    FeedbackDelayLine::updateFilters (left, right);
                    return ++counter < c.movingUntil;
                });
            }

            if (done < n)
            {
                FeedbackDelayLine::processPair (left, right, l + done, r + done, n - done);
                counter += n - done;
            }

            start += n;
        }

        for (int i = 0; i < numSamples; ++i)
        {
            moveSettings (aloneLeft, c, scales[2], i);
            moveSettings (aloneRight, c, scales[3], i);
            aloneLeft.updateFilter();
            aloneRight.updateFilter();
            const auto expectedLeft = aloneLeft.processSample (inputLeft[(size_t) i]);
            const auto expectedRight = aloneRight.processSample (inputRight[(size_t) i]);
            ASSERT_TRUE (sameBits (pairLeft[(size_t) i], expectedLeft)) << "left " << i;
            ASSERT_TRUE (sameBits (pairRight[(size_t) i], expectedRight)) << "right " << i;
        }

        EXPECT_EQ (left.getWriteIndex(), aloneLeft.getWriteIndex());
        EXPECT_EQ (left.getCurrentDelay(), aloneLeft.getCurrentDelay());
    }
}

TEST (FeedbackDelayLine, PairClipsAndGuardsAsEachLineAlone)
{
    // Loud inputs drive the feedback's clip past both of its knees, and a
    // non-finite input must not reach the store; held and moving runs alike.
    for (const auto moving : { false, true })
    {
        SCOPED_TRACE (moving ? "moving" : "held");
        auto lines = std::make_unique<std::array<FeedbackDelayLine, 4>>();
        auto& [left, right, aloneLeft, aloneRight] = *lines;

        prepareLines (*lines, { 40.0f, 57.5f, 40.0f, 57.5f }, { 0.95f, 20.0f, 100.0f });
        auto [inputLeft, inputRight] = noiseInputs (5, 40.0f);
        inputLeft[300] = std::numeric_limits<float>::infinity();
        inputRight[301] = std::numeric_limits<float>::quiet_NaN();

        auto pairLeft = inputLeft, pairRight = inputRight;

        for (int start = 0, block = 0; start < numSamples; ++block)
        {
            const auto n = std::min (blockPattern[(size_t) block % blockPattern.size()], numSamples - start);
            if (moving)
                FeedbackDelayLine::processPairWhileMoving (left, right, pairLeft.data() + start, pairRight.data() + start, n,
                                                           [] () noexcept { return true; });
            else
                FeedbackDelayLine::processPair (left, right, pairLeft.data() + start, pairRight.data() + start, n);
            start += n;
        }

        for (int i = 0; i < numSamples; ++i)
        {
            ASSERT_TRUE (sameBits (pairLeft[(size_t) i], aloneLeft.processSample (inputLeft[(size_t) i]))) << "left " << i;
            ASSERT_TRUE (sameBits (pairRight[(size_t) i], aloneRight.processSample (inputRight[(size_t) i]))) << "right " << i;
        }
    }
}
