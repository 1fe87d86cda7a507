#pragma once

#include "../webview/CommandReceiver.h"
#include "../webview/PinchToWheel.h"
#include "../webview/WebKitSymbolTable.h"
#include "../webview/WebViewRecords.h"

#include <map>
#include <optional>
#include <vector>

/** The web view child process: a GTK plug window holding one WebKit web
    view, driven by the parent's messages over two pipes.

    It reports the plug's X window id so the parent can embed it, then runs
    the GTK main loop. Every engine call goes through WebKitSymbols. Single
    threaded: commands (through a descriptor watch), engine signals and script
    completions all run on the GTK main loop's thread.
*/
class GtkChildProcess final : public vurn::CommandReceiver::Responder
{
public:
    GtkChildProcess (int inChannel, int outChannel);
    ~GtkChildProcess() override;

    /** Waits for "init", builds the view, writes the window id, starts the
        engine and runs the main loop. Returns the process's exit status. */
    int runWebView();

    void handleCommand (const juce::String& name, const juce::var& params, std::span<const std::byte> payload) override;
    void receiverHadError() override;

private:
    const vurn::WebKitSymbols::Table& wk() const { return vurn::WebKitSymbols::getInstance()->table(); }

    void buildWebView();
    /** Writes the 8 bytes the parent waits for: a window id, or noEngineWindowReport. */
    void writeWindowReport (std::uint64_t report) const;
    void startEngine();
    void send (const juce::String& command, const juce::var& params) const;
    void quit();

    void goToURL (const juce::var& params);
    void answerDecision (const juce::var& params);
    void evaluateJavascript (const juce::var& params, std::span<const std::byte> payload);
    void answerResourceRequest (const juce::var& params, std::span<const std::byte> payload);

    gboolean decidePolicy (WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void loadChanged (WebKitLoadEvent event);
    void loadFailed (GError* error);
    void webProcessEnded (WebKitWebProcessTerminationReason reason);
    void scriptMessageReceived (WebKitJavascriptResult* result);
    void resourceRequested (WebKitURISchemeRequest* request);
    gboolean filterEvent (GdkEvent* event);
    void evaluationFinished (juce::int64 evaluationId, GAsyncResult* result);

    struct Callbacks;

    int outChannel;
    vurn::CommandReceiver receiver;
    GtkWidget* plug = nullptr;
    WebKitWebView* webView = nullptr;
    WebKitUserContentManager* manager = nullptr;
    std::vector<WebKitPolicyDecision*> pendingDecisions;
    std::optional<vurn::InitialisationData> initialisationData;
    std::map<juce::int64, WebKitURISchemeRequest*> pendingRequests;
    /** Only for the start's trace: loads before it are the blank page's. */
    bool pageNavigationAsked = false;
    bool quitAsked = false;
    int webProcessEnds = 0;
    /** The parent's last "goToURL", loaded again when the renderer ends. */
    juce::var lastNavigation;
    bool mainLoopRunning = false;
    juce::int64 nextRequestId = 0;
    std::optional<vurn::PinchToWheel> pinch;

    JUCE_DECLARE_NON_COPYABLE (GtkChildProcess)
};

/** The child's entry: argument 2 is the in channel, 3 the out channel. */
extern "C" int juce_gtkWebkitMain (int argc, const char* argv[]);
