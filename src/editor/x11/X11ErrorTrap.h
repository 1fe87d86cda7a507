#pragma once

#include <memory>

class X11Library;

/** While it lives, X errors about one window, which another process owns
    and may destroy at any moment (the web view child's), are dropped with a
    line on standard error; every other error goes on to the handler that
    was installed before.

    A plug-in installs no X error handler of its own, so the host's decides,
    and Xlib's default one ends the process: a request on the child's window
    just after the child quit or died would take the host down with it.
    Xlib reports errors when it next reads from the server, long after the
    request, so a trap stands for as long as the window is embedded, and its
    last requests end in XSync before it goes.

    Several traps may stand at once (one per open editor); the handler is
    installed with the first and put back with the last. Message thread. No
    X11 header here: the callers' names stay clear of Xlib's macros.
*/
class X11ErrorTrap
{
public:
    explicit X11ErrorTrap (unsigned long window);
    ~X11ErrorTrap();

    /** How many errors about the window it dropped so far. */
    int getDroppedErrors() const noexcept;

    /** How many traps can stand at once; a trap made beyond them drops nothing. */
    static constexpr int maxTraps = 16;

private:
    std::unique_ptr<X11Library> library;
    int slot = -1;

    X11ErrorTrap (const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator= (const X11ErrorTrap&) = delete;
};
