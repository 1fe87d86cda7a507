#pragma once

#include "ActionFamilies.h"

#include <optional>

/** The page's actions that need the editor's files: the preset and sample
    dialogs, which answer only when the dialog closes, a sample the page
    sends as data or names by path, and the page's request to drag files out.

    Message thread, called by the dispatcher. A sample sent as data is
    written to a file of its own in a private folder made for it, and both
    go when the background load ends, whether or not the editor is still
    there; the page's file name is used only for its last part, so it can
    name no other place.
*/
namespace FileDialogActions
{
/** The part of the page's file name after its last "/", or none when that
    names no file ("", "." or ".."). A backslash is an ordinary character. */
std::optional<juce::String> baseFileName (const juce::String& pageFileName);

/** Makes a fresh private folder (owner only) below root and writes the bytes
    into a new file of that name in it, refusing to follow or replace
    anything. The file, or none when either could not be made (then nothing
    is left behind). */
std::optional<juce::File> writePrivateTempFile (const juce::File& root, const juce::String& fileName,
                                                const juce::MemoryBlock& bytes);

/** Deletes the file and the private folder that writePrivateTempFile made for it. */
void deletePrivateTempFile (const juce::File& file);
} // namespace FileDialogActions
