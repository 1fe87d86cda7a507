#include "PageResources.h"

#include "PageFiles.h"

namespace
{
vurn::WebBrowserComponent::Resource makeResource (const char* data, int size, const char* mimeType)
{
    const auto* bytes = reinterpret_cast<const std::byte*> (data);
    return { std::vector<std::byte> (bytes, bytes + size), mimeType };
}
} // namespace

std::optional<vurn::WebBrowserComponent::Resource> getPageResource (const juce::String& path)
{
    using namespace webview_files;

    if (path == "/" || path.endsWith (".html"))
        return makeResource (index_html, index_htmlSize, "text/html");

    if (path.endsWith (".css"))
        return makeResource (index_css, index_cssSize, "text/css");

    if (path.endsWith (".js"))
        return makeResource (index_js, index_jsSize, "text/javascript");

    if (path.endsWith (".png") && path.endsWith ("vurn_synth_logo_white.png"))
        return makeResource (vurn_synth_logo_white_png, vurn_synth_logo_white_pngSize, "image/png");

    if (path.endsWith (".svg") && path.endsWith ("vite.svg"))
        return makeResource (vite_svg, vite_svgSize, "image/svg+xml");

    return std::nullopt;
}
