#pragma once

/** The protocol test page's files, embedded into the editor tests. */
namespace test_page_files
{
extern const char* const index_html;
extern const int index_htmlSize;
extern const char* const index_css;
extern const int index_cssSize;
extern const char* const index_js;
extern const int index_jsSize;
} // namespace test_page_files
