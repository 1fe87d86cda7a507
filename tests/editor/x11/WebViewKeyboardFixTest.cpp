// Google Test first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include "../WebViewTestSupport.h"
#include "XTestClient.h"

#include "editor/x11/WebViewKeyboardFix.h"
#include "editor/x11/X11Library.h"


#include <X11/keysym.h>

using quaro::test::XTestClient;
using Forward = WebViewKeyboardFix::Forward;

// Checks that a space key press or release is forwarded from an editor's window to the host's
// top-level window, and how the X library wrapper finds that window. Tests with a display build
// their own window tree, ask the fix to forward a key, and read what arrives at the host; the
// others need only the returned Forward value or the wrapper's state. The display check is a macro
// because GTEST_SKIP returns from the function it stands in, which has to be the test itself.
#define SKIP_WITHOUT_DISPLAY()                                     \
    if (! quaro::test::hasDisplay())                               \
        GTEST_SKIP() << "needs an X display (DISPLAY is unset)"

namespace
{
/*  root
     └ host      (WM_STATE: the host's client top level; listens for keys)
        └ frame
           └ editor  (the window the editor's peer owns)
*/
struct HostWindows
{
    explicit HostWindows (const XTestClient& client)
        : host (client.makeWindow (client.root(), 0, 0, 300, 200)),
          frame (client.makeWindow (host, 0, 0, 300, 200)),
          editor (client.makeWindow (frame, 10, 10, 200, 100))
    {
        // The mark that makes this window the target, although frame lies between it and the
        // editor.
        client.setWmState (host);
        // The events are awaited on this connection, so it has to select keys on the host before
        // anything is forwarded.
        XSelectInput (client.get(), host, KeyPressMask | KeyReleaseMask);
        // The fix is not given this connection, so the server must know the whole tree before the
        // fix searches it.
        client.sync();
    }

    // Members are initialised in this order and each window is the parent of the next, so the
    // order must stay.
    Window host, frame, editor;
};

// Takes a press or a release, whichever comes first, so an unexpected event shows up in the
// caller's type check instead of being passed over.
std::optional<XEvent> nextKeyEvent (const XTestClient& client)
{
    return client.waitFor ([] (const XEvent& e) { return e.type == KeyPress || e.type == KeyRelease; });
}
} // namespace

TEST (WebViewKeyboardFix, SendsSpacePressAndReleaseToTheHostTopLevelWithoutModifiers)
{
    SKIP_WITHOUT_DISPLAY();
    XTestClient client;
    ASSERT_TRUE (client.isOpen());
    const HostWindows windows (client);

    WebViewKeyboardFix fix;
    fix.install (true);

    // Key codes depend on the server's keyboard map, so the expected one is looked up.
    const auto spaceKeyCode = XKeysymToKeycode (client.get(), XK_space);
    for (const bool press : { true, false })
    {
        SCOPED_TRACE (press ? "press" : "release");
        EXPECT_EQ (fix.forwardSpaceKey (windows.editor, press), Forward::sent);

        const auto event = nextKeyEvent (client);
        ASSERT_TRUE (event.has_value());
        EXPECT_EQ (event->type, press ? KeyPress : KeyRelease);
        EXPECT_EQ (event->xkey.window, windows.host);
        // The server sets this flag on events made with XSendEvent, which tells them from real key
        // strokes.
        EXPECT_TRUE (event->xkey.send_event);
        EXPECT_EQ (event->xkey.keycode, spaceKeyCode);
        EXPECT_EQ (event->xkey.state, 0u);
    }
}

TEST (WebViewKeyboardFix, RefusedForwardsSendNothing)
{
    SKIP_WITHOUT_DISPLAY();
    XTestClient client;
    ASSERT_TRUE (client.isOpen());
    const HostWindows windows (client);

    struct Row
    {
        const char* name;
        bool pluginMode;
        bool useWindow;
        bool textFocused;
        Forward expected;
    };
    const Row rows[] = {
        { "standalone", false, true, false, Forward::notPluginMode },
        { "no window", true, false, false, Forward::noWindow },
        { "text field focused", true, true, true, Forward::textInputFocused },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A fresh fix for each row, so neither the mode nor the recorded focus carries over.
        WebViewKeyboardFix fix;
        fix.install (row.pluginMode);
        fix.setTextInputFocused (windows.editor, row.textFocused);
        EXPECT_EQ (fix.forwardSpaceKey (row.useWindow ? windows.editor : 0, true), row.expected);

        // A release that does go out is the first key event the host sees:
        // the refused press sent nothing before it.
        fix.install (true);
        // Lifting the refusal on the same object shows that mode and focus are looked at on each
        // forward and not settled by the first.
        fix.setTextInputFocused (windows.editor, false);
        ASSERT_EQ (fix.forwardSpaceKey (windows.editor, false), Forward::sent);
        const auto event = nextKeyEvent (client);
        ASSERT_TRUE (event.has_value());
        EXPECT_EQ (event->type, KeyRelease);
    }
}

TEST (WebViewKeyboardFix, TextFieldFocusIsKeptPerWindowUntilClearedOrForgotten)
{
    WebViewKeyboardFix fix;
    fix.install (true);

    // The handles here are mere keys; no such windows are needed, so the test runs without a
    // display.
    EXPECT_FALSE (fix.isTextInputFocused (0x100)) << "a window never reported counts as not focused";
    fix.setTextInputFocused (0x100, true);
    fix.setTextInputFocused (0x200, false);
    fix.setTextInputFocused (0, true);
    EXPECT_TRUE (fix.isTextInputFocused (0x100));
    EXPECT_FALSE (fix.isTextInputFocused (0x200));
    EXPECT_FALSE (fix.isTextInputFocused (0)) << "handle 0 is never recorded";
    // Focus is checked before the X connection matters: without a display the answer is still
    // textInputFocused, not unavailable.
    EXPECT_EQ (fix.forwardSpaceKey (0x100, true), Forward::textInputFocused);

    fix.forget (0x100);
    EXPECT_FALSE (fix.isTextInputFocused (0x100));
    fix.setTextInputFocused (0x200, true);
    fix.setTextInputFocused (0x200, false);
    EXPECT_FALSE (fix.isTextInputFocused (0x200));
}

TEST (WebViewKeyboardFix, WithoutTheClientLibraryEveryForwardIsDropped)
{
    WebViewKeyboardFix fix ({ "libquaro-missing-x11.so.6" });
    fix.install (true);
    EXPECT_EQ (fix.forwardSpaceKey (0x100, true), Forward::unavailable);
    EXPECT_EQ (fix.forwardSpaceKey (0x100, false), Forward::unavailable);
}

TEST (WebViewKeyboardFix, WithoutADisplayEveryLaterForwardIsDroppedToo)
{
    WebViewKeyboardFix fix;
    fix.install (true);
    const auto first = [&]
    {
        // DISPLAY is changed only after the fix was built and installed, so the connection must be
        // opened by the first forward. The variable is put back when the lambda returns, so the
        // second call fails because the first failure is remembered.
        const quaro::test::ScopedEnvironmentVariable noServer ("DISPLAY", ":9871");
        return fix.forwardSpaceKey (0x100, true);
    }();

    EXPECT_EQ (first, Forward::unavailable);
    EXPECT_EQ (fix.forwardSpaceKey (0x100, false), Forward::unavailable) << "a failed open is not retried";
}

//==============================================================================
TEST (X11Library, FindsTheTopMostAncestorCarryingWmStateElseTheOneBelowTheRoot)
{
    SKIP_WITHOUT_DISPLAY();
    XTestClient client;
    ASSERT_TRUE (client.isOpen());
    X11Library library;
    ASSERT_TRUE (library.isLoaded());
    const auto wmState = client.atom ("WM_STATE");

    // A chain of windows from below the root down to the editor at its end;
    // the row marks which levels (0 = below the root) carry WM_STATE and
    // names the level the walk must answer (-1: the editor itself).
    struct Row
    {
        const char* name;
        int depth;
        std::vector<int> marked;
        int expected;
        // With None there is no atom to look for, so marks are ignored and the window below the
        // root is the answer.
        Atom atom;
    };
    // In the 70-deep chains the editor is level 69. Level 60 is 9 steps up and within reach of 64
    // queries; level 0 is 69 steps up and is not, so its mark goes unseen. The fallback to the
    // window below the root needs the walk to get there, otherwise the editor itself is returned.
    const Row rows[] = {
        { "host marked", 3, { 0 }, 0, wmState },
        { "inner window marked", 3, { 1 }, 1, wmState },
        { "two marked: the top-most wins", 4, { 0, 2 }, 0, wmState },
        { "none marked: the one below the root", 3, {}, 0, wmState },
        { "the editor below the root", 1, {}, -1, wmState },
        { "no WM_STATE atom: the one below the root", 3, { 1 }, 0, None },
        { "deeper than 64: the best found within 64 queries", 70, { 0, 60 }, 60, wmState },
        { "deeper than 64, nothing within reach: the editor", 70, { 0 }, -1, wmState },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        std::vector<Window> chain;
        auto parent = client.root();
        // Each new window becomes the parent of the next, so an index in the chain equals the
        // level in the row.
        for (int level = 0; level < row.depth; ++level)
            chain.push_back (parent = client.makeWindow (parent, 0, 0, 10, 10, false));
        for (const auto level : row.marked)
            client.setWmState (chain[(size_t) level]);

        const auto editor = chain.back();
        const auto expected = row.expected < 0 ? editor : chain[(size_t) row.expected];
        EXPECT_EQ (library.findClientTopLevel (client.get(), editor, row.atom), expected);

        // Destroying the first window takes all its descendants with it, so no row leaves windows
        // behind.
        XDestroyWindow (client.get(), chain.front());
        client.sync();
    }
}

TEST (X11Library, AMissingLibraryLeavesEveryFunctionUnset)
{
    // Every name in the list fails to load, so there is no later one to fall back on.
    X11Library missing ({ "libquaro-missing-x11.so.6", "libquaro-missing-x11.so" });
    EXPECT_FALSE (missing.isLoaded());
    // The wrapper's functions are pointers, and they stay null instead of keeping an undefined
    // value.
    EXPECT_EQ (missing.XOpenDisplay, nullptr);
    EXPECT_EQ (missing.XSendEvent, nullptr);
}
