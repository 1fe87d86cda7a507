/*
 * Draws the panel that stands in for the page when the web engine is not running, with system
 * details for a support request. The details are gathered once, in the constructor, partly by
 * running commands and waiting for them, and painting only reads the stored list. Painting and
 * button placement both ask computeLayout with the same arguments, so the text and the button
 * agree. The describe functions turn raw values into the wording shown.
 */
#include "WebEngineUnavailableView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable; the child gets the same environment as
// this process.
extern char** environ;

namespace
{
constexpr int rowHeight = 19;
constexpr int labelWidth = 78;

const juce::Colour background { 0xff270e2a };
const juce::Colour accent { 0xffd59f1f };
const juce::Colour text { 0xffeacded };

/** Runs a command with its standard output and error going to a pipe, and
    reads that to the end. Nothing when the command cannot be started. */
std::optional<juce::String> readCommandOutput (const std::vector<std::string>& command)
{
    int fds[2];

    // fds[0] is the end to read and fds[1] the end to write. O_CLOEXEC keeps both out of other
    // processes started meanwhile, which could otherwise hold the pipe open.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so the child keeps its output
    // and error while the original descriptors close.
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDERR_FILENO);

    std::vector<char*> argv;

    // The pointers refer to the caller's strings, which must live until the spawn returns. The
    // command needs at least one entry, the program's name.
    for (const auto& argument : command)
        argv.push_back (const_cast<char*> (argument.c_str()));

    argv.push_back (nullptr);

    pid_t pid = 0;
    // Searches PATH for the program and returns an error number instead of setting errno.
    const auto result = ::posix_spawnp (&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    // Done whether or not the child started. This process must close its write end before reading,
    // or the loop below would never see the end of the pipe.
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);

    if (result != 0)
    {
        ::close (fds[0]);
        return std::nullopt;
    }

    juce::MemoryOutputStream output;
    char buffer[512];

    for (;;)
    {
        // A read interrupted by a signal is repeated. Zero means that all write ends are closed;
        // any other error also ends the loop and keeps what has arrived.
        const auto n = ::read (fds[0], buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        output.write (buffer, (size_t) n);
    }

    ::close (fds[0]);

    int status = 0;
    // Collects the child so that no zombie stays behind in the host. The exit status is not
    // examined: a command that starts but fails still returns its text, error messages included.
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

    return output.toString();
}
} // namespace

WebEngineUnavailableView::WebEngineUnavailableView (const juce::String& engine, bool isStandalone, std::function<void()> reopen)
    : engineText (engine)
{
    // The panel itself takes no clicks; its children do only when there is a button to press.
    setInterceptsMouseClicks (false, reopen != nullptr);

    if (reopen != nullptr)
    {
        reopenButton = std::make_unique<juce::TextButton> ("Reopen the interface");
        reopenButton->setColour (juce::TextButton::buttonColourId, accent);
        reopenButton->setColour (juce::TextButton::textColourOffId, background);
        reopenButton->onClick = std::move (reopen);
        addAndMakeVisible (*reopenButton);
    }

    const auto kernel = readCommandOutput ({ "uname", "-r" });
    const auto machine = readCommandOutput ({ "uname", "-m" });
    // Used only if uname cannot be started. It gives the pointer size of this process, not that of
    // the machine.
    const auto wordSize = sizeof (void*) == 8 ? "64-bit" : "32-bit";

    // The order matters: on a low panel the rows that do not fit are dropped from the end, so the
    // engine line goes first.
    details = {
        { "System", "Linux" },
        { "Kernel", kernel.has_value() ? kernel->trim() : juce::String ("unknown") },
        { "CPU", describeCpu (machine.has_value() ? machine->trim() : juce::String (wordSize), juce::SystemStats::getCpuVendor()) },
        { "Running", describeRunning (isStandalone, juce::PluginHostType().getHostDescription(),
                                      juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName()) },
        { "Session", describeDesktopSession() },
    };

    if (engineText.isNotEmpty())
        details.push_back ({ "Engine", engineText });
}

WebEngineUnavailableView::~WebEngineUnavailableView() = default;

void WebEngineUnavailableView::resized()
{
    if (reopenButton == nullptr)
        return;

    // Below the details that fit; in the middle when the panel shows none.
    const auto layout = computeLayout (getLocalBounds(), (int) details.size());
    // On a panel of 980 x 800 with six details the rows start at 174 and end at 174 + 6 * 19 =
    // 288, which puts the button at 48, 302.
    const auto top = layout.rows.empty() ? layout.support.getBottom() : layout.rows.back().second.getBottom();
    const juce::Rectangle<int> button { layout.title.getX(), top + 14, 200, 30 };

    // The usual place counts only if the whole button fits in it. Otherwise it is centred and
    // shrunk to the panel, so it can still be reached.
    if (layout.showsContent && getLocalBounds().contains (button))
        reopenButton->setBounds (button);
    else
        reopenButton->setBounds (getLocalBounds().withSizeKeepingCentre (juce::jmin (200, getWidth()), juce::jmin (30, getHeight())));
}

juce::String WebEngineUnavailableView::describeDesktopSession()
{
    // Flatpak puts this file at the root of its sandboxes, so its presence tells that the process
    // runs in one.
    return describeDesktopSession (juce::SystemStats::getEnvironmentVariable ("XDG_SESSION_TYPE", {}),
                                   juce::SystemStats::getEnvironmentVariable ("WAYLAND_DISPLAY", {}),
                                   juce::File ("/.flatpak-info").exists());
}

juce::String WebEngineUnavailableView::describeDesktopSession (const juce::String& sessionType, const juce::String& waylandDisplay, bool insideFlatpak)
{
    // The session's own type wins; without it a Wayland display name decides, and with neither X11
    // is assumed.
    auto session = sessionType.isNotEmpty() ? sessionType : (waylandDisplay.isNotEmpty() ? "wayland" : "x11");

    if (insideFlatpak)
        session << "  (inside a Flatpak sandbox)";

    return session;
}

juce::String WebEngineUnavailableView::describeRunning (bool isStandalone, const juce::String& hostDescription, const juce::String& hostExecutableName)
{
    if (isStandalone)
        return "Standalone application";

    // JUCE answers "Unknown" for a host it does not recognise; the name of the host's file says
    // more.
    const auto host = hostDescription.isNotEmpty() && hostDescription != "Unknown" ? hostDescription : hostExecutableName;
    return "Plugin in " + host;
}

juce::String WebEngineUnavailableView::describeCpu (const juce::String& architecture, const juce::String& vendor)
{
    return vendor.isNotEmpty() ? architecture + "  (" + vendor + ")" : architecture;
}

WebEngineUnavailableView::Layout WebEngineUnavailableView::computeLayout (juce::Rectangle<int> bounds, int numRows)
{
    Layout layout;
    const auto w = bounds.getWidth(), h = bounds.getHeight();
    // Margins are a tenth of each side, up to 48 and 40. A panel 324 wide has margins of 32 and
    // 260 left, just enough to show the content; at 323 only 259 are left and the layout stays
    // empty.
    const auto mx = juce::jmin (w / 10, 48), my = juce::jmin (h / 10, 40);
    const auto cw = w - 2 * mx, ch = h - 2 * my;

    if (cw <= 259 || ch <= 159)
        return layout;

    const auto x = bounds.getX() + mx, y = bounds.getY() + my;
    layout.showsContent = true;
    layout.title = { x, y, cw, 30 };
    layout.body = { x, y + 40, cw, 52 };
    layout.support = { x, y + 106, cw, 20 };

    // The support line ends at y + 126, and the rows follow after a gap of 8. With 160 of usable
    // height 26 remain, room for one row of 19.
    auto rowTop = y + 134;
    auto remaining = ch - 134;

    for (int i = 0; i < numRows && remaining >= rowHeight; ++i)
    {
        layout.rows.emplace_back (juce::Rectangle<int> { x, rowTop, labelWidth, rowHeight },
                                  juce::Rectangle<int> { x + labelWidth, rowTop, cw - labelWidth, rowHeight });
        rowTop += rowHeight;
        remaining -= rowHeight;
    }

    return layout;
}

void WebEngineUnavailableView::paint (juce::Graphics& g)
{
    g.fillAll (background);

    const auto layout = computeLayout (getLocalBounds(), (int) details.size());

    if (! layout.showsContent)
        return;

    g.setColour (accent);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText ("Quaro can't display its interface", layout.title, juce::Justification::topLeft, true);

    g.setColour (text);
    g.setFont (juce::Font (14.0f));
    // The button is there only when a new engine may be started, so its presence also chooses the
    // wording.
    const auto cause = reopenButton != nullptr ? "its engine stopped." : "no working engine could be started on this system.";
    g.drawFittedText (juce::String ("Quaro's interface renders in a WebKitGTK webview, and ") + cause
                          + juce::String (juce::CharPointer_UTF8 (" The audio engine is unaffected \xe2\x80\x94 only the interface is missing.")),
                      layout.body, juce::Justification::topLeft, 3);

    g.setColour (accent);
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    g.drawText ("Please send a support request to " + juce::String (supportAddress) + " with these details:",
                layout.support, juce::Justification::topLeft, true);

    g.setFont (juce::Font (12.0f));

    // Goes by the laid-out rows, of which there are never more than details, so the index stays in
    // range.
    for (size_t i = 0; i < layout.rows.size(); ++i)
    {
        // 153 of 255 is 60 % opacity, which sets the labels back behind their values.
        g.setColour (text.withAlpha ((juce::uint8) 153));
        g.drawText (details[i].label, layout.rows[i].first, juce::Justification::topLeft, true);
        g.setColour (text);
        g.drawText (details[i].value, layout.rows[i].second, juce::Justification::topLeft, true);
    }
}
