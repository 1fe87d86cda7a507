/*
 * Converts the records of the parent-child protocol to and from juce::var. Each toVar() chains
 * RecordWriter calls into one object. Each fromVar() pulls its fields through a RecordReader,
 * which remembers a failure, and asks isValid() before it returns a record, so a partly read one
 * never gets out. The resource response nests objects and therefore uses one reader per level.
 */
#include "WebViewRecords.h"

namespace vurn
{
// The reader keeps a plain pointer, not a reference count, so something that holds the object must
// outlive it. A value that is not an object gives nullptr and an invalid reader from the start.
RecordReader::RecordReader (const juce::var& value)
    : object (value.getDynamicObject()),
      valid (object != nullptr)
{
    // A version member is allowed but must be an integer like any other.
    if (valid && object->hasProperty ("__version__"))
        integer ("__version__");
}

// The first missing member clears valid, and from then on every lookup stops at the check below.
// That also keeps a null object from being dereferenced. The returned pointer refers into the
// object's own properties.
const juce::var* RecordReader::find (const char* name)
{
    if (! valid)
        return nullptr;

    const juce::Identifier id (name);

    if (! object->hasProperty (id))
    {
        valid = false;
        return nullptr;
    }

    return object->getProperties().getVarPointer (id);
}

// An empty result can be a real empty string or a failed read; only isValid() tells them apart.
juce::String RecordReader::string (const char* name)
{
    if (const auto* v = find (name))
    {
        if (v->isString())
            return v->toString();

        valid = false;
    }

    return {};
}

// Both integer widths are accepted, so 5 and 5000000000 read alike, while 5.0 fails the record.
juce::int64 RecordReader::integer (const char* name)
{
    if (const auto* v = find (name))
    {
        if (v->isInt() || v->isInt64())
            return static_cast<juce::int64> (*v);

        valid = false;
    }

    return 0;
}

// An integer is not widened: 1.0 passes, 1 fails the record.
double RecordReader::floating (const char* name)
{
    if (const auto* v = find (name))
    {
        if (v->isDouble())
            return static_cast<double> (*v);

        valid = false;
    }

    return 0.0;
}

bool RecordReader::boolean (const char* name)
{
    if (const auto* v = find (name))
        return static_cast<bool> (*v);

    return false;
}

// Only presence is required here, so a caller that needs a certain type has to test the returned
// value itself.
juce::var RecordReader::any (const char* name)
{
    if (const auto* v = find (name))
        return *v;

    return {};
}

//==============================================================================
RecordWriter::RecordWriter()
    : result (new juce::DynamicObject())
{
}

// Setting a name again replaces its value. The var from build() shares this object, so a later
// with() on the same writer would change it too.
RecordWriter& RecordWriter::with (const char* name, const juce::var& value)
{
    result.getDynamicObject()->setProperty (name, value);
    return *this;
}

//==============================================================================
juce::var InitialisationData::toVar() const
{
    // The sensitivity goes out as a double because floating() refuses integers. The colour goes
    // through int64 because 0xffffffff, 4294967295, does not fit a signed 32-bit integer.
    return RecordWriter()
        .with ("nativeIntegrationsEnabled", nativeIntegrationsEnabled)
        .with ("nativeZoomGestureEnabled", nativeZoomGestureEnabled)
        .with ("userAgent", userAgent)
        .with ("userScript", userScript)
        .with ("allowedOrigin", allowedOrigin)
        .with ("pinchTranslationSensitivity", static_cast<double> (pinchTranslationSensitivity))
        .with ("backgroundColour", static_cast<juce::int64> (backgroundColour))
        .build();
}

std::optional<InitialisationData> InitialisationData::fromVar (const juce::var& v)
{
    // The fields can be read without a check in between: a failed read only yields a default, and
    // the test at the end discards the whole of d.
    RecordReader r (v);
    InitialisationData d;
    d.nativeIntegrationsEnabled = r.boolean ("nativeIntegrationsEnabled");
    d.nativeZoomGestureEnabled = r.boolean ("nativeZoomGestureEnabled");
    d.userAgent = r.string ("userAgent");
    d.userScript = r.string ("userScript");
    d.allowedOrigin = r.string ("allowedOrigin");
    d.pinchTranslationSensitivity = static_cast<float> (r.floating ("pinchTranslationSensitivity"));
    // A record from a parent that names no colour keeps the engine's white.
    if (v.hasProperty ("backgroundColour"))
        d.backgroundColour = static_cast<juce::uint32> (r.integer ("backgroundColour"));
    return r.isValid() ? std::optional (d) : std::nullopt;
}

juce::var EvaluateJavascriptParams::toVar() const
{
    return RecordWriter()
        .with ("script", script)
        .with ("requireCallback", requireCallback)
        .with ("evaluationId", evaluationId)
        .build();
}

std::optional<EvaluateJavascriptParams> EvaluateJavascriptParams::fromVar (const juce::var& v)
{
    RecordReader r (v);
    EvaluateJavascriptParams p;
    p.script = r.string ("script");
    p.requireCallback = r.boolean ("requireCallback");
    p.evaluationId = r.integer ("evaluationId");
    return r.isValid() ? std::optional (p) : std::nullopt;
}

juce::var EvaluateJavascriptCallbackParams::toVar() const
{
    return RecordWriter()
        .with ("success", success)
        .with ("hasPayload", hasPayload)
        .with ("payload", payload)
        .with ("error", error)
        .with ("evaluationId", evaluationId)
        .build();
}

std::optional<EvaluateJavascriptCallbackParams> EvaluateJavascriptCallbackParams::fromVar (const juce::var& v)
{
    RecordReader r (v);
    EvaluateJavascriptCallbackParams p;
    p.success = r.boolean ("success");
    p.hasPayload = r.boolean ("hasPayload");
    // Read even when hasPayload is false, so the member has to be there in both cases, as toVar()
    // writes it.
    p.payload = r.any ("payload");
    p.error = r.string ("error");
    p.evaluationId = r.integer ("evaluationId");
    return r.isValid() ? std::optional (p) : std::nullopt;
}

juce::int64 ResourceRequest::nextRequestId (juce::int64 current) noexcept
{
    // One below the largest int64. At this value the result is 0, so current + 1 cannot overflow.
    constexpr juce::int64 last = 9223372036854775806LL;
    return current >= last ? 0 : current + 1;
}

juce::var ResourceRequest::toVar() const
{
    return RecordWriter().with ("requestId", requestId).with ("path", path).build();
}

std::optional<ResourceRequest> ResourceRequest::fromVar (const juce::var& v)
{
    RecordReader r (v);
    ResourceRequest request;
    request.requestId = r.integer ("requestId");
    request.path = r.string ("path");
    return r.isValid() ? std::optional (request) : std::nullopt;
}

juce::var ResourceRequestResponse::toVar() const
{
    // The optional travels as an object of its own: "engaged" is always written, "value" only when
    // there is a resource.
    RecordWriter optionalResource;
    optionalResource.with ("engaged", resource.has_value());

    if (resource.has_value())
    {
        // One JSON integer per byte. An empty resource still writes an empty array, because
        // fromVar() insists on one.
        juce::Array<juce::var> bytes;

        for (auto b : resource->inlineData)
            bytes.add (static_cast<int> (b));

        optionalResource.with ("value", RecordWriter().with ("data", bytes).with ("mimeType", resource->mimeType).build());
    }

    return RecordWriter().with ("requestId", requestId).with ("resource", optionalResource.build()).build();
}

std::optional<ResourceRequestResponse> ResourceRequestResponse::fromVar (const juce::var& v)
{
    RecordReader r (v);
    ResourceRequestResponse response;
    response.requestId = r.integer ("requestId");

    // If "resource" is missing, any() returns a void var and this reader is invalid as well. The
    // temporary var ends with this line, but v still holds the object the reader points at.
    RecordReader optionalResource (r.any ("resource"));
    const auto engaged = optionalResource.boolean ("engaged");

    // Tested before engaged is used, since a failed read also yields false and would pass for an
    // absent resource.
    if (! r.isValid() || ! optionalResource.isValid())
        return std::nullopt;

    if (! engaged)
        return response;

    const auto value = optionalResource.any ("value");
    RecordReader resource (value);
    const auto data = resource.any ("data");
    const auto mimeType = resource.string ("mimeType");

    // optionalResource is tested again because reading "value" may have failed since. The array
    // test is needed because any() accepts every type.
    if (! optionalResource.isValid() || ! resource.isValid() || ! data.isArray())
        return std::nullopt;

    Resource result;
    result.mimeType = mimeType;

    for (const auto& element : *data.getArray())
    {
        // The range is checked before narrowing, which would otherwise turn 256 into 0 and -1 into
        // 255.
        if (! (element.isInt() || element.isInt64()) || ! juce::isPositiveAndBelow (static_cast<juce::int64> (element), (juce::int64) 256))
            return std::nullopt;

        result.inlineData.push_back (static_cast<std::byte> (static_cast<int> (element)));
    }

    response.resource = std::move (result);
    return response;
}

std::optional<EmitEventParams> EmitEventParams::fromVar (const juce::var& v)
{
    RecordReader r (v);
    EmitEventParams p;
    p.eventId = r.string ("eventId");
    p.payload = r.any ("payload");
    return r.isValid() ? std::optional (p) : std::nullopt;
}

std::optional<NativeFunctionCall> NativeFunctionCall::fromVar (const juce::var& v)
{
    RecordReader r (v);
    NativeFunctionCall call;
    call.name = r.string ("name");
    // The member must be present, but its shape is left to whoever handles the call.
    call.params = r.any ("params");
    call.resultId = r.integer ("resultId");
    return r.isValid() ? std::optional (call) : std::nullopt;
}
} // namespace vurn
