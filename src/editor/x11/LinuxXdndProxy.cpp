/*
 * Relays XDND client messages between drag sources, the editor and the host, on a thread with its
 * own X connection. The public object only starts and stops a shared Impl, whose run() opens X,
 * redirects the host's top-level window to the proxy window, serves events and then undoes these
 * steps in reverse order. One DragState is begun by enter, updated by position and ended by leave
 * or drop, while the file list arrives separately as a SelectionNotify. The X state and the drag
 * belong to the relay thread and need no lock; post carries results to the message thread.
 */
#include "LinuxXdndProxy.h"

#include <juce_events/juce_events.h>

#include "FileUriList.h"
#include "X11Library.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quaro
{
namespace
{
constexpr auto debugPrefix = "[QuaroXdndProxy] ";
// Counted in 32-bit units, one per atom, so enter() sees at most the first 1024 types of a longer
// list.
constexpr int maximumTypeListItems = 1024;
// 1048576 units of 4 bytes let one read return at most 4 MiB of list text.
constexpr long maximumFileListUnits = 1048576; // in 32-bit units, as Xlib counts property lengths
// Bounds how late an expired file-list request is noticed: with a 2000 ms deadline, the loop looks
// again within roughly another 100 ms.
constexpr int awaitingPollMs = 100;
constexpr long protocolVersion = 5;

juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }
} // namespace

//==============================================================================
class LinuxXdndProxy::Impl : public juce::Thread,
                             public std::enable_shared_from_this<Impl>
{
public:
    // Only stores its arguments. post() relies on weak_from_this(), which works once a shared_ptr
    // owns the object, so the thread is started separately by start().
    Impl (Window editor, InterestHook interest, EventHook event)
        : juce::Thread (LinuxXdndProxy::threadName), editorWindow (editor), isInterested (std::move (interest)), onEvent (std::move (event))
    {
    }

    // The thread must have ended before the members it uses are destroyed. After an earlier stop()
    // this call finds no running thread and both descriptors at -1.
    ~Impl() override { stop(); }

    /** Message thread. */
    void start()
    {
        // Writing to this pipe is how stop() interrupts a poll that has no timeout; without it an
        // idle relay would sleep until the next X event.
        if (::pipe (wakePipe.data()) != 0)
        {
            // With both ends at -1, stop() has nothing to close.
            wakePipe = { -1, -1 };
            x11DebugLine (debugPrefix, "pipe failed; relay disabled");
            return;
        }

        // Close-on-exec keeps the descriptors out of programs the host launches. Non-blocking mode
        // lets loop() read until the pipe is empty without hanging on the last read.
        for (const auto fd : wakePipe)
        {
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);
            ::fcntl (fd, F_SETFL, O_NONBLOCK);
        }

        startThread (juce::Thread::Priority::normal);
    }

    /** Message thread. */
    void stop()
    {
        if (isThreadRunning())
        {
            // The exit flag has to be set before the byte is written. A thread woken first could
            // drain the pipe, see no flag and go back to sleep.
            signalThreadShouldExit();
            const char wake = 1;
            [[maybe_unused]] const auto written = ::write (wakePipe[1], &wake, 1);
            stopThread (stopTimeoutMs);
        }

        // Closed only after stopThread, because loop() polls the read end until it exits. Setting
        // -1 keeps a second call from closing a descriptor number that has since been reused.
        for (auto& fd : wakePipe)
        {
            if (fd >= 0)
                ::close (fd);
            fd = -1;
        }
    }

    /** Relay thread. Hands one phase of the drag to the editor on the message thread. */
    void post (Phase phase, int atX, int atY, const juce::StringArray& paths)
    {
        // The lambda owns a copy of the paths, since the drag may be reset before it runs. The
        // weak pointer is locked on the message thread, so a call still queued when the relay is
        // gone does nothing.
        juce::MessageManager::callAsync ([weak = weak_from_this(), phase, atX, atY, paths]
        {
            if (const auto self = weak.lock(); self != nullptr && self->onEvent)
                self->onEvent (phase, atX, atY, paths);
        });
    }

private:
    // openX() fills this struct with a positional list, so the order of the fields here and of the
    // names there must stay the same.
    struct Atoms
    {
        Atom xdndAware = None, xdndProxy = None, xdndEnter = None, xdndPosition = None, xdndStatus = None,
             xdndLeave = None, xdndDrop = None, xdndFinished = None, xdndSelection = None, xdndTypeList = None,
             xdndActionCopy = None, uriList = None, wmState = None, ownMarker = None, transferProperty = None,
             incr = None;
    };

    /** One drag, from its XdndEnter to its end. */
    struct DragState
    {
        // Assigning an empty DragState is how a drag ends: with active false, isFromSource()
        // rejects further messages until the next XdndEnter.
        bool active = false;
        // sourceWindow receives the replies; replyTarget is the window those replies name as the
        // one being answered.
        Window sourceWindow = 0, replyTarget = 0;
        long version = 0;
        bool uriListOffered = false;
        XClientMessageEvent enterMessage {};
        // position() keeps at most one of relayingToHost and overEditor set, so a drag is shown
        // either to the host or to the editor. dataReceived also becomes true for an empty or
        // refused list.
        bool relayingToHost = false, overEditor = false, dataReceived = false;
        juce::StringArray paths;
        // requested stays set for the whole drag, while awaitingData ends with the answer or the
        // deadline. dropPending marks a drop whose XdndFinished still waits for the list.
        bool requested = false, awaitingData = false, dropPending = false;
        Time dropTime = CurrentTime;
        juce::int64 deadlineMs = 0;
        // Last pointer position in editor coordinates, kept because a drop message carries none
        // and a late file list has to be reported somewhere.
        int x = 0, y = 0;
    };

    //==============================================================================
    void run() override
    {
        // The loop runs even if install() found no host, since a later ReparentNotify can still
        // install. closeX() also runs after a partly failed openX() and releases whatever was
        // created.
        if (openX())
        {
            install();
            loop();
            uninstall();
        }
        closeX();
    }

    void loop()
    {
        while (! threadShouldExit())
        {
            // The timeout is 0 with events already queued, 100 ms while a file list is awaited,
            // and otherwise -1, which sleeps until the X connection or the pipe has something to
            // read.
            std::array<pollfd, 2> fds { { { x->XConnectionNumber (display), POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } } };
            // Replies read during the last round trip may already wait in Xlib's queue.
            const auto timeout = x->XPending (display) > 0 ? 0 : (drag.awaitingData ? awaitingPollMs : -1);
            ::poll (fds.data(), (nfds_t) fds.size(), timeout);

            // Unread bytes would make the following polls return at once, so the pipe is emptied.
            if ((fds[1].revents & POLLIN) != 0)
            {
                char discard[16];
                while (::read (wakePipe[0], discard, sizeof (discard)) > 0) {}
            }

            if (threadShouldExit())
                break;

            while (! threadShouldExit() && x->XPending (display) > 0)
            {
                XEvent event;
                x->XNextEvent (display, &event);
                handleEvent (event);
            }

            // Without a pending drop only the waiting ends: hovering does not ask again, but a
            // late answer is still used and a drop makes a new request. With a drop pending the
            // source is waiting for XdndFinished, so the drop is refused now.
            if (drag.awaitingData && nowMs() > drag.deadlineMs)
            {
                drag.awaitingData = false;
                x11DebugLine (debugPrefix, "uri-list request timed out");
                if (drag.dropPending)
                {
                    drag.dataReceived = false;
                    finishDrop();
                }
            }
        }
    }

    //==============================================================================
    bool openX()
    {
        x = std::make_unique<X11Library>();
        const auto& l = *x;
        // Checking every needed entry point once lets the rest of the class call them without
        // testing for null.
        const bool complete = l.isLoaded() && l.XOpenDisplay && l.XCloseDisplay && l.XConnectionNumber && l.XPending
                           && l.XNextEvent && l.XFlush && l.XSync && l.XInternAtom && l.XDefaultRootWindow
                           && l.XCreateSimpleWindow && l.XDestroyWindow && l.XChangeProperty && l.XDeleteProperty
                           && l.XGetWindowProperty && l.XFree && l.XSelectInput && l.XQueryTree
                           && l.XTranslateCoordinates && l.XGetWindowAttributes && l.XSendEvent && l.XConvertSelection;
        if (! complete)
        {
            x11DebugLine (debugPrefix, "libX11 unavailable; relay disabled");
            return false;
        }

        if ((display = x->openDefaultDisplay()) == nullptr)
        {
            x11DebugLine (debugPrefix, "XOpenDisplay failed; relay disabled");
            return false;
        }

        const auto intern = [this] (const char* name) { return x->XInternAtom (display, name, False); };
        atoms = { intern ("XdndAware"),     intern ("XdndProxy"),    intern ("XdndEnter"),      intern ("XdndPosition"),
                  intern ("XdndStatus"),    intern ("XdndLeave"),    intern ("XdndDrop"),       intern ("XdndFinished"),
                  intern ("XdndSelection"), intern ("XdndTypeList"), intern ("XdndActionCopy"), intern ("text/uri-list"),
                  intern ("WM_STATE"),      intern ("_VURN_QUARO_XDND_PROXY"), intern ("_VURN_XDND_DATA"), intern ("INCR") };
        rootWindow = x->XDefaultRootWindow (display);

        // Never mapped: it only receives the drag's client messages.
        proxyWindow = x->XCreateSimpleWindow (display, rootWindow, -10, -10, 1, 1, 0, 0, 0);
        if (proxyWindow == 0)
        {
            x11DebugLine (debugPrefix, "XCreateSimpleWindow failed; relay disabled");
            return false;
        }

        // XDND sources check that a proxy window's own XdndProxy property names itself, which
        // tells a live proxy from a stale window id. XdndAware announces the supported version.
        writeProperty (proxyWindow, atoms.xdndAware, XA_ATOM, (long) protocolVersion);
        writeProperty (proxyWindow, atoms.xdndProxy, XA_WINDOW, (long) proxyWindow);
        writeProperty (proxyWindow, atoms.ownMarker, XA_CARDINAL, 1);
        // StructureNotifyMask brings the ReparentNotify and DestroyNotify of the editor window
        // that handleEvent() acts on.
        x->XSelectInput (display, editorWindow, StructureNotifyMask);
        x->XFlush (display);
        x11DebugLine (debugPrefix, "proxy window 0x%lx for editor 0x%lx", proxyWindow, editorWindow);
        return true;
    }

    void closeX()
    {
        // The window goes before its connection, and x is released last because both calls are
        // made through it.
        if (display != nullptr)
        {
            if (proxyWindow != 0)
                x->XDestroyWindow (display, proxyWindow);
            x->XCloseDisplay (display);
        }
        display = nullptr;
        proxyWindow = 0;
        x.reset();
    }

    // Xlib takes format-32 data as an array of long, even where long has 64 bits, hence the type
    // of value.
    void writeProperty (Window window, Atom property, Atom type, long value)
    {
        x->XChangeProperty (display, window, property, type, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*> (&value), 1);
    }

    /** The first item of a format-32 property, when there is one. */
    std::optional<Window> readWindowProperty (Window window, Atom property)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, bytesAfter = 0;
        unsigned char* data = nullptr;
        std::optional<Window> value;
        if (x->XGetWindowProperty (display, window, property, 0, 1, False, AnyPropertyType, &type, &format, &items,
                                   &bytesAfter, &data) == Success
            && type != None && format == 32 && items >= 1 && data != nullptr)
            value = (Window) *reinterpret_cast<const unsigned long*> (data);
        // Freed outside the check above, since Xlib can return a buffer even when the type or
        // format was not the one wanted.
        if (data != nullptr)
            x->XFree (data);
        return value;
    }

    //==============================================================================
    void install()
    {
        // No host above the editor usually means it has not been embedded yet. hostTopLevel then
        // stays 0, nothing is written, and the next reparenting of the editor tries again.
        const auto host = x->findClientTopLevel (display, editorWindow, atoms.wmState);
        if (host == 0 || host == editorWindow)
        {
            x11DebugLine (debugPrefix, "no host toplevel above editor 0x%lx; not installing", editorWindow);
            return;
        }

        hostTopLevel = host;
        // Has to be read before the write below replaces it, as uninstall() puts this value back.
        const auto previous = readWindowProperty (hostTopLevel, atoms.xdndProxy);
        // A value left behind by an earlier relay of this editor is not worth restoring.
        hadPreviousProxy = previous.has_value() && *previous != proxyWindow;
        previousProxy = hadPreviousProxy ? *previous : 0;

        writeProperty (hostTopLevel, atoms.xdndProxy, XA_WINDOW, (long) proxyWindow);
        // Reports the destruction of the host window, after which hostTopLevel must not be used.
        x->XSelectInput (display, hostTopLevel, StructureNotifyMask);
        x->XFlush (display);
        x11DebugLine (debugPrefix, "installed XdndProxy on host 0x%lx (previous %s0x%lx)", hostTopLevel,
                      hadPreviousProxy ? "" : "none ", previousProxy);
    }

    void uninstall()
    {
        // Dropping the drag first means messages still arriving from its source are ignored until
        // a new XdndEnter.
        drag = {};
        if (hostTopLevel == 0)
            return;

        // A missing property reads as an empty optional and never equals the proxy window, so both
        // a removed and a replaced property are left alone.
        if (readWindowProperty (hostTopLevel, atoms.xdndProxy) == std::optional<Window> (proxyWindow))
        {
            if (hadPreviousProxy)
                writeProperty (hostTopLevel, atoms.xdndProxy, XA_WINDOW, (long) previousProxy);
            else
                x->XDeleteProperty (display, hostTopLevel, atoms.xdndProxy);
            x11DebugLine (debugPrefix, "uninstalled XdndProxy from host 0x%lx", hostTopLevel);
        }
        else
        {
            x11DebugLine (debugPrefix, "host 0x%lx XdndProxy no longer ours; left alone", hostTopLevel);
        }

        // Stops events from this window. After a move to another host, the old one's destruction
        // no longer concerns the relay.
        x->XSelectInput (display, hostTopLevel, 0);
        x->XFlush (display);
        hostTopLevel = 0;
    }

    //==============================================================================
    void handleEvent (const XEvent& event)
    {
        switch (event.type)
        {
            // The property vanished with the host window, so clearing hostTopLevel makes
            // uninstall() skip it. The loss of the editor window ends the thread from inside:
            // loop() sees the exit flag after this event.
            case DestroyNotify:
                if (event.xdestroywindow.window == hostTopLevel && hostTopLevel != 0)
                {
                    x11DebugLine (debugPrefix, "host toplevel destroyed");
                    drag = {};
                    hostTopLevel = 0;
                }
                else if (event.xdestroywindow.window == editorWindow)
                {
                    x11DebugLine (debugPrefix, "editor window destroyed; stopping");
                    signalThreadShouldExit();
                }
                break;

            case ReparentNotify:
                if (event.xreparent.window == editorWindow)
                {
                    x11DebugLine (debugPrefix, "editor reparented; re-resolving host");
                    // The order matters: uninstall() needs the old hostTopLevel and previousProxy,
                    // which install() overwrites.
                    uninstall();
                    install();
                }
                break;

            case SelectionNotify:
                // An answer that arrives after its drag has ended, or one for another selection,
                // is dropped here.
                if (drag.active && event.xselection.requestor == proxyWindow && event.xselection.selection == atoms.xdndSelection)
                    receiveFileList (event.xselection);
                break;

            case ClientMessage:
            {
                const auto& message = event.xclient;
                if (message.message_type == atoms.xdndEnter)
                    enter (message);
                else if (message.message_type == atoms.xdndPosition)
                    position (message);
                else if (message.message_type == atoms.xdndLeave)
                    leave (message);
                else if (message.message_type == atoms.xdndDrop)
                    drop (message);
                break;
            }

            default:
                break;
        }
    }

    bool isFromSource (const XClientMessageEvent& message) const
    {
        // The first data word of XdndPosition, XdndLeave and XdndDrop is the source window, so
        // stray messages from another source cannot disturb the current drag.
        return drag.active && (Window) message.data.l[0] == drag.sourceWindow;
    }

    void enter (const XClientMessageEvent& message)
    {
        // A new enter replaces a drag that never got its leave or drop.
        drag = {};
        drag.active = true;
        drag.sourceWindow = (Window) message.data.l[0];
        // A source using a proxy sends to the proxy but keeps the real target in the window field,
        // and expects replies to name that target. When the field is 0 or names the proxy itself,
        // the host window stands in.
        drag.replyTarget = (message.window == 0 || message.window == proxyWindow) ? hostTopLevel : message.window;
        // The top byte of the second word is the source's version and bit 0 flags a long type
        // list: 0x05000001 gives version 5 with a list.
        drag.version = juce::jmin (protocolVersion, (long) (((unsigned long) message.data.l[1] >> 24) & 0xff));
        drag.enterMessage = message;

        std::vector<Atom> offered;
        // With the flag set, the types are read from XdndTypeList on the source window. Otherwise
        // up to three sit in words 2 to 4, where 0 marks an unused slot.
        if ((message.data.l[1] & 1) != 0)
        {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, bytesAfter = 0;
            unsigned char* data = nullptr;
            if (x->XGetWindowProperty (display, drag.sourceWindow, atoms.xdndTypeList, 0, maximumTypeListItems, False, XA_ATOM,
                                       &type, &format, &items, &bytesAfter, &data) == Success
                && format == 32 && data != nullptr)
            {
                const auto* list = reinterpret_cast<const unsigned long*> (data);
                offered.assign (list, list + items);
            }
            if (data != nullptr)
                x->XFree (data);
        }
        else
        {
            for (int word = 2; word <= 4; ++word)
                if (message.data.l[word] != 0)
                    offered.push_back ((Atom) message.data.l[word]);
        }

        drag.uriListOffered = std::find (offered.begin(), offered.end(), atoms.uriList) != offered.end();
        x11DebugLine (debugPrefix, "XdndEnter from 0x%lx v%ld uriList=%d replyTarget=0x%lx", drag.sourceWindow, drag.version,
                      drag.uriListOffered ? 1 : 0, drag.replyTarget);
    }

    /** The pointer's position inside the editor window, when it is over it. */
    std::optional<juce::Point<int>> positionInEditor (int rootX, int rootY)
    {
        XWindowAttributes attributes {};
        if (x->XGetWindowAttributes (display, editorWindow, &attributes) == 0 || attributes.map_state != IsViewable)
            return std::nullopt;

        int ex = 0, ey = 0;
        Window child = 0;
        // Turns the editor's top-left corner into root coordinates, the system in which
        // XdndPosition gives the pointer.
        if (x->XTranslateCoordinates (display, editorWindow, rootWindow, 0, 0, &ex, &ey, &child) == 0)
            return std::nullopt;

        // Right and bottom edges are exclusive: with the editor at root x 100 and 400 wide, root x
        // 499 is inside and becomes 399, while 500 is outside.
        if (attributes.width <= 0 || attributes.height <= 0 || rootX < ex || rootX >= ex + attributes.width || rootY < ey
            || rootY >= ey + attributes.height)
            return std::nullopt;

        return juce::Point<int> { rootX - ex, rootY - ey };
    }

    void position (const XClientMessageEvent& message)
    {
        if (! isFromSource (message))
            return;

        // x is in the upper and y in the lower 16 bits: 0x012C00C8 is x 300, y 200.
        const auto packed = (unsigned long) message.data.l[2];
        const auto rootX = (int) ((packed >> 16) & 0xffff), rootY = (int) (packed & 0xffff);

        if (const auto inside = positionInEditor (rootX, rootY))
        {
            // The host has been following the drag until now, so it gets a leave of its own;
            // otherwise it would go on showing a drag that has moved to the editor.
            if (drag.relayingToHost && hostTopLevel != 0)
                send (hostTopLevel, makeMessage (hostTopLevel, atoms.xdndLeave, { (long) drag.sourceWindow, 0, 0, 0, 0 }));
            drag.relayingToHost = false;
            drag.x = inside->x;
            drag.y = inside->y;

            bool accept = false;
            if (drag.uriListOffered)
            {
                // Asked for once per drag, with the timestamp of this position message, so the
                // list is often there before the drop.
                if (! drag.requested)
                    requestFileList ((Time) message.data.l[3]);
                // The list arrives asynchronously, so a drag offering one is accepted
                // provisionally until the real paths can be judged.
                accept = ! drag.dataReceived || wantsPaths();
            }

            // In the flags word, bit 0 means accepted and bit 1 asks for further position
            // messages. So 3 accepts and 2 refuses, yet both keep the positions coming, and the
            // empty rectangle excludes no area.
            send (drag.sourceWindow,
                  makeMessage (drag.sourceWindow, atoms.xdndStatus,
                               { (long) drag.replyTarget, accept ? 3L : 2L, 0, 0, accept ? (long) atoms.xdndActionCopy : 0L }));
            // The first position over the editor is reported as enter, later ones as move. The
            // paths may still be empty here; receiveFileList() sends another move once they are
            // known.
            post (drag.overEditor ? Phase::move : Phase::enter, drag.x, drag.y, drag.paths);
            drag.overEditor = true;
            return;
        }

        if (drag.overEditor)
        {
            drag.overEditor = false;
            post (Phase::leave, 0, 0, drag.paths);
        }

        // The host has not heard of this drag, or was last sent a leave, so the saved XdndEnter
        // must reach it before any position.
        if (! drag.relayingToHost)
        {
            drag.relayingToHost = true;
            if (hostTopLevel == 0)
                return;
            forwardToHost (drag.enterMessage);
        }

        if (hostTopLevel != 0)
            forwardToHost (message);
    }

    void leave (const XClientMessageEvent& message)
    {
        if (! isFromSource (message))
            return;

        if (drag.relayingToHost && hostTopLevel != 0)
            forwardToHost (message);
        if (drag.overEditor)
            post (Phase::leave, 0, 0, drag.paths);
        x11DebugLine (debugPrefix, "XdndLeave");
        drag = {};
    }

    void drop (const XClientMessageEvent& message)
    {
        if (! isFromSource (message))
            return;

        if (drag.overEditor)
        {
            // Three cases follow: the list is there and the drop finishes at once; a request is
            // still running and its answer finishes it; or no request is open, for example after a
            // timeout, and a new one is made with the drop's timestamp.
            drag.dropTime = (Time) message.data.l[2];
            if (drag.dataReceived)
                finishDrop();
            else
            {
                drag.dropPending = true;
                if (! drag.awaitingData)
                    requestFileList (drag.dropTime);
            }
            return;
        }

        // A drop can come before any position message, in which case the host still needs the
        // enter. The host then sends XdndFinished itself, so the relay can forget the drag.
        if (! drag.relayingToHost && hostTopLevel != 0)
            forwardToHost (drag.enterMessage);
        drag.relayingToHost = true;
        if (hostTopLevel != 0)
            forwardToHost (message);
        x11DebugLine (debugPrefix, "XdndDrop relayed to host");
        drag = {};
    }

    bool wantsPaths() const
    {
        // Runs on the relay thread, possibly with an empty list. Without a hook, any list holding
        // at least one path is wanted.
        return isInterested ? isInterested (drag.paths) : ! drag.paths.isEmpty();
    }

    void finishDrop()
    {
        // Needs a received list, an offer of the type in XdndEnter and interest in the paths; a
        // timeout fails the first condition.
        const bool accepted = drag.dataReceived && drag.uriListOffered && wantsPaths();
        send (drag.sourceWindow,
              makeMessage (drag.sourceWindow, atoms.xdndFinished,
                           { (long) drag.replyTarget, accepted ? 1L : 0L, accepted ? (long) atoms.xdndActionCopy : 0L, 0, 0 }));
        x11DebugLine (debugPrefix, "XdndDrop on editor: %s (%d files)", accepted ? "accepted" : "refused", drag.paths.size());
        // A refused drop is reported as leave, because the editor has already been told of the
        // enter and must end its hover state. The drag is reset last, as the calls above read from
        // it.
        post (accepted ? Phase::drop : Phase::leave, accepted ? drag.x : 0, accepted ? drag.y : 0, drag.paths);
        drag = {};
    }

    //==============================================================================
    void requestFileList (Time time)
    {
        drag.requested = true;
        drag.awaitingData = true;
        drag.deadlineMs = nowMs() + fileListTimeoutMs;
        // The source writes the data to transferProperty on the proxy window and announces it with
        // a SelectionNotify, which handleEvent() passes to receiveFileList().
        x->XConvertSelection (display, atoms.xdndSelection, atoms.uriList, atoms.transferProperty, proxyWindow, time);
        x->XFlush (display);
    }

    void receiveFileList (const XSelectionEvent& event)
    {
        drag.awaitingData = false;

        std::string text;
        // Property None means the source could not convert the selection; the text then stays
        // empty. Reading with delete set removes the property once it is read to its end, which
        // tells the source the transfer is done.
        if (event.property != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, bytesAfter = 0;
            unsigned char* data = nullptr;
            // An incremental transfer or a list that is not 8-bit text gives no files.
            if (x->XGetWindowProperty (display, proxyWindow, event.property, 0, maximumFileListUnits, True, AnyPropertyType,
                                       &type, &format, &items, &bytesAfter, &data) == Success
                && data != nullptr && type != atoms.incr && format == 8)
                text.assign (reinterpret_cast<const char*> (data), items);
            if (data != nullptr)
                x->XFree (data);
        }

        drag.paths = FileUriList::parse (text);
        // Set even for an empty list, so that a pending drop is answered now instead of waiting
        // for the deadline.
        drag.dataReceived = true;
        x11DebugLine (debugPrefix, "uri-list served: %d files", drag.paths.size());

        // A waiting drop can finish now. While hovering, an extra move hands the editor the paths
        // that its earlier events lacked.
        if (drag.dropPending)
            finishDrop();
        else if (drag.overEditor)
            post (Phase::move, drag.x, drag.y, drag.paths);
    }

    //==============================================================================
    XClientMessageEvent makeMessage (Window window, Atom type, std::array<long, 5> words) const
    {
        XClientMessageEvent message {};
        message.type = ClientMessage;
        message.display = display;
        message.window = window;
        message.message_type = type;
        message.format = 32;
        for (size_t i = 0; i < words.size(); ++i)
            message.data.l[i] = words[i];
        return message;
    }

    void send (Window destination, const XClientMessageEvent& message)
    {
        XEvent event {};
        event.xclient = message;
        // With an empty event mask, X delivers the event to the client that created the
        // destination window, whatever events that client selected.
        x->XSendEvent (display, destination, False, NoEventMask, &event);
        x->XFlush (display);
    }

    /** The host answers the source itself: only the window field changes. */
    void forwardToHost (const XClientMessageEvent& message)
    {
        auto copy = message;
        copy.window = hostTopLevel;
        send (hostTopLevel, copy);
    }

    //==============================================================================
    const Window editorWindow;
    const InterestHook isInterested;
    const EventHook onEvent;
    // Index 0 is read by loop(), index 1 is written by stop().
    std::array<int, 2> wakePipe { -1, -1 };

    std::unique_ptr<X11Library> x;
    Display* display = nullptr;
    Atoms atoms;
    // A hostTopLevel of 0 means that nothing is installed, and each use as a destination tests for
    // it.
    Window rootWindow = 0, proxyWindow = 0, hostTopLevel = 0, previousProxy = 0;
    bool hadPreviousProxy = false;
    DragState drag;
};

//==============================================================================
LinuxXdndProxy::LinuxXdndProxy (unsigned long editorWindow, InterestHook isInterested, EventHook onEvent)
    : impl (std::make_shared<Impl> ((Window) editorWindow, std::move (isInterested), std::move (onEvent)))
{
    impl->start();
}

LinuxXdndProxy::~LinuxXdndProxy()
{
    // Joins the thread while this reference still keeps Impl alive. After the reset, callbacks
    // still queued can no longer lock their weak pointer.
    impl->stop();
    impl.reset();
}

bool LinuxXdndProxy::isEnabled()
{
    return isEnabled (std::getenv ("VURN_LINUX_XDND_PROXY"));
}

bool LinuxXdndProxy::isEnabled (const char* value)
{
    // Only the exact text "0" switches it off: "00" or "false" count as enabled.
    return value != nullptr && value[0] != '\0' && std::strcmp (value, "0") != 0;
}

bool isLinuxXdndProxyEnabled()
{
    return LinuxXdndProxy::isEnabled();
}
} // namespace quaro
