#include "editor/webview/StrictJson.h"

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
        { 42, "42" },
        { (juce::int64) 9007199254740993LL, "9007199254740993" },
        { 0.25, "0.25" },
        { 1.0, "1.0" }, // a float keeps its fraction, so the reader can tell it from an integer
        { 0.0, "0.0" },
        { (double) 0.1f, "0.10000000149011612" }, // the float exactly, not rounded to "0.1"
        { 1.0e21, "1e+21" },
        { std::numeric_limits<double>::infinity(), "null" },
        { false, "false" },
        { juce::var(), "null" },
        { juce::var::undefined(), "null" },
        { juce::var (object), R"({"b":2,"a":[1.5,true,null,null]})" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.expected);
        const auto text = StrictJson::toString (row.value);
        EXPECT_EQ (text, row.expected);
        EXPECT_FALSE (text.containsChar ('\n'));
    }
}
