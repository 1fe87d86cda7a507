#pragma once

#include "webview/WebBrowserComponent.h"

/** The page's files for the web view's resource provider: a request path
    (such as "/" or "/assets/index.js") to the embedded file and its MIME
    type. The directory part of a path is ignored, so the page's relative
    "./assets/..." addresses find the embedded files.

    Stateless; any thread. Every call copies the file into a fresh vector.
*/
std::optional<vurn::WebBrowserComponent::Resource> getPageResource (const juce::String& path);
