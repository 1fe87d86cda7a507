#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vurn
{
/** One run of the web view child: the two pipes and the process, started
    with posix_spawn (the host is never forked), its ends of the pipes placed
    at descriptors 3 (it reads) and 4 (it writes) and every other inherited
    descriptor above stderr closed. All pipe descriptors are close-on-exec in
    this process, so no other child the host starts inherits them.

    Message thread.
*/
class WebViewChildProcess
{
public:
    static constexpr int childReadDescriptor = 3;
    static constexpr int childWriteDescriptor = 4;

    WebViewChildProcess() = default;

    /** Closes the channels and reaps the child. */
    ~WebViewChildProcess();

    /** Creates the pipes and starts argv[0] with the arguments and exactly the
        given environment. False when the pipes or the process could not be
        made; nothing is left open then. */
    bool start (const std::vector<std::string>& argv, const std::vector<std::string>& environment);

    /** Waits at most timeoutMs for the child's 8-byte window id. Nothing when
        the child wrote something else, closed its end, took too long or was
        stopped; a window id of 0 (an engine that never built its window)
        counts as nothing too. */
    std::optional<std::uint64_t> readWindowId (int timeoutMs);

    /** Waits up to 1.5 s for the child to end by itself, then asks it with
        SIGTERM and, after another second, ends it with SIGKILL. A child that
        has ended is never signalled; one that is stopped (it could take no
        signal but SIGKILL) is ended with SIGKILL at once. */
    void reap();

    /** Ends the child with SIGKILL now, unless it has ended, and reaps it. */
    void kill();

    /** Closes both of this process's pipe ends. */
    void closeChannels();

    int getInChannel() const noexcept { return inChannel; }
    int getOutChannel() const noexcept { return outChannel; }
    int getProcessId() const noexcept { return processId; }

private:
    /** Whether the child has ended; notes whether it is stopped. */
    bool hasEnded();
    bool stopped = false;

    int processId = 0;
    int inChannel = 0;  // read end of the child-to-parent pipe
    int outChannel = 0; // write end of the parent-to-child pipe

    JUCE_DECLARE_NON_COPYABLE (WebViewChildProcess)
};
} // namespace vurn
