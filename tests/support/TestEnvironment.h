#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace quaro::test
{
/** How many times longer a test waits for something in this build. Under
    ThreadSanitizer the code under test runs several times slower, and a test
    beside it slower still on a loaded machine, so the time bounds of waits
    stretch there; what a wait checks stays the same. */
#if defined(__SANITIZE_THREAD__)
inline constexpr int timeBoundScale = 4;
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
inline constexpr int timeBoundScale = 4;
 #else
inline constexpr int timeBoundScale = 1;
 #endif
#else
inline constexpr int timeBoundScale = 1;
#endif

/** Whether a thread's page faults count only the pages its code touches:
    in a sanitizer build the first touch of a page also faults in its shadow
    (the tests' own units may be built plain there). */
#if defined(QUARO_SANITIZER_BUILD)
inline constexpr bool pageFaultsAreCountable = false;
#else
inline constexpr bool pageFaultsAreCountable = true;
#endif

/** Whether this is a sanitizer build, where the code under test runs
    several times slower than it does for a user. */
#if defined(QUARO_SANITIZER_BUILD)
inline constexpr bool sanitizerBuild = true;
#else
inline constexpr bool sanitizerBuild = false;
#endif

/** Points HOME (and the XDG folders) at a fresh temporary folder. */
void useTemporaryHome();

/** Removes the folder useTemporaryHome made, so runs leave nothing behind. */
void removeTemporaryHome();

/** The temporary HOME of this test process. */
juce::File temporaryHome();

void rememberExecutable (const char* argv0);

struct ChildResult
{
    int exitCode = -1;
    juce::String output;
};

/** Runs one test of this executable in a child process, with exactly the
    given extra environment (plus PATH, HOME and the sanitizers' options), and
    collects what it printed.
    A child sees QUARO_TEST_CHILD=1. */
ChildResult runTestInChild (const juce::String& gtestFilter,
                            const std::map<std::string, std::string>& environment = {},
                            int timeoutMs = 60000 * timeBoundScale);

/** As runTestInChild, but kills the child with SIGKILL as soon as its output
    holds the marker, as a crash or a user's kill ends a process mid-work;
    exitCode is -1 then. */
ChildResult runTestInChildUntilPrinted (const juce::String& gtestFilter, const juce::String& marker,
                                        const std::map<std::string, std::string>& environment = {},
                                        int timeoutMs = 60000 * timeBoundScale);

/** Runs a program with an argument vector (never through a shell) and
    collects its exit code and what it printed; -1 when it could not start or
    ran past the timeout. */
ChildResult runProgram (const juce::StringArray& arguments, int timeoutMs = 240000 * timeBoundScale);

/** True inside a child started by runTestInChild. */
bool isChildProcess();

/** The folder of the repository, for test data. */
juce::File sourceDirectory();
} // namespace quaro::test
