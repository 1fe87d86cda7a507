#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** The local files named by a "text/uri-list" that another application
    hands over in a drag.

    The text comes from any program on the display, so nothing in it is
    trusted: only "file:" lines (any case) whose host part is empty or
    "localhost" count, percent escapes are decoded as UTF-8, and a line that
    does not come out as a clean absolute path (strict UTF-8 without NUL) is
    skipped. Stateless; any
    thread (the drag relay's own).
*/
struct FileUriList
{
    /** The paths in list order, each once (case-sensitive). Lines end at LF,
        CR or CR LF; white space around a line, empty lines, "#" comments,
        other schemes and files on other hosts are skipped. */
    static juce::StringArray parse (const std::string& text);
};
