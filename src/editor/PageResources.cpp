/*
 * Answers the web view's requests from memory: the path's ending picks a file of the set, and
 * makeResource copies its bytes beside a MIME type.
 */
#include "PageResources.h"

#include "PageFiles.h"

namespace
{
// The stored size sets the length, not a terminator, so zero bytes inside an image are kept.
vurn::WebBrowserComponent::Resource makeResource (const PageFileSet::File& file, const char* mimeType)
{
    const auto* bytes = reinterpret_cast<const std::byte*> (file.data);
    return { std::vector<std::byte> (bytes, bytes + file.size), mimeType };
}
} // namespace

std::optional<vurn::WebBrowserComponent::Resource> findPageResource (const juce::String& path, const PageFileSet& files)
{
    if (path == "/" || path.endsWith (".html"))
        return makeResource (files.html, "text/html");

    if (path.endsWith (".css"))
        return makeResource (files.css, "text/css");

    if (path.endsWith (".js"))
        return makeResource (files.js, "text/javascript");

    // Images must match by file name, so "/other.png" gets no resource, while any path ending in
    // ".css" gets the one style sheet.
    if (path.endsWith (".png") && path.endsWith ("vurn_synth_logo_white.png"))
        return makeResource (files.logo, "image/png");

    if (path.endsWith (".svg") && path.endsWith ("vite.svg"))
        return makeResource (files.icon, "image/svg+xml");

    return std::nullopt;
}

PageFileSet editorPageFiles()
{
    using namespace webview_files;
    // Filled by position: the order must follow PageFileSet's fields, as a swap would still
    // compile.
    return { { index_html, index_htmlSize },
             { index_css, index_cssSize },
             { index_js, index_jsSize },
             { vurn_synth_logo_white_png, vurn_synth_logo_white_pngSize },
             { vite_svg, vite_svgSize } };
}

std::optional<vurn::WebBrowserComponent::Resource> getPageResource (const juce::String& path)
{
    return findPageResource (path, editorPageFiles());
}
