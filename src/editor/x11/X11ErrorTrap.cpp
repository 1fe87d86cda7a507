#include "X11ErrorTrap.h"

#include "X11Library.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace
{
// Xlib's handler is a plain function: the traps' state, the handler that
// was there before the first one included, lives here. The handler reads
// it without the lock, from whichever thread Xlib calls it on.
std::array<std::atomic<Window>, X11ErrorTrap::maxTraps> trappedWindows {};
std::array<std::atomic<int>, X11ErrorTrap::maxTraps> droppedErrors {};
std::atomic<XErrorHandler> forwardTo { nullptr };
std::mutex installLock;
int standingTraps = 0;

int dropErrorsAboutTrappedWindows (Display* display, XErrorEvent* event)
{
    if (event != nullptr && event->resourceid != 0)
    {
        for (size_t i = 0; i < trappedWindows.size(); ++i)
        {
            if (trappedWindows[i].load() != event->resourceid)
                continue;

            droppedErrors[i].fetch_add (1);
            std::fprintf (stderr, "[WebView] X error %d (request %d.%d) about the web view's window 0x%lx ignored: its process may have closed it\n",
                          (int) event->error_code, (int) event->request_code, (int) event->minor_code, (unsigned long) event->resourceid);
            return 0;
        }
    }

    if (const auto next = forwardTo.load())
        return next (display, event);
    return 0;
}
} // namespace

X11ErrorTrap::X11ErrorTrap (unsigned long window)
    : library (std::make_unique<X11Library>())
{
    if (library->XSetErrorHandler == nullptr || window == 0)
        return;

    const std::scoped_lock lock (installLock);

    for (size_t i = 0; i < trappedWindows.size() && slot < 0; ++i)
    {
        if (trappedWindows[i].load() == 0)
        {
            droppedErrors[i].store (0);
            trappedWindows[i].store ((Window) window);
            slot = (int) i;
        }
    }

    if (slot >= 0 && standingTraps++ == 0)
        forwardTo.store (library->XSetErrorHandler (dropErrorsAboutTrappedWindows));
}

X11ErrorTrap::~X11ErrorTrap()
{
    if (slot < 0)
        return;

    const std::scoped_lock lock (installLock);
    trappedWindows[(size_t) slot].store (0);

    if (--standingTraps > 0)
        return;

    // A handler someone installed meanwhile stays; ours never outlives the last trap.
    const auto current = library->XSetErrorHandler (forwardTo.load());
    if (current != dropErrorsAboutTrappedWindows)
        library->XSetErrorHandler (current);

    forwardTo.store (nullptr);
}

int X11ErrorTrap::getDroppedErrors() const noexcept
{
    return slot >= 0 ? droppedErrors[(size_t) slot].load() : 0;
}
