#pragma once

#include "samples/database/SampleBrowserDB.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

/** The browser's shared connection to the sample database and the lock that
    guards every use of it, by any thread.

    Shared through std::shared_ptr: the manager holds it for its whole life, an
    on-demand scan for as long as it runs, searches and the background scanner
    only weakly. Closing happens when the last reference goes.
*/
struct SampleBrowserState
{
    vurn::SampleBrowserDB db;
    std::mutex mutex;
};

/** True for exactly ".wav", ".mp3", ".ogg" and ".flac" (already lower-cased, dot included). */
bool isBrowsableAudioExtension (const std::string& extension);

/** The modification time of an existing file or folder (links followed) in
    whole seconds times 1000 since 1970; 0 when it cannot be read. Never throws. */
int64_t getModificationTimeMs (const std::filesystem::path& path);

/** The path's components joined by single slashes. */
std::string toGenericPath (const std::filesystem::path& path);

/** The extension as the browser stores it: from the last dot of the last
    component on, ASCII letters lower-cased; empty for names like ".wav". */
std::string lowerCaseExtension (const std::filesystem::path& path);

/** Whether the path is a folder, links followed; false on any error. */
bool isDirectoryPath (const std::filesystem::path& path);
