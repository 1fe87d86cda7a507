#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vurn
{
/** Turns touchpad pinch gestures into ctrl+wheel events for the page, the way
    browsers report a zoom gesture, so the page (not the engine) decides what
    a pinch does.

    Owned by the web view child; called on its GTK main thread.
*/
class PinchToWheel
{
public:
    enum class Phase
    {
        begin,
        update,
        end,
        cancel
    };

    explicit PinchToWheel (float translationSensitivity) : sensitivity (translationSensitivity) {}

    /** One pinch event at (x, y) with the gesture's scale so far. Returns the
        script that dispatches the wheel event, or nothing when this event
        moves nothing. */
    std::optional<juce::String> handlePinch (Phase phase, double scale, double x, double y);

private:
    float sensitivity;
    double lastValue = 0.0;
};
} // namespace vurn
