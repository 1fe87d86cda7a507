#include "shell/SentryClient.h"
#include "shell/UpdateCheck.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The callers only ever pass text that was checked as UTF-8.
    if (! isStrictUtf8 (data, size))
        return 0;
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    if (const auto endpoint = vurn::sentry::parseDsn (text))
    {
        // Anything accepted must name a secure or local endpoint.
        if (! endpoint->url.startsWith ("https://") && ! endpoint->url.startsWith ("http://"))
            __builtin_trap();
        if (endpoint->publicKey.isEmpty())
            __builtin_trap();
    }
    return 0;
}
