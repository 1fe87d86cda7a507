#include "persistence/StrictJson.h"

#include <gtest/gtest.h>

using vurn::StrictJson;

TEST (StrictJson, WritesStrictJsonThatScriptsCanEmbed)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("b", 2);
    object->setProperty ("a", juce::var (juce::Array<juce::var> { 1.5, true, juce::var(), juce::var::undefined() }));

    struct Row
    {
        juce::var value;
        juce::String expected;
    };

    const Row rows[] = {
        { juce::String ("plain"), "\"plain\"" },
        { juce::String ("quote \" backslash \\"), R"("quote \" backslash \\")" },
        { juce::String ("tab\tnew\nline\rfeed\x0c"), R"("tab\tnew\nline\rfeed\f")" },
        { juce::String ("bell\x07" "end"), R"("bell\u0007end")" },
        { juce::String (juce::CharPointer_UTF8 ("sep\xe2\x80\xa8para\xe2\x80\xa9")), R"("sep\u2028para\u2029")" },
        { juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xf0\x9f\xa5\x81")), juce::String (juce::CharPointer_UTF8 ("\"caf\xc3\xa9 \xf0\x9f\xa5\x81\"")) },
        { juce::String ("it's"), "\"it's\"" },
        { juce::String ("\"\"\\end\n"), R"("\"\"\\end\n")" },
        { juce::String ("unit\x1f" "del\x7f"), "\"unit\\u001fdel\x7f\"" },
        // Other characters that share the separators' first bytes stay as they are.
        { juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac" "5 \xe2\x80\x9a \xe2\x80\xa8")),
          juce::String (juce::CharPointer_UTF8 ("\"\xe2\x82\xac" "5 \xe2\x80\x9a \\u2028\"")) },
        { 42, "42" },
        { (juce::int64) 9007199254740993LL, "9007199254740993" },
        { 0.25, "0.25" },
        { 1.0, "1.0" }, // a float keeps its fraction, so the reader can tell it from an integer
        { 0.0, "0.0" },
        { (double) 0.1f, "0.10000000149011612" }, // the float exactly, not rounded to "0.1"
        { 1.0e21, "1e+21" },
        { std::numeric_limits<double>::infinity(), "null" },
        { -std::numeric_limits<double>::infinity(), "null" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { -0.0, "-0.0" },
        { 1.5e-7, "1.5e-07" },
        { false, "false" },
        { juce::var(), "null" },
        { juce::var::undefined(), "null" },
        { juce::var (object), R"({"b":2,"a":[1.5,true,null,null]})" },
        { juce::JSON::parse (R"({"k\"ey\n":"v"})"), R"({"k\"ey\n":"v"})" },
        // Text written ahead goes in as it is, wherever it sits.
        { StrictJson::verbatim (R"({"x":[0.30000001192092896,"it's"]})"), R"({"x":[0.30000001192092896,"it's"]})" },
        { juce::var (juce::Array<juce::var> { 1, StrictJson::verbatim ("[true]"), StrictJson::verbatim ("{}") }), "[1,[true],{}]" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.expected);
        const auto text = StrictJson::toString (row.value);
        EXPECT_EQ (text, row.expected);
        EXPECT_FALSE (text.containsChar ('\n'));
    }
}

TEST (StrictJson, WritesEachValueWholeAfterALargerOne)
{
    juce::Array<juce::var> many;
    for (int i = 0; i < 100000; ++i)
        many.add (i);

    EXPECT_EQ (StrictJson::toString (many).length(), 588891);
    EXPECT_EQ (StrictJson::toString (juce::Array<juce::var> { 1, 2 }), "[1,2]");
    EXPECT_EQ (StrictJson::quoted ("a\tb"), R"("a\tb")");
}

namespace
{
enum class Kind
{
    integer,
    integer64,
    real,
    text,
    other
};

Kind kindOf (const juce::var& v)
{
    return v.isInt() ? Kind::integer : v.isInt64() ? Kind::integer64 : v.isDouble() ? Kind::real : v.isString() ? Kind::text : Kind::other;
}
} // namespace

TEST (StrictJson, ReadsJsonIntoTheFrameworksValues)
{
    struct Row
    {
        const char* text;
        juce::String written; // what toString() makes of the value read
        Kind kind;
    };

    const Row rows[] = {
        { R"( {"b":[true,false,null],"a":{"c":"x"}} )", R"({"b":[true,false,null],"a":{"c":"x"}})", Kind::other },
        { "\r\n\t[ 1 , 2 ]\r\n", "[1,2]", Kind::other },
        { R"({"a":1,"a":2})", R"({"a":2})", Kind::other }, // a key given twice keeps its last value
        { "[]", "[]", Kind::other },
        { "{}", "{}", Kind::other },
        { "2147483647", "2147483647", Kind::integer },
        { "-2147483648", "-2147483648", Kind::integer },
        { "2147483648", "2147483648", Kind::integer64 },
        { "-9223372036854775808", "-9223372036854775808", Kind::integer64 },
        { "9223372036854775808", "9223372036854775808.0", Kind::real }, // past 64 bits, as a script reads it
        { "123456789012345678901234567890", "1.2345678901234568e+29", Kind::real },
        { "-0", "0", Kind::integer },
        { "-0.0", "-0.0", Kind::real },
        { "1.5", "1.5", Kind::real },
        { "1E3", "1000.0", Kind::real },
        { "25e-1", "2.5", Kind::real },
        { "1.7976931348623157e308", "1.7976931348623157e+308", Kind::real },
        { "5e-324", "5e-324", Kind::real },
        { R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")", Kind::text },
        { R"("caf\u00e9 \ud83e\udd41")", juce::String (juce::CharPointer_UTF8 ("\"caf\xc3\xa9 \xf0\x9f\xa5\x81\"")), Kind::text },
        { "\"caf\xc3\xa9\"", juce::String (juce::CharPointer_UTF8 ("\"caf\xc3\xa9\"")), Kind::text },
        { "true", "true", Kind::other },
        { "null", "null", Kind::other },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        juce::var value;
        const auto result = StrictJson::parse (juce::String (juce::CharPointer_UTF8 (row.text)), value);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (StrictJson::toString (value), row.written);
        EXPECT_EQ (kindOf (value), row.kind);
    }
}

TEST (StrictJson, RefusesWhatIsNotJsonAndSaysWhere)
{
    struct Row
    {
        std::string text;
        juce::String error;
    };

    const Row rows[] = {
        { "", "JSON refused at byte 0: unexpected end" },
        { "  ", "JSON refused at byte 2: unexpected end" },
        { "[1,]", "JSON refused at byte 3: unexpected character" },
        { R"({"a":1,})", "JSON refused at byte 7: expected a key" },
        { "{a:1}", "JSON refused at byte 1: expected a key" },
        { R"({"":1})", "JSON refused at byte 3: empty key" },
        { R"({"a" 1})", "JSON refused at byte 5: expected ':'" },
        { "[1 2]", "JSON refused at byte 3: expected ',' or ']'" },
        { "[1] x", "JSON refused at byte 4: text after the value" },
        { "'x'", "JSON refused at byte 0: unexpected character" },
        { "tru", "JSON refused at byte 0: unexpected character" },
        { "NaN", "JSON refused at byte 0: unexpected character" },
        { "Infinity", "JSON refused at byte 0: unexpected character" },
        { "+1", "JSON refused at byte 0: unexpected character" },
        { "- 1", "JSON refused at byte 1: unexpected character" },
        { ".5", "JSON refused at byte 0: unexpected character" },
        { "01", "JSON refused at byte 1: text after the value" },
        { "1.", "JSON refused at byte 2: expected a digit" },
        { "1e+", "JSON refused at byte 3: expected a digit" },
        // The framework's reader overflowed on these exponents; here a number
        // a double cannot hold is refused.
        { "[1e2147483648]", "JSON refused at byte 1: number out of range" },
        { "1e400", "JSON refused at byte 0: number out of range" },
        { "-1e400", "JSON refused at byte 0: number out of range" },
        { "1e-400", "JSON refused at byte 0: number out of range" },
        { R"("open)", "JSON refused at byte 5: unterminated string" },
        { "\"tab\there\"", "JSON refused at byte 4: control character in a string" },
        { R"("\x")", "JSON refused at byte 2: bad escape" },
        { R"("\u12g4")", "JSON refused at byte 5: bad \\u escape" },
        { R"("\u0000")", "JSON refused at byte 7: NUL character in a string" },
        { R"("\ud800")", "JSON refused at byte 7: lone surrogate" },
        { R"("\ud800\u0041")", "JSON refused at byte 13: lone surrogate" },
        { R"("\udc00")", "JSON refused at byte 7: lone surrogate" },
        { std::string ((size_t) StrictJson::maxDepth + 1, '['), "JSON refused at byte 256: nested too deeply" },
        { std::string (1'000'000, '['), "JSON refused at byte 256: nested too deeply" }, // the stack of a reader without a bound
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text.substr (0, 40));
        juce::var value = 1;
        const auto result = StrictJson::parse (juce::String (row.text), value);
        EXPECT_EQ (result.getErrorMessage(), row.error);
        EXPECT_TRUE (value.isVoid());
        EXPECT_TRUE (StrictJson::parse (juce::String (row.text)).isVoid());
    }

    const auto deepest = std::string ((size_t) StrictJson::maxDepth, '[') + std::string ((size_t) StrictJson::maxDepth, ']');
    EXPECT_TRUE (StrictJson::parse (juce::String (deepest)).isArray());
}

TEST (StrictJson, TellsObjectsFromArraysAndOtherObjects)
{
    EXPECT_TRUE (StrictJson::isObject (StrictJson::parse ("{}")));
    EXPECT_FALSE (StrictJson::isObject (StrictJson::parse ("[]")));
    EXPECT_TRUE (StrictJson::parse ("[]").isObject()); // the framework's own test holds for an array too
    EXPECT_FALSE (StrictJson::isObject (StrictJson::verbatim ("{}")));
    EXPECT_FALSE (StrictJson::isObject ("{}"));
    EXPECT_FALSE (StrictJson::isObject ({}));
}

// Bytes that are not UTF-8 are refused where they stand, as the page's
// messages come in (the framework's string keeps them as they are), so a
// value read once reads the same every time; UTF-8 of every length is kept.
TEST (StrictJson, RefusesStringsThatAreNotUtf8AndKeepsThoseThatAre)
{
    const auto read = [] (std::string_view bytes, juce::var& value)
    { return StrictJson::parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()), value); };

    const struct
    {
        std::string_view bytes;
        const char* error;
    } refused[] = {
        { "\"a\x95\"", "JSON refused at byte 2: invalid UTF-8 in a string" },             // a lone continuation byte
        { "{\"nam\xf1\xf1s\":1}", "JSON refused at byte 5: invalid UTF-8 in a string" },  // a lead byte without its continuation
        { "\"\xc0\xaf\"", "JSON refused at byte 1: invalid UTF-8 in a string" },          // an overlong '/'
        { "\"\xe0\x80\xaf\"", "JSON refused at byte 1: invalid UTF-8 in a string" },      // another overlong
        { "\"\xed\xa0\x80\"", "JSON refused at byte 1: invalid UTF-8 in a string" },      // a surrogate
        { "\"\xf4\x90\x80\x80\"", "JSON refused at byte 1: invalid UTF-8 in a string" },  // past U+10FFFF
        { "[\"ok\",\"\xe2\x82\"]", "JSON refused at byte 7: invalid UTF-8 in a string" }, // cut off by the quote
    };
    for (const auto& row : refused)
    {
        SCOPED_TRACE (std::string (row.bytes));
        juce::var value = 1;
        EXPECT_EQ (read (row.bytes, value).getErrorMessage(), row.error);
        EXPECT_TRUE (value.isVoid());
    }

    // Two, three and four bytes, the line separator the writer escapes, and the last code point.
    const std::string_view kept[] = { "\"caf\xc3\xa9\"", "\"\xe2\x82\xac 5\"", "\"\xf0\x9d\x84\x9e\"", "\"a\xe2\x80\xa8z\"", "\"\xf4\x8f\xbf\xbf\"" };
    for (const auto bytes : kept)
    {
        SCOPED_TRACE (std::string (bytes));
        juce::var value;
        ASSERT_TRUE (read (bytes, value).wasOk());
        const auto text = StrictJson::toString (value);
        EXPECT_EQ (StrictJson::toString (StrictJson::parse (text)), text) << "reads back as it was written";
        EXPECT_EQ (StrictJson::parse (text).toString(), value.toString());
    }
}
