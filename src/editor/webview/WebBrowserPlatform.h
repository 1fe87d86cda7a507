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

    A receiver thread reads the child's pipe and posts each message to the
    message thread with a weak reference to this object's alive token, so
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
    /** Blocks until the engine runs or every start attempt failed. */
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
    juce::String getEngineFailureMessage() const { return engineFailureMessage; }

    /** How long a starting child may take to report its window. */
    static constexpr int handshakeTimeoutMs = 10000;

    static constexpr const char* noEngineText = "No WebKitGTK engine is available: no usable bundle is installed, and the system has no libwebkit2gtk.";
    static constexpr const char* systemStartFailedText = "The system WebKitGTK loaded but could not start a web process.";
    static constexpr const char* exitedText = "The WebKitGTK process exited unexpectedly after the web engine started.";
    static constexpr const char* stalledText = "The WebKitGTK process stopped taking messages, so it was ended.";

    /** How long queued messages may wait for a child that takes none of them,
        and how much may wait, before the child counts as gone. */
    static constexpr int stallLimitMs = 3000;
    static constexpr size_t queueLimitBytes = size_t (64) << 20;
    static juce::String bundleStartFailedText (const juce::String& bundlePath);

private:
    //==============================================================================
    void startWebEngineWithFallback (const InitialisationData& data);
    bool startWebProcess (const InitialisationData& data);
    bool launchWebViewChild();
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
    bool webKitIsAvailable = false;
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
