/*
 * Checks how a JSON payload from outside becomes a list of parameter ranges, and how that list is
 * split for its consumers. Bad input is never an error here: wrong types fall back to defaults,
 * unusable list entries are dropped, and a payload of the wrong shape gives an empty list. Further
 * tests hold the parser to its size limits and check that the split lists stay aligned by index.
 */
#include "state/ParameterRangeParsing.h"

#include <gtest/gtest.h>

namespace
{
// A malformed payload fails the test here. Otherwise a typo in a row's text could pass for input
// that the parser rightly turned into an empty list.
juce::var json (const char* text)
{
    juce::var parsed;
    const auto result = juce::JSON::parse (juce::String (text), parsed);
    EXPECT_TRUE (result.wasOk()) << text;
    return parsed;
}

// The default arguments equal what the parser gives for missing fields: bounds 0 to 1 and two
// empty lists. An expected value therefore names just the fields in which it differs.
ParameterRange range (juce::String id, float minValue = 0.0f, float maxValue = 1.0f,
                      std::vector<int> steps = {}, std::vector<float> allowed = {})
{
    return { std::move (id), minValue, maxValue, std::move (steps), std::move (allowed) };
}

/** A payload whose one range has a list of n entries of the given text under the key. */
juce::var payloadWithList (const char* key, int n, const juce::String& entry)
{
    // Repeats the entry n times: key "stepIndices", n = 2 and entry "1" give
    // {"ranges":[{"paramId":"a","stepIndices":[1,1]}]}.
    juce::StringArray entries;
    for (int i = 0; i < n; ++i)
        entries.add (entry);
    return json (("{\"ranges\":[{\"paramId\":\"a\",\"" + juce::String (key) + "\":[" + entries.joinIntoString (",") + "]}]}")
                     .toRawUTF8());
}
} // namespace

TEST (ParameterRangeParsing, ReadsRangesAndAnswersBadInputWithDefaults)
{
    struct Row
    {
        const char* name;
        const char* payload;
        std::vector<ParameterRange> expected;
    };
    // Step indices are cut towards zero before the 0..63 check, so -0.5 becomes 0 and stays, 63.99
    // becomes 63 and stays, and -1.0 is dropped. Dropping an entry keeps the order of the rest: 3,
    // 70, -1, 64, 63, 0 leaves 3, 63, 0. A bound of the wrong type, or one beyond a float such as
    // 1e300, takes its default, while a list entry like that disappears. Text is not converted, so
    // "3" is no number.
    const Row rows[] = {
        { "a full range", R"({"ranges":[{"paramId":"filter_frequency","minValue":20,"maxValue":200.5,"stepIndices":[0,3,63],"allowedValues":[0.25,1]}]})",
          { range ("filter_frequency", 20.0f, 200.5f, { 0, 3, 63 }, { 0.25f, 1.0f }) } },
        { "not an object", R"([{"paramId":"a"}])", {} },
        { "no ranges", R"({"range":[{"paramId":"a"}]})", {} },
        { "ranges not an array", R"({"ranges":{"paramId":"a"}})", {} },
        { "empty ranges", R"({"ranges":[]})", {} },
        { "elements that are not objects are skipped", R"({"ranges":[1,"a",[],null,{"paramId":"b"},true]})", { range ("b") } },
        { "missing fields take defaults", R"({"ranges":[{}]})", { range ("") } },
        { "reversed bounds are kept", R"({"ranges":[{"paramId":"a","minValue":5,"maxValue":1}]})", { range ("a", 5.0f, 1.0f) } },
        { "step indices outside 0..63 are dropped", R"({"ranges":[{"paramId":"a","stepIndices":[3,70,-1,64,63,0]}]})",
          { range ("a", 0.0f, 1.0f, { 3, 63, 0 }) } },
        { "fractional step indices go towards zero", R"({"ranges":[{"paramId":"a","stepIndices":[2.9,-0.5,63.99,-1.0]}]})",
          { range ("a", 0.0f, 1.0f, { 2, 0, 63 }) } },
        { "strings where numbers belong", R"({"ranges":[{"paramId":"a","minValue":"3","maxValue":"x","stepIndices":["4",5],"allowedValues":["0.5",0.75]}]})",
          { range ("a", 0.0f, 1.0f, { 5 }, { 0.75f }) } },
        { "booleans and nulls where numbers belong", R"({"ranges":[{"paramId":"a","minValue":true,"maxValue":null,"allowedValues":[false,2]}]})",
          { range ("a", 0.0f, 1.0f, {}, { 2.0f }) } },
        { "numbers a float cannot hold", R"({"ranges":[{"paramId":"a","minValue":1e300,"maxValue":-1e300,"stepIndices":[1e300],"allowedValues":[1e300,3]}]})",
          { range ("a", 0.0f, 1.0f, {}, { 3.0f }) } },
        { "lists that are not arrays", R"({"ranges":[{"paramId":"a","stepIndices":5,"allowedValues":{"x":1}}]})", { range ("a") } },
        { "a paramId that is not text", R"({"ranges":[{"paramId":7,"minValue":-2}]})", { range ("", -2.0f) } },
        { "large integers", R"({"ranges":[{"paramId":"a","minValue":-3000000000,"stepIndices":[4000000000,7]}]})",
          { range ("a", -3.0e9f, 1.0f, { 7 }) } },
        { "order is kept", R"({"ranges":[{"paramId":"b"},{"paramId":"a"}]})", { range ("b"), range ("a") } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (parseParameterRanges (json (row.payload)), row.expected);
    }

    // A void, a number and a bare string are no payload objects at all, and give an empty list
    // too.
    for (const auto& notAnObject : { juce::var(), juce::var (5), juce::var ("ranges") })
        EXPECT_TRUE (parseParameterRanges (notAnObject).empty());
}

TEST (ParameterRangeParsing, BoundsTheListsOfAHostilePayload)
{
    struct Row
    {
        const char* name;
        const char* key;
        int entries;
        const char* entry;
        size_t expectedStepIndices, expectedAllowedValues;
    };
    // The 64 and 256 entry rows must come through whole, so the limits may not be lower than that.
    // The 500 and 5000 entry rows are cut to the limits. Repeated values count one by one, as
    // duplicates are not merged.
    const Row rows[] = {
        { "64 step indices", "stepIndices", 64, "1", 64, 0 },
        { "500 step indices", "stepIndices", 500, "1", (size_t) ParameterRangeLimits::maxStepIndices, 0 },
        { "256 allowed values", "allowedValues", 256, "0.5", 0, 256 },
        { "5000 allowed values", "allowedValues", 5000, "0.5", 0, (size_t) ParameterRangeLimits::maxAllowedValues },
        // Dropped entries do not count against the bound.
        { "bad step indices first", "stepIndices", 500, "99", 0, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto ranges = parseParameterRanges (payloadWithList (row.key, row.entries, row.entry));
        ASSERT_EQ (ranges.size(), 1u);
        EXPECT_EQ (ranges[0].stepIndices.size(), row.expectedStepIndices);
        EXPECT_EQ (ranges[0].allowedValues.size(), row.expectedAllowedValues);
    }

    // Built from objects instead of text, with a numbered id in each, so that the check below can
    // tell which ranges survived.
    juce::Array<juce::var> many;
    for (int i = 0; i < 3000; ++i)
    {
        // The raw pointer needs no delete: DynamicObject is reference counted, and the var made
        // from it below takes hold of it.
        auto* object = new juce::DynamicObject();
        object->setProperty ("paramId", "p" + juce::String (i));
        many.add (juce::var (object));
    }
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("ranges", many);
    const auto ranges = parseParameterRanges (juce::var (payload));
    ASSERT_EQ (ranges.size(), (size_t) ParameterRangeLimits::maxRanges);
    // The first and last ids show that the surplus is cut from the end: the kept ranges are p0 up
    // to the limit minus one, in their order.
    EXPECT_EQ (ranges.front().paramId, "p0");
    EXPECT_EQ (ranges.back().paramId, "p" + juce::String (ParameterRangeLimits::maxRanges - 1));
}

TEST (ParameterRangeParsing, SplitsIntoThreeListsOfEqualOrder)
{
    // One range has step indices and no allowed values, the other the reverse, so a list filed
    // under the wrong range would show.
    const std::vector<ParameterRange> ranges {
        range ("a", 1.0f, 2.0f, { 3 }, {}),
        range ("b", 5.0f, -1.0f, {}, { 0.25f, 0.75f }),
    };
    const auto split = splitParameterRanges (ranges);

    const std::vector<RandomizeRange> bounds { { "a", 1.0f, 2.0f }, { "b", 5.0f, -1.0f } };
    EXPECT_EQ (split.ranges, bounds);
    // A range without entries still takes a place, as an empty inner list. Leaving it out would
    // shift later lists to the wrong parameter, since index i must mean the same range in all
    // three.
    EXPECT_EQ (split.stepIndices, (std::vector<std::vector<int>> { { 3 }, {} }));
    EXPECT_EQ (split.allowedValues, (std::vector<std::vector<float>> { {}, { 0.25f, 0.75f } }));

    const auto none = splitParameterRanges ({});
    EXPECT_TRUE (none.ranges.empty() && none.stepIndices.empty() && none.allowedValues.empty());
}
