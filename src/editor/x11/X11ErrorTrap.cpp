#include "X11ErrorTrap.h"

#include "X11Library.h"

#include <atomic>

namespace
{
// One trap at a time, and Xlib's handler is a plain function: the trap's
// state, the handler that was there before it included, lives here.
std::atomic<Window> trappedWindow { 0 };
std::atomic<XErrorHandler> forwardTo { nullptr };
std::atomic<int> droppedErrors { 0 };

int dropErrorsAboutTheWindow (Display* display, XErrorEvent* event)
{
    if (event != nullptr && event->resourceid == trappedWindow.load())
    {
        droppedErrors.fetch_add (1);
        return 0;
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

    trappedWindow.store ((Window) window);
    droppedErrors.store (0);
    forwardTo.store (library->XSetErrorHandler (dropErrorsAboutTheWindow));
    installed = true;
}

X11ErrorTrap::~X11ErrorTrap()
{
    if (! installed)
        return;

    // A handler someone installed meanwhile stays; ours never outlives the trap.
    const auto current = library->XSetErrorHandler (forwardTo.load());
    if (current != dropErrorsAboutTheWindow)
        library->XSetErrorHandler (current);

    forwardTo.store (nullptr);
    trappedWindow.store (0);
}

int X11ErrorTrap::getDroppedErrors() const noexcept
{
    return droppedErrors.load();
}
