#include "GtkChildProcess.h"

#include <csignal>
#include <sys/resource.h>

// The web view child: started by the plug-in with
//   <this program> --juce-gtkwebkitfork-child <in channel> <out channel> [user agent]
int main (int argc, char* argv[])
{
    // The engine's threads must never ask for real-time priority the host's
    // audio threads need.
    const rlimit none { 0, 0 };
    ::setrlimit (RLIMIT_RTPRIO, &none);

    // A parent that has gone shows up as an end of file on the in channel.
    std::signal (SIGPIPE, SIG_IGN);

    return juce_gtkWebkitMain (argc, const_cast<const char**> (argv));
}
