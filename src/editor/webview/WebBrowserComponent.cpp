/*
 * Collects a web view's settings, then forwards what is asked of the view to the platform object
 * its Impl creates. Each Options setter changes a copy and returns it, so calls chain and a result
 * that is not used is lost. The constructor gives the finished Options to Impl, which adds its own
 * entries and builds the platform from them. From then on navigation, scripts, painting and sizing
 * go straight to the platform, while events pass through Impl, which first turns them into
 * scripts.
 */
#include "WebBrowserComponent.h"

#include "WebBrowserImpl.h"
#include "WebBrowserPlatform.h"

namespace vurn
{
WebBrowserComponent::Options WebBrowserComponent::Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto o = *this;
    o.nativeIntegration = enabled;
    return o;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeZoomGestureEnabled (bool enabled) const
{
    auto o = *this;
    o.nativeZoomGesture = enabled;
    return o;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withPinchTranslationSensitivity (float sensitivity) const
{
    auto o = *this;
    o.pinchSensitivity = sensitivity;
    return o;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withUserAgent (const juce::String& agent) const
{
    auto o = *this;
    o.userAgent = agent;
    return o;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withBackgroundColour (juce::Colour colour) const
{
    auto o = *this;
    o.backgroundColour = colour;
    return o;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withResourceProvider (ResourceProvider provider,
                                                                                std::optional<juce::String> origin) const
{
    auto o = *this;
    o.resourceProvider = std::move (provider);
    // Set even when no origin is given, so a second call without one clears the origin of the
    // first.
    o.allowedOrigin = std::move (origin);
    return o;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction (const juce::Identifier& name, NativeFunction function) const
{
    auto o = *this;
    auto& list = o.nativeFunctions;
    // A replaced function moves to the end: a, b and then a again leaves b, a.
    list.erase (std::remove_if (list.begin(), list.end(), [&] (const auto& entry) { return entry.first == name; }), list.end());
    list.emplace_back (name, std::move (function));
    return o;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withEventListener (const juce::Identifier& eventId, EventListener listener) const
{
    auto o = *this;
    // Listeners of the same id add up, and Impl calls them in the order they were added.
    o.eventListeners.emplace_back (eventId, std::move (listener));
    return o;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withUserScript (const juce::String& script) const
{
    auto o = *this;
    o.userScripts.add (script);
    return o;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withInitialisationData (const juce::String& key, const juce::var& value) const
{
    auto o = *this;
    // A repeated key is kept too: Impl groups values by key, so "k" with 1 and then 2 reaches the
    // page as [1,2], and a single 1 as [1].
    o.initialisationData.emplace_back (key, value);
    return o;
}

//==============================================================================
WebBrowserComponent::WebBrowserComponent (const Options& options)
{
    setOpaque (true);
    // The member stays null until Impl's constructor returns, hence the null checks in the
    // component callbacks below.
    impl = std::make_unique<Impl> (*this, options);
}

WebBrowserComponent::~WebBrowserComponent()
{
    // Clears the pointer before deleting the Impl, so a callback reached during teardown finds
    // null and skips the platform.
    impl.reset();
}

void WebBrowserComponent::goToURL (const juce::String& url, const juce::StringArray* headers, const juce::MemoryBlock* postData)
{
    impl->getPlatform().goToURL (url, headers, postData);
}

void WebBrowserComponent::goBack()    { impl->getPlatform().goBack(); }
void WebBrowserComponent::goForward() { impl->getPlatform().goForward(); }
void WebBrowserComponent::stop()      { impl->getPlatform().stop(); }
void WebBrowserComponent::refresh()   { impl->getPlatform().refresh(); }

void WebBrowserComponent::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    impl->getPlatform().evaluateJavascript (script, std::move (callback));
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    // Dropped events are not kept for later. Answers to native functions skip this check, as Impl
    // emits them itself.
    if (isVisible())
        impl->emitEvent (eventId, payload);
}

void WebBrowserComponent::emitEventsIfBrowserIsVisible (const std::vector<Event>& events)
{
    // Checked once for the whole batch, so the events go out together or not at all.
    if (isVisible())
        impl->emitEvents (events);
}

juce::String WebBrowserComponent::getEngineFailureMessage() const
{
    return impl->getPlatform().getEngineFailureMessage();
}

bool WebBrowserComponent::isEngineMissing() const
{
    return impl->getPlatform().isEngineMissing();
}

juce::String WebBrowserComponent::resourceProviderRoot()
{
    return "juce://juce.backend/";
}

bool WebBrowserComponent::pageAboutToLoad (const juce::String&)          { return true; }
void WebBrowserComponent::pageFinishedLoading (const juce::String&)      {}
bool WebBrowserComponent::pageLoadHadNetworkError (const juce::String&)  { return true; }
void WebBrowserComponent::windowCloseRequest()                           {}
void WebBrowserComponent::newWindowAttemptingToLoad (const juce::String&) {}

void WebBrowserComponent::paint (juce::Graphics& g)
{
    if (impl != nullptr)
        impl->getPlatform().paintFallback (g);
}

void WebBrowserComponent::resized()
{
    // Also reached while the engine is still starting inside the constructor.
    if (impl != nullptr)
        impl->getPlatform().resizeWebView();
}

// Reached when this component or a parent of it is moved, which can put it in another native
// window.
void WebBrowserComponent::parentHierarchyChanged()
{
    juce::Component::parentHierarchyChanged();

    if (impl != nullptr)
        impl->getPlatform().peerChanged();
}

std::unique_ptr<juce::AccessibilityHandler> WebBrowserComponent::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}
} // namespace vurn
