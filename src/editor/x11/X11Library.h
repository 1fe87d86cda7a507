#pragma once

// Types and constants only: every function is looked up at run time, so the
// plug-in loads and runs on systems without libX11.
#include <X11/Xlib.h>

#include <string>
#include <vector>

/** The X11 client library, opened at run time with dlopen.

    Each user (the space-key fix, the drag-and-drop relay) opens its own copy
    and its own display connection, so neither shares Xlib state with the
    other or with the framework. A function the library lacks stays null; the
    user decides which ones it cannot do without.

    Not thread-safe: one owner, one thread at a time.
*/
class X11Library
{
public:
    /** "libX11.so.6", else the development link "libX11.so". */
    static std::vector<std::string> defaultNames() { return { "libX11.so.6", "libX11.so" }; }

    /** Opens the first name that loads (lazy binding, global symbols) and
        looks up every function; when none loads, isLoaded() is false. */
    explicit X11Library (const std::vector<std::string>& names = defaultNames());
    ~X11Library();

    bool isLoaded() const noexcept { return handle != nullptr; }

    /** Keeps the library mapped after this object is gone (used at process
        teardown, where other code may still hold pointers into it). */
    void leaveLoaded() noexcept { handle = nullptr; }

    /** A connection to the default display (the one DISPLAY names), or null.
        A server under load can refuse a connection made right after another
        closed; a refused attempt is repeated twice, 20 ms apart. */
    Display* openDefaultDisplay() const;

    /** The window a window manager or host treats as the client top level
        above `start`: the top-most ancestor carrying `wmState` (skipped when
        it is None), else the ancestor directly below the root, else `start`.
        The walk stops after 64 tree queries with the best answer so far.
        Needs XQueryTree, XFree and XGetWindowProperty. */
    Window findClientTopLevel (Display* display, Window start, Atom wmState) const;

    //==============================================================================
    Display* (*XOpenDisplay) (const char*) = nullptr;
    int (*XCloseDisplay) (Display*) = nullptr;
    int (*XConnectionNumber) (Display*) = nullptr;
    int (*XPending) (Display*) = nullptr;
    int (*XNextEvent) (Display*, XEvent*) = nullptr;
    int (*XFlush) (Display*) = nullptr;
    int (*XSync) (Display*, Bool) = nullptr;
    Atom (*XInternAtom) (Display*, const char*, Bool) = nullptr;
    Window (*XDefaultRootWindow) (Display*) = nullptr;
    Window (*XCreateSimpleWindow) (Display*, Window, int, int, unsigned int, unsigned int, unsigned int,
                                   unsigned long, unsigned long) = nullptr;
    int (*XDestroyWindow) (Display*, Window) = nullptr;
    int (*XSetWindowBackground) (Display*, Window, unsigned long) = nullptr;
    int (*XChangeProperty) (Display*, Window, Atom, Atom, int, int, const unsigned char*, int) = nullptr;
    int (*XDeleteProperty) (Display*, Window, Atom) = nullptr;
    int (*XGetWindowProperty) (Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                               unsigned long*, unsigned char**) = nullptr;
    int (*XFree) (void*) = nullptr;
    int (*XSelectInput) (Display*, Window, long) = nullptr;
    Status (*XQueryTree) (Display*, Window, Window*, Window*, Window**, unsigned int*) = nullptr;
    Bool (*XTranslateCoordinates) (Display*, Window, Window, int, int, int*, int*, Window*) = nullptr;
    Status (*XGetWindowAttributes) (Display*, Window, XWindowAttributes*) = nullptr;
    Status (*XSendEvent) (Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*XConvertSelection) (Display*, Atom, Atom, Atom, Window, Time) = nullptr;
    KeyCode (*XKeysymToKeycode) (Display*, KeySym) = nullptr;
    XErrorHandler (*XSetErrorHandler) (XErrorHandler) = nullptr;

private:
    void* handle = nullptr;

    X11Library (const X11Library&) = delete;
    X11Library& operator= (const X11Library&) = delete;
};

/** Writes one diagnostic line (prefix, text, newline) to standard error and
    flushes it, only when "QUARO_DEBUG" exists in the environment (read once). */
void x11DebugLine (const char* prefix, const char* format, ...) __attribute__ ((format (printf, 2, 3)));
