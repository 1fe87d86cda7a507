#pragma once

#include <X11/Xlib.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace quaro::test
{
/** One client connection to the test display, linked against libX11 directly
    so that it shares nothing with the code under test but the server. */
class XTestClient
{
public:
    XTestClient();
    ~XTestClient();

    bool isOpen() const noexcept { return display != nullptr; }
    Display* get() const noexcept { return display; }
    Window root() const;
    Atom atom (const char* name) const;

    /** A window of this client; mapped unless told otherwise. */
    Window makeWindow (Window parent, int x, int y, int width, int height, bool mapped = true) const;
    /** Marks a window as a window manager marks a client top level. */
    void setWmState (Window window) const;
    void setWindowProperty (Window window, Atom property, Window value) const;
    /** The first item of a format-32 property, when there is one. */
    std::optional<Window> windowProperty (Window window, Atom property) const;

    /** Sends a format-32 client message to a window, as drag sources do. */
    void sendClientMessage (Window destination, Window windowField, Atom type, long w0, long w1, long w2, long w3, long w4) const;

    /** Reads events until one matches, for at most timeoutMs; events that do
        not match are kept, in order, for later waits. */
    std::optional<XEvent> waitFor (const std::function<bool (const XEvent&)>& matches, int timeoutMs = 5000) const;
    std::optional<XEvent> waitForClientMessage (Atom type, int timeoutMs = 5000) const;

    void sync() const;
    /** Syncs and forgets every event received so far. */
    void discardEvents() const;

private:
    Display* display = nullptr;
    mutable std::deque<XEvent> unmatched;
};

/** A drag source speaking XDND 5 from a window of its own, which owns the
    "XdndSelection". It talks to the window named by the target's
    "XdndProxy", with the window field naming the target, as sources do.

    There is one "XdndSelection" per display: test processes sharing one
    (ctest -j) take turns, each source holding a lock file named after the
    display for its lifetime. */
class XdndTestSource
{
public:
    XdndTestSource();
    ~XdndTestSource();

    bool isOpen() const noexcept { return client.isOpen(); }
    Window window() const noexcept { return source; }
    Atom atom (const char* name) const { return client.atom (name); }

    /** The drag's target window and the proxy that stands in for it. */
    void aimAt (Window target, Window proxyWindow);

    void sendEnter (bool offerUriList = true) const;
    void sendPosition (int rootX, int rootY) const;
    void sendDrop() const;
    void sendLeave() const;

    /** The next message of that type sent to the source. */
    std::optional<XClientMessageEvent> nextAnswer (const char* type, int timeoutMs = 5000) const;

    /** Waits for the request for the file list and answers it with this text. */
    bool serveUriList (const std::string& list) const;

private:
    int displayLock = -1;
    XTestClient client;
    Window source = 0, target = 0, proxy = 0;
};
} // namespace quaro::test
