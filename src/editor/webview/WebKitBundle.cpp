/*
 * Settles which folder holds a bundled WebKitGTK and which library variant in it is complete. A
 * folder set by the program wins over the environment variable; callers pass the result to
 * findBundledWebProcess, which checks it against the variant table.
 */
#include "WebKitBundle.h"

#include <mutex>
#include <sys/stat.h>

namespace vurn
{
namespace
{
juce::String& bundleDirValue()
{
    static juce::String value;
    return value;
}
} // namespace

const std::vector<WebKitLibraryVariant>& webKitLibraryVariants()
{
    // Order is preference: findBundledWebProcess returns the first match, so a bundle complete for
    // both gives 4.1.
    static const std::vector<WebKitLibraryVariant> variants {
        { { "libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1.so" },
          "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so", "webkit2gtk-4.1" },
        { { "libwebkit2gtk-4.0.so.37", "libwebkit2gtk-4.0.so" },
          "libjavascriptcoregtk-4.0.so", "libsoup-2.4.so", "webkit2gtk-4.0" },
    };
    return variants;
}

juce::File resolveWebKitBundleDirectory()
{
    if (bundleDirValue().isNotEmpty())
        return juce::File (bundleDirValue());

    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("JUCE_WEBKIT_BUNDLE_DIR", {});

    // juce::File expands a leading '~' to the home folder.
    if (fromEnvironment.startsWithChar ('/') || fromEnvironment.startsWithChar ('~'))
        return juce::File (fromEnvironment);

    // Unset or relative paths end here as the empty File, for which findBundledWebProcess returns
    // nullptr.
    return {};
}

void webViewBundleDir (const juce::String& folder)
{
    // An empty folder brings the environment variable back into use.
    bundleDirValue() = folder;
}

juce::File webViewBundleDir()
{
    return resolveWebKitBundleDirectory();
}

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes and a dangling one fails.
    return file != juce::File() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

const WebKitLibraryVariant* findBundledWebProcess (const juce::File& bundleFolder)
{
    if (bundleFolder == juce::File())
        return nullptr;

    const auto libFolder = bundleFolder.getChildFile ("lib");

    for (const auto& variant : webKitLibraryVariants())
    {
        const auto hasLibrary = std::any_of (variant.webKitLibraryNames.begin(), variant.webKitLibraryNames.end(),
                                             [&] (const auto& name) { return isRegularFile (libFolder.getChildFile (name)); });

        // Both parts must belong to one variant: a 4.1 library beside only a 4.0 process is no
        // match.
        if (hasLibrary && isRegularFile (bundleFolder.getChildFile ("libexec").getChildFile (variant.directoryName).getChildFile ("WebKitWebProcess")))
            return &variant;
    }

    return nullptr;
}
} // namespace vurn
