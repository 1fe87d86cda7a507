#pragma once

/** The web view child program, built by src/editor/child and embedded into
    the plug-in at build time. */
namespace webview_child_binary
{
extern const char* const quaro_webview_child;
extern const int quaro_webview_childSize;
} // namespace webview_child_binary
