#include "WebBrowserImpl.h"

#include "../../persistence/StrictJson.h"
#include "WebBrowserPlatform.h"
#include "WebViewRecords.h"

#include <string>

namespace vurn
{
// Defines window.__JUCE__ where the child's bootstrap has not, with the event
// hub the page and the native side talk through. Listener ids count from 0
// per event id; emitByBackend calls listeners in the order they were added.
const char* const WebBrowserComponent::Impl::integrationScript = R"js(
(function () {
  if (typeof window.__JUCE__ === "undefined") {
    console.warn("The 'window.__JUCE__' object is undefined. Native integration features will not work. Defining a placeholder 'window.__JUCE__' object.");
    window.__JUCE__ = {};
  }

  if (typeof window.__JUCE__.postMessage === "undefined")
    window.__JUCE__.postMessage = function () {};

  if (typeof window.__JUCE__.initialisationData === "undefined") {
    window.__JUCE__.initialisationData = {
      __juce__platform: [],
      __juce__functions: [],
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: [],
      __juce__toggles: [],
      __juce__comboBoxes: [],
    };
  }

  if (typeof window.__JUCE__.backend === "undefined") {
    class ListenerList {
      constructor() { this.listeners = new Map(); this.nextId = 0; }
      add(fn) { const id = this.nextId++; this.listeners.set(id, fn); return id; }
      remove(id) { this.listeners.delete(id); }
      call(payload) { for (const fn of [...this.listeners.values()]) fn(payload); }
    }

    class Backend {
      constructor() { this.lists = new Map(); }

      addEventListener(eventId, fn) {
        if (!this.lists.has(eventId))
          this.lists.set(eventId, new ListenerList());

        return [eventId, this.lists.get(eventId).add(fn)];
      }

      removeEventListener([eventId, id]) {
        const list = this.lists.get(eventId);

        if (list !== undefined)
          list.remove(id);
      }

      emitEvent(eventId, object) {
        window.__JUCE__.postMessage(JSON.stringify({ eventId: eventId, payload: object }));
      }

      emitByBackend(eventId, jsonText) {
        const list = this.lists.get(eventId);

        if (list !== undefined)
          list.call(JSON.parse(jsonText));
      }
    }

    window.__JUCE__.backend = new Backend();
  }
})();
)js";

WebBrowserComponent::Impl::Impl (WebBrowserComponent& o, const Options& options)
    : owner (o),
      // Answers reach the page even while the view is hidden: a reply the
      // page waits for must not be lost because the editor was minimised.
      nativeFunctions ([this] (const juce::var& completion) { emitEvent ("__juce__complete", completion); })
{
    const auto built = nativeFunctions.buildOptions (getOptions (options));
    resourceProvider = built.getResourceProvider();

    for (const auto& [eventId, listener] : built.getEventListeners())
        eventListeners[eventId.toString()].push_back (listener);

    platform = std::make_unique<Platform> (owner, *this, built, makeUserScripts (built));
}

juce::StringArray WebBrowserComponent::Impl::makeUserScripts (const Options& built)
{
    auto scripts = built.getUserScripts();

    if (! built.getEventListeners().empty())
    {
        juce::StringArray ids;

        for (const auto& entry : built.getEventListeners())
            ids.add ("\"" + entry.first.toString() + "\"");

        scripts.insert (0, "window.__JUCE__.initialisationData.__juce__registeredGlobalEventIds = [" + ids.joinIntoString (",") + "];");
    }

    std::map<juce::String, juce::StringArray> grouped;

    for (const auto& [key, value] : built.getInitialisationData())
        grouped[key].add (StrictJson::toString (value));

    // Each goes to the front in ascending key order, so they end up descending.
    for (const auto& [key, values] : grouped)
        scripts.insert (0, "window.__JUCE__.initialisationData." + key + " = [" + values.joinIntoString (",") + "];");

    scripts.insert (0, integrationScript);
    return scripts;
}

WebBrowserComponent::Impl::~Impl() = default;

WebBrowserComponent::Options WebBrowserComponent::Impl::getOptions (const Options& options)
{
    auto result = options.withInitialisationData ("__juce__platform", "linux");

    if (options.isNativeIntegrationEnabled() || ! options.getNativeFunctions().empty())
        result = result.withNativeFunction ("__juce__reportJuceFrameworkWebViewVersion",
                                            [] (const juce::Array<juce::var>&, NativeFunctionCompletion completion) { completion ("1.0.0"); });

    return result;
}

void WebBrowserComponent::Impl::appendEventScript (std::string& script, const juce::Identifier& eventId, const juce::var& payload)
{
    // One pass over the JSON, which for the page's whole state is megabytes:
    // it goes in a single-quoted literal, so backslashes and apostrophes are escaped.
    const auto json = StrictJson::toString (payload);
    const auto* text = json.toRawUTF8();
    const auto length = json.getNumBytesAsUTF8();

    script += "window.__JUCE__.backend.emitByBackend(\"" + eventId.toString().toStdString() + "\", '";
    script.reserve (script.size() + length + length / 16 + 8);

    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] == '\\' || text[i] == '\'')
            script += '\\';

        script += text[i];
    }

    script += "');";
}

juce::String WebBrowserComponent::Impl::makeEventScript (const juce::Identifier& eventId, const juce::var& payload)
{
    std::string script;
    appendEventScript (script, eventId, payload);
    return juce::String::fromUTF8 (script.data(), (int) script.size());
}

juce::String WebBrowserComponent::Impl::makeEventsScript (const std::vector<Event>& events)
{
    std::string script;
    for (const auto& [eventId, payload] : events)
        appendEventScript (script, eventId, payload);
    return juce::String::fromUTF8 (script.data(), (int) script.size());
}

void WebBrowserComponent::Impl::emitEvent (const juce::Identifier& eventId, const juce::var& payload)
{
    // No callback: answers are matched by id, so an event needs no place
    // kept for its (ignored) answer.
    platform->evaluateJavascript (makeEventScript (eventId, payload), nullptr);
}

void WebBrowserComponent::Impl::emitEvents (const std::vector<Event>& events)
{
    if (! events.empty())
        platform->evaluateJavascript (makeEventsScript (events), nullptr);
}

void WebBrowserComponent::Impl::handleInvokeCallback (const juce::String& text)
{
    const auto event = EmitEventParams::fromVar (StrictJson::parse (text));

    if (! event.has_value())
        return;

    const auto found = eventListeners.find (event->eventId);

    if (found == eventListeners.end())
        return;

    // The listener list is fixed once the view is built, so a copy is not
    // needed to survive changes made by a listener.
    for (const auto& listener : found->second)
        listener (event->payload);
}

std::optional<WebBrowserComponent::Resource> WebBrowserComponent::Impl::getResource (const juce::String& path) const
{
    if (resourceProvider == nullptr)
        return std::nullopt;

    return resourceProvider (path);
}
} // namespace vurn
