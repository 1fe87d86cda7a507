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

    No call waits on the child for longer than waitLimitMs, except
    readWindowId for the time it is given: a child that takes longer to end
    is handed to a reaper thread of the process, which ends and reaps it
    (and, when the process or the plug-in's library goes, ends the ones left).

    Message thread.
*/
class WebViewChildProcess
{
public:
    static constexpr int childReadDescriptor = 3;
    static constexpr int childWriteDescriptor = 4;

    /** The longest a reap or kill waits for the child on the calling thread. */
    static constexpr int waitLimitMs = 50;

    /** What one look for the child's window report found. */
    struct WindowReport
    {
        enum class State
        {
            waiting,
            arrived,
            failed,
            noEngine   // the child could not load its engine's libraries
        };

        State state = State::waiting;
        std::uint64_t windowId = 0;
    };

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
        and the report of a missing engine count as nothing too. */
    std::optional<std::uint64_t> readWindowId (int timeoutMs);

    /** Looks for the child's window id, waiting at most waitMs (0: not at
        all): failed on the same grounds as readWindowId, waiting while the
        child may still write it. */
    WindowReport checkWindowId (int waitMs);

    /** Gives the child up to 1.5 s to end by itself, then asks it with
        SIGTERM and, after another second, ends it with SIGKILL. A child that
        has ended is never signalled; one that is stopped (it could take no
        signal but SIGKILL) is ended with SIGKILL at once. Returns within
        waitLimitMs: the reaper thread waits out the rest. */
    void reap();

    /** Ends the child with SIGKILL now, unless it has ended, and reaps it
        (on the reaper thread if it takes longer than waitLimitMs). */
    void kill();

    /** Closes both of this process's pipe ends. */
    void closeChannels();

    int getInChannel() const noexcept { return inChannel; }
    int getOutChannel() const noexcept { return outChannel; }
    int getProcessId() const noexcept { return processId; }

private:
    /** Whether the child has ended; notes whether it is stopped. */
    bool hasEnded();
    enum class WhenStopped
    {
        giveUp,
        keepWaiting
    };

    /** Whether the child ended within the time, looking every 2 ms. */
    bool waitForEnd (int milliseconds, WhenStopped whenStopped);
    bool stopped = false;

    int processId = 0;
    int inChannel = 0;  // read end of the child-to-parent pipe
    int outChannel = 0; // write end of the parent-to-child pipe

    JUCE_DECLARE_NON_COPYABLE (WebViewChildProcess)
};
} // namespace vurn
