#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

namespace vurn::bounce
{
/** An output stream on a file that it creates itself and that must not exist
    yet. juce::FileOutputStream appends to an existing file; this stream
    instead fails to open, so nothing already on disk is ever written into.

    One thread at a time. Check openedOk() before writing.
*/
class ExclusiveFileOutputStream : public juce::OutputStream
{
public:
    ExclusiveFileOutputStream (const juce::File& file, size_t bufferSize);
    ~ExclusiveFileOutputStream() override;

    bool openedOk() const noexcept { return handle != nullptr; }
    /** False once a write, seek or flush has failed. */
    bool hasFailed() const noexcept { return failed; }

    void flush() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 position) override;
    bool write (const void* data, size_t numBytes) override;

private:
    std::FILE* handle = nullptr;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (ExclusiveFileOutputStream)
};
} // namespace vurn::bounce
