/*
 * Answers questions about paths with free functions that share no state: whether an extension is
 * listed, when a file changed, how its path is spelled. File-system errors come back as 0 or
 * false.
 */
#include "SampleBrowserState.h"

#include <chrono>

bool isBrowsableAudioExtension (const std::string& extension)
{
    return extension == ".wav" || extension == ".mp3" || extension == ".ogg" || extension == ".flac";
}

int64_t getModificationTimeMs (const std::filesystem::path& path)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time (path, error);
    if (error)
        return 0;

    using namespace std::chrono;
    // Floor drops the fraction, so 1.9 s gives 1 and then 1000; times before 1970 round down too.
    const auto seconds = floor<std::chrono::seconds> (file_clock::to_sys (time)).time_since_epoch().count();
    return (int64_t) seconds * 1000;
}

// Skips a slash that follows one already written, so "kits//808" becomes "kits/808"; a slash at
// the end stays.
std::string toGenericPath (const std::filesystem::path& path)
{
    std::string result;
    for (const auto c : path.generic_string())
        if (c != '/' || result.empty() || result.back() != '/')
            result.push_back (c);
    return result;
}

std::string lowerCaseExtension (const std::filesystem::path& path)
{
    auto extension = path.filename().extension().string();
    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return extension;
}

bool isDirectoryPath (const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_directory (std::filesystem::status (path, error));
}
