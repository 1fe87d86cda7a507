#include "GtkChildProcess.h"

#include "../../persistence/StrictJson.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace
{
constexpr const char* bootstrapScript = "\n"
                                        "window.__JUCE__ = {\n"
                                        "  postMessage: function (object) {\n"
                                        "    window.webkit.messageHandlers.__JUCE__.postMessage(object);\n"
                                        "  },\n"
                                        "};\n";

// With QUARO_WEBVIEW_TRACE naming a file, each stage of the child's start is
// appended to it with the wall clock's time in milliseconds, so a test can
// tell where the time before the page's first paint goes.
void traceStage (const char* stage)
{
    static const char* const path = std::getenv ("QUARO_WEBVIEW_TRACE");

    if (path == nullptr || *path == 0)
        return;

    timespec now {};
    ::clock_gettime (CLOCK_REALTIME, &now);

    if (auto* file = std::fopen (path, "a"))
    {
        std::fprintf (file, "%s %.3f\n", stage, (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6);
        std::fclose (file);
    }
}

void writeError (const juce::String& text)
{
    std::fprintf (stderr, "%s\n", text.toRawUTF8());
    std::fflush (stderr);
}


juce::String fromEngine (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text != nullptr ? text : ""));
}

GdkRGBA toRgba (juce::uint32 argb)
{
    const auto channel = [argb] (int shift) { return (double) ((argb >> shift) & 0xff) / 255.0; };
    return { channel (16), channel (8), channel (0), channel (24) };
}

struct EvaluationContext
{
    GtkChildProcess* owner;
    juce::int64 evaluationId;
};
} // namespace

// The engine's C callbacks, forwarding to the child with its user data.
struct GtkChildProcess::Callbacks
{
    static gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self)
    {
        return static_cast<GtkChildProcess*> (self)->decidePolicy (d, t);
    }

    static void loadChanged (WebKitWebView*, WebKitLoadEvent e, gpointer self)
    {
        static_cast<GtkChildProcess*> (self)->loadChanged (e);
    }

    static gboolean loadFailed (WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self)
    {
        static_cast<GtkChildProcess*> (self)->loadFailed (error);
        return FALSE;
    }

    static void scriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self)
    {
        static_cast<GtkChildProcess*> (self)->scriptMessageReceived (r);
    }

    static void resourceRequest (WebKitURISchemeRequest* request, gpointer self)
    {
        static_cast<GtkChildProcess*> (self)->resourceRequested (request);
    }

    static void webProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self)
    {
        static_cast<GtkChildProcess*> (self)->webProcessEnded (reason);
    }

    static gboolean event (GtkWidget*, GdkEvent* e, gpointer self)
    {
        return static_cast<GtkChildProcess*> (self)->filterEvent (e);
    }

    static gboolean readable (gint, GIOCondition, gpointer self)
    {
        static_cast<GtkChildProcess*> (self)->receiver.tryNextRead (vurn::CommandReceiver::ReadMode::allAvailable);
        return G_SOURCE_CONTINUE;
    }

    static void evaluated (GObject*, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<EvaluationContext> context (static_cast<EvaluationContext*> (data));
        context->owner->evaluationFinished (context->evaluationId, result);
    }
};

GtkChildProcess::GtkChildProcess (int inChannel, int out)
    : outChannel (out), receiver (this, inChannel)
{
}

GtkChildProcess::~GtkChildProcess() = default;

void GtkChildProcess::send (const juce::String& command, const juce::var& params) const
{
    vurn::sendCommand (outChannel, command, params);
}

int GtkChildProcess::runWebView()
{
    vurn::CommandReceiver::setBlocking (outChannel, true);
    vurn::CommandReceiver::setBlocking (receiver.getFd(), true);

    receiver.tryNextRead (vurn::CommandReceiver::ReadMode::oneMessage);

    if (! initialisationData.has_value())
    {
        writeError ("The first message received by GtkChildProcess should have been the initialisationData, but it wasn't.");
        vurn::CommandReceiver::setBlocking (receiver.getFd(), false);
        return 1;
    }

    vurn::CommandReceiver::setBlocking (receiver.getFd(), false);
    // Handling "init" loaded the engine's libraries: where they are missing,
    // the parent hears so in place of a window, and tries no library itself.
    if (! vurn::WebKitSymbols::getInstance()->isLoaded())
    {
        writeWindowReport (vurn::noEngineWindowReport);
        return 1;
    }
    traceStage ("libraries");
    buildWebView();

    // The window and its XEmbed "mapped" flag must be on the server before
    // the parent embeds the window: an embedder that finds the flag unset
    // waits for its change, which can sit unseen in its Xlib queue, so the
    // window is never mapped, GTK never allocates the view, and the page is
    // laid out in an empty viewport for good.
    wk().gdk_display_sync (wk().gdk_display_get_default());

    // The parent waits for exactly these 8 bytes before it embeds the plug.
    writeWindowReport ((std::uint64_t) wk().gtk_plug_get_id (reinterpret_cast<GtkPlug*> (plug)));

    // After the window id: the parent goes on with its own work while the
    // engine starts.
    traceStage ("reported");
    startEngine();

    wk().g_unix_fd_add (receiver.getFd(), G_IO_IN, Callbacks::readable, this);
    receiver.tryNextRead (vurn::CommandReceiver::ReadMode::allAvailable);

    // A parent that closed the editor at once has asked to quit already.
    if (! quitAsked)
    {
        mainLoopRunning = true;
        wk().gtk_main();
        mainLoopRunning = false;
    }

    vurn::WebKitSymbols::destroyInstance();
    return 0;
}

void GtkChildProcess::writeWindowReport (std::uint64_t report) const
{
    const auto* bytes = reinterpret_cast<const char*> (&report);
    size_t written = 0;

    while (written < sizeof (report))
    {
        const auto n = ::write (outChannel, bytes + written, sizeof (report) - written);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        written += (size_t) n;
    }
}

void GtkChildProcess::buildWebView()
{
    const auto& init = *initialisationData;
    const auto& s = wk();

    s.gdk_set_allowed_backends ("x11");
    s.gtk_init (nullptr, nullptr);
    traceStage ("gtk");

    auto* settings = s.webkit_settings_new();
    s.webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    if (init.userAgent.isNotEmpty())
        s.webkit_settings_set_user_agent (settings, init.userAgent.toRawUTF8());

    // Until the page paints, the theme's light window background would show
    // through the view: the page's background stands in for it everywhere.
    {
        const auto css = "window, scrolledwindow, viewport { background-color: #"
                       + juce::String::toHexString ((int) (init.backgroundColour & 0xffffff)).paddedLeft ('0', 6) + "; }";
        auto* provider = s.gtk_css_provider_new();
        s.gtk_css_provider_load_from_data (provider, css.toRawUTF8(), -1, nullptr);
        s.gtk_style_context_add_provider_for_screen (s.gdk_screen_get_default(), reinterpret_cast<GtkStyleProvider*> (provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        s.g_object_unref (provider);
    }
    plug = s.gtk_plug_new (0);
    auto* container = s.gtk_scrolled_window_new (nullptr, nullptr);
    webView = reinterpret_cast<WebKitWebView*> (s.webkit_web_view_new_with_settings (settings));
    traceStage ("view");

    // So is the engine's own white.
    const auto background = toRgba (init.backgroundColour);
    s.webkit_web_view_set_background_color (webView, &background);

    if (! init.nativeZoomGestureEnabled)
    {
        pinch.emplace (init.pinchTranslationSensitivity);
        s.gtk_widget_add_events (reinterpret_cast<GtkWidget*> (webView), GDK_TOUCHPAD_GESTURE_MASK);
        s.g_signal_connect_data (webView, "event", G_CALLBACK (Callbacks::event), this, nullptr, GConnectFlags {});
    }

    if (init.nativeIntegrationsEnabled)
    {
        manager = s.webkit_web_view_get_user_content_manager (webView);
        s.g_signal_connect_data (manager, "script-message-received::__JUCE__", G_CALLBACK (Callbacks::scriptMessage), this, nullptr, GConnectFlags {});
        s.webkit_user_content_manager_register_script_message_handler (manager, "__JUCE__");
        s.webkit_web_context_register_uri_scheme (s.webkit_web_view_get_context (webView), "juce", Callbacks::resourceRequest, this, nullptr);

        const auto scriptText = juce::String (bootstrapScript) + "\n" + init.userScript;
        auto* script = s.webkit_user_script_new (scriptText.toRawUTF8(),
                                                 WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 nullptr, nullptr);
        s.webkit_user_content_manager_add_script (manager, script);
    }

    s.gtk_container_add (reinterpret_cast<GtkContainer*> (container), reinterpret_cast<GtkWidget*> (webView));
    s.gtk_container_add (reinterpret_cast<GtkContainer*> (plug), container);

    s.gtk_widget_show_all (plug);
    // And the window's own, which the X server shows before GTK first draws.
    s.gdk_window_set_background_rgba (s.gtk_widget_get_window (plug), &background);
    traceStage ("shown");
}

void GtkChildProcess::startEngine()
{
    const auto& s = wk();

    // The first load starts the engine's own processes, which takes the
    // engine a long while; a blank page starts them before the parent names
    // its page, which then needs no second start.
    auto* blank = s.webkit_uri_request_new ("about:blank");
    s.webkit_web_view_load_request (webView, blank);
    s.g_object_unref (blank);
    traceStage ("engine");

    s.g_signal_connect_data (webView, "decide-policy", G_CALLBACK (Callbacks::decidePolicy), this, nullptr, GConnectFlags {});
    s.g_signal_connect_data (webView, "load-changed", G_CALLBACK (Callbacks::loadChanged), this, nullptr, GConnectFlags {});
    s.g_signal_connect_data (webView, "load-failed", G_CALLBACK (Callbacks::loadFailed), this, nullptr, GConnectFlags {});
    s.g_signal_connect_data (webView, "web-process-terminated", G_CALLBACK (Callbacks::webProcessTerminated), this, nullptr, GConnectFlags {});
}

//==============================================================================
void GtkChildProcess::handleCommand (const juce::String& name, const juce::var& params, std::span<const std::byte> payload)
{
    const auto& s = wk();

    // Before the view exists only "init" means anything; anything else would
    // reach the engine with no view to act on.
    if (webView == nullptr && name != "init")
        return;

    if (name == "quit")
        quit();
    else if (name == "goToURL")
        goToURL (params);
    else if (name == "goBack")
        s.webkit_web_view_go_back (webView);
    else if (name == "goForward")
        s.webkit_web_view_go_forward (webView);
    else if (name == "refresh")
        s.webkit_web_view_reload (webView);
    else if (name == "stop")
        s.webkit_web_view_stop_loading (webView);
    else if (name == "decision")
        answerDecision (params);
    else if (name == "init")
    {
        if (auto data = vurn::InitialisationData::fromVar (params))
            initialisationData = std::move (data);
    }
    else if (name == "evaluateJavascript")
        evaluateJavascript (params, payload);
    else if (name == "resourceRequestResponse")
        answerResourceRequest (params, payload);
}

void GtkChildProcess::quit()
{
    // Before the main loop runs there is no loop to leave: GTK would only
    // complain, and the loop would then start and never end.
    quitAsked = true;

    if (mainLoopRunning)
        wk().gtk_main_quit();
}

void GtkChildProcess::receiverHadError()
{
    // The parent has gone: nothing is left to show the page to.
    ::_exit (255);
}

void GtkChildProcess::goToURL (const juce::var& params)
{
    const auto url = params.getProperty ("url", {}).toString();

    if (url.isEmpty())
        return;

    const auto& s = wk();
    auto* request = s.webkit_uri_request_new (url.toRawUTF8());

    if (const auto* headers = params.getProperty ("headers", {}).getArray(); headers != nullptr && ! headers->isEmpty())
    {
        // Schemes without HTTP headers (about:, juce:) give no header set.
        if (auto* set = s.webkit_uri_request_get_http_headers (request))
        {
            for (const auto& header : *headers)
            {
                const auto line = header.toString();

                if (! line.containsChar (':'))
                    continue;

                const auto headerName = line.upToFirstOccurrenceOf (":", false, false);
                const auto value = line.fromFirstOccurrenceOf (":", false, false);

                if (headerName.isNotEmpty() && value.isNotEmpty())
                    s.soup_message_headers_append (set, headerName.toRawUTF8(), value.toRawUTF8());
            }
        }
    }

    // "postData" is accepted but not used: the engine's request carries no body.
    traceStage ("navigate");
    lastNavigation = params;
    s.webkit_web_view_load_request (webView, request);
    s.g_object_unref (request);
}

void GtkChildProcess::answerDecision (const juce::var& params)
{
    const auto id = static_cast<juce::int64> (params.getProperty ("decision_id", 0));
    const auto allow = static_cast<bool> (params.getProperty ("allow", false));

    if (id == 0)
        return;

    const auto found = std::find_if (pendingDecisions.begin(), pendingDecisions.end(),
                                     [id] (auto* d) { return (juce::int64) reinterpret_cast<intptr_t> (d) == id; });

    if (found == pendingDecisions.end())
        return;

    auto* decision = *found;
    const auto& s = wk();

    traceStage (pageNavigationAsked ? "navigation-answered" : "blank-navigation-answered");

    if (allow)
        s.webkit_policy_decision_use (decision);
    else
        s.webkit_policy_decision_ignore (decision);

    pendingDecisions.erase (std::remove (pendingDecisions.begin(), pendingDecisions.end(), decision), pendingDecisions.end());
    s.g_object_unref (decision);
}

void GtkChildProcess::evaluateJavascript (const juce::var& params, std::span<const std::byte> payload)
{
    const auto read = vurn::EvaluateJavascriptParams::fromVar (params);

    if (! read.has_value())
    {
        writeError ("Wrong params received by evaluateJavascript()");
        return;
    }

    // The script comes as the raw payload, or in the record when that is empty.
    const auto script = payload.empty() ? read->script.toStdString()
                                        : std::string (reinterpret_cast<const char*> (payload.data()), payload.size());

    // Answered whether or not the parent asked for a callback: the parent
    // keeps a place for every evaluation it sends.
    wk().webkit_web_view_run_javascript (webView, script.c_str(), nullptr, Callbacks::evaluated,
                                         new EvaluationContext { this, read->evaluationId });
}

void GtkChildProcess::evaluationFinished (juce::int64 evaluationId, GAsyncResult* result)
{
    const auto& s = wk();
    vurn::EvaluateJavascriptCallbackParams reply;
    reply.evaluationId = evaluationId;

    GError* error = nullptr;
    auto* jsResult = s.webkit_web_view_run_javascript_finish (webView, result, &error);

    if (jsResult == nullptr)
    {
        reply.error = error != nullptr ? fromEngine (error->message) : juce::String();

        if (error != nullptr)
            s.errorRelease (error);
    }
    else
    {
        if (auto* value = s.webkit_javascript_result_get_js_value (jsResult))
        {
            reply.success = true;

            // No JSON form (undefined, a function) leaves the answer without
            // a payload. The engine's JSON text may be a bare number or
            // string; what the page made it hold is read strictly, and text
            // the reader refuses counts as no JSON form.
            if (auto* json = s.jsc_value_to_json (value, 0))
            {
                reply.hasPayload = vurn::StrictJson::parse (fromEngine (json), reply.payload).wasOk();
                s.g_free (json);
            }
        }

        s.webkit_javascript_result_unref (jsResult);
    }

    send ("evaluateJavascriptCallbackParams", reply.toVar());
}

void GtkChildProcess::answerResourceRequest (const juce::var& params, std::span<const std::byte> payload)
{
    const auto response = vurn::ResourceRequestResponse::fromVar (params);

    if (! response.has_value())
    {
        writeError ("Bad request response received");
        return;
    }

    const auto found = pendingRequests.find (response->requestId);

    if (found == pendingRequests.end())
    {
        writeError ("Outstanding request not found for id " + juce::String (response->requestId));
        return;
    }

    auto* request = found->second;
    pendingRequests.erase (found);

    const auto& s = wk();
    auto* headers = s.soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);

    if (initialisationData->allowedOrigin.isNotEmpty())
        s.soup_message_headers_append (headers, "Access-Control-Allow-Origin", initialisationData->allowedOrigin.toRawUTF8());

    GInputStream* stream = nullptr;
    WebKitURISchemeResponse* answer = nullptr;

    if (response->resource.has_value())
    {
        traceStage (("served:" + fromEngine (s.webkit_uri_scheme_request_get_path (request))).toRawUTF8());
        auto body = payload;

        if (! (response->resource->inlineData.empty() && ! payload.empty()))
        {
            writeError ("The payload of a ResourceRequestResponse should be sent as raw bytes");
            body = response->resource->inlineData;
        }

        s.soup_message_headers_append (headers, "Content-Type", response->resource->mimeType.toRawUTF8());

        auto* bytes = s.g_bytes_new (body.data(), body.size());
        stream = s.g_memory_input_stream_new_from_bytes (bytes);
        s.g_bytes_unref (bytes);

        answer = s.webkit_uri_scheme_response_new (stream, (gint64) body.size());
        s.webkit_uri_scheme_response_set_status (answer, 200, nullptr);
    }
    else
    {
        stream = s.g_memory_input_stream_new();
        answer = s.webkit_uri_scheme_response_new (stream, 0);
        s.webkit_uri_scheme_response_set_status (answer, 404, nullptr);
    }

    s.webkit_uri_scheme_response_set_http_headers (answer, headers);
    s.webkit_uri_scheme_request_finish_with_response (request, answer);

    s.g_object_unref (answer);
    s.g_object_unref (stream);
    s.g_object_unref (request);
}

//==============================================================================
gboolean GtkChildProcess::decidePolicy (WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    const auto& s = wk();

    switch (type)
    {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        {
            auto* navigation = reinterpret_cast<WebKitNavigationPolicyDecision*> (decision);

            // Named target frames are the engine's business.
            if (fromEngine (s.webkit_navigation_policy_decision_get_frame_name (navigation)).isNotEmpty())
                return FALSE;

            (s.g_object_ref) (decision);
            pendingDecisions.push_back (decision);

            auto* action = s.webkit_navigation_policy_decision_get_navigation_action (navigation);
            const auto url = fromEngine (s.webkit_uri_request_get_uri (s.webkit_navigation_action_get_request (action)));
            pageNavigationAsked = pageNavigationAsked || url != "about:blank";
            traceStage (url == "about:blank" ? "blank-navigation-asked" : "navigation-asked");
            send ("pageAboutToLoad", vurn::RecordWriter().with ("url", url).with ("decision_id", (juce::int64) reinterpret_cast<intptr_t> (decision)).build());
            return TRUE;
        }

        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        {
            auto* navigation = reinterpret_cast<WebKitNavigationPolicyDecision*> (decision);
            auto* action = s.webkit_navigation_policy_decision_get_navigation_action (navigation);
            const auto url = fromEngine (s.webkit_uri_request_get_uri (s.webkit_navigation_action_get_request (action)));
            send ("newWindowAttemptingToLoad", vurn::RecordWriter().with ("url", url).build());
            s.webkit_policy_decision_ignore (decision);
            return TRUE;
        }

        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            s.webkit_policy_decision_use (decision);
            return TRUE;

        default:
            return FALSE;
    }
}

void GtkChildProcess::loadChanged (WebKitLoadEvent event)
{
    // The blank page that starts the engine loads while the page's own load
    // is asked for: the loads before the page's navigation are the blank one's.
    const auto blank = ! pageNavigationAsked;
    traceStage (event == WEBKIT_LOAD_STARTED   ? (blank ? "blank-load-started" : "load-started")
              : event == WEBKIT_LOAD_COMMITTED ? (blank ? "blank-load-committed" : "load-committed")
              : event == WEBKIT_LOAD_FINISHED  ? (blank ? "blank-load-finished" : "load-finished")
                                               : "load-redirected");

    if (event == WEBKIT_LOAD_FINISHED)
        send ("pageFinishedLoading", vurn::RecordWriter().with ("url", fromEngine (wk().webkit_web_view_get_uri (webView))).build());
}

void GtkChildProcess::loadFailed (GError* error)
{
    send ("pageLoadHadNetworkError", vurn::RecordWriter().with ("error", error != nullptr ? fromEngine (error->message) : juce::String ("unknown error")).build());
}

void GtkChildProcess::webProcessEnded (WebKitWebProcessTerminationReason reason)
{
    // The engine starts a new renderer for a reload: one crash costs the
    // page's state, not the editor. A second one is no accident, and the
    // parent is told why, so it can say so instead of showing a blank view.
    const auto why = juce::String (reason == WEBKIT_WEB_PROCESS_CRASHED                ? "it crashed"
                                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used more memory than allowed"
                                                                                      : "it was ended");
    writeError ("The page's web process ended (" + why + ")" + (webProcessEnds == 0 ? ": reloading the page" : ""));

    // The page the parent asked for, not the view's current address: a
    // renderer that ended before the page had loaded leaves the blank one there.
    if (webProcessEnds++ == 0)
    {
        if (lastNavigation.isVoid())
            wk().webkit_web_view_reload (webView);
        else
            goToURL (lastNavigation);
    }
    else
        send ("webProcessTerminated", vurn::RecordWriter().with ("reason", "The WebKitGTK web process that shows the page ended twice (" + why + ").").build());
}

void GtkChildProcess::scriptMessageReceived (WebKitJavascriptResult* result)
{
    const auto& s = wk();

    if (auto* text = s.jsc_value_to_string (s.webkit_javascript_result_get_js_value (result)))
    {
        send ("invokeCallback", fromEngine (text));
        s.g_free (text);
    }
}

void GtkChildProcess::resourceRequested (WebKitURISchemeRequest* request)
{
    const auto& s = wk();
    const auto id = nextRequestId;
    nextRequestId = vurn::ResourceRequest::nextRequestId (id);

    (s.g_object_ref) (request);
    pendingRequests[id] = request;

    vurn::ResourceRequest message;
    message.requestId = id;
    message.path = fromEngine (s.webkit_uri_scheme_request_get_path (request));
    traceStage (("asked:" + message.path).toRawUTF8());
    send ("resourceRequest", message.toVar());
}

gboolean GtkChildProcess::filterEvent (GdkEvent* event)
{
    if (event->type == GDK_TOUCHPAD_PINCH)
    {
        const auto& p = event->touchpad_pinch;
        const auto phase = p.phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN    ? vurn::PinchToWheel::Phase::begin
                         : p.phase == GDK_TOUCHPAD_GESTURE_PHASE_UPDATE ? vurn::PinchToWheel::Phase::update
                         : p.phase == GDK_TOUCHPAD_GESTURE_PHASE_END    ? vurn::PinchToWheel::Phase::end
                                                                        : vurn::PinchToWheel::Phase::cancel;

        if (auto script = pinch->handlePinch (phase, p.scale, p.x, p.y))
            wk().webkit_web_view_run_javascript (webView, script->toRawUTF8(), nullptr, nullptr, nullptr);

        return TRUE;
    }

    if (event->type == GDK_SCROLL)
        return (event->scroll.state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;

    return FALSE;
}

//==============================================================================
extern "C" __attribute__ ((visibility ("default"))) int juce_gtkWebkitMain (int argc, const char* argv[])
{
    traceStage ("exec");

    if (argc < 4)
        return -1;

    const auto outChannel = juce::String (argv[3]).getIntValue();
    const auto inChannel = juce::String (argv[2]).getIntValue();
    vurn::CommandReceiver::setBlocking (inChannel, false);

    GtkChildProcess child (inChannel, outChannel);
    return child.runWebView();
}
