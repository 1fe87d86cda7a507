#pragma once

#include "webview/WebBrowserComponent.h"

/** The five files a page is served from, as embedded byte arrays. */
struct PageFileSet
{
    struct File
    {
        const char* data = nullptr;
        int size = 0;
    };

    File html, css, js, logo, icon;
};

/** Maps a request path (such as "/" or "/assets/index.js") to one file of
    the set and its MIME type. The directory part of a path is ignored, so a
    page's relative "./assets/..." addresses find the embedded files.

    Stateless; any thread. Every call copies the file into a fresh vector.
*/
std::optional<vurn::WebBrowserComponent::Resource> findPageResource (const juce::String& path, const PageFileSet& files);

/** The web view's resource provider for the editor's page, the files
    built from page/ and embedded into the plug-in. */
std::optional<vurn::WebBrowserComponent::Resource> getPageResource (const juce::String& path);

/** The editor page's embedded files. */
PageFileSet editorPageFiles();
