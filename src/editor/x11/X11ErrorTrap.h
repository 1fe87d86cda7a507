#pragma once

#include <memory>

class X11Library;

/** While it lives, X errors about one window, which another process owns
    and may destroy at any moment (the web view child's), are dropped; every
    other error goes on to the handler that was installed before.

    A plug-in installs no X error handler of its own, so the host's decides,
    and Xlib's default one ends the process: a request on the child's window
    just after the child quit would take the host down with it. The requests
    must be synchronous (end in XSync) inside the trap, so their errors
    arrive while it stands.

    Message thread; one trap at a time. No X11 header here: the callers'
    names stay clear of Xlib's macros.
*/
class X11ErrorTrap
{
public:
    explicit X11ErrorTrap (unsigned long window);
    ~X11ErrorTrap();

    /** How many errors about the window it dropped so far. */
    int getDroppedErrors() const noexcept;

private:
    std::unique_ptr<X11Library> library;
    bool installed = false;

    X11ErrorTrap (const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator= (const X11ErrorTrap&) = delete;
};
