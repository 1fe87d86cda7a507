/*
 * Turns a non-blocking byte stream into whole messages and back. tryNextRead alternates between
 * filling the fixed header and filling a body that grows in steps, and keeps its place in position
 * and receivingHeader, so a call that runs out of data is resumed by the next one. A finished body
 * is parsed and handed to the responder within that same call. The writing half lays out the same
 * frame in one buffer and pushes it out, either looping until it is done (sendCommand) or as far
 * as the pipe takes it (writeAvailable), with SIGPIPE blocked meanwhile.
 */
#include "CommandReceiver.h"

#include "../../persistence/StrictJson.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace vurn
{
namespace
{
std::uint64_t readLength (const std::byte* bytes)
{
    std::uint64_t value = 0;
    std::memcpy (&value, bytes, sizeof (value));
    return value;
}

/** Blocks SIGPIPE on this thread while a write to a pipe may find its reader
    gone, and swallows the signal the write raised, so a dead child can never
    end the host process. A SIGPIPE that was already pending stays pending. */
class ScopedSigpipeSuppression
{
public:
    ScopedSigpipeSuppression()
    {
        sigset_t pending;
        sigemptyset (&pending);
        sigpending (&pending);
        wasPending = sigismember (&pending, SIGPIPE) == 1;

        sigset_t block;
        sigemptyset (&block);
        sigaddset (&block, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &block, &previousMask);
    }

    ~ScopedSigpipeSuppression()
    {
        // Standard signals do not queue, so a SIGPIPE raised here merges with one that was already
        // pending. Taking it is right only when a write met EPIPE and nothing was pending before.
        if (brokenPipe && ! wasPending)
        {
            sigset_t pipeOnly;
            sigemptyset (&pipeOnly);
            sigaddset (&pipeOnly, SIGPIPE);
            const timespec zero {};

            // The zero timeout makes this a poll that returns at once when no signal waits. It has
            // to come before the old mask is restored, or the pending signal would be delivered at
            // that moment.
            while (sigtimedwait (&pipeOnly, nullptr, &zero) == -1 && errno == EINTR) {}
        }

        pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    }

    void noteBrokenPipe() noexcept { brokenPipe = true; }

private:
    sigset_t previousMask {};
    bool wasPending = false, brokenPipe = false;
};

bool writeFully (int fd, const void* data, size_t size, ScopedSigpipeSuppression& sigpipe)
{
    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            if (errno == EPIPE)
                sigpipe.noteBrokenPipe();

            return false;
        }

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}
} // namespace

CommandReceiver::CommandReceiver (Responder* r, int descriptor)
    : responder (r), fd (descriptor)
{
    setBlocking (fd, false);
}

void CommandReceiver::setBlocking (int descriptor, bool shouldBlock)
{
    const auto flags = ::fcntl (descriptor, F_GETFL);

    // The flags are read first and written back with one bit changed, so the descriptor's other
    // status flags survive.
    if (flags != -1)
        ::fcntl (descriptor, F_SETFL, shouldBlock ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

bool CommandReceiver::startBody()
{
    jsonLength = readLength (header);
    const auto payloadLength = readLength (header + 8);

    // Comparing against the remaining room, not against a sum, keeps two huge 64-bit lengths from
    // wrapping round to a small total. The first test guarantees that the subtraction cannot go
    // below zero. With a JSON length 10 below the limit, a payload of 10 passes and one of 11 is
    // refused.
    if (jsonLength > maximumFrameBodySize || payloadLength > maximumFrameBodySize - jsonLength)
        return false;

    bodyLength = (size_t) (jsonLength + payloadLength);
    // An empty body with position at 0 is what makes tryNextRead call growBody before the first
    // body read.
    body.clear();
    return true;
}

bool CommandReceiver::growBody()
{
    // The body grows with what arrives, so a header that announces more than
    // is ever sent costs no more memory than the bytes that came.
    static constexpr size_t growthStep = size_t (1) << 20;

    try
    {
        // A body of 2.5 MiB is sized 1 MiB, then 2 MiB, then 2.5 MiB, one step each time the bytes
        // read fill the current size.
        body.resize (std::min (bodyLength, body.size() + growthStep));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    return true;
}

void CommandReceiver::tryNextRead (ReadMode mode)
{
    for (;;)
    {
        // Without this branch the read below would ask for zero bytes, get 0 back and be mistaken
        // for end of file.
        if (! receivingHeader && bodyLength == 0)
        {
            // A frame without JSON text cannot hold a message: drop it.
            receivingHeader = true;
            position = 0;

            if (mode == ReadMode::oneMessage)
                return;

            continue;
        }

        if (! receivingHeader && position == body.size() && ! growBody())
        {
            if (responder != nullptr)
                responder->receiverHadError();

            return;
        }

        auto* target = receivingHeader ? header : body.data();
        const auto available = receivingHeader ? headerSize : body.size();
        // The room in the buffer now and the size of the whole part differ for a body above one
        // growth step: available limits the read, partSize decides whether the part is complete.
        // Neither reaches past the current frame, so bytes of the next one stay in the pipe.
        const auto partSize = receivingHeader ? headerSize : bodyLength;
        const auto result = ::read (fd, target + position, available - position);

        if (result == 0)
        {
            if (responder != nullptr)
                responder->receiverHadError();

            return;
        }

        if (result < 0)
        {
            if (errno == EINTR)
                continue;

            // The pipe is empty for now. position and the partly filled buffer are kept for the
            // next call.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;

            if (responder != nullptr)
                responder->receiverHadError();

            return;
        }

        position += (size_t) result;

        if (position < partSize)
            continue;

        position = 0;

        if (receivingHeader)
        {
            if (! startBody())
            {
                if (responder != nullptr)
                    responder->receiverHadError();

                return;
            }

            receivingHeader = false;
            continue;
        }

        receivingHeader = true;
        dispatchBody();

        // A frame that dispatchBody dropped counts as the one message too, so the caller cannot
        // take a return as proof that the responder ran.
        if (mode == ReadMode::oneMessage)
            return;
    }
}

void CommandReceiver::dispatchBody()
{
    const auto* text = reinterpret_cast<const char*> (body.data());

    juce::var json;

    // The narrowing to int is sound because startBody has limited the length to 2^30, which fits a
    // 32-bit int.
    if (const auto read = StrictJson::parse (juce::String::fromUTF8 (text, (int) jsonLength), json); read.failed())
    {
        juce::Logger::writeToLog ("Web view message dropped: " + read.getErrorMessage());
        return;
    }

    if (json.isVoid() || responder == nullptr)
        return;

    // This is a view into body, not a copy, and the next frame's startBody clears body.
    const auto payload = std::span<const std::byte> (body).subspan ((size_t) jsonLength);
    responder->handleCommand (json.getProperty ("cmd", {}).toString(), json.getProperty ("params", {}), payload);
}

std::vector<std::byte> encodeFrame (const juce::String& command, const juce::var& params, std::span<const std::byte> payload)
{
    // The object is reference counted and held by message from the next line on, so it needs no
    // delete.
    auto* object = new juce::DynamicObject();
    juce::var message (object);
    object->setProperty ("cmd", command);

    if (! params.isVoid())
        object->setProperty ("params", params);

    const auto json = StrictJson::toString (message);
    const auto jsonLength = (std::uint64_t) json.getNumBytesAsUTF8();
    const auto payloadLength = (std::uint64_t) payload.size();

    // For 20 bytes of JSON and 5 of payload the frame is 16 + 20 + 5 = 41 bytes, with the payload
    // starting at offset 36.
    std::vector<std::byte> frame (CommandReceiver::headerSize + (size_t) jsonLength + payload.size());
    std::memcpy (frame.data(), &jsonLength, 8);
    std::memcpy (frame.data() + 8, &payloadLength, 8);
    std::memcpy (frame.data() + CommandReceiver::headerSize, json.toRawUTF8(), (size_t) jsonLength);

    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (! payload.empty())
        std::memcpy (frame.data() + CommandReceiver::headerSize + jsonLength, payload.data(), payload.size());

    return frame;
}

std::ptrdiff_t writeAvailable (int fd, std::span<const std::byte> bytes)
{
    ScopedSigpipeSuppression sigpipe;
    std::ptrdiff_t total = 0;

    while (! bytes.empty())
    {
        const auto written = ::write (fd, bytes.data(), bytes.size());

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return total;

            if (errno == EPIPE)
                sigpipe.noteBrokenPipe();

            return -1;
        }

        total += written;
        bytes = bytes.subspan ((size_t) written);
    }

    return total;
}

void sendCommand (int fd, const juce::String& command, const juce::var& params, std::span<const std::byte> payload)
{
    const auto frame = encodeFrame (command, params, payload);
    ScopedSigpipeSuppression sigpipe;
    writeFully (fd, frame.data(), frame.size(), sigpipe);
}
} // namespace vurn
