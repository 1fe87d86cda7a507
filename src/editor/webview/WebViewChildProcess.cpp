#include "WebViewChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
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
    if (inChannel <= 0)
        return std::nullopt;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        const auto remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());

        if (remaining <= 0)
            return std::nullopt;

        // Looked at in slices: a child that was stopped will never write,
        // and is given up on at once rather than at the deadline.
        pollfd p { inChannel, POLLIN, 0 };
        const auto ready = ::poll (&p, 1, juce::jmin (remaining, 20));

        if (ready < 0 && errno == EINTR)
            continue;

        if (ready < 0)
            return std::nullopt;

        if (ready == 0)
        {
            if (processId != 0 && ! hasEnded() && stopped)
                return std::nullopt;

            continue;
        }

        break;
    }

    std::uint64_t windowId = 0;
    ssize_t n = 0;

    do
    {
        n = ::read (inChannel, &windowId, sizeof (windowId));
    } while (n < 0 && errno == EINTR);

    if (n != (ssize_t) sizeof (windowId) || windowId == 0)
        return std::nullopt;

    return windowId;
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

void WebViewChildProcess::kill()
{
    if (processId == 0)
        return;

    if (! hasEnded())
    {
        ::kill (processId, SIGKILL);

        int status = 0;
        while (::waitpid (processId, &status, 0) < 0 && errno == EINTR) {}
    }

    processId = 0;
    stopped = false;
}

void WebViewChildProcess::reap()
{
    if (processId == 0)
        return;

    // Up to 1.5 s for a child that was asked to quit, looked at every 10 ms
    // so that closing the editor takes no longer than the child does.
    auto ended = hasEnded();

    for (int i = 0; i < 150 && ! ended && ! stopped; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        ended = hasEnded();
    }

    if (! ended && ! stopped)
    {
        ::kill (processId, SIGTERM);

        for (int i = 0; i < 100 && ! ended && ! stopped; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            ended = hasEnded();
        }
    }

    // A child that ignores SIGTERM, or is stopped, must still not hold the host.
    if (! ended)
        kill();

    processId = 0;
    stopped = false;
}

void WebViewChildProcess::closeChannels()
{
    closeDescriptor (inChannel);
    closeDescriptor (outChannel);
}
} // namespace vurn
