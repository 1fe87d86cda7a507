/*
 * Decides which dragged files the page may be offered and turns a drag into the payload it
 * receives. A quick check of the paths, the phase's name and the conversion to logical pixels are
 * separate static steps, and the payload filters the paths again by the same rule.
 */
#include "NativeFileDrag.h"

#include "../persistence/presets/Presets.h"
#include "PageObject.h"

#include <cmath>

bool NativeFileDrag::isSupportedAudioFileExtension (const juce::File& file)
{
    static const juce::StringArray extensions { ".wav", ".aif", ".aiff", ".mp3", ".flac", ".ogg" };
    // Lower-cased first, so "KICK.WAV" matches ".wav". The extension alone decides; the contents
    // are not read.
    return extensions.contains (file.getFileExtension().toLowerCase());
}

bool NativeFileDrag::isSongPresetFileExtension (const juce::File& file)
{
    return file.getFileExtension().toLowerCase() == Presets::songExtension;
}

bool NativeFileDrag::isAcceptedFile (const juce::File& file)
{
    return isSupportedAudioFileExtension (file) || isSongPresetFileExtension (file);
}

bool NativeFileDrag::hasAcceptedFile (const juce::StringArray& paths)
{
    // One accepted file is enough, since buildPayload() leaves the others of a mixed drag out.
    for (const auto& path : paths)
        if (isAcceptedFile (juce::File (path)))
            return true;
    return false;
}

juce::String NativeFileDrag::phaseName (int relayPhase)
{
    switch (relayPhase)
    {
        case (int) Phase::enter: return "enter";
        case (int) Phase::move:  return "move";
        case (int) Phase::drop:  return "drop";
        // An unknown value also ends the drag for the page.
        default:                 return "leave";
    }
}

juce::var NativeFileDrag::buildPayload (const juce::String& phase, int x, int y, const juce::StringArray& paths)
{
    juce::Array<juce::var> files;
    for (const auto& path : paths)
    {
        // No existence check: the page reports what it cannot load.
        const juce::File file (path);
        if (isAcceptedFile (file))
            files.add (file.getFullPathName());
    }

    return PageObject::make ({ { "phase", phase }, { "x", x }, { "y", y }, { "files", files } });
}

juce::Point<int> NativeFileDrag::toLogicalPosition (juce::Point<int> physical, double scaleFactor)
{
    // A scale of zero or less counts as 1. At a scale of 2, (301, 7) becomes 150.5 and 3.5,
    // rounded to (150, 4).
    const auto factor = scaleFactor > 0.0 ? scaleFactor : 1.0;
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    return { (int) std::nearbyint (physical.x / factor), (int) std::nearbyint (physical.y / factor) };
}
