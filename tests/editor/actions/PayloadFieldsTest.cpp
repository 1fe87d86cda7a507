/*
 * Tests the helpers that actions use to read payload fields, check indexes and send replies. The
 * field readers return a caller's default for a missing or unsuitable value, and the validators
 * return an empty string when all is well and the message otherwise. Reply helpers pass a value to
 * a callback, which the test records as JSON text. All of it runs on plain values, without a
 * processor or fixture.
 */
#include "editor/actions/BridgeReply.h"
#include "editor/actions/PayloadFields.h"
#include "editor/actions/PayloadValidators.h"
#include "persistence/StrictJson.h"

#include <gtest/gtest.h>

#include <limits>

using namespace PayloadFields;

namespace
{
// Wraps a value in an object under the key "v". The returned pointer becomes a juce::var, which
// keeps the object by reference count, so nobody deletes it by hand.
juce::var payloadWith (const juce::var& value)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("v", value);
    return object;
}
} // namespace

TEST (PayloadFields, ReadersAcceptOnlyTheirKindsAndElseGiveTheDefault)
{
    // Integers are cut toward zero, 7.9 to 7 and -7.9 to -7, and held at the limits of int: 1 <<
    // 40 gives intMax. Floats are not held at a limit; 1.0e39 is too large for one and gives the
    // default, while the double reader keeps it. NaN and infinity give the default in all three
    // number readers.
    constexpr int intMax = std::numeric_limits<int>::max();
    constexpr int intMin = std::numeric_limits<int>::min();
    struct Row
    {
        juce::var value;
        int asInt;
        float asFloat;
        double asDouble;
        bool asBool;
        const char* asString;
    };
    // Defaults: -9, -9.5f, -9.25, false and "dflt".
    const Row rows[] = {
        { 7, 7, 7.0f, 7.0, false, "dflt" },
        { 7.9, 7, 7.9f, 7.9, false, "dflt" },
        { -7.9, -7, -7.9f, -7.9, false, "dflt" },
        { (juce::int64) 1 << 40, intMax, 1099511627776.0f, 1099511627776.0, false, "dflt" },
        { -1.0e300, intMin, -9.5f, -1.0e300, false, "dflt" },
        { 1.0e39, intMax, -9.5f, 1.0e39, false, "dflt" }, // beyond any float
        { std::numeric_limits<double>::quiet_NaN(), -9, -9.5f, -9.25, false, "dflt" },
        { std::numeric_limits<double>::infinity(), -9, -9.5f, -9.25, false, "dflt" },
        { juce::String ("7"), -9, -9.5f, -9.25, false, "7" },
        { true, -9, -9.5f, -9.25, true, "dflt" },
        { 1, 1, 1.0f, 1.0, false, "dflt" }, // a number is not a boolean
        { juce::var(), -9, -9.5f, -9.25, false, "dflt" },
        { juce::JSON::parse ("[1]"), -9, -9.5f, -9.25, false, "dflt" },
        { juce::JSON::parse ("{\"v\":1}"), -9, -9.5f, -9.25, false, "dflt" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (vurn::StrictJson::toString (row.value));
        const auto payload = payloadWith (row.value);
        // The number defaults -9, -9.5f and -9.25 are no converted value in the table, so a
        // fallback can be told from a conversion.
        EXPECT_EQ (readIntField (payload, "v", -9), row.asInt);
        // An exact comparison: the double 7.9 narrowed to float must equal 7.9f.
        EXPECT_EQ (readFloatField (payload, "v", -9.5f), row.asFloat);
        EXPECT_EQ (readDoubleField (payload, "v", -9.25), row.asDouble);
        EXPECT_EQ (readBoolField (payload, "v", false), row.asBool);
        EXPECT_EQ (readStringField (payload, "v", "dflt"), row.asString);
    }

    // No object, or no such key: every reader gives its default.
    for (const auto& payload : { juce::var(), juce::var (3), juce::JSON::parse ("[1,2]"), juce::JSON::parse ("{\"w\":1}") })
    {
        SCOPED_TRACE (vurn::StrictJson::toString (payload));
        EXPECT_EQ (readIntField (payload, "v", -9), -9);
        EXPECT_EQ (readFloatField (payload, "v", -9.5f), -9.5f);
        EXPECT_EQ (readDoubleField (payload, "v", -9.25), -9.25);
        // The default is true here and false above, so a reader that always answered false for a
        // missing key would fail.
        EXPECT_TRUE (readBoolField (payload, "v", true));
        EXPECT_EQ (readStringField (payload, "v", "dflt"), "dflt");
        // This reader takes no default; without a usable field the list is empty.
        EXPECT_TRUE (readStringArrayField (payload, "v").isEmpty());
    }
}

TEST (PayloadValidators, NameTheFirstBadFieldWithTheProtocolsTexts)
{
    using namespace PayloadValidators;
    struct Row
    {
        // The validators run while the table is being built, so a row holds the finished message,
        // and the loop only compares.
        juce::String message, expected;
    };
    // Counts are exclusive limits: with 3 tracks, 2 passes and 3 is refused. The macro check
    // brings its own limit, with 7 the last accepted. The combined checks go id, track, step and
    // stop at the first error: "", 9, 99 names only the empty id, and "p", 9, 99 names the track.
    const Row rows[] = {
        { validateTrackIndex (0, 3), "" },
        { validateTrackIndex (2, 3), "" },
        { validateTrackIndex (3, 3), "Invalid track index 3" },
        { validateTrackIndex (-1, 3), "Invalid track index -1" },
        { validateTrackIndex (std::numeric_limits<int>::max(), 17), "Invalid track index 2147483647" },
        { validateStepIndex (63, 64), "" },
        { validateStepIndex (64, 64), "Invalid step index 64" },
        { validateMacroIndex (7), "" },
        { validateMacroIndex (8), "Invalid macro index 8" },
        { validateMacroIndex (-3), "Invalid macro index -3" },
        { requireNonEmpty ("x", "name"), "" },
        { requireNonEmpty ("", "name"), "Empty name" },
        { validateParameterTarget ("", 99, 3), "Empty parameter ID" },
        { validateParameterTarget ("filter_cutoff", 99, 3), "Invalid track index 99" },
        { validateParameterTarget ("filter_cutoff", 1, 3), "" },
        { validateStepParameterTarget ("", 9, 99, 3, 64), "Empty parameter ID" },
        { validateStepParameterTarget ("p", 9, 99, 3, 64), "Invalid track index 9" },
        { validateStepParameterTarget ("p", 1, 99, 3, 64), "Invalid step index 99" },
        { validateStepParameterTarget ("p", 1, 5, 3, 64), "" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (row.message, row.expected);

    // A range of size 1 holds index 0 alone, which tests both edges at once.
    EXPECT_TRUE (isIndexInRange (0, 1));
    EXPECT_FALSE (isIndexInRange (1, 1));
    EXPECT_FALSE (isIndexInRange (-1, 1));
}

TEST (BridgeReplies, ErrorAndFailureRepliesHaveTheirForms)
{
    juce::StringArray replies;
    // Recording the JSON form keeps the kinds apart: a plain string shows up with its quotes, an
    // object with its braces.
    const BridgeReply reply = [&] (const juce::var& v) { replies.add (vurn::StrictJson::toString (v)); };

    BridgeReplies::replyError (reply, "Invalid step index 70");
    BridgeReplies::replyFailure (reply, "No \"preset\"");
    // An error is one string with the "ERROR: " prefix, while a failure is an object with a
    // success flag, and quotes inside the message are escaped.
    EXPECT_EQ (replies, juce::StringArray ({ R"("ERROR: Invalid step index 70")", R"({"success":false,"error":"No \"preset\""})" }));

    // Calling an empty std::function throws this exception; the helpers must let it through and
    // not drop the reply silently.
    EXPECT_THROW (BridgeReplies::invokeReply ({}, 1), std::bad_function_call);
    EXPECT_THROW (BridgeReplies::invokeCompletion ({}, 1), std::bad_function_call);
}
