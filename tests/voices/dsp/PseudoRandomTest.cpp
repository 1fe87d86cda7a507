/*
 * Holds the generator to three promises: its draws are spread evenly, a seed fixes the whole
 * sequence, and a skipped draw counts like a taken one. The tests compare instances with each
 * other or with the statistics of a uniform distribution, so they name no expected draw and leave
 * the algorithm open.
 */
#include "voices/dsp/PseudoRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST (PseudoRandom, DrawsUniformIntegersOverTheRangeOfRand)
{
    PseudoRandom random (1234);
    constexpr int count = 400000;
    double sum = 0.0, sumSquares = 0.0;
    std::int32_t smallest = std::numeric_limits<std::int32_t>::max(), largest = 0;
    int buckets[16] {};

    for (int i = 0; i < count; ++i)
    {
        const auto value = random.nextInt();
        smallest = std::min (smallest, value);
        largest = std::max (largest, value);
        // The top four of the 31 bits pick the bucket: 2^27 goes to bucket 1 and 2^31 - 1 to
        // bucket 15.
        ++buckets[value >> 27];

        const auto unit = (double) random.nextUnit();
        sum += unit;
        sumSquares += unit * unit;
    }

    EXPECT_GE (smallest, 0);
    EXPECT_GT (largest, 2147000000) << "reaches the top of 0 .. 2^31 - 1";
    EXPECT_LT (smallest, 1000000);

    for (auto bucket : buckets)
        EXPECT_NEAR (bucket, count / 16, count / 16 * 0.03);

    const auto mean = sum / count;
    EXPECT_NEAR (mean, 0.5, 0.003);
    // The mean of the squares less the square of the mean is the variance, which is 1/12 for a
    // uniform 0..1 distribution.
    EXPECT_NEAR (sumSquares / count - mean * mean, 1.0 / 12.0, 0.002);
}

TEST (PseudoRandom, EqualSeedsRepeatAndADefaultInstanceIgnoresWhatWasMadeBefore)
{
    // A default instance starts from seed 0 however many were made before
    // it, so the noise of a voice depends on its seed alone.
    PseudoRandom a (99), b (99), c (100), zero (0);
    PseudoRandom d;
    std::vector<PseudoRandom> madeBetween (5);
    PseudoRandom e;
    bool seedsDiffer = false;

    for (int i = 0; i < 64; ++i)
    {
        const auto x = a.nextInt();
        EXPECT_EQ (x, b.nextInt());
        // Gathered over 64 draws, since two seeds may agree on a single one.
        seedsDiffer |= x != c.nextInt();
        const auto first = d.nextInt();
        EXPECT_EQ (first, e.nextInt());
        EXPECT_EQ (first, zero.nextInt());
    }

    EXPECT_TRUE (seedsDiffer);

    a.setSeed (5);
    b.setSeed (5);
    EXPECT_EQ (a.nextUnit(), b.nextUnit());
}

TEST (PseudoRandom, ASkippedDrawKeepsTheSequenceInStep)
{
    // Skipping draws 3 and 5 of one generator leaves it where drawing them would.
    PseudoRandom drawing (77), skipping (77);

    for (int i = 0; i < 8; ++i)
    {
        const auto drawn = drawing.nextInt();

        if (i == 3 || i == 5)
            skipping.skip();
        else
            EXPECT_EQ (skipping.nextInt(), drawn) << "draw " << i;
    }
}
