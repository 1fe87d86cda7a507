/*
 * Sets a window's background pixel over a short-lived display connection, and succeeds once the
 * window's attributes could be read.
 */
#include "X11WindowBackground.h"

#include "X11ErrorTrap.h"
#include "X11Library.h"

bool X11WindowBackground::set (unsigned long window, std::uint32_t argb)
{
    const X11Library x11;

    if (! x11.isLoaded() || x11.XSetWindowBackground == nullptr || x11.XGetWindowAttributes == nullptr || window == 0)
        return false;

    auto* display = x11.openDefaultDisplay();

    if (display == nullptr)
        return false;

    bool done = false;

    {
        const X11ErrorTrap trap (window);
        XWindowAttributes attributes {};

        if (x11.XGetWindowAttributes (display, (Window) window, &attributes) != 0)
        {
            // A true-colour pixel: a window with an alpha channel takes it opaque.
            const auto rgb = (unsigned long) (argb & 0xffffffu);
            // 0x80112233 becomes 0xff112233 at depth 32 and 0x112233 otherwise.
            x11.XSetWindowBackground (display, (Window) window, attributes.depth == 32 ? (rgb | 0xff000000ul) : rgb);
            done = true;
        }

        // Waits until the server has handled the request, so an error about the window arrives
        // while the trap still stands.
        x11.XSync (display, False);
    }

    x11.XCloseDisplay (display);
    return done;
}
