#pragma once

/** The page's files, built from page/ and embedded into the plug-in at
    build time. */
namespace webview_files
{
extern const char* const index_html;
extern const int index_htmlSize;
extern const char* const index_css;
extern const int index_cssSize;
extern const char* const index_js;
extern const int index_jsSize;
extern const char* const vurn_synth_logo_white_png;
extern const int vurn_synth_logo_white_pngSize;
extern const char* const vite_svg;
extern const int vite_svgSize;
} // namespace webview_files
