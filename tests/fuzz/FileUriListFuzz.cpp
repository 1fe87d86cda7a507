/*
 * Parses arbitrary bytes as a file list and traps unless each path is absolute and listed once.
 */
#include "editor/x11/FileUriList.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Any bytes another program puts on the display's selection.
    const auto paths = FileUriList::parse (std::string (reinterpret_cast<const char*> (data), size));
    for (const auto& path : paths)
        if (! path.startsWithChar ('/') || path.containsChar (0))
            __builtin_trap();

    auto unique = paths;
    // Passing false compares case-sensitively: "/A" and "/a" stay two paths.
    unique.removeDuplicates (false);
    if (unique.size() != paths.size())
        __builtin_trap();
    return 0;
}
