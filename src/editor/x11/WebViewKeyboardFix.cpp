/*
 * Sends synthetic space key events to the host's top-level window over an X connection that is
 * opened on first use. forwardSpaceKey() first makes the checks that need no X, namely mode,
 * window handle and text focus, and only then takes xLock and calls openX(). The focus map is kept
 * per editor window under focusLock, until forget() removes the entry. The free functions at the
 * end all go to one process-wide instance.
 */
#include "WebViewKeyboardFix.h"

#include "X11Library.h"

namespace
{
constexpr auto debugPrefix = "[QuaroKeyFix] ";
constexpr KeySym spaceKeySym = 0x20;

// The header holds the connection as void* so that it needs no Xlib include; uses that need the
// real type convert it here.
Display* asDisplay (void* display) noexcept { return static_cast<Display*> (display); }
} // namespace

WebViewKeyboardFix::WebViewKeyboardFix (std::vector<std::string> names)
    : libraryNames (std::move (names))
{
    // Every editor window gets one entry: never rehash past one per bucket.
    textInputFocusedByWindow.max_load_factor (1.0f);
}

WebViewKeyboardFix::~WebViewKeyboardFix()
{
    const std::lock_guard<std::mutex> lock (xLock);
    // The connection must be closed while the library's entry points can still be called. It is
    // null if no forward ever got as far as opening it.
    if (display != nullptr && library != nullptr && library->XCloseDisplay != nullptr)
        library->XCloseDisplay (asDisplay (display));
    display = nullptr;

    // Code elsewhere in the process may still call into it while unloading.
    if (library != nullptr)
        library->leaveLoaded();
}

WebViewKeyboardFix& WebViewKeyboardFix::processWide()
{
    // Built on the first call, which C++ makes thread-safe, and destroyed at process exit.
    static WebViewKeyboardFix fix;
    return fix;
}

std::vector<std::string> WebViewKeyboardFix::defaultLibraryNames()
{
    return X11Library::defaultNames();
}

void WebViewKeyboardFix::install (bool mode)
{
    // Only sets the flag; X is not touched before the first forward that passes the other checks.
    pluginMode = mode;
    x11DebugLine (debugPrefix, "installWebViewKeyboardFix: pluginMode=%d", mode ? 1 : 0);
}

void WebViewKeyboardFix::setTextInputFocused (std::uintptr_t editorWindow, bool focused)
{
    if (editorWindow == 0)
        return;

    const std::lock_guard<std::mutex> lock (focusLock);
    textInputFocusedByWindow[editorWindow] = focused;
}

void WebViewKeyboardFix::forget (std::uintptr_t editorWindow)
{
    if (editorWindow == 0)
        return;

    const std::lock_guard<std::mutex> lock (focusLock);
    // X can reuse window ids, and a stale entry would give a new editor the focus state of a
    // closed one.
    textInputFocusedByWindow.erase (editorWindow);
}

bool WebViewKeyboardFix::isTextInputFocused (std::uintptr_t editorWindow) const
{
    const std::lock_guard<std::mutex> lock (focusLock);
    const auto entry = textInputFocusedByWindow.find (editorWindow);
    // A window that never reported its focus counts as not focused, so its spaces are forwarded.
    return entry != textInputFocusedByWindow.end() && entry->second;
}

bool WebViewKeyboardFix::openX()
{
    // Called with xLock held. Later calls only repeat the outcome of the first attempt, whether it
    // succeeded or failed.
    if (loadAttempted)
        return library != nullptr && library->XGetWindowProperty != nullptr && display != nullptr;

    loadAttempted = true;
    library = std::make_unique<X11Library> (libraryNames);
    auto& x = *library;
    if (! x.isLoaded())
        return false;

    // XCloseDisplay is only needed at teardown.
    if (x.XOpenDisplay == nullptr || x.XQueryTree == nullptr || x.XFree == nullptr || x.XKeysymToKeycode == nullptr
        || x.XSendEvent == nullptr || x.XFlush == nullptr || x.XInternAtom == nullptr || x.XGetWindowProperty == nullptr)
    {
        // Drops the incomplete library; display stays null, so later calls return false as well.
        library = std::make_unique<X11Library> (std::vector<std::string>());
        return false;
    }

    display = x.openDefaultDisplay();
    return display != nullptr;
}

WebViewKeyboardFix::Forward WebViewKeyboardFix::forwardSpaceKey (std::uintptr_t editorWindow, bool press)
{
    x11DebugLine (debugPrefix, "forwardSpaceKeyToHost: %s handle=0x%lx pluginMode=%d", press ? "down" : "up",
                  (unsigned long) editorWindow, pluginMode ? 1 : 0);

    if (! pluginMode)
        return Forward::notPluginMode;
    if (editorWindow == 0)
        return Forward::noWindow;

    // The focus lock is released before the X lock is taken: the two never nest.
    if (isTextInputFocused (editorWindow))
    {
        x11DebugLine (debugPrefix, "dropped: text input focused");
        return Forward::textInputFocused;
    }

    const std::lock_guard<std::mutex> lock (xLock);
    if (! openX())
    {
        x11DebugLine (debugPrefix, "dropped: libX11 or display unavailable");
        return Forward::unavailable;
    }

    auto& x = *library;
    auto* connection = asDisplay (display);
    const auto editor = (Window) editorWindow;
    // With True the atom is looked up but not created, so the result is None if no client has
    // defined WM_STATE on this display.
    const auto target = x.findClientTopLevel (connection, editor, x.XInternAtom (connection, "WM_STATE", True));
    x11DebugLine (debugPrefix, "target window: 0x%lx (editor 0x%lx)", (unsigned long) target, (unsigned long) editor);

    XEvent event {};
    auto& key = event.xkey;
    key.type = press ? KeyPress : KeyRelease;
    key.display = connection;
    key.window = target;
    // These macros read the Display structure directly and need no function from the loaded
    // library.
    key.root = RootWindow (connection, DefaultScreen (connection));
    key.subwindow = None;
    key.time = CurrentTime;
    key.x = key.y = key.x_root = key.y_root = 1;
    // No modifiers are reported, even if Shift or Ctrl is held during the press.
    key.state = 0;
    // Keycodes depend on the keyboard mapping, so the code is looked up for each event instead of
    // being fixed.
    key.keycode = x.XKeysymToKeycode (connection, spaceKeySym);
    key.same_screen = True;

    // Propagation is on, so if no client selected key events on the target, the event goes on to
    // its ancestors. A nonzero result only means that the request could be encoded, not that the
    // host acted on it.
    const auto sent = x.XSendEvent (connection, target, True, press ? KeyPressMask : KeyReleaseMask, &event);
    // Nothing else regularly uses this connection, so without the flush the event could sit in
    // Xlib's output buffer until the next key.
    x.XFlush (connection);
    x11DebugLine (debugPrefix, "XSendEvent %s (keycode=%u)", sent != 0 ? "ok" : "FAILED", (unsigned) key.keycode);
    return sent != 0 ? Forward::sent : Forward::sendFailed;
}

//==============================================================================
void installWebViewKeyboardFix (bool pluginMode)
{
    WebViewKeyboardFix::processWide().install (pluginMode);
}

void forwardSpaceKeyToHost (std::uintptr_t editorWindow, bool press)
{
    // The outcome is not passed on; through this entry point it shows only in the debug output.
    WebViewKeyboardFix::processWide().forwardSpaceKey (editorWindow, press);
}

void setWebViewTextInputFocused (std::uintptr_t editorWindow, bool focused)
{
    WebViewKeyboardFix::processWide().setTextInputFocused (editorWindow, focused);
}

void forgetWebViewTextInputFocus (std::uintptr_t editorWindow)
{
    WebViewKeyboardFix::processWide().forget (editorWindow);
}
