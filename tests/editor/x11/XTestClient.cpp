/*
 * Drives an X server over a connection of its own, so that tests can make windows, exchange
 * properties and play the sending side of a drag. XTestClient wraps the Xlib calls and queues the
 * events a wait read but did not want, so answers may be awaited in another order than they came.
 * XdndTestSource builds on it: aimAt() comes first, then enter, position, and drop or leave, with
 * nextAnswer() reading replies and serveUriList() handing over the data. Check isOpen() before
 * making requests, which pass the display straight to Xlib.
 */
#include "XTestClient.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <poll.h>

namespace quaro::test
{
// Tries up to 20 times, sleeping 20 ms after each failure, so a missing server costs about 400 ms.
// The display then stays null and isOpen() reports it.
XTestClient::XTestClient()
{
    // A loaded Xvfb now and then refuses a connection made right after another closed.
    for (int attempt = 0; attempt < 20 && display == nullptr; ++attempt)
        if ((display = XOpenDisplay (nullptr)) == nullptr)
            ::poll (nullptr, 0, 20);
}

XTestClient::~XTestClient()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

Window XTestClient::root() const
{
    return DefaultRootWindow (display);
}

Atom XTestClient::atom (const char* name) const
{
    // False creates the atom when the server has none of that name, so a test may ask for it
    // before the code under test does.
    return XInternAtom (display, name, False);
}

Window XTestClient::makeWindow (Window parent, int x, int y, int width, int height, bool mapped) const
{
    const auto window = XCreateSimpleWindow (display, parent, x, y, (unsigned) width, (unsigned) height, 0, 0, 0);
    // A window manager on the display must not move or reparent the test's windows.
    if (parent == root())
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        // Must come before the map request: that is when a window manager would step in.
        XChangeWindowAttributes (display, window, CWOverrideRedirect, &attributes);
    }
    if (mapped)
        XMapWindow (display, window);
    // The round trip ensures that the server knows the window before its id is used over another
    // connection.
    XSync (display, False);
    return window;
}

void XTestClient::setWmState (Window window) const
{
    // Xlib takes format-32 data as an array of long, even where long has 64 bits; an array of
    // 32-bit integers would be misread there.
    const long state[2] = { 1, 0 }; // NormalState, no icon window
    const auto wmState = atom ("WM_STATE");
    XChangeProperty (display, window, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (state), 2);
    XSync (display, False);
}

void XTestClient::setWindowProperty (Window window, Atom property, Window value) const
{
    const long item = (long) value;
    XChangeProperty (display, window, property, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&item), 1);
    XSync (display, False);
}

std::optional<Window> XTestClient::windowProperty (Window window, Atom property) const
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, bytesAfter = 0;
    unsigned char* data = nullptr;
    std::optional<Window> value;
    // A missing property still returns Success, with type None, so the status alone is not enough.
    // The length of 1 asks for a single 32-bit item, and longer properties yield their first.
    if (XGetWindowProperty (display, window, property, 0, 1, False, AnyPropertyType, &type, &format, &items, &bytesAfter, &data) == Success
        && type != None && format == 32 && items == 1 && data != nullptr)
        value = (Window) *reinterpret_cast<const unsigned long*> (data);
    // Xlib may allocate the buffer even when the checks above turn the value down, so it is freed
    // on either path.
    if (data != nullptr)
        XFree (data);
    return value;
}

void XTestClient::sendClientMessage (Window destination, Window windowField, Atom type, long w0, long w1, long w2, long w3,
                                     long w4) const
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowField;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = w0;
    event.xclient.data.l[1] = w1;
    event.xclient.data.l[2] = w2;
    event.xclient.data.l[3] = w3;
    event.xclient.data.l[4] = w4;
    // With NoEventMask the event goes to the client that created the destination window, whatever
    // that client selected. The window field may name another window, which is how a proxy learns
    // the real target.
    XSendEvent (display, destination, False, NoEventMask, &event);
    XFlush (display);
}

std::optional<XEvent> XTestClient::waitFor (const std::function<bool (const XEvent&)>& matches, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    // Events put aside by earlier waits are older than those still on the connection, so they are
    // searched first. The match is copied before erase() invalidates the iterator.
    for (auto e = unmatched.begin(); e != unmatched.end(); ++e)
        if (matches (*e))
        {
            const auto event = *e;
            unmatched.erase (e);
            return event;
        }

    for (;;)
    {
        // Xlib's queue must be drained before polling: events it has already read no longer make
        // the socket readable, and poll() would sleep on them. XPending() also flushes requests
        // still in the output buffer.
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (matches (event))
                return event;
            unmatched.push_back (event);
        }

        // Checked after draining, so a timeout of 0 still sees what has arrived. Recomputed each
        // round, so a stream of unmatched events cannot extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return std::nullopt;

        pollfd fd { ConnectionNumber (display), POLLIN, 0 };
        ::poll (&fd, 1, (int) left);
    }
}

std::optional<XEvent> XTestClient::waitForClientMessage (Atom type, int timeoutMs) const
{
    return waitFor ([type] (const XEvent& e) { return e.type == ClientMessage && e.xclient.message_type == type; }, timeoutMs);
}

void XTestClient::sync() const
{
    XSync (display, False);
}

void XTestClient::discardEvents() const
{
    XSync (display, True);
    unmatched.clear();
}
//==============================================================================
namespace
{
// Blocks until no other process holds the lock for this display, then returns the descriptor that
// keeps it. DISPLAY ":99" gives "quaro-xdnd-test_99.lock". A negative result means the file could
// not be opened, and the source carries on without a lock.
int lockDisplayForDrags()
{
    std::string name = "quaro-xdnd-test";
    if (const auto* display = std::getenv ("DISPLAY"))
        for (const auto* c = display; *c != 0; ++c)
            name += std::isalnum ((unsigned char) *c) ? *c : '_';

    const auto path = std::filesystem::temp_directory_path() / (name + ".lock");
    const auto fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::flock (fd, LOCK_EX);
    return fd;
}
} // namespace

// The lock is the first member, so it is held before the client connects and before the selection
// is claimed.
XdndTestSource::XdndTestSource() : displayLock (lockDisplayForDrags())
{
    if (! client.isOpen())
        return;

    source = client.makeWindow (client.root(), 0, 0, 10, 10, false);
    XSetSelectionOwner (client.get(), atom ("XdndSelection"), source, CurrentTime);
    client.sync();
}

XdndTestSource::~XdndTestSource()
{
    // The next test's source may take the selection as soon as the lock goes.
    if (client.isOpen())
    {
        XSetSelectionOwner (client.get(), atom ("XdndSelection"), None, CurrentTime);
        // The server must have handled the release before the lock goes. A release arriving later
        // could take the selection from the next owner.
        client.sync();
    }
    if (displayLock >= 0)
        ::close (displayLock);
}

void XdndTestSource::aimAt (Window targetWindow, Window proxyWindow)
{
    target = targetWindow;
    proxy = proxyWindow;
}

void XdndTestSource::sendEnter (bool offerUriList) const
{
    // The version, 5, sits in the top byte of the second item. Its lowest bit stays 0, which says
    // that the types offered all fit in the three items after it.
    client.sendClientMessage (proxy, target, atom ("XdndEnter"), (long) source, 5L << 24,
                              (long) (offerUriList ? atom ("text/uri-list") : atom ("text/plain")), 0, 0);
}

void XdndTestSource::sendPosition (int rootX, int rootY) const
{
    // The root position is packed with x in the high 16 bits and y in the low ones: (100, 50)
    // becomes 6553650. Neither may be negative, as a negative y would overwrite x.
    client.sendClientMessage (proxy, target, atom ("XdndPosition"), (long) source, 0, (long) ((rootX << 16) | rootY), CurrentTime,
                              (long) atom ("XdndActionCopy"));
}

void XdndTestSource::sendDrop() const
{
    client.sendClientMessage (proxy, target, atom ("XdndDrop"), (long) source, 0, CurrentTime, 0, 0);
}

void XdndTestSource::sendLeave() const
{
    client.sendClientMessage (proxy, target, atom ("XdndLeave"), (long) source, 0, 0, 0, 0);
}

std::optional<XClientMessageEvent> XdndTestSource::nextAnswer (const char* type, int timeoutMs) const
{
    if (const auto e = client.waitForClientMessage (atom (type), timeoutMs))
        return e->xclient;
    return std::nullopt;
}

bool XdndTestSource::serveUriList (const std::string& list) const
{
    const auto request = client.waitFor ([] (const XEvent& e) { return e.type == SelectionRequest; });
    if (! request.has_value())
        return false;

    const auto& r = request->xselectionrequest;
    if (r.target != atom ("text/uri-list"))
        return false;

    // The data must be in the requestor's property before the notification below, which tells it
    // to read. Format 8 sends plain bytes, with the length given and no terminating zero.
    XChangeProperty (client.get(), r.requestor, r.property, r.target, 8, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (list.data()), (int) list.size());
    XEvent notify {};
    notify.xselection = { SelectionNotify, 0, True, client.get(), r.requestor, r.selection, r.target, r.property, r.time };
    XSendEvent (client.get(), r.requestor, False, NoEventMask, &notify);
    client.sync();
    return true;
}
} // namespace quaro::test
