/*
 * Lets the web page call registered native functions and get their results back. buildOptions
 * announces the names and installs the listener that leads to handleNativeFunctionCall, which
 * gives the function a completion callback tied to the call's id. That callback may run on another
 * thread or after the provider has gone, so it holds a weak reference to Shared, whose owner
 * pointer the destructor clears. Results from other threads wait in Shared until handleAsyncUpdate
 * sends them.
 */
#include "NativeFunctionsProvider.h"

#include "WebViewRecords.h"

namespace vurn
{
NativeFunctionsProvider::NativeFunctionsProvider (CompletionSender s)
    : sender (std::move (s)),
      shared (std::make_shared<Shared>())
{
    shared->owner = this;
}

NativeFunctionsProvider::~NativeFunctionsProvider()
{
    {
        // complete triggers the update while holding this lock, so another thread has either
        // triggered already or will find no owner. The cancel that follows therefore cannot be
        // overtaken by a late trigger.
        const std::scoped_lock sl (shared->lock);
        shared->owner = nullptr;
    }

    cancelPendingUpdate();
}

WebBrowserComponent::Options NativeFunctionsProvider::buildOptions (const WebBrowserComponent::Options& options)
{
    for (const auto& [name, function] : options.getNativeFunctions())
        functions[name.toString()] = function;

    if (functions.empty())
        return options;

    // The listener captures this, so the provider must outlive whatever can still fire the event.
    auto built = options.withNativeIntegrationEnabled()
                        .withEventListener ("__juce__invoke", [this] (const juce::var& payload) { handleNativeFunctionCall (payload); });

    for (const auto& entry : functions)
        built = built.withInitialisationData ("__juce__functions", entry.first);

    return built;
}

void NativeFunctionsProvider::handleNativeFunctionCall (const juce::var& payload)
{
    const auto call = NativeFunctionCall::fromVar (payload);

    if (! call.has_value())
        return;

    const auto found = functions.find (call->name);

    if (found == functions.end())
        return;

    juce::Array<juce::var> arguments;

    // Parameters that are not an array leave the list empty, and the function is still called.
    if (const auto* list = call->params.getArray())
        arguments = *list;

    std::weak_ptr<Shared> weak = shared;
    const auto resultId = call->resultId;

    found->second (arguments, [weak, resultId] (juce::var result) { complete (weak, resultId, std::move (result)); });
}

void NativeFunctionsProvider::complete (const std::weak_ptr<Shared>& weak, juce::int64 resultId, juce::var result)
{
    const auto s = weak.lock();

    if (s == nullptr)
        return;

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        // On the message thread the owner cannot be destroyed under us.
        if (auto* owner = s->owner)
            owner->completeNativeCall (resultId, std::move (result));

        return;
    }

    const std::scoped_lock sl (s->lock);

    if (s->owner != nullptr)
    {
        s->finished.emplace_back (resultId, std::move (result));
        s->owner->triggerAsyncUpdate();
    }
}

void NativeFunctionsProvider::completeNativeCall (juce::int64 resultId, juce::var result)
{
    sender (RecordWriter().with ("promiseId", resultId).with ("result", result).build());
}

void NativeFunctionsProvider::handleAsyncUpdate()
{
    // Several triggers can merge into one callback, so the queue is drained here, oldest result
    // first.
    for (;;)
    {
        std::pair<juce::int64, juce::var> next;

        {
            // The lock covers just the removal. Sending happens without it, so other threads can
            // keep adding results meanwhile.
            const std::scoped_lock sl (shared->lock);

            if (shared->finished.empty())
                return;

            next = std::move (shared->finished.front());
            shared->finished.pop_front();
        }

        completeNativeCall (next.first, std::move (next.second));
    }
}
} // namespace vurn
