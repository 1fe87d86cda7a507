/*
 * Gives the web view tests their surroundings: GUI services for the whole run, temporary folders,
 * X displays, real pointer input and a window with a recording web view. Most waiting goes through
 * runMessageLoopUntil(), which keeps dispatching messages while it polls a condition, so these
 * helpers belong on the message thread. Xlib and XTest are loaded at run time, and without them
 * the pointer helpers do nothing. Child processes are found by reading /proc, and the page harness
 * compares such a list from before its view existed with the current one to tell its own child
 * from others.
 */
#include "WebViewTestSupport.h"

#include "editor/page/TestPageResources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. PrivateDisplay passes it on so that Xvfb inherits
// this process's environment.
extern char** environ;

namespace quaro::test
{
namespace
{
/** A plug-in leaves X error handling to its host, which reports errors and
    carries on. A test process is its own host: without a handler, Xlib ends
    the process at the first error, such as the framework asking for window
    manager atoms that a bare Xvfb has never created. */
void installHostLikeXErrorHandler()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    // The library handle is kept open, because Xlib goes on using the handler after this returns.
    // Where the library or symbol is missing, nothing is installed.
    if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto* setHandler = reinterpret_cast<SetHandler> (::dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}

juce::Array<juce::File>& foldersToDelete()
{
    static juce::Array<juce::File> folders;
    return folders;
}

/** A new folder in the temporary folder, deleted when the tests end. */
juce::File makeTemporaryFolder (const juce::String& name)
{
    // createTempFile() only picks an unused name ending in the given text; the folder itself is
    // made by the next call.
    auto folder = juce::File::createTempFile (name);
    folder.createDirectory();
    foldersToDelete().add (folder);
    return folder;
}

/** The framework's GUI services for every test of this executable. */
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The handler has to be in place before the framework starts up and talks to the X server.
        if (hasDisplay())
            installHostLikeXErrorHandler();

        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

        // A death test's child ends by exit() inside its test, where TearDown
        // never runs, and gtest deletes this environment only after the
        // framework's statics (its message queue's lock among them) are gone.
        // A hook registered after they were made runs before they go.
        static GuiEnvironment* const environment = this;
        // atexit() takes a plain function, so the lambda captures nothing and reaches this object
        // through the static pointer. After a normal TearDown the member is already empty and the
        // hook changes nothing.
        [[maybe_unused]] static const int registered = std::atexit ([] { environment->gui.reset(); });
    }

    void TearDown() override
    {
        gui.reset();

        for (const auto& folder : foldersToDelete())
            folder.deleteRecursively();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

// This initialiser runs before main(), so linking this code in is enough to register the
// environment. GoogleTest takes ownership of the object.
[[maybe_unused]] const auto* const guiEnvironment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment());
} // namespace

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // The condition is asked before the clock, so one that already holds succeeds even with a
    // timeout of 0. Dispatching goes in slices of 5 ms: with a timeout of 12, the checks fall at
    // about 0, 5, 10 and 15 ms, and the last one still counts.
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

// Only the pointer to the name is stored, so the name must outlive this object; a string literal
// does.
ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variableName, const char* value) : name (variableName)
{
    // The old value is copied, since setenv() may invalidate what getenv() returned. An empty
    // optional means the variable was unset, which differs from being set to an empty text.
    if (const char* old = std::getenv (name))
        previous = old;

    if (value != nullptr)
        ::setenv (name, value, 1);
    else
        ::unsetenv (name);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (previous.has_value())
        ::setenv (name, previous->c_str(), 1);
    else
        ::unsetenv (name);
}

std::optional<vurn::WebBrowserComponent::EvaluationResult> evaluateIn (vurn::WebBrowserComponent& view, const juce::String& script,
                                                                      int timeoutMs)
{
    std::optional<vurn::WebBrowserComponent::EvaluationResult> result;
    view.evaluateJavascript (script, [&result] (vurn::WebBrowserComponent::EvaluationResult r) { result.emplace (std::move (r)); });
    // The result arrives through a callback, so the loop has to run for it. The return value is
    // not needed: an empty optional already tells the caller about a timeout.
    runMessageLoopUntil ([&] { return result.has_value(); }, timeoutMs);
    return result;
}

PrivateDisplay::PrivateDisplay()
{
    // Numbers far above the shared displays, spread by process so parallel runs rarely meet.
    const auto first = 300 + (int) (::getpid() % 400);

    // Up to 20 numbers are tried: process 1234 starts at 300 + 34 = 334 and goes no further than
    // 353. A name that has been set ends the search.
    for (int n = first; n < first + 20 && displayName.isEmpty(); ++n)
    {
        const auto number = juce::String (n);
        const juce::File lock ("/tmp/.X" + number + "-lock"), socket ("/tmp/.X11-unix/X" + number);
        // Either file marks the number as taken, so no server is started for it.
        if (lock.exists() || socket.exists())
            continue;

        std::string display = (":" + number).toStdString();
        std::vector<std::string> arguments { "Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp" };
        // These pointers refer into the strings of arguments, which must stay alive and unchanged
        // until the spawn call has returned.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back (argument.data());
        // The spawn call finds the end of the list by this null.
        argv.push_back (nullptr);

        // Sends the server's standard output and error to /dev/null, away from the test output.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // The program is looked up on PATH, and failure is reported by the return value, not by
        // errno. After a failed spawn no further number is tried and the name stays empty.
        const auto spawned = posix_spawnp (&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        if (spawned != 0)
            return;
        serverPid = (int) pid;

        // The socket appears once the server takes clients; a server that lost the number to another one ends.
        const auto ended = [this] { return ::waitpid (serverPid, nullptr, WNOHANG) == serverPid; };
        bool gone = false;
        // ended() also reaps the server when it has exited. The loop stops as soon as that
        // happens, so the same process is not waited for twice.
        runMessageLoopUntil ([&] { return socket.exists() || (gone = ended()); }, 10000);

        // A usable server gives the display its name. One that has ended was already reaped, so
        // its id is just forgotten; one that did neither within 10 seconds is stopped. In both of
        // those cases the next number is tried.
        if (! gone && socket.exists())
            displayName = display;
        else if (gone)
            serverPid = 0;
        else
            stop();
    }
}

PrivateDisplay::~PrivateDisplay()
{
    stop();
}

void PrivateDisplay::stop()
{
    // Besides meaning "no server", this guard keeps kill() from getting 0 or a negative id, which
    // would signal whole groups of processes.
    if (serverPid <= 0)
        return;

    // A terminated server removes its lock file and socket, so the number is free again.
    ::kill (serverPid, SIGTERM);
    ::waitpid (serverPid, nullptr, 0);
    // Makes another call harmless: the constructor may already have stopped a server when the
    // destructor runs.
    serverPid = 0;
}

// Looks at the variable only and opens no connection. A DISPLAY that is set but empty counts as
// none.
bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

juce::File makeLibraryHidingFolder (const juce::StringArray& libraryNames)
{
    const auto folder = makeTemporaryFolder ("hidden-libraries");

    for (const auto& name : libraryNames)
        folder.getChildFile (name).create();

    return folder;
}

std::map<std::string, std::string> environmentHidingWebKit (bool hideBoth)
{
    // Both the versioned and the plain file name are covered, so a lookup by either one meets the
    // empty file.
    juce::StringArray names { "libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1.so" };

    if (hideBoth)
        names.addArray ({ "libwebkit2gtk-4.0.so.37", "libwebkit2gtk-4.0.so" });

    // The search path holds the hiding folder alone; this process's own LD_LIBRARY_PATH is not
    // merged in. DISPLAY is entered even when it is empty.
    std::map<std::string, std::string> environment {
        { "LD_LIBRARY_PATH", makeLibraryHidingFolder (names).getFullPathName().toStdString() },
        { "DISPLAY", juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).toStdString() },
    };

    // Entered only when it has a value, so the map never carries an empty runtime folder.
    if (const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {}); runtime.isNotEmpty())
        environment["XDG_RUNTIME_DIR"] = runtime.toStdString();

    return environment;
}

std::vector<int> webViewChildProcesses()
{
    std::vector<int> children;
    const auto self = (int) ::getpid();

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        // Names that are not numbers, such as "self", read as 0 and are skipped.
        const auto pid = entry.getFileName().getIntValue();

        if (pid <= 0)
            continue;

        // "pid (name) state ppid ...": the name may hold spaces, so read after the last ')'.
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        // From "42 (a b) S 7 ..." this leaves "S 7 ...", so field 0 is the state and field 1 the
        // parent's id. A process that vanished during the scan reads as empty text, yields no
        // fields and is passed over.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        // Other children (the framework runs gsettings to learn the
        // desktop's scale) are none of these tests' business.
        if (fields.size() > 1 && fields[1].getIntValue() == self
            && entry.getChildFile ("comm").loadFileAsString().startsWith ("quaro_webview"))
            children.push_back (pid);
    }

    return children;
}

// A process that is gone, or whose maps cannot be read, gives empty text and so false for a
// library name.
bool processMapsLibrary (int pid, const juce::String& fileNamePart)
{
    return juce::File ("/proc/" + juce::String (pid) + "/maps").loadFileAsString().contains (fileNamePart);
}

// Entry points of Xlib and XTest found at run time, with X types written as void* so no X headers
// are needed. The signatures must match the C functions, because nothing checks the casts from
// dlsym().
struct ScreenPointer::Functions
{
    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    using Flush = int (*) (void*);
    using FakeMotion = int (*) (void*, int, int, int, unsigned long);
    using FakeButton = int (*) (void*, unsigned int, int, unsigned long);

    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    Flush flush = nullptr;
    FakeMotion motion = nullptr;
    FakeButton button = nullptr;

    /** Loaded once; null when either library or a symbol is missing. */
    static const Functions* load()
    {
        // The outcome is kept for the life of the process, failure included, so a missing library
        // is not looked for again. The handles stay open because the function pointers lead into
        // those libraries.
        static const auto loaded = []
        {
            Functions f;
            auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW);
            auto* xtst = ::dlopen ("libXtst.so.6", RTLD_NOW);
            if (x11 == nullptr || xtst == nullptr)
                return std::optional<Functions>();
            f.openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
            f.closeDisplay = reinterpret_cast<CloseDisplay> (::dlsym (x11, "XCloseDisplay"));
            f.flush = reinterpret_cast<Flush> (::dlsym (x11, "XFlush"));
            f.motion = reinterpret_cast<FakeMotion> (::dlsym (xtst, "XTestFakeMotionEvent"));
            f.button = reinterpret_cast<FakeButton> (::dlsym (xtst, "XTestFakeButtonEvent"));
            if (f.openDisplay == nullptr || f.closeDisplay == nullptr || f.flush == nullptr || f.motion == nullptr || f.button == nullptr)
                return std::optional<Functions>();
            return std::optional<Functions> (f);
        }();
        // Points into the static object, so callers share it and must not delete it.
        return loaded.has_value() ? &*loaded : nullptr;
    }
};

// A null name opens the display given by DISPLAY. Without the functions or a connection, display
// stays null; the other methods test just that, since a non-null display implies that the
// functions are there.
ScreenPointer::ScreenPointer() : functions (Functions::load())
{
    if (functions != nullptr)
        display = functions->openDisplay (nullptr);
}

// The button goes up while the connection is still open; otherwise it could stay down on the
// display for whatever runs next.
ScreenPointer::~ScreenPointer()
{
    if (display == nullptr)
        return;
    release();
    functions->closeDisplay (display);
}

void ScreenPointer::moveTo (juce::Point<int> position)
{
    if (display == nullptr)
        return;
    // Screen -1 means the one the pointer is on, and the final 0 asks for no delay.
    functions->motion (display, -1, position.x, position.y, 0);
    // Xlib buffers requests, and nothing else on this connection would send them soon.
    functions->flush (display);
}

// The pressed flag pairs the events: a second press is ignored, and release() sends a button-up
// only after a press.
void ScreenPointer::press()
{
    if (display == nullptr || pressed)
        return;
    functions->button (display, 1, 1, 0);
    functions->flush (display);
    pressed = true;
}

void ScreenPointer::release()
{
    if (display == nullptr || ! pressed)
        return;
    functions->button (display, 1, 0, 0);
    functions->flush (display);
    pressed = false;
}

// True means the events were sent, not that a page has handled them; the caller still has to run
// the message loop to see an effect.
bool clickOnScreen (juce::Point<int> position)
{
    ScreenPointer pointer;
    if (! pointer.isAvailable())
        return false;
    pointer.moveTo (position);
    pointer.press();
    pointer.release();
    return true;
}

juce::String expectedWebKitLibrary()
{
    return juce::SystemStats::getEnvironmentVariable ("QUARO_TEST_EXPECT_WEBKIT", "libwebkit2gtk-4.1");
}

juce::File makeBrokenBundle (bool breaking40)
{
    const auto bundle = makeTemporaryFolder ("broken-bundle");

    // create() also makes the missing parent folders. The files stay empty, so the loader finds
    // them by name but cannot load them.
    for (const auto* path : { "lib/libwebkit2gtk-4.1.so.0", "lib/libwebkit2gtk-4.1.so", "libexec/webkit2gtk-4.1/WebKitWebProcess" })
        bundle.getChildFile (path).create();

    if (breaking40)
        for (const auto* path : { "lib/libwebkit2gtk-4.0.so.37", "lib/libwebkit2gtk-4.0.so", "libexec/webkit2gtk-4.0/WebKitWebProcess" })
            bundle.getChildFile (path).create();

    return bundle;
}

//==============================================================================
vurn::WebBrowserComponent::Options PageHarness::makeOptions (std::map<juce::String, std::vector<juce::var>>& received,
                                                             std::optional<juce::String> allowedOrigin)
{
    // The listeners keep a reference to received, so the map must outlive any view made from these
    // options.
    auto options = vurn::WebBrowserComponent::Options()
                       .withNativeIntegrationEnabled()
                       .withUserAgent ("QuaroTest/1.0")
                       .withResourceProvider (getTestPageResource, allowedOrigin)
                       .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args, auto complete) { complete (args.isEmpty() ? juce::var() : args[0]); })
                       .withNativeFunction ("later", [] (const juce::Array<juce::var>& args, auto complete)
                                            {
                                                // The thread owns copies of the value and the
                                                // completion, so it can answer after this function
                                                // has returned. A call without arguments is answered
                                                // with an empty var.
                                                std::thread ([value = args.isEmpty() ? juce::var() : args[0], complete] { complete (value); }).detach();
                                            });

    // Only these names are recorded. Waiting for one or more events of another name runs into the
    // timeout.
    for (const auto* id : { "pageReady", "echoed", "callResult", "fetchStatus", "roundTripsDone", "countDone" })
        options = options.withEventListener (id, [&received, name = juce::String (id)] (const juce::var& payload) { received[name].push_back (payload); });

    return options;
}

// The list of children is taken before the view exists, which is what lets childProcessId()
// recognise the new one.
PageHarness::PageHarness (std::optional<juce::String> allowedOrigin, juce::Point<int> windowPosition)
    : childrenBefore (webViewChildProcesses())
{
    window = std::make_unique<juce::Component>();
    window->setBounds (windowPosition.x, windowPosition.y, 480, 360);
    window->addToDesktop (0);
    window->setVisible (true);

    webView = std::make_unique<RecordingWebView> (makeOptions (received, std::move (allowedOrigin)));
    webView->setBounds (window->getLocalBounds());
    window->addAndMakeVisible (*webView);
}

PageHarness::~PageHarness()
{
    // The view goes while its parent window still exists. The received map is a member and
    // outlives both, so the listeners' reference stays valid.
    webView.reset();
    window.reset();
}

bool PageHarness::loadPage (int timeoutMs)
{
    webView->goToURL (vurn::WebBrowserComponent::resourceProviderRoot());
    // The two waits follow each other with a full timeout apiece, so with 15000 a failing load can
    // take about 30 seconds.
    return waitForEvents ("pageReady", 1, timeoutMs) && runMessageLoopUntil ([this] { return webView->isPageLoaded(); }, timeoutMs);
}

// Events are counted from the harness's creation, not from this call: when two have already
// arrived, pass 3 to wait for the next one.
bool PageHarness::waitForEvents (const juce::String& eventId, size_t count, int timeoutMs)
{
    return runMessageLoopUntil ([&] { return received[eventId].size() >= count; }, timeoutMs);
}

std::optional<vurn::WebBrowserComponent::EvaluationResult> PageHarness::evaluate (const juce::String& script, int timeoutMs)
{
    return evaluateIn (*webView, script, timeoutMs);
}

// Returns the first child that was not there at construction: with 100 before and 100 and 120 now,
// the answer is 120.
int PageHarness::childProcessId() const
{
    for (auto pid : webViewChildProcesses())
        if (std::find (childrenBefore.begin(), childrenBefore.end(), pid) == childrenBefore.end())
            return pid;

    return 0;
}
} // namespace quaro::test
