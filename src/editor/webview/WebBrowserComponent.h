#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vurn
{
/** A web view whose page is served from our own resources, that answers the
    page's native function calls and pushes named events to the page.

    The engine (WebKitGTK) runs in a child process started with exec; its
    window is embedded here over XEmbed once the child reports it, and until
    then the component paints its background colour. When no engine can be
    started the component paints that colour and getEngineFailureMessage()
    says why.

    Message thread only. Subclasses override the navigation hooks.
*/
class WebBrowserComponent : public juce::Component
{
public:
    class Impl;

    /** A page file: its bytes and MIME type. */
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using NativeFunctionCompletion = std::function<void (juce::var)>;

    /** Called on the message thread with the page's arguments. The completion
        may be called later, from any thread, exactly once. */
    using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;
    using EventListener = std::function<void (const juce::var&)>;

    /** What a script evaluation gave: a value, or an error. */
    class EvaluationResult
    {
    public:
        struct Error
        {
            enum class Type
            {
                unknown,
                javascriptException
            };

            Type type = Type::unknown;
            juce::String message;
        };

        explicit EvaluationResult (juce::var v) : value (std::move (v)) {}
        explicit EvaluationResult (Error e) : value (std::move (e)) {}

        const juce::var* getResult() const { return std::get_if<juce::var> (&value); }
        const Error* getError() const { return std::get_if<Error> (&value); }

    private:
        std::variant<juce::var, Error> value;
    };

    using EvaluationCallback = std::function<void (EvaluationResult)>;

    /** How the view is built; fixed once the view exists. */
    class Options
    {
    public:
        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const;
        [[nodiscard]] Options withNativeZoomGestureEnabled (bool enabled) const;
        [[nodiscard]] Options withPinchTranslationSensitivity (float sensitivity) const;
        [[nodiscard]] Options withUserAgent (const juce::String& agent) const;
        /** What the view shows before its page paints (white by default):
            the page's own background, so opening shows no flash of another colour. */
        [[nodiscard]] Options withBackgroundColour (juce::Colour colour) const;

        /** Serves every request under resourceProviderRoot(). With an allowed
            origin, answers carry it as "Access-Control-Allow-Origin". */
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider,
                                                    std::optional<juce::String> allowedOrigin = std::nullopt) const;

        /** Replaces a function of the same name. */
        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;
        [[nodiscard]] Options withEventListener (const juce::Identifier& eventId, EventListener listener) const;
        [[nodiscard]] Options withUserScript (const juce::String& script) const;
        [[nodiscard]] Options withInitialisationData (const juce::String& key, const juce::var& value) const;

        bool isNativeIntegrationEnabled() const noexcept { return nativeIntegration; }
        bool isNativeZoomGestureEnabled() const noexcept { return nativeZoomGesture; }
        float getPinchTranslationSensitivity() const noexcept { return pinchSensitivity; }
        const juce::String& getUserAgent() const noexcept { return userAgent; }
        juce::Colour getBackgroundColour() const noexcept { return backgroundColour; }
        const ResourceProvider& getResourceProvider() const noexcept { return resourceProvider; }
        const std::optional<juce::String>& getAllowedOrigin() const noexcept { return allowedOrigin; }
        const std::vector<std::pair<juce::Identifier, NativeFunction>>& getNativeFunctions() const noexcept { return nativeFunctions; }
        const std::vector<std::pair<juce::Identifier, EventListener>>& getEventListeners() const noexcept { return eventListeners; }
        const juce::StringArray& getUserScripts() const noexcept { return userScripts; }
        const std::vector<std::pair<juce::String, juce::var>>& getInitialisationData() const noexcept { return initialisationData; }

    private:
        bool nativeIntegration = false;
        bool nativeZoomGesture = false;
        float pinchSensitivity = 1.0f;
        juce::String userAgent;
        juce::Colour backgroundColour = juce::Colours::white;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
        std::vector<std::pair<juce::Identifier, EventListener>> eventListeners;
        juce::StringArray userScripts;
        std::vector<std::pair<juce::String, juce::var>> initialisationData;
    };

    /** Starts the engine without waiting for it: what is asked of the view
        meanwhile is sent once the engine's window has come. Only a child that
        could not be started at all fails here; a later failure of the start
        reaches onEngineFailure. */
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    //==============================================================================
    void goToURL (const juce::String& url,
                  const juce::StringArray* headers = nullptr,
                  const juce::MemoryBlock* postData = nullptr);
    void goBack();
    void goForward();
    void stop();
    void refresh();

    /** The callback (which may be empty) gets the script's value or error. */
    void evaluateJavascript (const juce::String& script, EvaluationCallback callback = nullptr);

    /** Sends an event to the page's backend listeners while this component's
        own visible flag is set; otherwise drops it. */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    /** An event for the page: its id and payload. */
    using Event = std::pair<juce::Identifier, juce::var>;

    /** Sends the events, in order, as one script the page runs at once, under
        the same visible flag: each script costs the engine a message to its
        web process and a run of its own, whatever it holds. */
    void emitEventsIfBrowserIsVisible (const std::vector<Event>& events);

    /** Empty while an engine runs or starts; otherwise why none does. */
    juce::String getEngineFailureMessage() const;

    /** True once a start failed because no engine is installed at all:
        starting one again cannot help. */
    bool isEngineMissing() const;

    /** Called on the message thread, with the failure text, when a running
        engine's child has died, stalled or lost its page's renderer twice,
        or when no started child reported its window in time (after the
        system's engine was tried too); the child is ended by then. It must
        not delete this component. */
    std::function<void (const juce::String& reason)> onEngineFailure;

    /** The address the page's resources are served under. */
    static juce::String resourceProviderRoot();

    //==============================================================================
    /** Before each navigation of the page: true lets it proceed. */
    virtual bool pageAboutToLoad (const juce::String& newURL);
    virtual void pageFinishedLoading (const juce::String& url);

    /** True shows the error text as the page. */
    virtual bool pageLoadHadNetworkError (const juce::String& errorInfo);
    virtual void windowCloseRequest();
    virtual void newWindowAttemptingToLoad (const juce::String& newURL);

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};
} // namespace vurn
