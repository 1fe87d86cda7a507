#pragma once

#include <juce_core/juce_core.h>

/** Whoever keeps the temporary files made for the page (the editor): the
    files are deleted when it says so, or when it goes. Message thread. */
class TempFileOwner
{
public:
    virtual ~TempFileOwner() = default;

    /** Keeps the path for deletion; a listed path is kept once. */
    virtual void addOwnedTempFile (const juce::String& path) = 0;
    /** Deletes every listed file now. */
    virtual void deleteOwnedTempFiles() = 0;
};
