#pragma once

#include "../NativeFileDrag.h"

#include <functional>
#include <memory>
#include <string>

namespace quaro
{
/** Catches files dragged from other applications over the host's window.

    Under XDND a drag is offered to the top-level window under the pointer:
    inside a host that is the host's window, so the editor never hears of it.
    The relay writes "XdndProxy" on the host's top-level window, naming a
    small unmapped window of its own, so drag sources talk to it instead.
    Over the editor it answers the source itself, fetches the "text/uri-list"
    and reports the drag to the editor; everywhere else it forwards the
    messages unchanged to the host's window, whose own drop targets keep
    working. When it stops (also mid-drag) the host's property is put back as
    it was found, unless someone else has changed it meanwhile.

    Owned by the editor on the message thread. A thread of its own
    ("QuaroXdndProxy") with its own display connection does all the X work;
    libX11 is opened at run time, and when it or the display is missing the
    thread just ends. The interest hook runs on that thread and must read
    nothing but its argument; the event hook runs on the message thread, and
    never after the relay is destroyed.
*/
class LinuxXdndProxy
{
public:
    using Phase = NativeFileDrag::Phase;
    using InterestHook = std::function<bool (const juce::StringArray& paths)>;
    /** Position in the editor window's physical pixels. */
    using EventHook = std::function<void (Phase phase, int x, int y, const juce::StringArray& paths)>;

    static constexpr const char* threadName = "QuaroXdndProxy";
    static constexpr int fileListTimeoutMs = 2000;
    static constexpr int stopTimeoutMs = 5000;

    /** Message thread. Starts the thread for the editor's native window. */
    LinuxXdndProxy (unsigned long editorWindow, InterestHook isInterested, EventHook onEvent);
    /** Message thread. Stops the thread, which first restores the host's property. */
    ~LinuxXdndProxy();

    /** "VURN_LINUX_XDND_PROXY" is set, not empty and not exactly "0". */
    static bool isEnabled();
    static bool isEnabled (const char* environmentValue);

    class Impl;

private:
    std::shared_ptr<Impl> impl;

    LinuxXdndProxy (const LinuxXdndProxy&) = delete;
    LinuxXdndProxy& operator= (const LinuxXdndProxy&) = delete;
};

bool isLinuxXdndProxyEnabled();
} // namespace quaro
