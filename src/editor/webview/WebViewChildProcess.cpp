#include "WebViewChildProcess.h"
#include "WebViewRecords.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace vurn
{
namespace
{
void closeDescriptor (int& fd)
{
    if (fd > 0)
        ::close (fd);

    fd = 0;
}

/** A copy of fd at a number above the child's fixed descriptors, so placing
    one end at 3 can never overwrite the other. */
int moveAboveChildDescriptors (int fd)
{
    const auto moved = ::fcntl (fd, F_DUPFD_CLOEXEC, WebViewChildProcess::childWriteDescriptor + 1);
    ::close (fd);
    return moved;
}

std::vector<char*> pointersTo (const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;

    for (const auto& s : strings)
        pointers.push_back (const_cast<char*> (s.c_str()));

    pointers.push_back (nullptr);
    return pointers;
}

double now() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** Ends and reaps the children whose callers could not wait for them: each
    gets what is left of its 1.5 s to end by itself, then SIGTERM, and a
    second later SIGKILL; a stopped one gets SIGKILL at once. Its thread runs
    while it has children. When the process, or the plug-in's library, goes,
    the children left are ended with SIGKILL and reaped before it does. */
class Reaper
{
public:
    static constexpr double quitMs = 1500.0, termMs = 1000.0;

    ~Reaper()
    {
        {
            const std::scoped_lock lock (mutex);
            closing = true;
        }

        wake.notify_all();

        if (thread.joinable())
            thread.join();
    }

    /** A child not reaped yet, given up to quitMs from `since` to end by itself;
        one already sent SIGKILL only needs reaping. */
    void take (pid_t pid, double since, bool killed)
    {
        const std::scoped_lock lock (mutex);
        children.push_back ({ pid, since, killed });

        if (! running)
        {
            // A thread that found nothing left has let go of the lock and ends.
            if (thread.joinable())
                thread.join();

            running = true;
            thread = std::thread ([this] { run(); });
        }
    }

private:
    struct Child
    {
        pid_t pid;
        double since;
        bool killed = false, stopped = false;
        double termAt = 0.0;
    };

    void run()
    {
        std::unique_lock lock (mutex);

        while (! children.empty())
        {
            std::erase_if (children, [this] (Child& c) { return advance (c); });

            if (! children.empty())
                wake.wait_for (lock, std::chrono::milliseconds (10));
        }

        running = false;
    }

    /** One look at a child: true once it is reaped. */
    bool advance (Child& c) const
    {
        int status = 0;
        const auto result = ::waitpid (c.pid, &status, WNOHANG | WUNTRACED);

        if (result == c.pid && WIFSTOPPED (status))
            c.stopped = true;
        else if (result == c.pid || (result < 0 && errno != EINTR))
            return true;

        const auto t = now();

        if (! c.killed && (closing || c.stopped || (c.termAt > 0.0 && t - c.termAt >= termMs)))
        {
            ::kill (c.pid, SIGKILL);
            c.killed = true;
        }
        else if (! c.killed && c.termAt == 0.0 && t - c.since >= quitMs)
        {
            ::kill (c.pid, SIGTERM);
            c.termAt = t;
        }

        // Going away: nothing is left behind unreaped.
        if (closing)
        {
            while (::waitpid (c.pid, &status, 0) < 0 && errno == EINTR) {}
            return true;
        }

        return false;
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Child> children;
    bool running = false, closing = false;
    std::thread thread;
};

Reaper& reaper()
{
    static Reaper instance;
    return instance;
}
} // namespace

WebViewChildProcess::~WebViewChildProcess()
{
    closeChannels();
    reap();
}

bool WebViewChildProcess::start (const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    jassert (processId == 0 && ! argv.empty());

    int toParent[2] {}, toChild[2] {};

    if (::pipe2 (toParent, O_CLOEXEC) != 0)
        return false;

    if (::pipe2 (toChild, O_CLOEXEC) != 0)
    {
        ::close (toParent[0]);
        ::close (toParent[1]);
        return false;
    }

    const auto childReads = moveAboveChildDescriptors (toChild[0]);
    const auto childWrites = moveAboveChildDescriptors (toParent[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, childReads, childReadDescriptor);
    posix_spawn_file_actions_adddup2 (&actions, childWrites, childWriteDescriptor);
    posix_spawn_file_actions_addclosefrom_np (&actions, childWriteDescriptor + 1);

    // The child starts with default signal handling and nothing blocked,
    // whatever the host has set up for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto args = pointersTo (argv);
    const auto env = pointersTo (environment);
    pid_t pid = 0;
    auto result = EINVAL;

    if (childReads >= 0 && childWrites >= 0)
    {
        // A program file that another thread's fork still holds open for
        // writing cannot be executed yet; that passes within moments.
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            result = ::posix_spawn (&pid, argv.front().c_str(), &actions, &attributes, args.data(), env.data());

            if (result != ETXTBSY)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (childReads >= 0)
        ::close (childReads);

    if (childWrites >= 0)
        ::close (childWrites);

    if (result != 0)
    {
        ::close (toParent[0]);
        ::close (toChild[1]);
        return false;
    }

    processId = pid;
    inChannel = toParent[0];
    outChannel = toChild[1];
    return true;
}

std::optional<std::uint64_t> WebViewChildProcess::readWindowId (int timeoutMs)
{
    const auto deadline = now() + timeoutMs;

    for (;;)
    {
        const auto remaining = (int) (deadline - now());

        if (remaining <= 0)
            return std::nullopt;

        // Looked at in slices: a child that was stopped will never write,
        // and is given up on at once rather than at the deadline.
        const auto report = checkWindowId (juce::jmin (remaining, 20));

        if (report.state == WindowReport::State::arrived)
            return report.windowId;

        if (report.state != WindowReport::State::waiting)
            return std::nullopt;
    }
}

WebViewChildProcess::WindowReport WebViewChildProcess::checkWindowId (int waitMs)
{
    using State = WindowReport::State;

    if (inChannel <= 0)
        return { State::failed };

    pollfd p { inChannel, POLLIN, 0 };
    auto ready = 0;

    do
    {
        ready = ::poll (&p, 1, waitMs);
    } while (ready < 0 && errno == EINTR);

    if (ready < 0)
        return { State::failed };

    if (ready == 0)
        return { processId != 0 && ! hasEnded() && stopped ? State::failed : State::waiting };

    std::uint64_t windowId = 0;
    ssize_t n = 0;

    do
    {
        n = ::read (inChannel, &windowId, sizeof (windowId));
    } while (n < 0 && errno == EINTR);

    if (n != (ssize_t) sizeof (windowId) || windowId == 0)
        return { State::failed };

    if (windowId == noEngineWindowReport)
        return { State::noEngine };

    return { State::arrived, windowId };
}

bool WebViewChildProcess::hasEnded()
{
    int status = 0;
    const auto result = ::waitpid (processId, &status, WNOHANG | WUNTRACED);

    if (result == processId && WIFSTOPPED (status))
    {
        stopped = true;
        return false;
    }

    return result == processId || (result < 0 && errno != EINTR);
}

bool WebViewChildProcess::waitForEnd (int milliseconds, WhenStopped whenStopped)
{
    const auto deadline = now() + milliseconds;

    for (;;)
    {
        if (hasEnded())
            return true;

        if ((whenStopped == WhenStopped::giveUp && stopped) || now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

void WebViewChildProcess::kill()
{
    if (processId == 0)
        return;

    if (! hasEnded())
    {
        ::kill (processId, SIGKILL);

        if (! waitForEnd (waitLimitMs, WhenStopped::keepWaiting))
            reaper().take (processId, now(), true);
    }

    processId = 0;
    stopped = false;
}

void WebViewChildProcess::reap()
{
    if (processId == 0)
        return;

    // Most children asked to quit end within a few milliseconds, and are
    // reaped here; the reaper gives the rest their time without holding
    // this thread.
    const auto since = now();

    if (waitForEnd (waitLimitMs, WhenStopped::giveUp))
    {
        processId = 0;
        stopped = false;
        return;
    }

    // A stopped child can take no signal but SIGKILL.
    if (stopped)
    {
        kill();
        return;
    }

    reaper().take (processId, since, false);
    processId = 0;
    stopped = false;
}

void WebViewChildProcess::closeChannels()
{
    closeDescriptor (inChannel);
    closeDescriptor (outChannel);
}
} // namespace vurn
