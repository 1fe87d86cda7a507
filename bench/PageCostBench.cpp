// What the editor's page costs while the demo song plays and while it stands:
// the real editor in quaro-host on an X display (a private Xvfb with a
// window manager unless DISPLAY is set), 20 s with the host playing and 20 s
// stopped. Prints the CPU time its web child and the web engine's processes
// take per second of each, as a share of one core.
#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr double playingSeconds = 20.0;
constexpr double stoppedSeconds = 20.0;
// The page takes a few seconds to start, and the transport a moment to settle.
constexpr double settleSeconds = 4.0;

struct ProcessTimes
{
    double child = 0.0; // the web view's child process
    double web = 0.0;   // the web engine's processes under it
};

/** The parent and CPU seconds of every process, by pid. */
std::map<int, std::pair<int, double>> readProcesses (std::map<int, juce::String>& names)
{
    std::map<int, std::pair<int, double>> result;
    const double ticks = (double) sysconf (_SC_CLK_TCK);
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const int pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        std::ifstream in (("/proc/" + juce::String (pid) + "/stat").toStdString());
        std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        const auto open = text.find ('('), close = text.rfind (')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream fields (text.substr (close + 2));
        std::string state;
        long long parent = 0, skip = 0, user = 0, system = 0;
        fields >> state >> parent;
        for (int i = 0; i < 9; ++i)
            fields >> skip;
        fields >> user >> system;
        result[pid] = { (int) parent, (double) (user + system) / ticks };
        names[pid] = juce::String (text.substr (open + 1, close - open - 1));
    }
    return result;
}

/** The CPU seconds so far of the host's web child and of the processes below it. */
ProcessTimes timesUnder (int hostPid)
{
    std::map<int, juce::String> names;
    const auto processes = readProcesses (names);
    ProcessTimes times;
    for (const auto& [pid, info] : processes)
    {
        // A direct child of the host is the web child; anything further down is the web engine.
        int generations = 1;
        auto parent = info.first;
        while (parent > 1 && parent != hostPid)
        {
            const auto found = processes.find (parent);
            parent = found == processes.end() ? 0 : found->second.first;
            ++generations;
        }
        if (parent != hostPid)
            continue;
        (generations == 1 ? times.child : times.web) += info.second;
    }
    return times;
}

pid_t spawn (const std::vector<std::string>& command, const std::map<std::string, std::string>& environment = {})
{
    const auto pid = fork();
    if (pid == 0)
    {
        for (const auto& [key, value] : environment)
            setenv (key.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& a : command)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        execvp (argv[0], argv.data());
        _exit (127);
    }
    return pid;
}

void pageCost (benchmark::State& state)
{
    const auto work = juce::File::createTempFile ("page-cost");
    work.createDirectory();
    std::vector<pid_t> helpers;
    auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    if (display.isEmpty())
    {
        display = ":97";
        helpers.push_back (spawn ({ "Xvfb", display.toStdString(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp" }));
        juce::Thread::sleep (1000);
        helpers.push_back (spawn ({ "matchbox-window-manager", "-use_titlebar", "no" }, { { "DISPLAY", display.toStdString() } }));
        juce::Thread::sleep (500);
    }

    const auto script = work.getChildFile ("script.json");
    script.replaceWithText (R"({ "tempo": 124, "playing": true, "transport": [ { "at": )" + juce::String (playingSeconds)
                            + R"(, "play": false } ] })");
    const auto home = work.getChildFile ("home");
    home.createDirectory();

    for (auto _ : state)
    {
        const auto host = spawn ({ QUARO_HOST_TOOL, "editor", QUARO_VST3_BUNDLE, "--state-in", QUARO_DEMO_SONG, "--seconds",
                                   juce::String (playingSeconds + stoppedSeconds).toStdString(), "--script",
                                   script.getFullPathName().toStdString() },
                                 { { "DISPLAY", display.toStdString() }, { "HOME", home.getFullPathName().toStdString() } });
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto at = [&] (double seconds)
        {
            const auto wait = started + seconds * 1000.0 - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                juce::Thread::sleep ((int) wait);
            return timesUnder (host);
        };
        const auto playFrom = at (settleSeconds), playTo = at (playingSeconds);
        const auto stopFrom = at (playingSeconds + settleSeconds), stopTo = at (playingSeconds + stoppedSeconds - 0.5);
        int status = 0;
        waitpid (host, &status, 0);

        const auto share = [] (double from, double to, double seconds) { return 100.0 * (to - from) / seconds; };
        const double playing = playingSeconds - settleSeconds, stopped = stoppedSeconds - settleSeconds - 0.5;
        state.counters["playing_child_pct"] = share (playFrom.child, playTo.child, playing);
        state.counters["playing_web_pct"] = share (playFrom.web, playTo.web, playing);
        state.counters["stopped_child_pct"] = share (stopFrom.child, stopTo.child, stopped);
        state.counters["stopped_web_pct"] = share (stopFrom.web, stopTo.web, stopped);
        std::printf ("page while playing: web child %.1f %%, web processes %.1f %% of one core\n"
                     "page while stopped: web child %.1f %%, web processes %.1f %% of one core (host exit %d)\n",
                     state.counters["playing_child_pct"].value, state.counters["playing_web_pct"].value,
                     state.counters["stopped_child_pct"].value, state.counters["stopped_web_pct"].value,
                     WIFEXITED (status) ? WEXITSTATUS (status) : -1);
    }

    for (auto it = helpers.rbegin(); it != helpers.rend(); ++it)
    {
        kill (*it, SIGTERM);
        waitpid (*it, nullptr, 0);
    }
    work.deleteRecursively();
}
} // namespace

BENCHMARK (pageCost)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
