/*
 * Opens the engine's libraries with dlopen and fills the function table with dlsym. The
 * constructor does all the work in a fixed order: WebKit with its JavaScriptCore and libsoup, then
 * GTK and GLib, then the symbols, stopping at the first failure. GTK and GLib come after WebKit
 * because they may be findable only as files WebKit has already mapped. A single atomic pointer
 * holds the process-wide instance, and a failed load is kept there too, so it is not retried until
 * that instance is destroyed.
 */
#include "WebKitSymbolTable.h"

#include <dlfcn.h>
#include <link.h>

namespace vurn
{
std::atomic<WebKitSymbols*> WebKitSymbols::instance { nullptr };

namespace
{
template <typename Fn>
bool resolveEntry (void* handle, const char* name, Fn& entry)
{
    // With glibc a null handle means RTLD_DEFAULT, and dlsym would then search the whole process
    // instead of one library.
    if (handle == nullptr)
        return false;

    if (auto* address = ::dlsym (handle, name))
    {
        // The entry is written only on success, so a missing name keeps its stub. dlsym knows
        // nothing of types: the signature is taken entirely from the headers.
        entry = reinterpret_cast<Fn> (address);
        return true;
    }

    return false;
}

void closeHandle (void*& handle)
{
    if (handle != nullptr)
        ::dlclose (handle);

    handle = nullptr;
}

/** The full path of an object already mapped into this process whose file
    name is `name` or `name` followed by '.', such as the versioned GTK file a
    WebKit library pulled in. */
juce::String findMappedLibrary (const juce::String& name)
{
    // dl_iterate_phdr takes a plain C callback, so the lambda cannot capture and its state travels
    // through the void pointer.
    struct Search
    {
        juce::String name, found;
    } search { name, {} };

    ::dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data)
                       {
                           auto& s = *static_cast<Search*> (data);
                           const juce::String path (juce::CharPointer_UTF8 (info->dlpi_name != nullptr ? info->dlpi_name : ""));

                           // The main program is normally reported with an empty name; returning 0
                           // moves on to the next object.
                           if (! path.startsWithChar ('/'))
                               return 0;

                           const auto fileName = path.fromLastOccurrenceOf ("/", false, false);

                           // "libgtk-3.so" matches "/usr/lib/libgtk-3.so.0" through the added dot,
                           // but not a longer name such as "libgtk-3.solid".
                           if (fileName == s.name || fileName.startsWith (s.name + "."))
                           {
                               s.found = path;
                               return 1;
                           }

                           return 0;
                       },
                       &search);

    return search.found;
}
} // namespace

WebKitSymbols::WebKitSymbols (const juce::File& bundle)
    : bundleFolder (bundle),
      entries (std::make_unique<Table>())
{
    // Entries resolved before a failing step stay in the table, so a partly filled table is
    // possible and only this flag tells whether it is complete.
    loaded = loadWebKitLibraries()
          && loadWebKitSymbols()
          && loadGtkSymbols()
          && loadRemainingSymbols();
}

WebKitSymbols::~WebKitSymbols()
{
    // Clears the shared pointer only if it still refers to this object. The local copy is needed
    // because a failed exchange overwrites its first argument.
    auto* self = this;
    instance.compare_exchange_strong (self, nullptr);

    closeHandle (glibHandle);
    closeHandle (gtkHandle);
    closeHandle (soupHandle);
    closeHandle (javaScriptCoreHandle);
    closeHandle (webKitHandle);
}

WebKitSymbols* WebKitSymbols::getOrCreate (const juce::File& bundle)
{
    // An existing instance wins whatever folder is passed, so the first caller in the process
    // decides between bundle and system libraries.
    if (auto* existing = instance.load())
        return existing;

    auto* created = new WebKitSymbols (bundle);
    instance.store (created);
    return created;
}

WebKitSymbols* WebKitSymbols::getInstance()
{
    return getOrCreate (resolveWebKitBundleDirectory());
}

WebKitSymbols* WebKitSymbols::getSystemInstance()
{
    return getOrCreate (juce::File());
}

void WebKitSymbols::destroyInstance()
{
    // The pointer is emptied before the destructor runs, and a second call deletes nullptr, which
    // does nothing.
    delete instance.exchange (nullptr);
}

bool WebKitSymbols::loadWebKitLibraries()
{
    const auto& variants = webKitLibraryVariants();

    // any_of stops at the first variant that opens and leaves its handles in the members; a failed
    // variant has closed its own.
    if (! std::any_of (variants.begin(), variants.end(), [this] (const auto& v) { return loadLibraryVariant (v); }))
        return false;

    gtkHandle = openSupportLibrary ("libgtk-3.so");
    glibHandle = openSupportLibrary ("libglib-2.0.so");
    return gtkHandle != nullptr && glibHandle != nullptr;
}

bool WebKitSymbols::loadLibraryVariant (const WebKitLibraryVariant& variant)
{
    for (const auto& name : variant.webKitLibraryNames)
    {
        const auto inBundle = bundleFolder.getChildFile ("lib").getChildFile (name);
        // A bare name, used when the bundle lacks the file, leaves the search to the dynamic
        // linker.
        const auto path = bundleFolder != juce::File() && isRegularFile (inBundle) ? inBundle.getFullPathName() : name;

        // RTLD_NODELETE: WebKit registers GObject types that must never be
        // unmapped while the type system still knows them.
        closeHandle (webKitHandle);
        webKitHandle = ::dlopen (path.toRawUTF8(), RTLD_NOW | RTLD_NODELETE);

        if (webKitHandle != nullptr)
            break;
    }

    if (webKitHandle != nullptr)
    {
        javaScriptCoreHandle = openSupportLibrary (variant.javaScriptCoreLibraryName);

        if (javaScriptCoreHandle != nullptr)
        {
            soupHandle = openSupportLibrary (variant.soupLibraryName);

            if (soupHandle != nullptr)
                return true;
        }
    }

    // Also reached after a partial success, such as WebKit opening without its libsoup, so the
    // next variant starts with no handles left over.
    closeVariantHandles();
    return false;
}

void WebKitSymbols::closeVariantHandles()
{
    closeHandle (webKitHandle);
    closeHandle (javaScriptCoreHandle);
    closeHandle (soupHandle);
}

void* WebKitSymbols::openSupportLibrary (const juce::String& name) const
{
    if (bundleFolder != juce::File())
    {
        const auto inBundle = bundleFolder.getChildFile ("lib").getChildFile (name);

        // A bundled file that fails to open is not final: the search goes on to the mapped files
        // and then to the plain name.
        if (isRegularFile (inBundle))
            if (auto* handle = ::dlopen (inBundle.getFullPathName().toRawUTF8(), RTLD_NOW))
                return handle;
    }

    // Development-package names such as "libgtk-3.so" are missing on most
    // systems, but the WebKit library has already mapped the versioned files.
    const auto mapped = findMappedLibrary (name);

    if (mapped.isNotEmpty())
        if (auto* handle = ::dlopen (mapped.toRawUTF8(), RTLD_NOW))
            return handle;

    if (name.isEmpty())
        return nullptr;

    return ::dlopen (name.toRawUTF8(), RTLD_NOW);
}

bool WebKitSymbols::loadWebKitSymbols()
{
   #define VURN_RESOLVE_ENTRY(name) && resolveEntry (webKitHandle, #name, entries->name)
    // Expands to true && resolveEntry (...) && ..., where the leading true gives the first && its
    // left side. The first missing name ends the lookup.
    return true VURN_WEBKIT_ENTRIES (VURN_RESOLVE_ENTRY);
   #undef VURN_RESOLVE_ENTRY
}

bool WebKitSymbols::loadGtkSymbols()
{
   #define VURN_RESOLVE_ENTRY(name) && resolveEntry (gtkHandle, #name, entries->name)
    const auto found = true VURN_GTK_ENTRIES (VURN_RESOLVE_ENTRY);
   #undef VURN_RESOLVE_ENTRY

    // The result is ignored because this entry is optional.
    if (found)
        resolveEntry (gtkHandle, "g_error_free", entries->errorRelease);

    return found;
}

bool WebKitSymbols::loadRemainingSymbols()
{
    return resolveEntry (javaScriptCoreHandle, "jsc_value_to_json", entries->jsc_value_to_json)
        && resolveEntry (soupHandle, "soup_message_headers_new", entries->soup_message_headers_new)
        && resolveEntry (soupHandle, "soup_message_headers_append", entries->soup_message_headers_append)
        && resolveEntry (glibHandle, "g_free", entries->g_free);
}
} // namespace vurn
