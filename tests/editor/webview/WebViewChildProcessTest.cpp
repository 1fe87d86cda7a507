#include "editor/webview/WebViewChildProcess.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <thread>
#include <unistd.h>

using vurn::WebViewChildProcess;

namespace
{
std::vector<std::string> shell (const std::string& script)
{
    return { "/bin/sh", "-c", script };
}

// The window id 0x0102 in little-endian order, as the child writes it.
const std::string writeWindowId = R"(printf '\002\001\000\000\000\000\000\000' >&4)";

juce::StringArray openDescriptorsOf (int pid)
{
    juce::StringArray names;

    for (const auto& f : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());

    names.sortNatural();
    return names;
}

/** Each descriptor with what it leads to, for a failure's message. */
juce::String describeDescriptorsOf (int pid)
{
    juce::StringArray lines;
    for (const auto& name : openDescriptorsOf (pid))
    {
        char target[512] {};
        const auto path = "/proc/" + juce::String (pid) + "/fd/" + name;
        const auto length = ::readlink (path.toRawUTF8(), target, sizeof (target) - 1);
        lines.add (name + " -> " + juce::String (length > 0 ? target : "?"));
    }
    return lines.joinIntoString ("; ");
}

bool isRunning (int pid)
{
    return ::kill (pid, 0) == 0;
}
} // namespace

TEST (WebViewChildProcess, HandsTheChildItsPipesAtThreeAndFourAndNothingElse)
{
    WebViewChildProcess child;
    ASSERT_TRUE (child.start (shell (writeWindowId + "; exec cat <&3 >/dev/null"), { "ONLY=this" }));

    EXPECT_EQ (child.readWindowId (5000), std::optional<std::uint64_t> (0x0102));

    // Once the shell has become cat and cat sleeps on its input, the child
    // holds exactly its standard streams and the two pipe ends. Before that
    // the shell's redirections open files for a moment, so the descriptors
    // are read only then.
    const auto pid = child.getProcessId();
    const auto descriptors = [&] { return openDescriptorsOf (pid).joinIntoString (" "); };
    const auto environment = [&] { return juce::File ("/proc/" + juce::String (pid) + "/environ").loadFileAsString(); };
    const auto catWaitsOnItsInput = [&]
    {
        // "pid (comm) state ...": the name and the state are all we need.
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        return stat.fromFirstOccurrenceOf (" (", false, false).startsWith ("cat) S");
    };
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;

    while (! catWaitsOnItsInput() && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE (catWaitsOnItsInput());

    EXPECT_EQ (descriptors(), "0 1 2 3 4") << describeDescriptorsOf (pid);
    EXPECT_EQ (environment(), "ONLY=this") << "exactly the given environment";

    for (const auto fd : { child.getInChannel(), child.getOutChannel() })
        EXPECT_NE (::fcntl (fd, F_GETFD) & FD_CLOEXEC, 0) << "no other child of the host inherits the pipes";

    child.closeChannels();
    child.reap();
    EXPECT_FALSE (isRunning (pid));
    EXPECT_EQ (child.getProcessId(), 0);
}

TEST (WebViewChildProcess, AHandshakeOtherThanEightBytesOfANonZeroIdFails)
{
    struct Row
    {
        const char* name;
        std::string script;
    };

    const Row rows[] = {
        { "exits at once", "exit 3" },
        { "short write", R"(printf '\001\002\003\004' >&4)" },
        { "window id 0", R"(printf '\000\000\000\000\000\000\000\000' >&4; read line <&3)" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        WebViewChildProcess child;
        ASSERT_TRUE (child.start (shell (row.script), {}));

        const auto started = juce::Time::getMillisecondCounter();
        EXPECT_EQ (child.readWindowId (5000), std::nullopt);
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 4000u) << "answered without waiting out the limit";

        child.closeChannels();
        child.reap();
    }
}

TEST (WebViewChildProcess, AHangingChildIsGivenUpOnAndEnded)
{
    for (const auto* script : { "exec sleep 30", "trap '' TERM; exec sleep 30" })
    {
        SCOPED_TRACE (script);
        WebViewChildProcess child;
        ASSERT_TRUE (child.start (shell (script), {}));
        const auto pid = child.getProcessId();

        const auto started = juce::Time::getMillisecondCounter();
        EXPECT_EQ (child.readWindowId (200), std::nullopt);
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1500u);

        // The caller is not held while the child has its time to quit, and
        // one that ignores SIGTERM still ends, by SIGKILL, within 1.5 + 1 s.
        child.closeChannels();
        const auto reaping = juce::Time::getMillisecondCounterHiRes();
        child.reap();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - reaping, 100.0 * quaro::test::timeBoundScale);
        EXPECT_EQ (child.getProcessId(), 0);

        const auto deadline = juce::Time::getMillisecondCounter() + 6000u * (juce::uint32) quaro::test::timeBoundScale;
        while (isRunning (pid) && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        EXPECT_FALSE (isRunning (pid)) << "ended and reaped";
    }
}

// A stopped child takes no signal but SIGKILL: waiting for it to quit, or
// for SIGTERM, would hold the host's message thread for seconds.
TEST (WebViewChildProcess, AStoppedChildIsEndedAtOnce)
{
    WebViewChildProcess child;
    ASSERT_TRUE (child.start (shell ("exec sleep 30"), {}));
    const auto pid = child.getProcessId();
    ASSERT_EQ (::kill (pid, SIGSTOP), 0);

    // Stopped for sure before the reap looks.
    std::string state;
    for (int i = 0; i < 500 && state != "T"; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        state = stat.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1).toStdString();
    }
    ASSERT_EQ (state, "T");

    // Nor is the host's opening held until the handshake's deadline.
    auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (child.readWindowId (5000), std::nullopt);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 300.0);

    started = juce::Time::getMillisecondCounterHiRes();
    child.closeChannels();
    child.reap();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 300.0);
    EXPECT_FALSE (isRunning (pid));
    EXPECT_EQ (child.getProcessId(), 0);
}

TEST (WebViewChildProcess, KillEndsARunningChildAndReapsIt)
{
    WebViewChildProcess child;
    ASSERT_TRUE (child.start (shell ("trap '' TERM; exec sleep 30"), {}));
    const auto pid = child.getProcessId();

    const auto started = juce::Time::getMillisecondCounterHiRes();
    child.kill();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 300.0);
    EXPECT_FALSE (isRunning (pid)) << "reaped, not left a zombie";
    EXPECT_EQ (child.getProcessId(), 0);
}

TEST (WebViewChildProcess, AProgramThatCannotStartLeavesNothingOpen)
{
    const auto before = openDescriptorsOf ((int) ::getpid()).size();

    WebViewChildProcess child;
    EXPECT_FALSE (child.start ({ "/no/such/program" }, {}));
    EXPECT_EQ (child.getProcessId(), 0);
    EXPECT_EQ (child.getInChannel(), 0);
    EXPECT_EQ (openDescriptorsOf ((int) ::getpid()).size(), before);
}

// A child handed to the reaper is not left running when the process ends
// before its time to quit is up: run in a child test process that ends at
// once, whose own child ignores SIGTERM.
TEST (WebViewChildProcess, ChildrenStillBeingReapedAreEndedWhenTheProcessEnds)
{
    if (! quaro::test::isChildProcess())
    {
        const auto result = quaro::test::runTestInChild ("WebViewChildProcess.ChildrenStillBeingReapedAreEndedWhenTheProcessEnds");
        ASSERT_EQ (result.exitCode, 0) << result.output;
        const auto pid = result.output.fromFirstOccurrenceOf ("child pid ", false, false).getIntValue();
        ASSERT_GT (pid, 0) << result.output;
        EXPECT_FALSE (isRunning (pid)) << "the child outlived the process that started it";

        // Should it have outlived it, it goes now.
        if (isRunning (pid))
            ::kill (pid, SIGKILL);

        return;
    }

    WebViewChildProcess child;
    ASSERT_TRUE (child.start (shell ("trap '' TERM; exec sleep 30 </dev/null >/dev/null 2>&1"), {}));
    std::cout << "child pid " << child.getProcessId() << std::endl;
    child.closeChannels();
    child.reap();
    EXPECT_EQ (child.getProcessId(), 0);
}
