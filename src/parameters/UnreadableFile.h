#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** How the program keeps a file of the user's that it could not read: the
    file is moved beside itself as "<name>.corrupt-<milliseconds since 1970>",
    so a fresh one can take its place while what the user had stays on disk.
    Used for the settings file and the sample database. Any thread; never throws.
*/
namespace UnreadableFile
{
/** Moves the file aside; where it went, or nothing when it could not be moved. */
std::optional<juce::File> moveAside (const juce::File& file);
} // namespace UnreadableFile
