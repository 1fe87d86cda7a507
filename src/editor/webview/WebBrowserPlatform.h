#pragma once

#include "CommandReceiver.h"
#include "CommandSender.h"
#include "WebBrowserImpl.h"
#include "WebViewChildProcess.h"
#include "WebViewLauncherFile.h"
#include "WebViewRecords.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <map>
#include <poll.h>

class X11ErrorTrap;

namespace vurn
{
/** The Linux engine of a web view: starts the web view child, embeds its
    window, turns the component's operations into messages for it and
    dispatches its messages on the message thread.

    The child is started in the constructor, which does not wait for it: the
    platform's timer looks for the child's window report, embeds the window
    when it comes and only then sends what the component asked for meanwhile.
    A child that dies, stops or does not report within handshakeTimeoutMs is
    ended; the bundle's engine then gives way to the system's, and when no
    engine is left the component's onEngineFailure hears why.

    A receiver thread reads the running child's pipe and posts each message to
    the message thread with a weak reference to this object's alive token, so
    messages that arrive after destruction are dropped. Everything else runs
    on the message thread, which never waits on the child: messages the pipe
    cannot take yet are queued, and a child that takes none of them for
    stallLimitMs is treated as gone. A child that died, stalled or lost its
    page's renderer twice is ended and reaped at once, and the component's
    onEngineFailure hears why; there is no restart: a new engine needs a new
    component.
*/
class WebBrowserComponent::Impl::Platform final : private juce::Thread,
                                                  private juce::Timer,
                                                  private CommandReceiver::Responder
{
public:
    /** Starts the child; fails at once only when no child could be started at all. */
    Platform (WebBrowserComponent& browser, Impl& impl, const Options& options, const juce::StringArray& userScripts);
    ~Platform() override;

    //==============================================================================
    void goToURL (const juce::String& url, const juce::StringArray* headers, const juce::MemoryBlock* postData);
    void goBack();
    void goForward();
    void stop();
    void refresh();
    void evaluateJavascript (const juce::String& script, EvaluationCallback callback);
    void resizeWebView();
    void paintFallback (juce::Graphics& g);
    /** The component's window may have changed: see X11WindowBackground. */
    void peerChanged();
    juce::String getEngineFailureMessage() const { return engineFailureMessage; }
    bool isEngineMissing() const noexcept { return engineMissing; }

    /** How long a starting child may take to report its window. */
    static constexpr int handshakeTimeoutMs = 10000;

    static constexpr const char* noEngineText = "No WebKitGTK engine is available: no usable bundle is installed, and the system has no libwebkit2gtk.";
    static constexpr const char* systemStartFailedText = "The system WebKitGTK loaded but could not start a web process.";
    static constexpr const char* exitedText = "The WebKitGTK process exited unexpectedly after the web engine started.";
    static constexpr const char* stalledText = "The WebKitGTK process stopped taking messages, so it was ended.";
    static constexpr const char* startTimedOutText = "The WebKitGTK process did not show its window in time, so it was ended.";

    /** How long queued messages may wait for a child that takes none of them,
        and how much may wait, before the child counts as gone. */
    static constexpr int stallLimitMs = 3000;
    static constexpr size_t queueLimitBytes = size_t (64) << 20;
    static juce::String bundleStartFailedText (const juce::String& bundlePath);

private:
    //==============================================================================
    /** Starts a child on the next engine to try, or gives up when none is left. */
    /** How the last child's start ended. */
    enum class LastStart
    {
        failed,
        timedOut,
        foundNoEngine
    };
    void startNextEngine (LastStart last);
    /** Starts a child and sends it "init"; false when none could be started. */
    bool startWebProcess();
    bool launchWebViewChild();
    /** Message thread: looks for the starting child's window report. */
    void checkHandshake();
    void embedChildWindow (unsigned long windowId);
    /** Ends a child that did not get as far as its main loop. */
    void abandonStart();
    void engineFailed (const juce::String& reason);
    void reapChildProcess();
    /** Lets go of the child's window, its errors trapped. */
    void closeEmbeddedWindow();
    void stopReceiverThread();
    void closeControlPipe();
    int computeGdkScale() const;
    bool canSend() const noexcept { return webKitIsAvailable && ! childProcessFailed.load(); }
    void send (const juce::String& command, const juce::var& params, std::span<const std::byte> payload = {});

    void run() override;
    void handleCommand (const juce::String& name, const juce::var& params, std::span<const std::byte> payload) override;
    void receiverHadError() override;
    void dispatch (const juce::String& name, const juce::var& params);
    void answerEvaluation (const juce::var& params);
    void answerResourceRequest (const juce::var& params);
    /** Ends and reaps the child, lets go of its window and tells the component why. */
    void childHasGone (const juce::String& reason);
    void timerCallback() override;

    class EmbeddedWindow;

    //==============================================================================
    /** A message the component sent before the child's window came. */
    struct WaitingMessage
    {
        juce::String command;
        juce::var params;
        std::vector<std::byte> payload;
    };

    bool webKitIsAvailable = false;
    bool constructed = false;
    bool engineMissing = false;
    /** A child runs but has not reported its window yet. */
    bool starting = false;
    double handshakeDeadline = 0.0;
    std::vector<WaitingMessage> waitingForWindow;
    InitialisationData initialisationData;
    juce::String failedBundlePath;
    /** The window whose background was set last. */
    unsigned long backgroundWindow = 0;
    std::atomic<bool> childProcessFailed { false };
    juce::File bundleFolder;
    juce::String engineFailureMessage;
    WebBrowserComponent& browser;
    Impl& impl;
    juce::String userAgent;
    juce::Colour backgroundColour;
    std::unique_ptr<CommandReceiver> receiver;
    WebViewChildProcess child;
    std::unique_ptr<CommandSender> sender;
    /** Stands while the child's window is embedded: see closeEmbeddedWindow. */
    std::unique_ptr<X11ErrorTrap> windowTrap;
    int controlPipe[2] {};
    std::unique_ptr<EmbeddedWindow> embeddedWindow;
    std::shared_ptr<int> aliveToken;
    std::vector<pollfd> pollList;
    std::unique_ptr<WebViewLauncherFile> launcherFile;
    std::map<juce::int64, EvaluationCallback> evaluationCallbacks;
    juce::int64 nextEvaluationId = 1;

    JUCE_DECLARE_NON_COPYABLE (Platform)
};
} // namespace vurn
