/*
 * Pins down, character by character, the JSON text that StrictJson makes from juce values. A table
 * covers escaping, number formats, values JSON cannot express and ready-made text that passes
 * through unchanged. A second test writes a very large array and then small values, so that
 * nothing of a long result shows up in a later short one.
 */
#include "editor/webview/StrictJson.h"

#include <gtest/gtest.h>

using vurn::StrictJson;

TEST (StrictJson, WritesStrictJsonThatScriptsCanEmbed)
{
    // The object is reference counted: the juce::var in the table below takes hold of it and frees
    // it, so it must not be deleted here.
    auto* object = new juce::DynamicObject();
    object->setProperty ("b", 2);
    object->setProperty ("a", juce::var (juce::Array<juce::var> { 1.5, true, juce::var(), juce::var::undefined() }));

    struct Row
    {
        juce::var value;
        juce::String expected;
    };

    // Some literals are split, as in "bell\x07" "end", because a hex escape swallows every hex
    // digit that follows it. 9007199254740993 is 2^53 + 1, which a double cannot hold, so that row
    // fails if integers pass through one.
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

    // The numbers have 10 + 180 + 2700 + 36000 + 450000 = 488890 digits; 99999 commas and 2
    // brackets make 588891.
    EXPECT_EQ (StrictJson::toString (many).length(), 588891);
    EXPECT_EQ (StrictJson::toString (juce::Array<juce::var> { 1, 2 }), "[1,2]");
    EXPECT_EQ (StrictJson::quoted ("a\tb"), R"("a\tb")");
}
