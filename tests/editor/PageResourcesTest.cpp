#include "editor/PageResources.h"

#include "editor/PageFiles.h"

#include "support/TestEnvironment.h"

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

        if (row.mimeType == nullptr)
        {
            EXPECT_FALSE (resource.has_value());
            continue;
        }

        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, row.mimeType);
        ASSERT_EQ (resource->data.size(), (size_t) row.size);
        EXPECT_EQ (std::memcmp (resource->data.data(), row.file, (size_t) row.size), 0);
    }
}

TEST (PageResources, EmbedsThePageFilesByteForByte)
{
    const auto page = quaro::test::sourceDirectory().getChildFile ("src/resources/page");

    if (! page.isDirectory())
        GTEST_SKIP() << "the source folder is not known (QUARO_TEST_SOURCE_DIR)";

    for (const auto* name : { "index.html", "index.css", "index.js", "vurn_synth_logo_white.png", "vite.svg" })
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (page.getChildFile (name).loadFileAsData (onDisk));

        const auto resource = getPageResource (juce::String ("/") + name);
        ASSERT_TRUE (resource.has_value());
        ASSERT_EQ (resource->data.size(), onDisk.getSize());
        EXPECT_EQ (std::memcmp (resource->data.data(), onDisk.getData(), onDisk.getSize()), 0);
    }
}
