#pragma once

#include "WebBrowserComponent.h"

#include <deque>
#include <map>
#include <mutex>

namespace vurn
{
/** Runs the page's native function calls ("__juce__invoke") and sends each
    result back as "__juce__complete" with the call's result id.

    Owned by the web view. Calls arrive on the message thread; a completion
    may come from any thread and is then queued and sent from the message
    thread. A completion that outlives the provider is dropped.
*/
class NativeFunctionsProvider : private juce::AsyncUpdater
{
public:
    /** Sends one {promiseId, result} object to the page. */
    using CompletionSender = std::function<void (const juce::var& completion)>;

    explicit NativeFunctionsProvider (CompletionSender sender);
    ~NativeFunctionsProvider() override;

    /** Message thread. Takes the options' functions and returns options that
        route "__juce__invoke" here and list the function names for the page. */
    WebBrowserComponent::Options buildOptions (const WebBrowserComponent::Options& options);

    /** Message thread. The payload of one "__juce__invoke" event. Unreadable
        calls and unknown names get no answer. */
    void handleNativeFunctionCall (const juce::var& payload);

private:
    struct Shared
    {
        std::mutex lock;
        NativeFunctionsProvider* owner = nullptr;
        std::deque<std::pair<juce::int64, juce::var>> finished;
    };

    void completeNativeCall (juce::int64 resultId, juce::var result);
    static void complete (const std::weak_ptr<Shared>& shared, juce::int64 resultId, juce::var result);
    void handleAsyncUpdate() override;

    CompletionSender sender;
    std::map<juce::String, WebBrowserComponent::NativeFunction> functions;
    std::shared_ptr<Shared> shared;

    JUCE_DECLARE_NON_COPYABLE (NativeFunctionsProvider)
};
} // namespace vurn
