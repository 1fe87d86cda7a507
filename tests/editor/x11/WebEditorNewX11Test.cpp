// Xlib's macros (None, Bool, Status) would break the headers before it: it comes last.
#include <gtest/gtest.h>

#include "../WebViewTestSupport.h"
#include "editor/PageEvents.h"
#include "editor/WebEditorNew.h"
#include "editor/x11/WebViewKeyboardFix.h"
#include "persistence/StrictJson.h"
#include "shell/ProcessorFixture.h"

#include "XTestClient.h"

using quaro::test::ScopedEnvironmentVariable;

namespace
{
/** The editor with its page events kept by the test. */
class DragLoggingEditor : public WebEditorNew
{
public:
    using WebEditorNew::WebEditorNew;

    void emitToPage (const juce::Identifier& eventId, const juce::var& payload) override
    {
        if (eventId == PageEvents::nativeFileDrag)
            drags.push_back (vurn::StrictJson::toString (payload));
        WebEditorNew::emitToPage (eventId, payload);
    }

    std::vector<juce::String> drags;
};
} // namespace

/*  A host's top-level window (WM_STATE) at the root's origin, with the
    editor's own window embedded at its top left, as a plug-in host does. */
class WebEditorNewInHostWindow : public ProcessorTest
{
protected:
    void SetUp() override
    {
        if (! quaro::test::hasDisplay())
            GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
        ProcessorTest::SetUp();
        processor->prepareToPlay (48000.0, 256);
        ASSERT_TRUE (hostClient.isOpen() && source.isOpen());

        host = hostClient.makeWindow (hostClient.root(), 0, 0, 1100, 900);
        hostClient.setWmState (host);
        XSelectInput (hostClient.get(), host, PropertyChangeMask);
        hostClient.sync();
    }

    std::unique_ptr<DragLoggingEditor> openEditor()
    {
        auto editor = std::make_unique<DragLoggingEditor> (*processor);
        editor->setVisible (true);
        editor->addToDesktop (0, reinterpret_cast<void*> (host));
        return editor;
    }

    /** The next change of the host's XdndProxy: its new value, or 0 when deleted. */
    std::optional<Window> nextHostProxyChange()
    {
        const auto xdndProxy = hostClient.atom ("XdndProxy");
        const auto change = hostClient.waitFor ([&] (const XEvent& e)
                                                { return e.type == PropertyNotify && e.xproperty.window == host && e.xproperty.atom == xdndProxy; });
        if (! change.has_value())
            return std::nullopt;
        return hostClient.windowProperty (host, xdndProxy).value_or (0);
    }

    /** The web view's own window, embedded in a window of the editor's own
        (the one child of the editor's window that has a child). */
    Window embeddedPageWindow (Window editorWindow) const
    {
        const auto children = [this] (Window w)
        {
            Window root = 0, parent = 0, *list = nullptr;
            unsigned count = 0;
            std::vector<Window> out;
            if (XQueryTree (hostClient.get(), w, &root, &parent, &list, &count) != 0 && list != nullptr)
            {
                out.assign (list, list + count);
                XFree (list);
            }
            return out;
        };
        for (const auto child : children (editorWindow))
            if (const auto grandchildren = children (child); grandchildren.size() == 1)
                return grandchildren.front();
        return 0;
    }

    quaro::test::XTestClient hostClient;
    quaro::test::XdndTestSource source;
    Window host = 0;
};

TEST_F (WebEditorNewInHostWindow, WithTheRelayOnFilesDraggedOverTheHostWindowReachThePageAndClosingRestoresTheHost)
{
    const ScopedEnvironmentVariable enable ("VURN_LINUX_XDND_PROXY", "1");
    auto editor = openEditor();

    const auto proxy = nextHostProxyChange();
    ASSERT_TRUE (proxy.has_value() && *proxy != 0) << "the editor started the relay on its host";
    source.aimAt (host, *proxy);

    source.sendEnter();
    source.sendPosition (100, 120);
    ASSERT_TRUE (source.nextAnswer ("XdndStatus").has_value());
    ASSERT_TRUE (source.serveUriList ("file:///drops/kick.wav\nfile:///drops/readme.txt\n"));
    source.sendDrop();
    const auto finished = source.nextAnswer ("XdndFinished");
    ASSERT_TRUE (finished.has_value());
    EXPECT_EQ (finished->data.l[1], 1);

    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return editor->drags.size() >= 3; }));
    EXPECT_EQ (editor->drags.front(), R"({"phase":"enter","x":100,"y":120,"files":[]})");
    EXPECT_EQ (editor->drags.back(), R"({"phase":"drop","x":100,"y":120,"files":["/drops/kick.wav"]})");

    // Closed in the middle of the next drag: the host gets its property back.
    source.sendEnter();
    source.sendPosition (100, 120);
    ASSERT_TRUE (source.nextAnswer ("XdndStatus").has_value());
    editor.reset();
    EXPECT_EQ (hostClient.windowProperty (host, hostClient.atom ("XdndProxy")), std::nullopt);
}

TEST_F (WebEditorNewInHostWindow, TheRelayStartsOnlyWhenSwitchedOn)
{
    const std::pair<const char*, bool> rows[] = { { nullptr, false }, { "", false }, { "0", false }, { "yes", true } };
    for (const auto& [value, expected] : rows)
    {
        SCOPED_TRACE (value == nullptr ? "(unset)" : value);
        const ScopedEnvironmentVariable variable ("VURN_LINUX_XDND_PROXY", value);
        const auto editor = openEditor();
        ASSERT_NE (editor->getPeer(), nullptr);
        EXPECT_EQ (editor->hasFileDragRelay(), expected);
    }
}

TEST_F (WebEditorNewInHostWindow, AHostThatClosesTheEditorRightAfterItsWindowsChangedSizeKeepsRunning)
{
    // The page's window changes size, and in the same batch of X events the
    // host resizes the editor's window and closes the editor as soon as it
    // has handled them, before anything they queued has run.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        auto editor = openEditor();
        const auto window = (Window) (std::uintptr_t) editor->getNativeWindowHandle();
        ASSERT_NE (window, 0u);
        Window page = 0;
        ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return (page = embeddedPageWindow (window)) != 0; }));

        const auto width = editor->getWidth() - 20 - round;
        XResizeWindow (hostClient.get(), page, (unsigned) editor->getWidth() - 7, (unsigned) editor->getHeight() - 5);
        XResizeWindow (hostClient.get(), window, (unsigned) width, (unsigned) editor->getHeight());
        hostClient.sync();
        // One round of the message loop at a time, so the close follows the batch at once.
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        while (editor->getWidth() != width && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        ASSERT_EQ (editor->getWidth(), width);
        editor.reset();

        // What the closed editor left queued runs now; the host goes on.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    }

    // And an editor opened after them runs its page, which keeps the
    // editor's size when its window changes size by itself.
    auto editor = openEditor();
    ASSERT_NE (editor->getWebView(), nullptr);
    const auto answer = quaro::test::evaluateIn (*editor->getWebView(), "1 + 1");
    ASSERT_TRUE (answer.has_value() && answer->getResult() != nullptr);
    EXPECT_EQ ((int) *answer->getResult(), 2);

    const auto page = embeddedPageWindow ((Window) (std::uintptr_t) editor->getNativeWindowHandle());
    ASSERT_NE (page, 0u);
    XResizeWindow (hostClient.get(), page, 300, 200);
    hostClient.sync();
    const auto pageSize = [&]
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (hostClient.get(), page, &attributes);
        return juce::Point<int> (attributes.width, attributes.height);
    };
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return pageSize() == juce::Point<int> (editor->getWidth(), editor->getHeight()); }, 3000))
        << "the page's window stays at " << pageSize().toString() << " in an editor of " << editor->getWidth() << " x " << editor->getHeight();
    EXPECT_EQ (editor->getWebView()->getBounds(), editor->getLocalBounds());
}

TEST_F (WebEditorNewInHostWindow, TheSpaceKeyReachesTheHostWindowWhileNoTextFieldOfTheShowingPageHasFocus)
{
    XSelectInput (hostClient.get(), host, PropertyChangeMask | KeyPressMask | KeyReleaseMask);
    hostClient.sync();
    auto editor = openEditor();
    const auto window = (std::uintptr_t) editor->getNativeWindowHandle();
    ASSERT_NE (window, 0u);
    auto& fix = WebViewKeyboardFix::processWide();
    const auto nextKey = [this] { return hostClient.waitFor ([] (const XEvent& e) { return e.type == KeyPress || e.type == KeyRelease; }); };

    // The editor installed the fix in plug-in mode: a press goes to the host's window.
    forwardSpaceKeyToHost (window, true);
    const auto press = nextKey();
    ASSERT_TRUE (press.has_value());
    EXPECT_EQ (press->type, KeyPress);
    EXPECT_EQ (press->xkey.window, host);

    // A focused text field keeps the space; hiding the page lets it through again.
    setWebViewTextInputFocused (window, true);
    EXPECT_EQ (fix.forwardSpaceKey (window, true), WebViewKeyboardFix::Forward::textInputFocused);
    editor->setVisible (false);
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return ! fix.isTextInputFocused (window); }));
    forwardSpaceKeyToHost (window, false);
    const auto release = nextKey();
    ASSERT_TRUE (release.has_value());
    EXPECT_EQ (release->type, KeyRelease);

    // Closing the editor forgets its window.
    setWebViewTextInputFocused (window, true);
    editor.reset();
    EXPECT_FALSE (fix.isTextInputFocused (window));
}

TEST_F (WebEditorNewInHostWindow, ThePagesSpaceKeyAndTextFocusCallsReachTheHostWindow)
{
    XSelectInput (hostClient.get(), host, PropertyChangeMask | KeyPressMask | KeyReleaseMask);
    hostClient.sync();
    auto editor = openEditor();
    const auto window = (std::uintptr_t) editor->getNativeWindowHandle();
    ASSERT_NE (window, 0u);
    const auto d = editor->setupNativeFunctions ({}).getNativeFunctions().front().second;
    const auto call = [&] (int code, const char* json)
    {
        std::vector<juce::var> replies;
        d ({ code, juce::JSON::parse (json) }, [&] (juce::var v) { replies.push_back (v); });
        return replies;
    };
    const auto nextKey = [this] { return hostClient.waitFor ([] (const XEvent& e) { return e.type == KeyPress || e.type == KeyRelease; }); };

    EXPECT_EQ (call (218, R"({"down": true})"), (std::vector<juce::var> { "ok" }));
    const auto press = nextKey();
    ASSERT_TRUE (press.has_value());
    EXPECT_EQ (press->type, KeyPress);
    EXPECT_EQ (press->xkey.window, host);

    // While the page says a text field has the focus, the space stays in the page.
    EXPECT_EQ (call (217, R"({"focused": true})"), (std::vector<juce::var> { "ok" }));
    EXPECT_TRUE (WebViewKeyboardFix::processWide().isTextInputFocused (window));
    EXPECT_EQ (call (217, R"({"focused": false})"), (std::vector<juce::var> { "ok" }));
    EXPECT_FALSE (WebViewKeyboardFix::processWide().isTextInputFocused (window));

    EXPECT_EQ (call (218, R"({"down": false})"), (std::vector<juce::var> { "ok" }));
    const auto release = nextKey();
    ASSERT_TRUE (release.has_value());
    EXPECT_EQ (release->type, KeyRelease);
}
