#pragma once

#include <juce_core/juce_core.h>

namespace quaro::test
{
/** A tiny tmpfs mounted on a folder for the life of the object, to meet a
    full or read-only disk through the real system calls. Mounting needs the
    right to (root on the test machines); isMounted() is false where it is
    refused, and a test then skips. The folder's own content is hidden while
    mounted and back afterwards. */
class ScratchMount
{
public:
    enum class Access { writable, readOnly };

    ScratchMount (const juce::File& folder, size_t bytes, Access access);
    ~ScratchMount();

    bool isMounted() const noexcept { return mounted; }
    const juce::File& getFolder() const noexcept { return folder; }

    /** Fills the disk with one file until a write fails for want of space. */
    bool fill();

private:
    juce::File folder;
    bool mounted = false;
    bool createdFolder = false;

    JUCE_DECLARE_NON_COPYABLE (ScratchMount)
};
} // namespace quaro::test
