/*
 * Gives a test process a private HOME and runs single tests of the same executable in child
 * processes. The home folder and the executable's path live in function-local statics, so
 * rememberExecutable has to run before a child can be started. A child gets a newly built
 * environment, not a copy of its parent's, and knows itself by QUARO_TEST_CHILD. Its output and
 * errors come back through one pipe, read until it ends, times out or prints a marker.
 */
#include "TestEnvironment.h"

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quaro::test
{
namespace
{
juce::File& homeFolder()
{
    static juce::File folder;
    return folder;
}

std::string& executablePath()
{
    static std::string path;
    return path;
}
} // namespace

void useTemporaryHome()
{
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/quaro-test-home-XXXXXX";
    if (const char* made = mkdtemp (pattern))
    {
        homeFolder() = juce::File (made);
        setenv ("HOME", made, 1);
        // With these set, the XDG folders would take precedence over HOME and lead back to the
        // user's own files.
        unsetenv ("XDG_CONFIG_HOME");
        unsetenv ("XDG_DATA_HOME");
    }
}

void removeTemporaryHome()
{
    // In a process that never made a temporary home the folder is still empty, so nothing is
    // deleted.
    if (homeFolder() != juce::File())
        homeFolder().deleteRecursively();
    homeFolder() = juce::File();
}

juce::File temporaryHome() { return homeFolder(); }

void rememberExecutable (const char* argv0)
{
    char resolved[4096] = {};
    // readlink adds no terminating zero, so the length it returns sets the string's end. Without
    // /proc the name from the command line is used.
    const auto n = readlink ("/proc/self/exe", resolved, sizeof (resolved) - 1);
    executablePath() = n > 0 ? std::string (resolved, (size_t) n) : std::string (argv0);
}

bool isChildProcess()
{
    const char* v = std::getenv ("QUARO_TEST_CHILD");
    return v != nullptr && std::string (v) == "1";
}

juce::File sourceDirectory()
{
    if (const char* dir = std::getenv ("QUARO_TEST_SOURCE_DIR"))
        return juce::File (dir);
    return juce::File::getCurrentWorkingDirectory();
}

namespace
{
ChildResult runChild (const juce::String& gtestFilter, const std::map<std::string, std::string>& environment,
                      int timeoutMs, const juce::String& killMarker)
{
    ChildResult result;
    std::vector<std::string> envStrings;
    if (const char* path = std::getenv ("PATH"))
        envStrings.push_back (std::string ("PATH=") + path);
    // A fresh HOME per child keeps one child's data folder out of the next,
    // unless the test names the HOME to share.
    const auto childHome = juce::File::createTempFile ("home");
    if (environment.count ("HOME") == 0)
    {
        childHome.createDirectory();
        envStrings.push_back ("HOME=" + childHome.getFullPathName().toStdString());
    }
    envStrings.push_back ("QUARO_TEST_CHILD=1");
    if (const char* src = std::getenv ("QUARO_TEST_SOURCE_DIR"))
        envStrings.push_back (std::string ("QUARO_TEST_SOURCE_DIR=") + src);
    // A sanitizer build's child checks by the same options (and suppressions) as its parent.
    for (const char* name : { "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS" })
        if (const char* value = std::getenv (name))
            envStrings.push_back (std::string (name) + "=" + value);
    for (const auto& [key, value] : environment)
        envStrings.push_back (key + "=" + value);

    // These pointers lead into the strings of envStrings, which must not grow or change from here
    // until the spawn.
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    const std::string filterArg = "--gtest_filter=" + gtestFilter.toStdString();
    std::string exe = executablePath();
    std::vector<char*> argv { exe.data(), const_cast<char*> (filterArg.c_str()), nullptr };

    // Close-on-exec keeps both pipe ends out of the child, while the copies that dup2 makes as
    // descriptors 1 and 2 stay open there.
    int pipeFds[2];
    if (pipe2 (pipeFds, O_CLOEXEC) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], 2);

    pid_t pid = 0;
    const int rc = posix_spawn (&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    // The parent must drop its write end, or read would never report the end of the output after
    // the child exits.
    close (pipeFds[1]);

    if (rc != 0)
    {
        close (pipeFds[0]);
        return result;
    }

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    char buffer[4096];
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
        {
            kill (pid, SIGKILL);
            break;
        }
        pollfd p { pipeFds[0], POLLIN, 0 };
        // A timeout or an interrupted poll goes back to the deadline check, which alone decides
        // whether to give up.
        if (poll (&p, 1, (int) (deadline - now)) <= 0)
            continue;
        const auto n = read (pipeFds[0], buffer, sizeof (buffer));
        if (n <= 0)
            break;
        result.output += juce::String::fromUTF8 (buffer, (int) n);
        // The search covers all output so far, so a marker split between two reads is still found.
        if (killMarker.isNotEmpty() && result.output.contains (killMarker))
        {
            kill (pid, SIGKILL);
            break;
        }
    }
    close (pipeFds[0]);

    int status = 0;
    // Reaps the child however the loop ended, so no zombie stays behind. A child ended by a
    // signal, as by the kills above, has no exit status and reports -1.
    waitpid (pid, &status, 0);
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    childHome.deleteRecursively();
    return result;
}
} // namespace

ChildResult runTestInChild (const juce::String& gtestFilter,
                            const std::map<std::string, std::string>& environment,
                            int timeoutMs)
{
    return runChild (gtestFilter, environment, timeoutMs, {});
}

ChildResult runTestInChildUntilPrinted (const juce::String& gtestFilter, const juce::String& marker,
                                        const std::map<std::string, std::string>& environment, int timeoutMs)
{
    return runChild (gtestFilter, environment, timeoutMs, marker);
}
ChildResult runProgram (const juce::StringArray& arguments, int timeoutMs)
{
    juce::ChildProcess child;

    if (! child.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + arguments[0] };

    const auto output = child.readAllProcessOutput();

    if (! child.waitForProcessToFinish (timeoutMs))
    {
        child.kill();
        return { -1, "timed out" };
    }

    return { (int) child.getExitCode(), output };
}
} // namespace quaro::test
