#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace quaro::test
{
/** Points HOME (and the XDG folders) at a fresh temporary folder. */
void useTemporaryHome();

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
                            int timeoutMs = 60000);

/** Runs a program with an argument vector (never through a shell) and
    collects its exit code and what it printed; -1 when it could not start or
    ran past the timeout. */
ChildResult runProgram (const juce::StringArray& arguments, int timeoutMs = 240000);

/** True inside a child started by runTestInChild. */
bool isChildProcess();

/** The folder of the repository, for test data. */
juce::File sourceDirectory();
} // namespace quaro::test
