#include "PinchToWheel.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vurn
{
namespace
{
// Six decimals, like printf's %f, but never a comma: the child runs under
// the user's locale once GTK has started.
juce::String fixed6 (double value)
{
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 6);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}
} // namespace

std::optional<juce::String> PinchToWheel::handlePinch (Phase phase, double scale, double x, double y)
{
    const auto previous = lastValue;
    lastValue = -std::log (scale);

    if (phase != Phase::update)
        return std::nullopt;

    const auto delta = lastValue - previous;

    if (! (std::abs (delta) > std::numeric_limits<double>::min()))
        return std::nullopt;

    const auto px = fixed6 (x), py = fixed6 (y);

    return "var target = document.elementFromPoint(" + px + ", " + py + ") || document.body;"
           "target.dispatchEvent(new WheelEvent('wheel', { clientX: " + px + ", clientY: " + py
           + ", deltaY: " + fixed6 (delta * (double) sensitivity) + ", ctrlKey: true, bubbles: true }));";
}
} // namespace vurn
