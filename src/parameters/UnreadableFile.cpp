/*
 * Builds a time-stamped sibling name and moves the file there, returning nothing if that fails.
 */
#include "UnreadableFile.h"

std::optional<juce::File> UnreadableFile::moveAside (const juce::File& file)
{
    const auto aside = file.getSiblingFile (file.getFileName() + ".corrupt-" + juce::String (juce::Time::currentTimeMillis()));
    if (! file.moveFileTo (aside))
        return std::nullopt;
    return aside;
}
