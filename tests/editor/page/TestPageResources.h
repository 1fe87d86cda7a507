#pragma once

#include "TestPageFiles.h"

#include "editor/PageResources.h"

namespace quaro::test
{
/** The protocol test page: a few lines of script that speak the page side of
    the native bridge (see index.js), served with the editor's own mapping. The
    two images are the editor page's. */
inline std::optional<vurn::WebBrowserComponent::Resource> getTestPageResource (const juce::String& path)
{
    auto files = editorPageFiles();
    files.html = { test_page_files::index_html, test_page_files::index_htmlSize };
    files.css = { test_page_files::index_css, test_page_files::index_cssSize };
    files.js = { test_page_files::index_js, test_page_files::index_jsSize };
    return findPageResource (path, files);
}
} // namespace quaro::test
