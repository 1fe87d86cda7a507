#pragma once

#include <juce_core/juce_core.h>

namespace vurn
{
/** One WebKitGTK API generation: the library names it is opened by and the
    folder name its web process and injected bundle live under. */
struct WebKitLibraryVariant
{
    juce::StringArray webKitLibraryNames;
    juce::String javaScriptCoreLibraryName;
    juce::String soupLibraryName;
    juce::String directoryName;
};

/** The two supported generations in the order they are tried: 4.1 with
    libsoup 3, then 4.0 with libsoup 2.4. Built once; lives until exit. */
const std::vector<WebKitLibraryVariant>& webKitLibraryVariants();

/** The web-engine bundle folder this process should use: the value set with
    webViewBundleDir(), else an absolute "JUCE_WEBKIT_BUNDLE_DIR", else none.
    Whether the folder exists is not tested here. */
juce::File resolveWebKitBundleDirectory();

/** Message thread. Sets the process-wide bundle folder value that
    resolveWebKitBundleDirectory() prefers. */
void webViewBundleDir (const juce::String& folder);

/** The same as resolveWebKitBundleDirectory(). */
juce::File webViewBundleDir();

/** The first generation the bundle folder holds completely enough to start
    (a WebKit library in lib/ and a web process in libexec/), or nullptr. */
const WebKitLibraryVariant* findBundledWebProcess (const juce::File& bundleFolder);

/** True for a path naming a regular file (following symbolic links): a
    folder, a device or a pipe does not count. */
bool isRegularFile (const juce::File& file);
} // namespace vurn
