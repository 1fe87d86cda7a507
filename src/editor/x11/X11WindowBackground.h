#pragma once

#include <cstdint>

/** Has the X server fill a window with one colour wherever it shows the
    window before its owner has drawn there: when it is first mapped, and
    where it is exposed. The framework makes its windows with no background,
    so until their first paint the screen shows whatever was there before.

    Uses a display connection of its own, closed again at once; errors about
    the window are dropped (X11ErrorTrap). Message thread.
*/
struct X11WindowBackground
{
    /** The colour as 0xAARRGGBB; its alpha is ignored. False without libX11,
        a display or the window. */
    static bool set (unsigned long window, std::uint32_t argb);
};
