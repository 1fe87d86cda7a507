#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class X11Library;

/** Passes the space key on to the host while the page has the keyboard.

    Inside a host on X11 the page's web engine owns the focused window, so a
    space pressed there never reaches the host's transport. The page catches
    the key and asks for it to be forwarded; this sends a synthetic KeyPress or
    KeyRelease of the space key to the host's top-level window above the
    editor's window, unless a text field of the page has the focus (a space
    typed into a name must stay there). Only in plug-in mode.

    One process-wide instance (processWide()) serves every editor; tests make
    their own. libX11 is opened at the first forward and a display connection
    of its own kept from then on; a failure there is final, so a system
    without X costs one attempt. Message thread; the focus map and the X side
    have separate locks that never nest.
*/
class WebViewKeyboardFix
{
public:
    /** What one forward request came to. */
    enum class Forward
    {
        sent,
        notPluginMode,
        noWindow,
        textInputFocused,
        unavailable,
        sendFailed
    };

    explicit WebViewKeyboardFix (std::vector<std::string> libraryNames = defaultLibraryNames());
    /** Closes the display connection; the library stays loaded. */
    ~WebViewKeyboardFix();

    static WebViewKeyboardFix& processWide();

    void install (bool pluginMode);
    Forward forwardSpaceKey (std::uintptr_t editorWindow, bool press);
    /** Handle 0 is ignored. */
    void setTextInputFocused (std::uintptr_t editorWindow, bool focused);
    void forget (std::uintptr_t editorWindow);
    bool isTextInputFocused (std::uintptr_t editorWindow) const;

private:
    static std::vector<std::string> defaultLibraryNames();
    bool openX();

    std::atomic<bool> pluginMode { false };

    mutable std::mutex focusLock;
    std::unordered_map<std::uintptr_t, bool> textInputFocusedByWindow;

    std::mutex xLock;
    const std::vector<std::string> libraryNames;
    bool loadAttempted = false;
    std::unique_ptr<X11Library> library;
    void* display = nullptr;

    WebViewKeyboardFix (const WebViewKeyboardFix&) = delete;
    WebViewKeyboardFix& operator= (const WebViewKeyboardFix&) = delete;
};

// The entry points the editor and its actions call, on the process-wide fix.
void installWebViewKeyboardFix (bool pluginMode);
void forwardSpaceKeyToHost (std::uintptr_t editorWindow, bool press);
void setWebViewTextInputFocused (std::uintptr_t editorWindow, bool focused);
void forgetWebViewTextInputFocus (std::uintptr_t editorWindow);
