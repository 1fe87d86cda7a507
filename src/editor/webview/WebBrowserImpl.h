#pragma once

#include "NativeFunctionsProvider.h"
#include "WebBrowserComponent.h"

#include <map>

namespace vurn
{
/** The page side of a web view: the scripts placed in front of the page, the
    initialisation data, the event listeners the page can reach, the native
    functions and the resource provider. It owns the platform object that
    runs the engine.

    Owned by the WebBrowserComponent; message thread only.
*/
class WebBrowserComponent::Impl
{
public:
    class Platform;

    Impl (WebBrowserComponent& owner, const Options& options);
    ~Impl();

    Platform& getPlatform() noexcept { return *platform; }

    /** Evaluates the page's emitByBackend for the event; the answer is ignored. */
    void emitEvent (const juce::Identifier& eventId, const juce::var& payload);
    /** The same for several events, in one script. */
    void emitEvents (const std::vector<Event>& events);

    /** The text the page posted: {eventId, payload} as JSON. */
    void handleInvokeCallback (const juce::String& text);

    /** The page file for a path under the resource root, if any. */
    std::optional<Resource> getResource (const juce::String& path) const;

    /** The options with the platform name and the built-in version function
        added. */
    static Options getOptions (const Options& options);

    /** The scripts placed in front of the page, in order: the integration
        script, one statement per initialisation key (in descending key
        order), the registered event ids, then the options' own scripts. */
    static juce::StringArray makeUserScripts (const Options& builtOptions);

    /** The script that sets up window.__JUCE__ in front of the page. */
    static const char* const integrationScript;

    /** The event script: emitByBackend with the id and the payload's JSON. */
    static juce::String makeEventScript (const juce::Identifier& eventId, const juce::var& payload);

    /** The event scripts of the events, in their order, as one script. */
    static juce::String makeEventsScript (const std::vector<Event>& events);

private:
    static void appendEventScript (std::string& script, const juce::Identifier& eventId, const juce::var& payload);

    WebBrowserComponent& owner;
    NativeFunctionsProvider nativeFunctions;
    ResourceProvider resourceProvider;
    std::map<juce::String, std::vector<EventListener>> eventListeners;
    std::unique_ptr<Platform> platform;

    JUCE_DECLARE_NON_COPYABLE (Impl)
};
} // namespace vurn
