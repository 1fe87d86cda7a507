#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <span>
#include <vector>

namespace vurn
{
/** Reads the frames of the parent-child protocol from one pipe and hands each
    complete message to its responder.

    A frame is a 16-byte header (JSON length, payload length; 64-bit, host
    byte order), the JSON text {"cmd", "params"} and the raw payload. The
    reader keeps its position between calls, so a frame may arrive in any
    number of pieces. A frame whose JSON is not strict JSON (StrictJson), or
    nests deeper than StrictJson::maxDepth, is logged and dropped.

    Used by one thread at a time: the parent's receiver thread, or the child's
    GTK main thread. Construction makes the descriptor non-blocking.
*/
class CommandReceiver
{
public:
    struct Responder
    {
        virtual ~Responder() = default;

        /** The payload is valid only during the call. */
        virtual void handleCommand (const juce::String& name, const juce::var& params, std::span<const std::byte> payload) = 0;

        /** End of file or a read error: nothing more will be read. */
        virtual void receiverHadError() = 0;
    };

    enum class ReadMode
    {
        allAvailable,
        oneMessage
    };

    /** Frames larger than this are treated as a broken pipe. The lengths come
        from the other side of a private pipe; the bound keeps a corrupt
        header from asking for an absurd allocation. */
    static constexpr std::uint64_t maximumFrameBodySize = std::uint64_t (1) << 30;

    static constexpr size_t headerSize = 16;

    CommandReceiver (Responder* responder, int fd);

    /** Reads and dispatches what is available (or one message), returning when
        the pipe would block, after one message in oneMessage mode, or after an
        error has been reported. */
    void tryNextRead (ReadMode mode);

    int getFd() const noexcept { return fd; }

    /** Switches a descriptor between blocking and non-blocking reads and writes. */
    static void setBlocking (int fd, bool shouldBlock);

private:
    void dispatchBody();
    bool startBody();
    bool growBody();

    Responder* responder;
    int fd;
    bool receivingHeader = true;
    size_t position = 0;
    std::byte header[headerSize] {};
    std::vector<std::byte> body;
    size_t bodyLength = 0;
    std::uint64_t jsonLength = 0;

    JUCE_DECLARE_NON_COPYABLE (CommandReceiver)
};

/** One frame's bytes: the header, the JSON text and the payload. */
std::vector<std::byte> encodeFrame (const juce::String& command, const juce::var& params,
                                    std::span<const std::byte> payload = {});

/** Writes what fd takes of the bytes, retrying only when interrupted, never
    raising SIGPIPE: the number written (0 when a non-blocking pipe is full),
    or -1 when the reader has gone or the write failed otherwise. */
std::ptrdiff_t writeAvailable (int fd, std::span<const std::byte> bytes);

/** Writes one frame to fd. Interrupted and partial writes are continued; any
    other failure (the reader has gone) is dropped without raising SIGPIPE. */
void sendCommand (int fd, const juce::String& command, const juce::var& params,
                  std::span<const std::byte> payload = {});
} // namespace vurn
