/*
 * Checks a link or folder and starts the desktop's opener for it as a separate process. The public
 * calls reduce their input to one checked argument and pass it, after the opener's name, to a
 * spawner; the short overloads use spawnDetached(). That function leaves the new process id with a
 * timer-driven reaper, which polls until the process has ended.
 */
#include "SystemBrowser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
/** Collects the openers once they have ended, so none stays a zombie of the
    host. An opener may live as long as the browser it became, so nothing
    ever waits for one. */
class OpenerReaper : private juce::Timer,
                     public juce::DeletedAtShutdown
{
public:
    static OpenerReaper& get()
    {
        static auto* instance = new OpenerReaper();
        return *instance;
    }

    void add (pid_t pid)
    {
        processes.push_back (pid);
        // Starting a running timer again restarts its interval, so a new opener puts off the next
        // check of the older ones by up to a second.
        startTimer (1000);
    }

private:
    void timerCallback() override
    {
        processes.erase (std::remove_if (processes.begin(), processes.end(),
                                         [] (pid_t pid)
                                         {
                                             int status = 0;
                                             const auto result = ::waitpid (pid, &status, WNOHANG);
                                             // With WNOHANG, waitpid returns 0 while the opener
                                             // runs, its pid once it is collected, and -1 when
                                             // there is no such child to collect. The last two
                                             // remove the entry.
                                             return result == pid || result < 0;
                                         }),
                         processes.end());

        if (processes.empty())
            stopTimer();
    }

    std::vector<pid_t> processes;
};
} // namespace

std::optional<juce::String> SystemBrowser::linkToOpen (const juce::String& url)
{
    auto link = url.trim();

    // "a@b" becomes "mailto:a@b"; a text that already has a colon is judged by its own scheme.
    if (link.containsChar ('@') && ! link.containsChar (':'))
        link = "mailto:" + link;

    const auto colon = link.indexOfChar (':');

    // No colon gives -1 and a leading colon gives 0; neither leaves a scheme to test.
    if (colon <= 0)
        return std::nullopt;

    const auto scheme = link.substring (0, colon).toLowerCase();
    const auto rest = link.substring (colon + 1);

    if (scheme == "mailto" && rest.isNotEmpty())
        return link;

    if ((scheme == "http" || scheme == "https") && rest.startsWith ("//") && rest.length() > 2)
        return link;

    return std::nullopt;
}

bool SystemBrowser::openLink (const juce::String& url, const std::string& opener)
{
    return openLink (url, opener, spawnDetached);
}

bool SystemBrowser::openLink (const juce::String& url, const std::string& opener, const Spawner& spawn)
{
    const auto link = linkToOpen (url);

    if (! link.has_value() || ! spawn)
        return false;

    return spawn ({ opener, link->toStdString() });
}

bool SystemBrowser::revealFolder (const juce::File& fileOrFolder, const std::string& opener)
{
    return revealFolder (fileOrFolder, opener, spawnDetached);
}

bool SystemBrowser::revealFolder (const juce::File& fileOrFolder, const std::string& opener, const Spawner& spawn)
{
    if (fileOrFolder == juce::File() || ! fileOrFolder.exists() || ! spawn)
        return false;

    const auto folder = fileOrFolder.isDirectory() ? fileOrFolder : fileOrFolder.getParentDirectory();

    // An absolute path starts with "/", so the opener never reads it as an option.
    if (! folder.isDirectory() || ! folder.getFullPathName().startsWithChar ('/'))
        return false;

    return spawn ({ opener, folder.getFullPathName().toStdString() });
}

bool SystemBrowser::spawnDetached (const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;

    std::vector<char*> argv;
    // The pointers borrow the strings in arguments, which stay alive until the spawn call has
    // returned.
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    // Its own session, so the browser it starts outlives neither the host's
    // terminal nor its process group's signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    // Returns an error number directly, not through errno, and looks the program up in PATH when
    // its name has no slash.
    const auto result = ::posix_spawnp (&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);

    if (result != 0)
        return false;

    OpenerReaper::get().add (pid);
    return true;
}
