#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

/** Asks the update service whether a newer release exists.

    checkForUpdate blocks for up to its time-outs, so it runs on a worker
    thread of its own, never on the message or audio thread. It touches no
    shared state.
*/
namespace UpdateCheck
{
constexpr const char* productId = "quaro";
/** Key in "Quaro.settings" holding the service's base address; empty means no check. */
constexpr const char* baseAddressSettingKey = "update_service_base_url";
constexpr int connectionTimeoutMs = 8000;
/** Larger answers are not an update record. */
constexpr int maxResponseBytes = 64 * 1024;
} // namespace UpdateCheck

/** Runs checkForUpdate on a short-lived thread of its own and hands the
    result to onWorkerResult on that thread, which takes it where it is
    wanted (when no thread can be started, onWorkerResult hears void at once,
    on the calling thread). Any thread; returns at once. */
void launchUpdateCheckOnWorker (const juce::String& baseAddress,
                                std::function<void (const juce::var& result)> onWorkerResult,
                                int connectionTimeoutMs = UpdateCheck::connectionTimeoutMs);

/** Runs checkForUpdate on a short-lived thread of its own and hands the
    result to the message thread, unless the owner's alive flag has gone
    false by then. Message thread; returns at once. */
void launchUpdateCheck (const juce::String& baseAddress,
                        std::function<void (const juce::var& result)> onResult,
                        std::shared_ptr<std::atomic<bool>> ownerAlive,
                        int connectionTimeoutMs = UpdateCheck::connectionTimeoutMs);

/** The comparable value of "YYYY.MM.N" version text, -1 for any other shape. */
juce::int64 parseVersionNumber (const juce::String& text);

/** void when there is nothing to report, else an array with one update record. */
juce::var checkForUpdate (const juce::String& currentVersion, const juce::String& baseAddress,
                          const juce::String& productId,
                          int connectionTimeoutMs = UpdateCheck::connectionTimeoutMs);

/** An update record built from the service's "data" object, or void. */
juce::var parseUpdateResponse (const juce::String& currentVersion, const juce::String& responseBody);

/** True for well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF. */
bool isStrictUtf8 (const void* data, size_t size);

/** Only https reaches the service, and plain http only this machine. */
bool isAllowedUpdateAddress (const juce::URL& address);
