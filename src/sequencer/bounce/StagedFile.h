#pragma once

#include <juce_core/juce_core.h>

namespace vurn::bounce
{
/** A file written under a hidden temporary name in its target's folder,
    "." + the target's name + "." + 32 hexadecimal digits + ".tmp", that gets a
    real name only once it is complete: a process killed mid-write leaves no
    half-written file under a name the user sees.

    The temporary is created exclusively (never through a link) and holds an
    advisory lock for as long as this object lives, so the start-up sweep
    (removeAbandoned) passes over one that a running process is writing. The
    destructor removes a temporary that was never published.

    Owned by whoever writes the file; one thread at a time. The errno of the
    first failure is kept for the message that says why.
*/
class StagedFile
{
public:
    /** Creates the temporary beside the target (whose folder must exist). */
    explicit StagedFile (const juce::File& target);
    ~StagedFile();

    bool isOpen() const noexcept { return descriptor >= 0; }
    int getDescriptor() const noexcept { return descriptor; }
    const juce::File& getTemporaryFile() const noexcept { return temporary; }

    /** The errno of the first failure, 0 while there was none. */
    int getError() const noexcept { return error; }
    /** Keeps the first failure of a writer that goes through the descriptor itself. */
    void noteError (int errorNumber) noexcept;

    /** Writes all the bytes at the descriptor's position. */
    bool write (const void* data, size_t numBytes);

    /** Flushes the file to disk and renames it over the target, replacing a
        file or link of that name (never writing through the link). */
    bool replace (const juce::File& target);

    /** Flushes the file to disk and gives it the target's name only while that
        name is free, in one step: nothing is ever replaced. Fails with EEXIST
        (getError() stays as it was) when the name is taken, and the temporary
        stays for another name. */
    bool publishAsNew (const juce::File& target);

    //==============================================================================
    /** True for the names this class gives its temporaries. */
    static bool isTemporaryName (const juce::String& fileName);

    /** Removes the temporaries of this class left in folder (and in its
        folders, to maxDepth levels; links are not followed) by a process that
        ended before publishing them: only files of exactly that name pattern,
        untouched for at least minimumAge and not locked by a living writer.
        The number removed. */
    static int removeAbandoned (const juce::File& folder, int maxDepth, juce::RelativeTime minimumAge);

private:
    bool flushToDisk();
    void close() noexcept;

    juce::File temporary;
    int descriptor = -1;
    int error = 0;
    bool synced = false;

    JUCE_DECLARE_NON_COPYABLE (StagedFile)
};
} // namespace vurn::bounce
