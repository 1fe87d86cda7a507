#pragma once

#include "StagedFile.h"

#include <cstdio>

namespace vurn::bounce
{
/** A buffered output stream into a StagedFile's temporary, with the seeks
    the WAV writer makes to rewrite its header. The staged file stays with its
    owner, who publishes it once this stream (and the writer that owns it) is
    gone, so the file is complete before it has a real name.

    One thread at a time. Check openedOk() before writing; the staged file
    outlives the stream.
*/
class StagedFileOutputStream : public juce::OutputStream
{
public:
    StagedFileOutputStream (StagedFile& file, size_t bufferSize);
    ~StagedFileOutputStream() override;

    bool openedOk() const noexcept { return handle != nullptr; }
    /** False once a write, seek or flush has failed; the staged file keeps why. */
    bool hasFailed() const noexcept { return failed; }

    void flush() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 position) override;
    bool write (const void* data, size_t numBytes) override;

private:
    void fail() noexcept;

    StagedFile& staged;
    std::FILE* handle = nullptr;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (StagedFileOutputStream)
};
} // namespace vurn::bounce
