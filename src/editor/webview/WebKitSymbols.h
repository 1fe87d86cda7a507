#pragma once

#include "WebKitBundle.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace vurn
{
/** The WebKitGTK, GTK, GLib, JavaScriptCore and libsoup entry points the web
    view uses, resolved by name at run time: the plug-in links none of them.

    One instance per process, made on first use by getInstance(). The parent
    (message thread) only asks whether an engine loads; the web view child
    (its GTK main thread) calls through the table. Only one thread per process
    ever touches it, so creation takes no lock.

    Every entry starts as a stub that does nothing and returns 0, so a missing
    library makes calls harmless rather than fatal: callers check isLoaded().
*/
class WebKitSymbols : public juce::DeletedAtShutdown
{
public:
    /** The typed entries; defined in WebKitSymbolTable.h, which needs the
        platform headers. */
    struct Table;

    /** Opens the libraries, from the bundle folder when it holds them. */
    explicit WebKitSymbols (const juce::File& bundleFolder);
    ~WebKitSymbols() override;

    /** The web view child's process-wide instance, created if needed from the
        bundle folder resolveWebKitBundleDirectory() names. */
    static WebKitSymbols* getInstance();

    /** The process-wide instance, created if needed from the system's
        libraries alone, whatever bundle is installed. The plug-in's host
        process never loads one: its web view child does, and reports a
        missing engine itself. */
    static WebKitSymbols* getSystemInstance();

    /** Takes the process-wide instance out of its pointer and destroys it,
        closing the libraries. The child calls this when its main loop ends. */
    static void destroyInstance();

    /** True only when every library opened and every required entry was found. */
    bool isLoaded() const noexcept { return loaded; }

    const Table& table() const noexcept { return *entries; }

private:
    bool loadWebKitLibraries();
    bool loadLibraryVariant (const WebKitLibraryVariant& variant);
    void* openSupportLibrary (const juce::String& name) const;
    bool loadWebKitSymbols();
    bool loadGtkSymbols();
    bool loadRemainingSymbols();
    void closeVariantHandles();
    static WebKitSymbols* getOrCreate (const juce::File& bundleFolder);

    juce::File bundleFolder;
    void* webKitHandle = nullptr;
    void* javaScriptCoreHandle = nullptr;
    void* soupHandle = nullptr;
    void* gtkHandle = nullptr;
    void* glibHandle = nullptr;
    std::unique_ptr<Table> entries;
    bool loaded = false;

    static std::atomic<WebKitSymbols*> instance;

    JUCE_DECLARE_NON_COPYABLE (WebKitSymbols)
};
} // namespace vurn
