/*
 * Loads the X11 client library at run time and calls it through function pointers that the
 * constructor fills from the opened handle. The two window-system helpers use those same pointers:
 * one opens a connection and tests its pointer first, the other walks up the window tree and
 * expects its caller to have checked. The pointers can be relied on only while the library is
 * mapped, a hold the destructor releases unless the handle was given up.
 */
#include "X11Library.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <thread>

namespace
{
// Function is deduced from the member's declaration, so that signature is the one used for the
// call; a symbol the library lacks leaves the pointer null.
template <typename Function>
void lookUp (void* handle, Function& function, const char* name)
{
    function = reinterpret_cast<Function> (::dlsym (handle, name));
}

constexpr int maximumTreeQueries = 64;
constexpr int displayOpenAttempts = 3;
constexpr auto displayRetryPause = std::chrono::milliseconds (20);
} // namespace

X11Library::X11Library (const std::vector<std::string>& names)
{
    for (const auto& name : names)
        if ((handle = ::dlopen (name.c_str(), RTLD_LAZY | RTLD_GLOBAL)) != nullptr)
            break;

    if (handle == nullptr)
        return;

// The macro builds the symbol string from the member's name, so the two cannot drift apart.
#define QUARO_X11_LOOK_UP(name) lookUp (handle, name, #name)
    QUARO_X11_LOOK_UP (XOpenDisplay);
    QUARO_X11_LOOK_UP (XCloseDisplay);
    QUARO_X11_LOOK_UP (XConnectionNumber);
    QUARO_X11_LOOK_UP (XPending);
    QUARO_X11_LOOK_UP (XNextEvent);
    QUARO_X11_LOOK_UP (XFlush);
    QUARO_X11_LOOK_UP (XSync);
    QUARO_X11_LOOK_UP (XInternAtom);
    QUARO_X11_LOOK_UP (XDefaultRootWindow);
    QUARO_X11_LOOK_UP (XCreateSimpleWindow);
    QUARO_X11_LOOK_UP (XDestroyWindow);
    QUARO_X11_LOOK_UP (XSetWindowBackground);
    QUARO_X11_LOOK_UP (XChangeProperty);
    QUARO_X11_LOOK_UP (XDeleteProperty);
    QUARO_X11_LOOK_UP (XGetWindowProperty);
    QUARO_X11_LOOK_UP (XFree);
    QUARO_X11_LOOK_UP (XSelectInput);
    QUARO_X11_LOOK_UP (XQueryTree);
    QUARO_X11_LOOK_UP (XTranslateCoordinates);
    QUARO_X11_LOOK_UP (XGetWindowAttributes);
    QUARO_X11_LOOK_UP (XSendEvent);
    QUARO_X11_LOOK_UP (XConvertSelection);
    QUARO_X11_LOOK_UP (XKeysymToKeycode);
    QUARO_X11_LOOK_UP (XSetErrorHandler);
#undef QUARO_X11_LOOK_UP
}

X11Library::~X11Library()
{
    if (handle != nullptr)
        ::dlclose (handle);
}

Display* X11Library::openDefaultDisplay() const
{
    if (XOpenDisplay == nullptr)
        return nullptr;

    // Pauses fall only between attempts: three refusals cost two sleeps, at least 40 ms in which
    // the calling thread is blocked.
    for (int attempt = 1;; ++attempt)
    {
        if (auto* display = XOpenDisplay (nullptr))
            return display;
        if (attempt == displayOpenAttempts)
            return nullptr;
        std::this_thread::sleep_for (displayRetryPause);
    }
}

Window X11Library::findClientTopLevel (Display* display, Window start, Atom wmState) const
{
    Window current = start, result = start;

    for (int query = 0; query < maximumTreeQueries; ++query)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (XQueryTree (display, current, &root, &parent, &children, &childCount) == 0)
            break;
        // Only the parent matters here, but Xlib allocated the child list, and each query would
        // leak it.
        if (children != nullptr)
            XFree (children);

        if (wmState != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, bytesAfter = 0;
            unsigned char* data = nullptr;
            // Asking for zero length fetches no value: a type other than None is enough to show
            // that the property exists.
            const auto read = XGetWindowProperty (display, current, wmState, 0, 0, False, AnyPropertyType, &type, &format,
                                                  &items, &bytesAfter, &data);
            if (data != nullptr)
                XFree (data);
            // Keep climbing: a host may wrap its client window in another that carries the state too.
            if (read == Success && type != None)
                result = current;
        }

        if (parent == None || parent == root)
        {
            // For start inside B inside A inside the root, the property on B gives B; on neither A
            // nor B, the walk gives A.
            if (result == start && current != start)
                result = current;
            break;
        }

        current = parent;
    }

    return result;
}

void x11DebugLine (const char* prefix, const char* format, ...)
{
    static const bool enabled = std::getenv ("QUARO_DEBUG") != nullptr;
    if (! enabled)
        return;

    std::fputs (prefix, stderr);
    va_list arguments;
    va_start (arguments, format);
    std::vfprintf (stderr, format, arguments);
    va_end (arguments);
    std::fputc ('\n', stderr);
    std::fflush (stderr);
}
