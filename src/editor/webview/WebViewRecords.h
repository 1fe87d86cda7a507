#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vurn
{
/** What a child that could not load its engine's libraries writes where its
    window id would go, so the parent learns that this engine is missing
    without loading it into its own process. */
constexpr std::uint64_t noEngineWindowReport = ~(std::uint64_t) 0;

/** Strict reader of one record of the parent-child protocol: every field must
    be present with its JSON type, or the whole record is unreadable.

    An integer field refuses a number written with a fraction or exponent and a
    float field refuses an integer literal, so a peer that writes the wrong
    kind is caught instead of being silently converted.
*/
class RecordReader
{
public:
    explicit RecordReader (const juce::var& value);

    /** False when the value was not an object or any field read so far failed. */
    bool isValid() const noexcept { return valid; }

    juce::String string (const char* name);
    juce::int64 integer (const char* name);
    double floating (const char* name);
    bool boolean (const char* name);
    juce::var any (const char* name);

private:
    const juce::var* find (const char* name);

    juce::DynamicObject* object = nullptr;
    bool valid = false;
};

/** Builds a JSON object, a record or a plain object of the protocol, whose
    members keep the order they are added in. */
class RecordWriter
{
public:
    RecordWriter();

    RecordWriter& with (const char* name, const juce::var& value);
    juce::var build() const { return result; }

private:
    juce::var result;
};

/** The settings the child needs before it builds its web view ("init"). */
struct InitialisationData
{
    bool nativeIntegrationsEnabled = false;
    bool nativeZoomGestureEnabled = false;
    juce::String userAgent;
    juce::String userScript;
    juce::String allowedOrigin;
    float pinchTranslationSensitivity = 1.0f;
    /** The view's colour before its page paints, as 0xAARRGGBB. */
    juce::uint32 backgroundColour = 0xffffffff;

    bool operator== (const InitialisationData&) const = default;

    juce::var toVar() const;
    static std::optional<InitialisationData> fromVar (const juce::var&);
};

/** "evaluateJavascript": the script and the id its answer carries back. */
struct EvaluateJavascriptParams
{
    juce::String script;
    bool requireCallback = false;
    juce::int64 evaluationId = 0;

    bool operator== (const EvaluateJavascriptParams&) const = default;

    juce::var toVar() const;
    static std::optional<EvaluateJavascriptParams> fromVar (const juce::var&);
};

/** "evaluateJavascriptCallbackParams": the outcome of one evaluation. */
struct EvaluateJavascriptCallbackParams
{
    bool success = false;
    bool hasPayload = false;
    juce::var payload;
    juce::String error;
    juce::int64 evaluationId = 0;

    juce::var toVar() const;
    static std::optional<EvaluateJavascriptCallbackParams> fromVar (const juce::var&);
};

/** "resourceRequest": the engine wants a file of the page's own scheme. */
struct ResourceRequest
{
    juce::int64 requestId = 0;
    juce::String path;

    /** The child numbers its requests from 0 and wraps back to 0 after
        9223372036854775806, so an id is never negative. */
    static juce::int64 nextRequestId (juce::int64 current) noexcept;

    bool operator== (const ResourceRequest&) const = default;

    juce::var toVar() const;
    static std::optional<ResourceRequest> fromVar (const juce::var&);
};

/** "resourceRequestResponse". The resource's bytes travel as the frame's raw
    payload, so `inlineData` is empty on the wire from our own parent. */
struct ResourceRequestResponse
{
    struct Resource
    {
        std::vector<std::byte> inlineData;
        juce::String mimeType;

        bool operator== (const Resource&) const = default;
    };

    juce::int64 requestId = 0;
    std::optional<Resource> resource;

    bool operator== (const ResourceRequestResponse&) const = default;

    juce::var toVar() const;
    static std::optional<ResourceRequestResponse> fromVar (const juce::var&);
};

/** The text the page posts: an event name and its data. */
struct EmitEventParams
{
    juce::String eventId;
    juce::var payload;

    static std::optional<EmitEventParams> fromVar (const juce::var&);
};

/** The payload of the page's "__juce__invoke" event. */
struct NativeFunctionCall
{
    juce::String name;
    juce::var params;
    juce::int64 resultId = 0;

    static std::optional<NativeFunctionCall> fromVar (const juce::var&);
};
} // namespace vurn
