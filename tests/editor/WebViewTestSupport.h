#pragma once

#include "editor/ProtectedWebView.h"
#include "editor/webview/WebKitBundle.h"
#include "support/TestEnvironment.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quaro::test
{
/** Runs the message loop until done() holds or timeoutMs has passed; returns done(). */
bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs = 10000 * timeBoundScale);

/** Sets or clears one environment variable of this test process and puts it
    back afterwards. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* variableName, const char* value);
    ~ScopedEnvironmentVariable();

private:
    const char* name;
    std::optional<std::string> previous;

    ScopedEnvironmentVariable (const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator= (const ScopedEnvironmentVariable&) = delete;
};

/** Evaluates a script in the view and waits for its result; nothing when none came in time. */
std::optional<vurn::WebBrowserComponent::EvaluationResult> evaluateIn (vurn::WebBrowserComponent& view, const juce::String& script,
                                                                      int timeoutMs = 10000 * timeBoundScale);

/** An X server of the test's own (Xvfb, 1280x1024), for a test whose clicks
    and pictures must not meet the windows of tests running beside it.
    Stopped when destroyed. */
class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay();

    /** ":N", empty when no server could be started. */
    const juce::String& name() const noexcept { return displayName; }

private:
    void stop();

    int serverPid = 0;
    juce::String displayName;
};

/** True when an X display is named by DISPLAY. */
bool hasDisplay();

/** A fresh folder (deleted when the tests end) holding an empty file for each name: on LD_LIBRARY_PATH it
    makes the dynamic loader fail those libraries, which stands in for a
    system without them. */
juce::File makeLibraryHidingFolder (const juce::StringArray& libraryNames);

/** Environment for a child test process that sees no WebKitGTK 4.1 (and with
    hideBoth, no 4.0 either), plus the display. */
std::map<std::string, std::string> environmentHidingWebKit (bool hideBoth);

/** The web view children (running or not yet reaped) of this process. */
std::vector<int> webViewChildProcesses();

/** True when the process has a mapped file whose path contains the text. */
bool processMapsLibrary (int pid, const juce::String& fileNamePart);

/** The first mouse button of the display, pressed, moved and released as a
    user would (XTest), so the page sees real gestures. A pointer still
    pressed is released when it goes away. */
class ScreenPointer
{
public:
    ScreenPointer();
    ~ScreenPointer();

    /** False without XTest or a display. */
    bool isAvailable() const noexcept { return display != nullptr; }

    void moveTo (juce::Point<int> position);
    void press();
    void release();

private:
    struct Functions;
    const Functions* functions = nullptr;
    void* display = nullptr;
    bool pressed = false;

    JUCE_DECLARE_NON_COPYABLE (ScreenPointer)
};

/** Clicks the first mouse button at a point of the screen. False without XTest. */
bool clickOnScreen (juce::Point<int> position);

/** The WebKit library the engine tests expect: "libwebkit2gtk-4.1" unless
    QUARO_TEST_EXPECT_WEBKIT names another (a child test run that hides 4.1). */
juce::String expectedWebKitLibrary();

/** A bundle folder whose WebKit libraries are unloadable files, with web
    processes: it qualifies, but no engine starts from it. Without
    breaking40 it holds the 4.1 generation only. */
juce::File makeBrokenBundle (bool breaking40 = true);

/** The editor's web view with its navigation decisions recorded, and new
    windows recorded instead of handed to a browser. */
class RecordingWebView : public ProtectedWebView
{
public:
    using ProtectedWebView::ProtectedWebView;

    bool pageAboutToLoad (const juce::String& newURL) override
    {
        const auto allowed = ProtectedWebView::pageAboutToLoad (newURL);
        decisions.emplace_back (newURL, allowed);
        return allowed;
    }

    void newWindowAttemptingToLoad (const juce::String& newURL) override { newWindows.add (newURL); }

    std::vector<std::pair<juce::String, bool>> decisions;
    juce::StringArray newWindows;
};

/** Sets the process-wide web-engine bundle folder for one scope. */
struct ScopedBundleDir
{
    explicit ScopedBundleDir (const juce::String& value) { vurn::webViewBundleDir (value); }
    ~ScopedBundleDir() { vurn::webViewBundleDir (juce::String()); }
};

/** A desktop window holding the web view on the test page, with native
    functions "echo" (answers at once with its first argument) and "later"
    (answers from a worker thread), and every event the page sends kept by
    name. */
class PageHarness
{
public:
    explicit PageHarness (std::optional<juce::String> allowedOrigin = std::nullopt,
                          juce::Point<int> windowPosition = {});
    ~PageHarness();

    RecordingWebView& view() { return *webView; }

    /** Navigates to the resource root and waits for the page's "pageReady". */
    bool loadPage (int timeoutMs = 15000 * timeBoundScale);

    /** Waits until `count` events of that name have arrived. */
    bool waitForEvents (const juce::String& eventId, size_t count, int timeoutMs = 10000 * timeBoundScale);
    const std::vector<juce::var>& events (const juce::String& eventId) { return received[eventId]; }

    /** Evaluates and waits for the result. */
    std::optional<vurn::WebBrowserComponent::EvaluationResult> evaluate (const juce::String& script, int timeoutMs = 10000 * timeBoundScale);

    /** The web view child's process id, 0 when none runs. */
    int childProcessId() const;

    static vurn::WebBrowserComponent::Options makeOptions (std::map<juce::String, std::vector<juce::var>>& received,
                                                           std::optional<juce::String> allowedOrigin = std::nullopt);

private:
    std::map<juce::String, std::vector<juce::var>> received;
    std::vector<int> childrenBefore;
    std::unique_ptr<juce::Component> window;
    std::unique_ptr<RecordingWebView> webView;
};
} // namespace quaro::test
