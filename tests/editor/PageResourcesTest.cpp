/*
 * Checks getPageResource, which turns a request path into a MIME type and a view of embedded
 * bytes. One test pins the mapping with a table of paths, including paths that must give nothing;
 * the next compares the bytes served with the built page on disk. The last two read the embedded
 * HTML directly, for the addresses it loads its script and stylesheet by and for its background
 * colour.
 */
#include "editor/PageResources.h"

#include "editor/PageFiles.h"
#include "editor/WebEditorNew.h"

#include <gtest/gtest.h>

#include <cstring>

TEST (PageResources, MapsPathsToTheEmbeddedFilesByTheirEnding)
{
    struct Row
    {
        const char* path;
        const char* mimeType; // nullptr: no resource
        const char* file;
        int size;
    };

    using namespace webview_files;

    // The ending decides, not the whole path: "/other.js" still yields index_js. Pictures need
    // their full file name at the end, so "/logo.png" yields nothing. Case counts, and "/" is the
    // page while an empty path is not.
    const Row rows[] = {
        { "/", "text/html", index_html, index_htmlSize },
        { "/index.html", "text/html", index_html, index_htmlSize },
        { "/anything/else.html", "text/html", index_html, index_htmlSize },
        { "/assets/index.html", "text/html", index_html, index_htmlSize },
        { "/assets/index.js", "text/javascript", index_js, index_jsSize },
        { "/other.js", "text/javascript", index_js, index_jsSize },
        { "/assets/index.css", "text/css", index_css, index_cssSize },
        { "/vurn_synth_logo_white.png", "image/png", vurn_synth_logo_white_png, vurn_synth_logo_white_pngSize },
        { "/img/vurn_synth_logo_white.png", "image/png", vurn_synth_logo_white_png, vurn_synth_logo_white_pngSize },
        { "/vite.svg", "image/svg+xml", vite_svg, vite_svgSize },
        { "/logo.png", nullptr, nullptr, 0 },
        { "/icon.svg", nullptr, nullptr, 0 },
        { "/INDEX.HTML", nullptr, nullptr, 0 },
        { "/index.JS", nullptr, nullptr, 0 },
        { "/favicon.ico", nullptr, nullptr, 0 },
        { "", nullptr, nullptr, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.path);
        const auto resource = getPageResource (row.path);

        // A row without a MIME type ends here, so its null file pointer never reaches memcmp.
        if (row.mimeType == nullptr)
        {
            EXPECT_FALSE (resource.has_value());
            continue;
        }

        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, row.mimeType);
        // The sizes must agree before the bytes are compared, or memcmp could read past the
        // shorter block.
        ASSERT_EQ (resource->data.size(), (size_t) row.size);
        EXPECT_EQ (std::memcmp (resource->data.data(), row.file, (size_t) row.size), 0);
    }
}

TEST (PageResources, ServesTheBuiltPageByteForByte)
{
    const juce::File built (QUARO_PAGE_DIST_DIR);

    struct Row
    {
        const char* request;
        const char* builtFile;
    };

    const Row rows[] = {
        { "/", "index.html" },
        { "/assets/index.js", "assets/index.js" },
        { "/assets/index.css", "assets/index.css" },
        { "/vurn_synth_logo_white.png", "vurn_synth_logo_white.png" },
        { "/vite.svg", "vite.svg" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.request);
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (built.getChildFile (row.builtFile).loadFileAsData (onDisk));
        // An empty file on disk would match an empty resource without a single byte being
        // compared.
        ASSERT_GT (onDisk.getSize(), 0u);

        const auto resource = getPageResource (row.request);
        ASSERT_TRUE (resource.has_value());
        ASSERT_EQ (resource->data.size(), onDisk.getSize());
        EXPECT_EQ (std::memcmp (resource->data.data(), onDisk.getData(), onDisk.getSize()), 0);
    }

    // Exactly the five files the provider serves, and nothing else.
    EXPECT_EQ (built.findChildFiles (juce::File::findFiles, true).size(), (int) std::size (rows));
}

TEST (PageResources, TheBuiltPageLoadsItsModuleAndStylesheetByRelativeAddress)
{
    // The length is passed along, so the text needs no terminating zero.
    const auto html = juce::String::fromUTF8 (webview_files::index_html, webview_files::index_htmlSize);
    EXPECT_TRUE (html.contains ("src=\"./assets/index.js\"")) << html;
    EXPECT_TRUE (html.contains ("href=\"./assets/index.css\"")) << html;
    EXPECT_TRUE (html.contains ("type=\"module\"")) << html;
}

TEST (PageResources, ThePagePaintsTheBackgroundTheWebViewShowsBeforeIt)
{
    const auto html = juce::String::fromUTF8 (webview_files::index_html, webview_files::index_htmlSize);
    // toDisplayString (false) drops the alpha and gives six upper-case digits: 0xff1A2B3C becomes
    // "#1a2b3c" after lowering.
    const auto colour = "#" + juce::Colour (WebEditorNew::pageBackground).toDisplayString (false).toLowerCase();
    // Either spacing after the colon is accepted. The closing semicolon keeps a longer value, such
    // as eight digits, from matching.
    EXPECT_TRUE (html.contains ("background: " + colour + ";") || html.contains ("background:" + colour + ";"))
        << "the page's own background is not " << colour << ": " << html;
}
