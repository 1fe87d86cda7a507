#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

/** Opens links from the page in the desktop's default browser, and folders
    in its file manager.

    Only http, https and mailto addresses are handed over (a text with an
    "@" and no ":" counts as a mail address), and the opener is started with
    an argument vector, never through a shell, so no part of the address can
    become a command. Message thread.
*/
class SystemBrowser
{
public:
    /** The address the browser gets, or nothing when it is refused. */
    static std::optional<juce::String> linkToOpen (const juce::String& url);

    /** Starts a program from its argument vector (the program first) without
        a shell; false when it could not start. */
    using Spawner = std::function<bool (const std::vector<std::string>& arguments)>;

    /** Starts the opener (xdg-open) with the address as its one argument.
        False when the address is refused or the opener could not start. */
    static bool openLink (const juce::String& url, const std::string& opener = "xdg-open");
    /** As above, starting the opener through the spawner. */
    static bool openLink (const juce::String& url, const std::string& opener, const Spawner& spawn);

    /** Shows a folder in the desktop's file manager: the folder itself, or a
        file's folder. Only an existing folder named by an absolute path is
        shown; false for anything else or when the opener could not start. */
    static bool revealFolder (const juce::File& fileOrFolder, const std::string& opener = "xdg-open");
    /** As above, starting the opener through the spawner. */
    static bool revealFolder (const juce::File& fileOrFolder, const std::string& opener, const Spawner& spawn);

    /** The spawner of openLink: the program in a session of its own, collected
        once it has ended, never waited for. */
    static bool spawnDetached (const std::vector<std::string>& arguments);
};
