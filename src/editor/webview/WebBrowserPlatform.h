#pragma once

#include "CommandReceiver.h"
#include "WebBrowserImpl.h"
#include "WebViewChildProcess.h"
#include "WebViewLauncherFile.h"
#include "WebViewRecords.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <map>
#include <poll.h>

namespace vurn
{
/** The Linux engine of a web view: starts the web view child, embeds its
    window, turns the component's operations into messages for it and
    dispatches its messages on the message thread.

    A receiver thread reads the child's pipe and posts each message to the
    message thread with a weak reference to this object's alive token, so
    messages that arrive after destruction are dropped. Everything else runs
    on the message thread. There is no restart: a dead child leaves the view
    white with a failure text until a new component is made.
*/
class WebBrowserComponent::Impl::Platform final : private juce::Thread,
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
    void childHasGone();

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
