/*
 * Checks how JSON becomes typed records and how records become JSON again. fromVar gives an empty
 * optional when a needed field is missing or has the wrong type, and toVar is its counterpart for
 * writing. Tables of literal JSON pin down what is read and what is refused, and the round trips
 * send records through toVar, text, the parser and fromVar. The readers work on parsed values,
 * where 1 has become an integer and 1.0 a double, so the way a number is written matters.
 */
#include "editor/webview/WebViewRecords.h"

#include "persistence/StrictJson.h"

#include <gtest/gtest.h>

using namespace vurn;

namespace
{
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}
} // namespace

// The texts and the float are held to their types, but the two flags are not: 1 and null are
// accepted for them. The version may be left out, yet a text in its place fails the whole record.
// The colour 4279702042 is 0xff17121a, which is above the signed 32-bit range, so it has to be
// read as a 64-bit integer.
TEST (WebViewRecords, InitialisationDataReadsOnlyStrictlyTypedFields)
{
    struct Row
    {
        const char* json;
        bool readable;
    };

    const Row rows[] = {
        { R"({"nativeIntegrationsEnabled":true,"nativeZoomGestureEnabled":false,"userAgent":"UA","userScript":"s","allowedOrigin":"","pinchTranslationSensitivity":1.0})", true },
        { R"({"nativeIntegrationsEnabled":true,"nativeZoomGestureEnabled":false,"userAgent":"UA","userScript":"s","allowedOrigin":"","pinchTranslationSensitivity":2.5e-1})", true },
        // An integer literal is not a float.
        { R"({"nativeIntegrationsEnabled":true,"nativeZoomGestureEnabled":false,"userAgent":"UA","userScript":"s","allowedOrigin":"","pinchTranslationSensitivity":1})", false },
        // A number is not a string.
        { R"({"nativeIntegrationsEnabled":true,"nativeZoomGestureEnabled":false,"userAgent":7,"userScript":"s","allowedOrigin":"","pinchTranslationSensitivity":1.0})", false },
        // A missing field.
        { R"({"nativeIntegrationsEnabled":true,"nativeZoomGestureEnabled":false,"userAgent":"UA","userScript":"s","pinchTranslationSensitivity":1.0})", false },
        // Extra members and a version are ignored.
        { R"({"__version__":1,"extra":[1,2],"nativeIntegrationsEnabled":1,"nativeZoomGestureEnabled":null,"userAgent":"UA","userScript":"s","allowedOrigin":"o","pinchTranslationSensitivity":1.0})", true },
        { R"({"__version__":"one","nativeIntegrationsEnabled":true,"nativeZoomGestureEnabled":false,"userAgent":"UA","userScript":"s","allowedOrigin":"","pinchTranslationSensitivity":1.0})", false },
        // The colour may be left out (the engine's white stays), but is a whole number when given.
        { R"({"nativeIntegrationsEnabled":true,"nativeZoomGestureEnabled":false,"userAgent":"UA","userScript":"s","allowedOrigin":"","pinchTranslationSensitivity":1.0,"backgroundColour":4279702042})", true },
        { R"({"nativeIntegrationsEnabled":true,"nativeZoomGestureEnabled":false,"userAgent":"UA","userScript":"s","allowedOrigin":"","pinchTranslationSensitivity":1.0,"backgroundColour":"#17121a"})", false },
        { R"([1,2,3])", false },
        { R"("text")", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.json);
        EXPECT_EQ (InitialisationData::fromVar (parse (row.json)).has_value(), row.readable);
    }
}

// What counts is the type the parser gave, not the value: 1.0 and 1e3 are whole but arrive as
// doubles, and "1" and true are refused although they could be converted. Negative ids are read.
// 9223372036854775806 has to come through to the last digit, which a detour over a double would
// lose.
TEST (WebViewRecords, IntegerFieldsRefuseFractionsAndExponents)
{
    struct Row
    {
        const char* json;
        bool readable;
        // Compared for readable rows only; the 0 of the refused ones is a filler.
        juce::int64 requestId;
    };

    const Row rows[] = {
        { R"({"requestId":0,"path":"/"})", true, 0 },
        { R"({"requestId":9223372036854775806,"path":"/"})", true, 9223372036854775806LL },
        { R"({"requestId":-3,"path":"/"})", true, -3 },
        { R"({"requestId":1.0,"path":"/"})", false, 0 },
        { R"({"requestId":1e3,"path":"/"})", false, 0 },
        { R"({"requestId":"1","path":"/"})", false, 0 },
        { R"({"requestId":true,"path":"/"})", false, 0 },
        { R"({"requestId":1,"path":null})", false, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.json);
        const auto request = ResourceRequest::fromVar (parse (row.json));
        ASSERT_EQ (request.has_value(), row.readable);

        if (request.has_value())
        {
            EXPECT_EQ (request->requestId, row.requestId);
        }
    }
}

// Ids count up by one and go back to 0 after 9223372036854775806, one short of the largest 64-bit
// integer, so the step after the last id cannot overflow.
TEST (WebViewRecords, RequestIdsWrapBeforeTheLargestInteger)
{
    EXPECT_EQ (ResourceRequest::nextRequestId (0), 1);
    EXPECT_EQ (ResourceRequest::nextRequestId (9223372036854775805LL), 9223372036854775806LL);
    EXPECT_EQ (ResourceRequest::nextRequestId (9223372036854775806LL), 0);
}

TEST (WebViewRecords, RecordsSurviveTheWireInFieldOrder)
{
    InitialisationData init;
    init.nativeIntegrationsEnabled = true;
    init.userAgent = "Agent";
    // The line break has to be escaped in the text and come back as a single character.
    init.userScript = "a\nb";
    init.allowedOrigin = "juce://juce.backend";
    // A whole value on purpose: the reader refuses an integer literal here, so a writer that
    // shortened 1.0 to 1 would make a record that cannot be read back.
    init.pinchTranslationSensitivity = 1.0f;
    init.backgroundColour = 0xff17121a;

    const auto text = StrictJson::toString (init.toVar());
    EXPECT_EQ (InitialisationData::fromVar (juce::JSON::parse (text)), init);
    EXPECT_LT (text.indexOf ("nativeIntegrationsEnabled"), text.indexOf ("pinchTranslationSensitivity"));
    EXPECT_TRUE (text.contains ("1.0")) << "a whole float is written with its fraction";

    EvaluateJavascriptParams evaluation { "1 + 1", true, 12 };
    EXPECT_EQ (EvaluateJavascriptParams::fromVar (juce::JSON::parse (juce::JSON::toString (evaluation.toVar()))), evaluation);

    EvaluateJavascriptCallbackParams answer;
    answer.success = true;
    answer.hasPayload = true;
    answer.payload = parse (R"({"nested":[1,"two",null]})");
    answer.evaluationId = 5;
    const auto read = EvaluateJavascriptCallbackParams::fromVar (juce::JSON::parse (juce::JSON::toString (answer.toVar())));
    ASSERT_TRUE (read.has_value());
    // Compared as text, because two juce::var objects are equal only if they are the same object,
    // and the parsed payload is a new one.
    EXPECT_EQ (juce::JSON::toString (read->payload), juce::JSON::toString (answer.payload));
    EXPECT_EQ (read->evaluationId, 5);

    // No resource is set, and the writer still has to say so with an optional that is not engaged.
    // A record that left the member out would be refused on reading.
    ResourceRequestResponse none;
    none.requestId = 3;
    EXPECT_EQ (ResourceRequestResponse::fromVar (juce::JSON::parse (juce::JSON::toString (none.toVar()))), none);

    ResourceRequestResponse page;
    page.requestId = 4;
    // Engaged, though its first member is empty: this has to stay distinct from having no resource
    // at all.
    page.resource = ResourceRequestResponse::Resource { {}, "text/html" };
    EXPECT_EQ (ResourceRequestResponse::fromVar (juce::JSON::parse (juce::JSON::toString (page.toVar()))), page);
}

// An absent resource has to be spelled out as "engaged": false, and "engaged": true needs a value.
// Data is an array of byte values: [104,105] gives two bytes, [] is a resource that is there but
// empty, and 256 fails the record because it does not fit in a byte. A text such as "AA==" is
// refused, not decoded.
TEST (WebViewRecords, ResourceResponsesNeedAWellFormedOptional)
{
    struct Row
    {
        const char* json;
        bool readable;
        bool engaged;
        size_t inlineBytes;
    };

    const Row rows[] = {
        { R"({"requestId":1,"resource":{"engaged":false}})", true, false, 0 },
        { R"({"requestId":1,"resource":{"engaged":true,"value":{"data":[],"mimeType":"text/css"}}})", true, true, 0 },
        { R"({"requestId":1,"resource":{"engaged":true,"value":{"data":[104,105],"mimeType":"text/plain"}}})", true, true, 2 },
        { R"({"requestId":1,"resource":{"engaged":true,"value":{"data":[256],"mimeType":"text/plain"}}})", false, false, 0 },
        { R"({"requestId":1,"resource":{"engaged":true,"value":{"data":"AA==","mimeType":"text/plain"}}})", false, false, 0 },
        { R"({"requestId":1,"resource":{"engaged":true}})", false, false, 0 },
        { R"({"requestId":1})", false, false, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.json);
        const auto response = ResourceRequestResponse::fromVar (parse (row.json));
        ASSERT_EQ (response.has_value(), row.readable);

        if (response.has_value())
        {
            // Asserted, as the size below is read through this optional.
            ASSERT_EQ (response->resource.has_value(), row.engaged);

            if (row.engaged)
            {
                EXPECT_EQ (response->resource->inlineData.size(), row.inlineBytes);
            }
        }
    }
}

// A payload of null is a value and is accepted, while a missing one fails the record. Parameters
// may mix types: 12 and the text "{}" count as two, and the text is not parsed any further.
TEST (WebViewRecords, PagePostedRecordsAcceptAnyPayload)
{
    const auto event = EmitEventParams::fromVar (parse (R"({"eventId":"__juce__invoke","payload":null})"));
    ASSERT_TRUE (event.has_value());
    EXPECT_EQ (event->eventId, "__juce__invoke");

    EXPECT_FALSE (EmitEventParams::fromVar (parse (R"({"eventId":"x"})")).has_value()) << "an undefined payload is left out by JSON.stringify";

    const auto call = NativeFunctionCall::fromVar (parse (R"({"name":"D","params":[12,"{}"],"resultId":7})"));
    ASSERT_TRUE (call.has_value());
    EXPECT_EQ (call->resultId, 7);
    EXPECT_EQ (call->params.size(), 2);
    // The result id has to be an integer, like the request ids above.
    EXPECT_FALSE (NativeFunctionCall::fromVar (parse (R"({"name":"D","params":[],"resultId":7.5})")).has_value());
}
