/*
 * Checks that a pinch becomes a script dispatching a ctrl+wheel event at the pinch position, with
 * begin and end giving no script.
 */
#include "editor/webview/PinchToWheel.h"

#include <gtest/gtest.h>

using vurn::PinchToWheel;
using Phase = PinchToWheel::Phase;

TEST (PinchToWheel, SpreadingToTwiceTheSizeWheelsByMinusLnTwo)
{
    PinchToWheel pinch (1.0f);

    EXPECT_EQ (pinch.handlePinch (Phase::begin, 1.0, 10.0, 20.0), std::nullopt);

    // The delta is minus the sensitivity times ln(new scale / previous scale): -1 * ln(2.0 / 1.0)
    // = -0.693147.
    const auto script = pinch.handlePinch (Phase::update, 2.0, 10.0, 20.0);
    ASSERT_TRUE (script.has_value());
    EXPECT_EQ (*script,
               "var target = document.elementFromPoint(10.000000, 20.000000) || document.body;"
               "target.dispatchEvent(new WheelEvent('wheel', { clientX: 10.000000, clientY: 20.000000, "
               "deltaY: -0.693147, ctrlKey: true, bubbles: true }));");

    EXPECT_EQ (pinch.handlePinch (Phase::end, 2.0, 10.0, 20.0), std::nullopt);
}

TEST (PinchToWheel, ScalesBySensitivityAndIgnoresStillGestures)
{
    PinchToWheel pinch (2.0f);
    pinch.handlePinch (Phase::begin, 1.0, 0.0, 0.0);

    // Halving the scale gives -2 * ln(0.5) = 1.386294, and repeating 0.5 compares with the last
    // update, not with begin.
    const auto pinchIn = pinch.handlePinch (Phase::update, 0.5, 0.0, 0.0);
    ASSERT_TRUE (pinchIn.has_value());
    EXPECT_TRUE (pinchIn->contains ("deltaY: 1.386294,")) << *pinchIn;

    EXPECT_EQ (pinch.handlePinch (Phase::update, 0.5, 0.0, 0.0), std::nullopt) << "no change in scale, no wheel";
}
