#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <span>
#include <vector>

namespace vurn
{
/** Sends frames of the parent-child protocol down one pipe without ever
    waiting for the reader: what the pipe cannot take now waits here, in
    order, for the next flush. A reader that has stopped (a stalled child)
    therefore never holds the writer's thread; the writer tells from
    getStalledMilliseconds() when to stop waiting for it.

    One thread. Construction makes the descriptor non-blocking.
*/
class CommandSender
{
public:
    explicit CommandSender (int fd);

    /** Queues the frame and writes what the pipe takes now; false once the reader has gone. */
    bool send (const juce::String& command, const juce::var& params, std::span<const std::byte> payload = {});

    /** Writes what the pipe takes of the queue; false once the reader has gone. */
    bool flush();

    size_t getPendingBytes() const noexcept { return pending.size() - written; }

    /** How long bytes have waited without the reader taking any; 0 with nothing waiting. */
    double getStalledMilliseconds() const noexcept;

private:
    int fd;
    bool broken = false;
    std::vector<std::byte> pending;
    size_t written = 0;
    double lastProgress = 0.0;

    JUCE_DECLARE_NON_COPYABLE (CommandSender)
};
} // namespace vurn
