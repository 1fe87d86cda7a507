#include "WebBrowserPlatform.h"

#include "WebKitBundle.h"
#include "WebKitSymbols.h"
#include "WebViewChildBinary.h"
#include "WebViewChildEnvironment.h"
#include "X11DisplaySettings.h"
#include "../x11/X11ErrorTrap.h"
#include "../x11/X11WindowBackground.h"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace vurn
{
namespace
{
void reportFailure (const char* where, const char* what)
{
    std::cerr << "[WebView] " << where << " failed: " << what << std::endl;
}
} // namespace

/** The child's window, embedded with the framework's XEmbed host.

    The host is made to follow the child's own size changes at once, in its
    X event handling, rather than to answer each with a callback posted to
    the message thread that holds a raw pointer to it: such a callback still
    queued when a host closes the editor would run on freed memory. The
    size the platform asked for is put back right away instead, so the view
    keeps the component's size as before. Message thread only.
*/
class WebBrowserComponent::Impl::Platform::EmbeddedWindow final : public juce::XEmbedComponent
{
public:
    EmbeddedWindow (unsigned long windowId, juce::Colour background)
        : juce::XEmbedComponent (windowId, true, true), clientWindow (windowId), colour (background)
    {
    }

    /** The child's own window. */
    const unsigned long clientWindow;

    /** Seen wherever the child's window does not cover this yet. */
    void paint (juce::Graphics& g) override
    {
        g.fillAll (colour);
    }

    void place (juce::Rectangle<int> bounds)
    {
        wanted = bounds;
        setBounds (bounds);
    }

    void resized() override
    {
        if (getBounds() != wanted)
            setBounds (wanted);
    }

private:
    juce::Colour colour;
    juce::Rectangle<int> wanted;
};

juce::String WebBrowserComponent::Impl::Platform::bundleStartFailedText (const juce::String& bundlePath)
{
    return "The bundled WebKitGTK at " + bundlePath + " could not start, and no system WebKitGTK could be used instead.";
}

WebBrowserComponent::Impl::Platform::Platform (WebBrowserComponent& b, Impl& i, const Options& options, const juce::StringArray& userScripts)
    : juce::Thread (juce::SystemStats::getJUCEVersion() + ": Webview"),
      bundleFolder (resolveWebKitBundleDirectory()),
      browser (b),
      impl (i),
      userAgent (options.getUserAgent()),
      backgroundColour (options.getBackgroundColour()),
      aliveToken (std::make_shared<int> (0))
{
    if (findBundledWebProcess (bundleFolder) == nullptr)
        bundleFolder = juce::File();

    // The host process loads no engine library to learn whether there is one
    // (that alone takes a good part of the editor's opening): the child loads
    // it, and says so when it cannot.
    webKitIsAvailable = true;

    auto& data = initialisationData;
    data.nativeIntegrationsEnabled = options.isNativeIntegrationEnabled();
    data.nativeZoomGestureEnabled = options.isNativeZoomGestureEnabled();
    data.userAgent = options.getUserAgent();
    data.userScript = userScripts.joinIntoString ("\n");
    data.allowedOrigin = options.getAllowedOrigin().value_or (juce::String());
    data.pinchTranslationSensitivity = options.getPinchTranslationSensitivity();
    data.backgroundColour = backgroundColour.getARGB();

    if (! startWebProcess())
        startNextEngine (LastStart::failed);

    constructed = true;
}

WebBrowserComponent::Impl::Platform::~Platform()
{
    stopTimer();

    if (webKitIsAvailable)
    {
        stopReceiverThread();

        // Not in its main loop yet, a starting child would not hear "quit",
        // and holds nothing worth waiting for.
        if (starting)
            abandonStart();
        else if (child.getProcessId() != 0)
        {
            // Let go of the child's window while the child still keeps it.
            closeEmbeddedWindow();
            send ("quit", {});
            sender.reset();

            // A child that misses "quit" still sees its pipe close and ends.
            child.closeChannels();
            reapChildProcess();
        }
    }

    child.closeChannels();
    closeControlPipe();

    // Callbacks still waiting are dropped, not called.
    evaluationCallbacks.clear();
}

//==============================================================================
void WebBrowserComponent::Impl::Platform::startNextEngine (LastStart last)
{
    // The bundle's engine failed: the system's may start instead. Whether
    // there is one only its child finds out: the host process never loads
    // an engine's library, which could clash with the host's own toolkit.
    if (bundleFolder != juce::File())
    {
        failedBundlePath = bundleFolder.getFullPathName();
        bundleFolder = juce::File();

        if (startWebProcess())
            return;
    }

    if (failedBundlePath.isNotEmpty())
    {
        engineFailed (bundleStartFailedText (failedBundlePath));
    }
    else if (last == LastStart::foundNoEngine)
    {
        engineMissing = true;
        engineFailed (noEngineText);
    }
    else
    {
        engineFailed (last == LastStart::timedOut ? startTimedOutText : systemStartFailedText);
    }
}

bool WebBrowserComponent::Impl::Platform::startWebProcess()
{
    if (! launchWebViewChild() || ::pipe2 (controlPipe, O_CLOEXEC) != 0)
    {
        abandonStart();
        return false;
    }

    CommandReceiver::setBlocking (controlPipe[0], false);
    CommandReceiver::setBlocking (controlPipe[1], true);

    // Queued like every later message, so a child that never reads cannot
    // hold this thread even when "init" is more than the pipe takes.
    sender = std::make_unique<CommandSender> (child.getOutChannel());
    sender->send ("init", initialisationData.toVar());

    starting = true;
    handshakeDeadline = juce::Time::getMillisecondCounterHiRes() + handshakeTimeoutMs;
    startTimer (10);
    return true;
}

void WebBrowserComponent::Impl::Platform::checkHandshake()
{
    using State = WebViewChildProcess::WindowReport::State;

    sender->flush();
    const auto report = child.checkWindowId (0);

    if (report.state == State::arrived)
    {
        embedChildWindow ((unsigned long) report.windowId);
        return;
    }

    const auto timedOut = juce::Time::getMillisecondCounterHiRes() >= handshakeDeadline;

    if (report.state == State::waiting && ! timedOut)
        return;

    abandonStart();
    startNextEngine (report.state == State::waiting   ? LastStart::timedOut
                     : report.state == State::noEngine ? LastStart::foundNoEngine
                                                       : LastStart::failed);
}

void WebBrowserComponent::Impl::Platform::embedChildWindow (unsigned long windowId)
{
    starting = false;
    receiver = std::make_unique<CommandReceiver> (static_cast<CommandReceiver::Responder*> (this), child.getInChannel());
    pollList = { { controlPipe[0], POLLIN, 0 }, { child.getInChannel(), POLLIN, 0 } };
    startThread();

    // Embedding already asks the server about the child's window,
    // which the child may close at any moment from now on.
    windowTrap = std::make_unique<X11ErrorTrap> (windowId);
    embeddedWindow = std::make_unique<EmbeddedWindow> (windowId, backgroundColour);
    browser.addAndMakeVisible (*embeddedWindow, -1);
    embeddedWindow->place (browser.getLocalBounds());

    // The child reads them once its engine has started, in the order sent.
    for (const auto& message : std::exchange (waitingForWindow, {}))
        send (message.command, message.params, message.payload);

    if (sender->getPendingBytes() == 0)
        stopTimer();
}

void WebBrowserComponent::Impl::Platform::abandonStart()
{
    starting = false;
    sender.reset();
    child.closeChannels();
    closeControlPipe();
    pollList.clear();
    // Dead, stopped or hung before its main loop: there is nothing to wait for.
    child.kill();
}

void WebBrowserComponent::Impl::Platform::engineFailed (const juce::String& reason)
{
    webKitIsAvailable = false;
    engineFailureMessage = reason;
    waitingForWindow.clear();
    stopTimer();

    // The constructor's caller reads the failure itself.
    if (! constructed)
        return;

    browser.repaint();

    if (browser.onEngineFailure != nullptr)
        browser.onEngineFailure (reason);
}

bool WebBrowserComponent::Impl::Platform::launchWebViewChild()
{
    launcherFile = WebViewLauncherFile::create (webview_child_binary::quaro_webview_child,
                                                (size_t) webview_child_binary::quaro_webview_childSize);

    if (launcherFile == nullptr)
        return false;

    std::vector<std::string> arguments {
        launcherFile->getFile().getFullPathName().toStdString(),
        "--juce-gtkwebkitfork-child",
        std::to_string (WebViewChildProcess::childReadDescriptor),
        std::to_string (WebViewChildProcess::childWriteDescriptor),
    };

    if (userAgent.isNotEmpty())
        arguments.push_back (userAgent.toStdString());

    const auto overrides = WebViewChildEnvironment::buildOverrides (computeGdkScale(), bundleFolder, findBundledWebProcess (bundleFolder));
    const auto environment = WebViewChildEnvironment::build (WebViewChildEnvironment::currentProcessEnvironment(),
                                                             overrides, WebViewChildEnvironment::defaults());
    const auto started = child.start (arguments, environment);

    // posix_spawn returns once the child runs the program's image, so the
    // file is no longer needed: nothing is left in the temporary folder.
    launcherFile.reset();
    return started;
}

int WebBrowserComponent::Impl::Platform::computeGdkScale() const
{
    auto scale = 1.0;

    if (auto* peer = browser.getPeer())
        scale = peer->getPlatformScaleFactor() * (double) peer->getComponent().getDesktopScaleFactor();
    else if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        scale = display->scale;

    const auto settings = X11DisplaySettings::read();
    return WebViewChildEnvironment::computeGdkScale (scale, settings.gdkWindowScalingFactor(), settings.dpi());
}

void WebBrowserComponent::Impl::Platform::reapChildProcess()
{
    closeEmbeddedWindow();
    child.reap();
}

void WebBrowserComponent::Impl::Platform::closeEmbeddedWindow()
{
    // Letting go asks the server about the child's window, which a child that
    // quit or died has closed already: that error must not reach the host.
    // The framework's last request ends in XSync, so every error of the
    // embedding has arrived before the trap goes.
    embeddedWindow.reset();
    windowTrap.reset();
}

void WebBrowserComponent::Impl::Platform::stopReceiverThread()
{
    if (isThreadRunning())
    {
        signalThreadShouldExit();

        const char wake = 0;
        while (::write (controlPipe[1], &wake, 1) < 0 && errno == EINTR) {}

        waitForThreadToExit (-1);
    }

    receiver.reset();
}

void WebBrowserComponent::Impl::Platform::closeControlPipe()
{
    for (auto& fd : controlPipe)
    {
        if (fd > 0)
            ::close (fd);

        fd = 0;
    }
}

void WebBrowserComponent::Impl::Platform::send (const juce::String& command, const juce::var& params, std::span<const std::byte> payload)
{
    if (! canSend() || sender == nullptr)
        return;

    if (starting)
    {
        waitingForWindow.push_back ({ command, params, { payload.begin(), payload.end() } });
        return;
    }

    // A reader that has gone is the receiver's to report: its end of file follows.
    sender->send (command, params, payload);

    if (sender->getPendingBytes() > 0 && ! isTimerRunning())
        startTimer (10);
}

void WebBrowserComponent::Impl::Platform::timerCallback()
{
    if (starting)
    {
        // A timer callback: nothing may escape into the host's message loop.
        try
        {
            checkHandshake();
        }
        catch (const std::exception& e)
        {
            reportFailure ("Starting the web view", e.what());
            closeEmbeddedWindow();
            stopReceiverThread();
            abandonStart();
            engineFailed (systemStartFailedText);
        }

        return;
    }

    if (sender == nullptr || ! canSend())
    {
        stopTimer();
        return;
    }

    sender->flush();

    if (sender->getPendingBytes() == 0)
        stopTimer();
    else if (sender->getStalledMilliseconds() > stallLimitMs || sender->getPendingBytes() > queueLimitBytes)
        childHasGone (stalledText);
}

//==============================================================================
void WebBrowserComponent::Impl::Platform::goToURL (const juce::String& url, const juce::StringArray* headers, const juce::MemoryBlock* postData)
{
    auto params = RecordWriter().with ("url", url).build();

    if (headers != nullptr)
    {
        juce::Array<juce::var> lines;

        for (const auto& line : *headers)
            lines.add (line);

        params.getDynamicObject()->setProperty ("headers", lines);
    }

    if (postData != nullptr)
        params.getDynamicObject()->setProperty ("postData", postData->toBase64Encoding());

    send ("goToURL", params);
}

void WebBrowserComponent::Impl::Platform::goBack()    { send ("goBack", {}); }
void WebBrowserComponent::Impl::Platform::goForward() { send ("goForward", {}); }
void WebBrowserComponent::Impl::Platform::stop()      { send ("stop", {}); }
void WebBrowserComponent::Impl::Platform::refresh()   { send ("refresh", {}); }

void WebBrowserComponent::Impl::Platform::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    if (! canSend())
    {
        if (callback != nullptr)
            callback (EvaluationResult (EvaluationResult::Error { EvaluationResult::Error::Type::unknown, engineFailureMessage }));

        return;
    }

    // Answers carry this id back, so one lost or malformed answer cannot
    // hand every later result to the wrong callback.
    const auto id = nextEvaluationId++;
    EvaluateJavascriptParams params;
    params.requireCallback = callback != nullptr;
    params.evaluationId = id;

    if (callback != nullptr)
        evaluationCallbacks[id] = std::move (callback);

    // The script goes as the raw payload: an event carrying the page's whole
    // state is megabytes, which as a JSON string would be escaped here and
    // parsed again in the child.
    send ("evaluateJavascript", params.toVar(), std::as_bytes (std::span (script.toRawUTF8(), script.getNumBytesAsUTF8())));
}

void WebBrowserComponent::Impl::Platform::resizeWebView()
{
    if (embeddedWindow != nullptr)
        embeddedWindow->place (browser.getLocalBounds());
}

void WebBrowserComponent::Impl::Platform::paintFallback (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void WebBrowserComponent::Impl::Platform::peerChanged()
{
    // The window is mapped before anything is drawn in it, and the child's
    // window comes later: the server shows the background colour meanwhile,
    // as the first frame, rather than what was on the screen before.
    auto* peer = browser.getPeer();
    const auto window = peer != nullptr ? (unsigned long) (std::uintptr_t) peer->getNativeHandle() : 0ul;

    if (window != 0 && window != backgroundWindow && X11WindowBackground::set (window, backgroundColour.getARGB()))
        backgroundWindow = window;
}

//==============================================================================
void WebBrowserComponent::Impl::Platform::run()
{
    while (! threadShouldExit())
    {
        char wake = 0;

        if (::read (controlPipe[0], &wake, 1) != -1 || errno != EAGAIN)
            return;

        receiver->tryNextRead (CommandReceiver::ReadMode::allAvailable);

        if (childProcessFailed.load())
            return;

        for (;;)
        {
            const auto ready = ::poll (pollList.data(), (nfds_t) pollList.size(), 10);

            if (ready > 0)
                break;

            if (ready < 0 && errno != EINTR)
                return;

            if (threadShouldExit())
                return;
        }
    }
}

void WebBrowserComponent::Impl::Platform::handleCommand (const juce::String& name, const juce::var& params, std::span<const std::byte>)
{
    std::weak_ptr<int> alive = aliveToken;

    juce::MessageManager::callAsync ([alive, this, name, params]
                                     {
                                         if (alive.lock() != nullptr)
                                             dispatch (name, params);
                                     });
}

void WebBrowserComponent::Impl::Platform::receiverHadError()
{
    childProcessFailed.exchange (true);
    std::weak_ptr<int> alive = aliveToken;

    juce::MessageManager::callAsync ([alive, this]
                                     {
                                         if (alive.lock() != nullptr)
                                             childHasGone (exitedText);
                                     });
}

void WebBrowserComponent::Impl::Platform::childHasGone (const juce::String& reason)
{
    // The first reason stands: ending the child makes its pipe close too.
    if (child.getProcessId() == 0)
        return;

    childProcessFailed.exchange (true);
    engineFailureMessage = reason;
    stopTimer();
    closeEmbeddedWindow();
    stopReceiverThread();
    sender.reset();
    child.closeChannels();
    // Dead, stopped or hung: waiting for it to end by itself would hold this thread.
    child.kill();
    browser.repaint();

    if (browser.onEngineFailure != nullptr)
        browser.onEngineFailure (reason);
}

void WebBrowserComponent::Impl::Platform::dispatch (const juce::String& name, const juce::var& params)
{
    // An async callback: nothing may escape into the host's message loop.
    try
    {
        const auto url = params.getProperty ("url", {}).toString();

        if (name == "pageAboutToLoad")
        {
            const auto decisionId = static_cast<juce::int64> (params.getProperty ("decision_id", 0));

            // Unanswered, the navigation stays pending in the child.
            if (decisionId == 0 || ! canSend())
                return;

            const auto allow = browser.pageAboutToLoad (url);
            send ("decision", RecordWriter().with ("decision_id", decisionId).with ("allow", allow).build());
        }
        else if (name == "pageFinishedLoading")
        {
            browser.pageFinishedLoading (url);
        }
        else if (name == "newWindowAttemptingToLoad")
        {
            browser.newWindowAttemptingToLoad (url);
        }
        else if (name == "pageLoadHadNetworkError")
        {
            const auto error = params.getProperty ("error", "Unknown error").toString();

            if (browser.pageLoadHadNetworkError (error))
                goToURL ("data:text/plain," + error, nullptr, nullptr);
        }
        else if (name == "invokeCallback")
        {
            impl.handleInvokeCallback (params.toString());
        }
        else if (name == "evaluateJavascriptCallbackParams")
        {
            answerEvaluation (params);
        }
        else if (name == "resourceRequest")
        {
            answerResourceRequest (params);
        }
        else if (name == "webProcessTerminated")
        {
            childHasGone (params.getProperty ("reason", exitedText).toString());
        }

    }
    catch (const std::exception& e)
    {
        reportFailure (name.toRawUTF8(), e.what());
    }
    catch (...)
    {
        reportFailure (name.toRawUTF8(), "unknown exception");
    }
}

void WebBrowserComponent::Impl::Platform::answerEvaluation (const juce::var& params)
{
    const auto answer = EvaluateJavascriptCallbackParams::fromVar (params);

    if (! answer.has_value())
        return;

    const auto found = evaluationCallbacks.find (answer->evaluationId);

    // Evaluations sent without a callback (events) keep no entry.
    if (found == evaluationCallbacks.end())
        return;

    const auto callback = std::move (found->second);
    evaluationCallbacks.erase (found);

    using Error = EvaluationResult::Error;

    if (answer->success)
        callback (EvaluationResult (answer->hasPayload ? answer->payload : juce::var::undefined()));
    else if (answer->error.isNotEmpty())
        callback (EvaluationResult (Error { Error::Type::javascriptException, answer->error }));
    else
        callback (EvaluationResult (Error { Error::Type::unknown, {} }));
}

void WebBrowserComponent::Impl::Platform::answerResourceRequest (const juce::var& params)
{
    const auto request = ResourceRequest::fromVar (params);

    if (! request.has_value() || ! canSend())
        return;

    const auto resource = impl.getResource (request->path);

    ResourceRequestResponse response;
    response.requestId = request->requestId;

    if (resource.has_value())
        response.resource = ResourceRequestResponse::Resource { {}, resource->mimeType };

    // The bytes travel as the frame's raw payload, never as JSON numbers.
    send ("resourceRequestResponse", response.toVar(),
          resource.has_value() ? std::span<const std::byte> (resource->data) : std::span<const std::byte>());
}
} // namespace vurn
