// Google Test first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include "../WebViewTestSupport.h"
#include "XTestClient.h"

#include "editor/NativeFileDrag.h"
#include "editor/x11/FileUriList.h"
#include "editor/x11/LinuxXdndProxy.h"


#include <X11/Xatom.h>

using quaro::LinuxXdndProxy;
using quaro::test::XTestClient;
using Phase = LinuxXdndProxy::Phase;

namespace
{
// Drives a running XdndProxy relay from both ends: one X client owns the host and editor windows,
// a second plays the drag source, and the relay's hook appends what it reports to a shared event
// list. A scene test starts the relay, waits until the host's XdndProxy names the relay's window,
// aims the source at it, then sends drag messages and checks the answers, the recorded phases or
// what the host's client was sent. Recorded events are waited for by running the message loop. The
// last tests need no display: tables check the on/off switch and the uri-list parser.
struct RecordedEvent
{
    Phase phase;
    // Relative to the editor's window, not the root: the root point (170, 180) is recorded as (20,
    // 30).
    int x, y;
    // Empty for as long as the source's file list has not arrived.
    juce::StringArray paths;
};

/*  root
     ├ host    at (100, 100), 400 x 300, WM_STATE   (made by the host's client)
     │  └ editor at (50, 50) in it, 200 x 150        (the editor's window)
     └ source                                       (the drag source's own window)

    The relay watches the editor's window and puts itself between the source
    and the host's window. Points inside the editor are (150..349, 150..299)
    on the root.
*/
class XdndScene : public ::testing::Test
{
protected:
    static constexpr int insideX = 170, insideY = 180; // (20, 30) in the editor
    // Inside the host, at (20, 20) in it, but left of and above the editor, which starts at 150 on
    // both axes.
    static constexpr int outsideX = 120, outsideY = 120;

    void SetUp() override
    {
        if (! quaro::test::hasDisplay())
            GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
        // A fatal failure in SetUp keeps the test body from running, so the tests can use both
        // connections without checking them.
        ASSERT_TRUE (hostClient.isOpen() && source.isOpen());

        host = hostClient.makeWindow (hostClient.root(), 100, 100, 400, 300);
        // The position counts from the parent, so the editor lands at 100 + 50 = 150 on the root
        // in both directions.
        editor = hostClient.makeWindow (host, 50, 50, 200, 150);
        hostClient.setWmState (host);
        // PropertyNotify goes only to clients that select it on the window; without this,
        // waitForHostProxy would see no change and return 0.
        XSelectInput (hostClient.get(), host, PropertyChangeMask);
        // Xlib buffers requests, so they must reach the server before another connection looks for
        // these windows.
        hostClient.sync();
    }

    // Atoms are numbered by the server, not by the connection, so one fetched through the source
    // equals the one in a message read by the host's client.
    Atom atom (const char* name) const { return source.atom (name); }

    // An ASSERT in here returns from this helper only, so a test carries on after a failed start.
    // The default hook is content with one acceptable file: a list of a .wav and a .txt is taken
    // and passed on whole.
    void startRelay (LinuxXdndProxy::InterestHook interest = NativeFileDrag::hasAcceptedFile)
    {
        relay = std::make_unique<LinuxXdndProxy> (editor, std::move (interest), [this] (Phase p, int x, int y, const juce::StringArray& paths)
                                                  { events.push_back ({ p, x, y, paths }); });
        proxy = waitForHostProxy();
        ASSERT_NE (proxy, 0u) << "the relay names its window in the host's XdndProxy";
        source.aimAt (host, proxy);
    }

    /** The value the host's XdndProxy takes next (0 when it is deleted or nothing changes). */
    Window waitForHostProxy()
    {
        const auto xdndProxy = hostClient.atom ("XdndProxy");
        // The host can get other property changes, such as WM_STATE, so both the window and the
        // atom have to match.
        const auto change = hostClient.waitFor ([&] (const XEvent& e)
                                                { return e.type == PropertyNotify && e.xproperty.window == host && e.xproperty.atom == xdndProxy; });
        if (! change.has_value() || change->xproperty.state != PropertyNewValue)
            return 0;
        // The event carries no value, so the property is read now; if it has changed again since
        // the event, the newer state is what comes back.
        return hostClient.windowProperty (host, xdndProxy).value_or (0);
    }

    // The count is the total since the test began, not the number of new events: a test that
    // waited for 2 waits for 3 to see one more. More than that may have arrived on return.
    bool waitForEvents (size_t count)
    {
        return quaro::test::runMessageLoopUntil ([&] { return events.size() >= count; });
    }

    XTestClient hostClient;
    quaro::test::XdndTestSource source;
    // The host and editor windows belong to hostClient's connection; proxy is the relay's window
    // as read back from the host's property.
    Window host = 0, editor = 0, proxy = 0;
    std::unique_ptr<LinuxXdndProxy> relay;
    std::vector<RecordedEvent> events;
};
} // namespace

TEST_F (XdndScene, OverTheEditorTheSourceIsAnsweredAndTheFilesReachTheEditor)
{
    startRelay();
    source.sendEnter();
    source.sendPosition (insideX, insideY);

    // Accepted before the list has arrived; the reply names the host's window.
    const auto status = source.nextAnswer ("XdndStatus");
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ ((Window) status->data.l[0], host);
    // In XdndStatus bit 0 accepts the drop and bit 1 asks for further positions, so 3 = 1 + 2
    // means both.
    EXPECT_EQ (status->data.l[1], 3);
    EXPECT_EQ ((Atom) status->data.l[4], atom ("XdndActionCopy"));

    // The comment line and the file on another host fall out and %20 becomes a space. The .txt
    // stays, because one acceptable file lets the whole list through.
    ASSERT_TRUE (source.serveUriList ("# dragged\r\nfile:///tmp/a%20b.wav\r\nfile://elsewhere/tmp/c.wav\r\nfile:///tmp/notes.txt\r\n"));
    ASSERT_TRUE (waitForEvents (2));
    EXPECT_EQ (events[0].phase, Phase::enter);
    EXPECT_EQ (events[0].paths.size(), 0);
    // The source sent one position only, so this move comes from the arrival of the list, which is
    // how the editor learns the paths after an enter without them.
    EXPECT_EQ (events[1].phase, Phase::move);
    EXPECT_EQ (events[1].paths, juce::StringArray ({ "/tmp/a b.wav", "/tmp/notes.txt" }));

    source.sendDrop();
    const auto finished = source.nextAnswer ("XdndFinished");
    ASSERT_TRUE (finished.has_value());
    EXPECT_EQ ((Window) finished->data.l[0], host);
    // In XdndFinished bit 0 says the drop was accepted, and the next field names the action
    // carried out.
    EXPECT_EQ (finished->data.l[1], 1);
    EXPECT_EQ ((Atom) finished->data.l[2], atom ("XdndActionCopy"));

    ASSERT_TRUE (waitForEvents (3));
    EXPECT_EQ (events[2].phase, Phase::drop);
    // An XdndDrop message holds no coordinates, so the drop is reported at the last position: 170
    // - 150 = 20 and 180 - 150 = 30.
    EXPECT_EQ (events[2].x, insideX - 150);
    EXPECT_EQ (events[2].y, insideY - 150);
    EXPECT_EQ (events[2].paths, events[1].paths);
}

TEST_F (XdndScene, ADropBeforeTheListArrivesWaitsForIt)
{
    startRelay();
    source.sendEnter();
    source.sendPosition (insideX, insideY);
    ASSERT_TRUE (source.nextAnswer ("XdndStatus").has_value());
    source.sendDrop();

    // The list is served only after the drop was sent, so the relay has to keep the drop pending
    // and can answer XdndFinished once the paths are known.
    ASSERT_TRUE (source.serveUriList ("file:///tmp/kick.wav\n"));
    const auto finished = source.nextAnswer ("XdndFinished");
    ASSERT_TRUE (finished.has_value());
    EXPECT_EQ (finished->data.l[1], 1);
    ASSERT_TRUE (waitForEvents (2));
    EXPECT_EQ (events.back().phase, Phase::drop);
    EXPECT_EQ (events.back().paths, juce::StringArray ({ "/tmp/kick.wav" }));
}

TEST_F (XdndScene, AListWithoutAnythingTheEditorTakesTurnsTheAnswerIntoARefusal)
{
    startRelay();
    source.sendEnter();
    source.sendPosition (insideX, insideY);
    // With the list still unknown, a source that offers a uri-list gets a provisional yes.
    ASSERT_EQ (source.nextAnswer ("XdndStatus")->data.l[1], 3);
    ASSERT_TRUE (source.serveUriList ("file:///tmp/notes.txt\n"));
    // The second event reports the list; waiting for it makes sure the next position is judged by
    // the files and not by the provisional yes.
    ASSERT_TRUE (waitForEvents (2));

    source.sendPosition (insideX + 1, insideY);
    const auto status = source.nextAnswer ("XdndStatus");
    ASSERT_TRUE (status.has_value());
    // 2 leaves the accept bit clear but still asks for positions, and a refusal names no action,
    // hence the 0 below.
    EXPECT_EQ (status->data.l[1], 2);
    EXPECT_EQ (status->data.l[4], 0);

    source.sendDrop();
    const auto finished = source.nextAnswer ("XdndFinished");
    ASSERT_TRUE (finished.has_value());
    EXPECT_EQ (finished->data.l[1], 0);
    EXPECT_EQ (finished->data.l[2], 0);
    // Four events: the enter, the move for the list, the move for the second position, and the
    // leave.
    ASSERT_TRUE (waitForEvents (4));
    EXPECT_EQ (events.back().phase, Phase::leave) << "a refused drop reaches the editor as a leave";
}

TEST_F (XdndScene, ADragWithoutAUriListIsRefusedButStillReported)
{
    startRelay();
    // This enter offers no text/uri-list, so there is nothing to ask for and the very first answer
    // is already a refusal.
    source.sendEnter (false);
    source.sendPosition (insideX, insideY);
    const auto status = source.nextAnswer ("XdndStatus");
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (status->data.l[1], 2);
    ASSERT_TRUE (waitForEvents (1));
    EXPECT_EQ (events[0].phase, Phase::enter);
    EXPECT_TRUE (events[0].paths.isEmpty());
}

TEST_F (XdndScene, AFileListThatNeverComesIsGivenUpAndTheDropRefused)
{
    startRelay();
    source.sendEnter();
    source.sendPosition (insideX, insideY);
    ASSERT_TRUE (source.nextAnswer ("XdndStatus").has_value());
    // Taken just before the drop, while the list may have been requested a little earlier; the 100
    // ms taken off the lower bound below leaves room for that.
    const auto asked = juce::Time::getMillisecondCounter();
    source.sendDrop();

    // The source never answers the request.
    const auto finished = source.nextAnswer ("XdndFinished", 10000);
    // Unsigned subtraction stays right when the millisecond counter wraps: 5 - 4294967290 gives
    // 11.
    const auto waited = juce::Time::getMillisecondCounter() - asked;
    ASSERT_TRUE (finished.has_value());
    EXPECT_EQ (finished->data.l[1], 0);
    EXPECT_GE (waited, (juce::uint32) LinuxXdndProxy::fileListTimeoutMs - 100) << "not before the deadline";
    EXPECT_LT (waited, (juce::uint32) LinuxXdndProxy::fileListTimeoutMs + 3000) << "and not long after it";
    ASSERT_TRUE (waitForEvents (2));
    EXPECT_EQ (events.back().phase, Phase::leave);
}

TEST_F (XdndScene, OutsideTheEditorTheHostWindowHearsTheDragAsIfThereWereNoRelay)
{
    startRelay();
    source.sendEnter();
    source.sendPosition (outsideX, outsideY);
    source.sendDrop();

    // Messages sent with no event mask go to the window's own client: the host's.
    std::vector<XClientMessageEvent> received;
    for (const auto* type : { "XdndEnter", "XdndPosition", "XdndDrop" })
    {
        const auto message = hostClient.waitFor ([this] (const XEvent& e) { return e.type == ClientMessage && e.xclient.window == host; });
        ASSERT_TRUE (message.has_value()) << type;
        EXPECT_EQ (message->xclient.message_type, hostClient.atom (type));
        // The messages still name the source's window, so the host can answer the source itself.
        EXPECT_EQ ((Window) message->xclient.data.l[0], source.window());
        received.push_back (message->xclient);
    }
    // XdndPosition packs root coordinates as x in the upper 16 bits and y in the lower: (120 <<
    // 16) | 120 = 7864440. The host gets them untranslated.
    EXPECT_EQ (received[1].data.l[2], (long) ((outsideX << 16) | outsideY));
    // Fields 2 to 4 of XdndEnter list the offered types, so the host can still see that files are
    // being dragged.
    EXPECT_EQ ((Atom) received[0].data.l[2], atom ("text/uri-list"));
    EXPECT_TRUE (events.empty());
}

TEST_F (XdndScene, MovingIntoTheEditorTakesTheDragBackFromTheHost)
{
    startRelay();
    source.sendEnter();
    source.sendPosition (outsideX, outsideY);
    source.sendPosition (insideX, insideY);

    std::vector<Atom> hostHeard;
    for (int i = 0; i < 3; ++i)
    {
        const auto message = hostClient.waitFor ([this] (const XEvent& e) { return e.type == ClientMessage && e.xclient.window == host; });
        ASSERT_TRUE (message.has_value());
        hostHeard.push_back (message->xclient.message_type);
    }
    // Without the closing XdndLeave the host would go on believing that the drag is over its own
    // window.
    EXPECT_EQ (hostHeard, (std::vector<Atom> { hostClient.atom ("XdndEnter"), hostClient.atom ("XdndPosition"), hostClient.atom ("XdndLeave") }));
    // The host's client never answers here, so the first status the source gets is the relay's,
    // for the position inside the editor.
    EXPECT_EQ (source.nextAnswer ("XdndStatus")->data.l[1], 3);

    source.sendLeave();
    ASSERT_TRUE (waitForEvents (2));
    EXPECT_EQ (events[0].phase, Phase::enter);
    EXPECT_EQ (events[1].phase, Phase::leave);
}

//==============================================================================
TEST_F (XdndScene, StoppingPutsTheHostsProxyPropertyBackAsItWas)
{
    const auto xdndProxy = hostClient.atom ("XdndProxy");
    const auto other = hostClient.makeWindow (hostClient.root(), 0, 0, 1, 1, false);
    const auto stranger = hostClient.makeWindow (hostClient.root(), 0, 0, 1, 1, false);

    struct Row
    {
        const char* name;
        // No value means the property does not exist, which differs from a property holding some
        // window; the same goes for the expected state after.
        std::optional<Window> before;
        bool midDrag;
        bool changedMeanwhile;
        std::optional<Window> after;
    };
    const Row rows[] = {
        { "none before", std::nullopt, false, false, std::nullopt },
        { "another window before", other, false, false, other },
        { "none before, editor closed mid-drag", std::nullopt, true, false, std::nullopt },
        { "another window before, editor closed mid-drag", other, true, false, other },
        { "changed by someone else meanwhile", other, false, true, stranger },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        if (row.before.has_value())
            hostClient.setWindowProperty (host, xdndProxy, *row.before);
        else
            XDeleteProperty (hostClient.get(), host, xdndProxy);
        // Preparing the row changes the property too. Left in the queue, that event would be taken
        // by startRelay for the relay's own change.
        hostClient.discardEvents();

        startRelay();
        if (row.midDrag)
        {
            source.sendEnter();
            source.sendPosition (insideX, insideY);
            ASSERT_TRUE (source.nextAnswer ("XdndStatus").has_value());
        }
        // Once the property no longer names the relay's window it belongs to somebody else, and
        // stopping must leave it alone instead of writing the older value over it.
        if (row.changedMeanwhile)
            hostClient.setWindowProperty (host, xdndProxy, stranger);

        // The property is read straight afterwards without waiting, so the destructor has to
        // finish the restoring before it returns.
        relay.reset();
        EXPECT_EQ (hostClient.windowProperty (host, xdndProxy), row.after);
    }
}

TEST_F (XdndScene, TheEditorWindowGoingAwayStopsTheRelayAndRestoresTheHost)
{
    startRelay();
    // Only the editor's window goes; the host's lives on, and the relay object is not destroyed by
    // the test, so the relay has to notice by itself.
    XDestroyWindow (hostClient.get(), editor);
    hostClient.sync();
    EXPECT_EQ (waitForHostProxy(), 0u) << "the property is deleted again";
}

TEST_F (XdndScene, ReparentingTheEditorMovesTheProxyToTheNewHost)
{
    startRelay();
    const auto newHost = hostClient.makeWindow (hostClient.root(), 600, 100, 400, 300);
    hostClient.setWmState (newHost);
    // Event selection is per window, so the one made on the first host in SetUp does not cover
    // this one.
    XSelectInput (hostClient.get(), newHost, PropertyChangeMask);
    XReparentWindow (hostClient.get(), editor, newHost, 10, 10);
    hostClient.sync();

    const auto xdndProxy = hostClient.atom ("XdndProxy");
    const auto onNewHost = hostClient.waitFor ([&] (const XEvent& e)
                                               { return e.type == PropertyNotify && e.xproperty.window == newHost && e.xproperty.atom == xdndProxy; });
    ASSERT_TRUE (onNewHost.has_value());
    // The relay keeps its window across the move: the new host names the same proxy as the old one
    // did.
    EXPECT_EQ (hostClient.windowProperty (newHost, xdndProxy), std::optional<Window> (proxy));
    // Read without waiting, so the old host has to be cleared before the new one is marked.
    EXPECT_EQ (hostClient.windowProperty (host, xdndProxy), std::nullopt);
}

//==============================================================================
TEST (LinuxXdndProxy, IsEnabledByAnyValueButEmptyOrZero)
{
    // The value is compared as text, not read as a number or a word: only an exact "0" is off, so
    // "00", " 0" and even "false" switch the relay on.
    const std::pair<const char*, bool> rows[] = {
        { nullptr, false }, { "", false }, { "0", false }, { "1", true }, { "00", true }, { "false", true }, { " 0", true },
    };
    for (const auto& [value, expected] : rows)
    {
        SCOPED_TRACE (value == nullptr ? "(unset)" : value);
        EXPECT_EQ (LinuxXdndProxy::isEnabled (value), expected);
    }
}

TEST (FileUriList, ReadsLocalFilePathsFromAUriList)
{
    struct Row
    {
        const char* name;
        std::string list;
        juce::StringArray expected;
    };
    const Row rows[] = {
        { "escaped space", "file:///home/u/a%20b.wav", { "/home/u/a b.wav" } },
        { "plus stays a plus", "file:///tmp/a+b.wav", { "/tmp/a+b.wav" } },
        { "scheme in any case, no authority", "FILE:/tmp/y.wav", { "/tmp/y.wav" } },
        { "localhost is this machine", "file://localhost/tmp/x.wav\nfile://LocalHost/tmp/z.wav", { "/tmp/x.wav", "/tmp/z.wav" } },
        { "another host is not a local file", "file://somehost/tmp/x.wav", {} },
        { "a host that only starts like localhost", "file://localhost.example/tmp/x.wav", {} },
        { "escapes decode as UTF-8", "file:///tmp/%C3%A9t%C3%A9.wav", { juce::String::fromUTF8 ("/tmp/\xc3\xa9t\xc3\xa9.wav") } },
        { "upper- and lower-case hex", "file:///tmp/%2a%2A", { "/tmp/**" } },
        { "a lone or broken escape stays as it is", "file:///tmp/100%.wav\nfile:///tmp/%zz.wav\nfile:///tmp/%4", { "/tmp/100%.wav", "/tmp/%zz.wav", "/tmp/%4" } },
        { "escapes that are not UTF-8", "file:///tmp/%C3.wav\nfile:///tmp/%FF%FE.wav", {} },
        { "an escaped NUL", "file:///tmp/a%00b.wav", {} },
        { "comments, blanks and other schemes", "# comment\n\n   \nhttp://x/y.wav\nsmb://h/s.wav\nfile:///ok.wav", { "/ok.wav" } },
        { "relative or empty paths", "file:relative.wav\nfile:\nfile://host-only", {} },
        { "CR, LF and CR LF line ends, white space trimmed", "  file:///a.wav \r\tfile:///b.wav\r\nfile:///c.wav\n",
          { "/a.wav", "/b.wav", "/c.wav" } },
        { "repeats kept once, case-sensitive", "file:///a.wav\nfile:///A.wav\nfile:///a.wav\nfile://localhost/a.wav",
          { "/a.wav", "/A.wav" } },
        { "garbage", std::string ("\0\xff\xfe file:", 9), {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // StringArray compares element by element, so the paths must also come out in the order of
        // the list.
        EXPECT_EQ (FileUriList::parse (row.list), row.expected);
    }
}

// The bytes are judged after the escapes are decoded. %C0%AF would give a slash in a lenient
// decoder, (0 << 6) | 0x2F, and %F4%90%80%80 would give U+110000, one past the last code point;
// neither may be turned into a character. The raw NUL row passes its length, 17, to keep the bytes
// after the NUL.
TEST (FileUriList, APathThatIsNotStrictUtf8OrHoldsANulNamesNoFile)
{
    // Each bad line stands between two good ones, which are still read.
    const struct { const char* name; std::string line; } rows[] = {
        { "over-long NUL", "file:///x/a%C0%80b.wav" },
        { "over-long slash", "file:///x/%C0%AF..%C0%AFetc%C0%AFpasswd" },
        { "three-byte over-long NUL", "file:///x/a%E0%80%80b.wav" },
        { "four-byte over-long NUL", "file:///x/a%F0%80%80%80b.wav" },
        { "over-long two-byte letter", "file:///x/%C1%81.wav" },
        { "UTF-16 surrogate", "file:///x/%ED%A0%80.wav" },
        { "past U+10FFFF", "file:///x/%F4%90%80%80.wav" },
        { "five-byte form", "file:///x/%F8%88%80%80%80.wav" },
        { "lone continuation byte", "file:///x/%80.wav" },
        { "cut-off sequence", "file:///x/%E2%82.wav" },
        { "escaped NUL", "file:///x/%00.wav" },
        { "raw over-long NUL", std::string ("file:///x/a\xc0\x80" "b.wav") },
        { "raw NUL", std::string ("file:///x/a\0b.wav", 17) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The last line ends in a complete three-byte sequence, the euro sign, so a parser that
        // refused everything beyond ASCII would fail here as well.
        EXPECT_EQ (FileUriList::parse ("file:///x/before.wav\n" + row.line + "\nfile:///x/after%E2%82%AC.wav"),
                   (juce::StringArray { "/x/before.wav", juce::String::fromUTF8 ("/x/after\xe2\x82\xac.wav") }));
    }
}
