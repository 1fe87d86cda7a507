#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

/** What users see, read back from the X display: the pixels of a screen
    area (every window mapped there, including the web view's own window,
    which the framework cannot draw into an image of its own).

    Message thread; opens its own connection to the display named by DISPLAY.
*/
struct ScreenCapture
{
    /** The area's pixels, or nothing without a display or for an area off the screen. */
    static std::optional<juce::Image> grab (juce::Rectangle<int> screenArea);

    /** The standard deviation of the image's luminance, 0 to 255: 0 for a
        blank image of one colour. */
    static double luminanceDeviation (const juce::Image& image);

    /** True when a window manager has announced itself on the display
        (_NET_SUPPORTING_WM_CHECK on the root window). */
    static bool hasWindowManager();
};
