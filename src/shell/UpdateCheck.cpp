/*
 * Asks a server for the latest version and yields a one-element array when it is newer, or a void
 * var when it is not or a step fails. launchUpdateCheck goes through launchUpdateCheckOnWorker,
 * whose detached thread calls checkForUpdate; that fetches the body and gives it to
 * parseUpdateResponse. The result returns by callback, first on the worker and then, for
 * launchUpdateCheck, through the message queue. Calls share no state except the ownerAlive flag
 * their caller passes in.
 */
#include "UpdateCheck.h"

#include "../persistence/StrictJson.h"
#include "DetachedThread.h"

namespace
{
// A negative exactLength accepts any length but zero.
bool isDigitsOfLength (const juce::String& token, int exactLength)
{
    return (exactLength < 0 ? token.isNotEmpty() : token.length() == exactLength)
           && token.containsOnly ("0123456789");
}

bool isLoopback (const juce::String& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

juce::String hostOf (const juce::URL& url)
{
    return url.getDomain().upToFirstOccurrenceOf (":", false, false);
}

// Links are handed to the system browser later: only https ones pass.
juce::var httpsLinkOrDefault (const juce::var& value, const juce::var& fallback)
{
    if (value.isVoid())
        return fallback;
    const auto text = value.toString();
    if (text.isEmpty() || text.startsWithIgnoreCase ("https://"))
        return value;
    return fallback;
}
} // namespace

juce::int64 parseVersionNumber (const juce::String& text)
{
    if (! text.containsOnly ("0123456789."))
        return -1;

    juce::StringArray tokens;
    tokens.addTokens (text, ".", "");
    if (tokens.size() != 3)
        return -1;
    if (! isDigitsOfLength (tokens[0], 4) || ! isDigitsOfLength (tokens[1], 2) || ! isDigitsOfLength (tokens[2], -1))
        return -1;
    // A third part too long for 64 bits is no version of ours.
    if (tokens[2].length() > 12)
        return -1;

    return tokens[0].getLargeIntValue() * 100000000LL + tokens[1].getLargeIntValue() * 1000000LL
           + tokens[2].getLargeIntValue();
}

// Decodes each sequence to check it. E2 82 AC starts with 2, becomes 130, then 8364 (0x20AC),
// which is above the three-byte minimum 0x800 and accepted. Empty input is valid.
bool isStrictUtf8 (const void* data, size_t size)
{
    const auto* p = static_cast<const unsigned char*> (data);
    for (size_t i = 0; i < size;)
    {
        const unsigned c = p[i];
        size_t length = 0;
        unsigned value = 0, minimum = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xe0) == 0xc0) { length = 2; value = c & 0x1f; minimum = 0x80; }
        else if ((c & 0xf0) == 0xe0) { length = 3; value = c & 0x0f; minimum = 0x800; }
        else if ((c & 0xf8) == 0xf0) { length = 4; value = c & 0x07; minimum = 0x10000; }
        else return false;

        // Must come before the loop, which would otherwise read past the end when the last
        // sequence is cut short.
        if (i + length > size)
            return false;
        for (size_t k = 1; k < length; ++k)
        {
            if ((p[i + k] & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (p[i + k] & 0x3f);
        }
        // Refuses values written with more bytes than needed (C0 80 decodes to 0, below 0x80),
        // values past the Unicode range and the surrogates.
        if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

bool isAllowedUpdateAddress (const juce::URL& address)
{
    const auto scheme = address.getScheme();
    return scheme == "https" || (scheme == "http" && isLoopback (hostOf (address)));
}

// Needs an object with an object "data" inside. Only the version is required; other absent fields
// get empty or void defaults.
juce::var parseUpdateResponse (const juce::String& currentVersion, const juce::String& body)
{
    const auto current = parseVersionNumber (currentVersion);
    if (current < 0)
        return {};

    juce::var parsed;
    if (vurn::StrictJson::parse (body, parsed).failed() || ! vurn::StrictJson::isObject (parsed))
        return {};

    const auto data = parsed.getProperty ("data", {});
    if (! vurn::StrictJson::isObject (data))
        return {};

    const auto version = data.getProperty ("version", {}).toString();
    const auto newer = parseVersionNumber (version);
    // An equal version is not an update, and an unreadable one is treated the same way.
    if (newer < 0 || current >= newer)
        return {};

    auto* record = new juce::DynamicObject();
    record->setProperty ("version", version);
    record->setProperty ("descriptionTitle", data.getProperty ("descriptionTitle", juce::String()));
    record->setProperty ("descriptionBody", data.getProperty ("descriptionBody", juce::String()));
    record->setProperty ("descriptionVideoLink", httpsLinkOrDefault (data.getProperty ("descriptionVideoLink", {}), {}));
    record->setProperty ("macDownloadUrl", httpsLinkOrDefault (data.getProperty ("macDownloadUrl", juce::String()), juce::String()));
    record->setProperty ("windowsDownloadUrl", httpsLinkOrDefault (data.getProperty ("windowsDownloadUrl", juce::String()), juce::String()));

    // The array sets a found update apart from the void var returned everywhere else.
    juce::Array<juce::var> result;
    result.add (juce::var (record));
    return result;
}

juce::var checkForUpdate (const juce::String& currentVersion, const juce::String& baseAddress,
                          const juce::String& productId, int connectionTimeoutMs)
{
    // Tested before any request, since an answer could not be compared with an unreadable current
    // version.
    if (baseAddress.isEmpty() || productId.isEmpty() || parseVersionNumber (currentVersion) < 0)
        return {};

    auto base = baseAddress;
    // Avoids a double slash in the joined address, however many the base ends with.
    while (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);

    const juce::URL address (base + "/api/versions/" + productId + "/latest");
    if (! isAllowedUpdateAddress (address))
        return {};

    int statusCode = 0;
    // Following no redirects keeps the request at the address just checked; a redirect answer is
    // not 200 and is dropped below.
    auto stream = address.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                 .withConnectionTimeoutMs (connectionTimeoutMs)
                                                 .withStatusCode (&statusCode)
                                                 .withNumRedirectsToFollow (0));
    if (stream == nullptr || statusCode != 200)
        return {};

    // Read at most one byte past the limit, so an oversized answer is seen and dropped.
    juce::MemoryBlock body;
    const auto read = stream->readIntoMemoryBlock (body, UpdateCheck::maxResponseBytes + 1);
    if (read > (size_t) UpdateCheck::maxResponseBytes)
        return {};

    // JUCE's strings assume well-formed UTF-8; a body that is not is no answer of ours.
    if (! isStrictUtf8 (body.getData(), body.getSize()))
        return {};

    return parseUpdateResponse (currentVersion, body.toString());
}

// Calls onWorkerResult once, with a void var after a failure. It runs on the new thread, or on the
// calling thread when none could be started, so it must not rely on either.
void launchUpdateCheckOnWorker (const juce::String& baseAddress, std::function<void (const juce::var&)> onWorkerResult,
                                int connectionTimeoutMs)
{
    // Swallows what the callback throws, so that it does not escape from the worker.
    const auto answer = [onWorkerResult] (const juce::var& result)
    {
        try
        {
            onWorkerResult (result);
        }
        catch (...)
        {
        }
    };

    const bool started = launchDetachedThread ([baseAddress, answer, connectionTimeoutMs]
    {
        juce::var result;
        try
        {
            result = checkForUpdate (QUARO_VERSION_STRING, baseAddress, UpdateCheck::productId, connectionTimeoutMs);
        }
        catch (...)
        {
        }
        answer (result);
    });

    // No thread to be had: no update is known.
    if (! started)
        answer ({});
}

// The owner keeps a share of ownerAlive and sets it to false before it goes away; the shared
// pointer keeps the flag readable after that.
void launchUpdateCheck (const juce::String& baseAddress,
                        std::function<void (const juce::var&)> onResult,
                        std::shared_ptr<std::atomic<bool>> ownerAlive,
                        int connectionTimeoutMs)
{
    launchUpdateCheckOnWorker (baseAddress, [onResult = std::move (onResult), ownerAlive = std::move (ownerAlive)] (const juce::var& result)
    {
        juce::MessageManager::callAsync ([result, onResult, ownerAlive]
        {
            // Tested when the queued call runs, not when it is posted, because the owner may go in
            // between. A null flag also drops the result.
            if (ownerAlive != nullptr && ownerAlive->load() && onResult)
                onResult (result);
        });
    }, connectionTimeoutMs);
}
