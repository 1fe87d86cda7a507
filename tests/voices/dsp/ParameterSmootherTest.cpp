#include "voices/dsp/ParameterSmoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (ParameterSmoother, RampsLinearlyOverItsLengthThenIdles)
{
    struct Row { int length; float from, to; };
    const Row rows[] { { 220, 0.0f, 1.0f }, { 240, 0.5f, -0.5f }, { 1, 2.0f, 3.0f }, { 2205, 441.0f, 1000.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.length << " samples " << row.from << " -> " << row.to);
        ParameterSmoother smoother;
        smoother.reseat (row.from, row.length);

        const auto step = (row.to - row.from) / (float) row.length;
        auto value = smoother.advance (row.to);
        EXPECT_NEAR (value, row.from + step, 1.0e-4f);

        for (int i = 1; i < row.length; ++i)
            value = smoother.advance (row.to);

        EXPECT_EQ (value, row.to) << "the last step lands exactly on the target";
        EXPECT_FALSE (smoother.isActive());
        EXPECT_EQ (smoother.advance (row.to), row.to);
    }
}

TEST (ParameterSmoother, JumpsWithoutRampLength)
{
    ParameterSmoother smoother;
    smoother.reseat (0.0f, 0);

    EXPECT_EQ (smoother.advance (0.7f), 0.7f);
    EXPECT_FALSE (smoother.isActive());
    EXPECT_EQ (smoother.advance (-3.0f), -3.0f);
}

TEST (ParameterSmoother, StartsFromZeroAndFollowsTheFirstInput)
{
    // A fresh ramp has never seen an input, so its first advance always retargets.
    ParameterSmoother smoother;
    EXPECT_TRUE (smoother.isActive());
    EXPECT_EQ (smoother.advance (0.25f), 0.25f);
}

TEST (ParameterSmoother, RetargetFromAHookGlidesBackToTheBlockValue)
{
    // The hook sends the ramp to 5 while the block value stays 1: the ramp goes
    // to 5 and holds there until the block value changes.
    ParameterSmoother smoother;
    smoother.reseat (0.0f, 10);

    for (int i = 0; i < 10; ++i)
        smoother.advance (1.0f);

    ASSERT_FALSE (smoother.isActive());

    smoother.retarget (5.0f);
    EXPECT_NEAR (smoother.advance (1.0f), 1.4f, 1.0e-6f);

    float value = 0.0f;
    for (int i = 0; i < 12; ++i)
        value = smoother.advance (1.0f);

    EXPECT_EQ (value, 5.0f);
    EXPECT_NEAR (smoother.advance (2.0f), 4.7f, 1.0e-5f) << "a new block value ramps from where the hook left it";
}

TEST (ParameterSmoother, ReseatKeepsTheLastInputSoAnUnchangedInputHolds)
{
    ParameterSmoother smoother;
    smoother.reseat (0.0f, 4);

    for (int i = 0; i < 4; ++i)
        smoother.advance (1.0f);

    smoother.reseat (0.3f, 4);
    EXPECT_EQ (smoother.advance (1.0f), 0.3f);
    EXPECT_NEAR (smoother.advance (0.7f), 0.4f, 1.0e-6f);
}

TEST (ParameterSmoother, RestartForgetsTheLastInputSoThatInputStillGlides)
{
    ParameterSmoother smoother;
    smoother.reseat (0.0f, 4);

    for (int i = 0; i < 4; ++i)
        smoother.advance (1.0f);

    // A reset seats the ramp at 0.2, and the first block after it brings back 1.
    smoother.restart (0.2f, 4);
    EXPECT_NEAR (smoother.advance (1.0f), 0.4f, 1.0e-6f);
    EXPECT_NEAR (smoother.advance (1.0f), 0.6f, 1.0e-6f);
}

TEST (ParameterSmoother, TargetsWithinFloatToleranceStartNoRamp)
{
    ParameterSmoother smoother;
    smoother.reseat (1.0f, 100);

    const auto almostOne = 1.0f + std::numeric_limits<float>::epsilon() * 0.5f;
    EXPECT_EQ (smoother.advance (almostOne), 1.0f);
    EXPECT_FALSE (smoother.isRamping());
}

TEST (ParameterSmoother, SnapToTargetEndsTheRamp)
{
    ParameterSmoother smoother;
    smoother.reseat (0.0f, 100);
    smoother.retarget (2.0f);
    smoother.getNextValue();
    smoother.snapToTarget();

    EXPECT_EQ (smoother.getCurrentValue(), 2.0f);
    EXPECT_EQ (smoother.getLastOutput(), 2.0f);
    EXPECT_FALSE (smoother.isActive());
}

TEST (ParameterSmoother, IgnoresNonFiniteValues)
{
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };

    for (auto value : bad)
    {
        SCOPED_TRACE (value);
        ParameterSmoother smoother;
        smoother.reseat (0.5f, 8);
        smoother.retarget (value);
        EXPECT_EQ (smoother.advance (value), 0.5f);
        EXPECT_EQ (smoother.advance (0.5f), 0.5f);

        smoother.advance (1.0f);
        const auto during = smoother.advance (value);
        EXPECT_TRUE (std::isfinite (during));
    }
}

TEST (ParameterSmoother, SettledAtItsInputRepeatsItsLastOutput)
{
    // A ramp that arrives; a jump without ramp length; and an input within
    // rounding of the seat, which leaves the ramp active but standing still.
    struct Row { float seat; int length; float input; };
    const Row rows[] { { 0.0f, 24, 1.0f }, { 3.0f, 0, -2.0f }, { 200.0f, 24, std::nextafter (200.0f, 300.0f) } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.input);
        ParameterSmoother smoother;
        smoother.reseat (row.seat, row.length);
        EXPECT_FALSE (smoother.isSettledAt (row.input)); // never fed yet
        auto firstSettled = -1;

        for (int n = 0; n < 3 * row.length + 3; ++n)
        {
            const auto wasSettled = smoother.isSettledAt (row.input);
            const auto last = smoother.getLastOutput();
            const auto output = smoother.advance (row.input);

            if (wasSettled)
            {
                EXPECT_EQ (output, last) << "step " << n;
            }

            if (firstSettled < 0 && smoother.isSettledAt (row.input))
                firstSettled = n;
        }

        EXPECT_GE (firstSettled, 0);
        EXPECT_LE (firstSettled, row.length);
        EXPECT_FALSE (smoother.isSettledAt (row.input + 1.0f));
    }
}

// A jump ends where the ramp the same input starts would end, at once: on a
// new value, or on the target it keeps for an input within rounding of it.
// Any other value would leave a restored song a rounding away from the same
// song that glided there, and a delay time one such step off moves its echoes.
TEST (ParameterSmoother, AJumpLandsWhereTheRampWouldEnd)
{
    const auto target = 725.8f;
    struct Row { const char* name; float input; };
    const Row rows[] { { "a new value", 731.25f },
                       { "within rounding of the target", std::nextafter (target, 1000.0f) },
                       { "the target itself", target } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ParameterSmoother ramped, jumped;
        ramped.reseat (target, 240);
        jumped.reseat (target, 240);

        float end = 0.0f;
        for (int i = 0; i < 240; ++i)
            end = ramped.advance (row.input);

        float landed = 0.0f;
        {
            const ParameterSmoother::ScopedJump jump;
            landed = jumped.advance (row.input);
        }
        EXPECT_EQ (landed, end);
        EXPECT_FALSE (jumped.isActive());
        EXPECT_EQ (jumped.advance (row.input), end) << "and rests there";
    }
}
