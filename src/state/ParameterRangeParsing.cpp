/*
 * Turns the page's loosely typed randomise payload into plain ParameterRange values, then into the
 * parallel lists the sequencer takes. Parsing goes from payload to range to single entry, and each
 * level drops or defaults what it can't use, so a bad entry never fails the whole request.
 */
#include "ParameterRangeParsing.h"

#include "../persistence/StrictJson.h"

#include <cmath>
#include <optional>

namespace
{
// Booleans and numeric text such as "5" are refused here, although a var would convert both to a
// double.
bool isNumber (const juce::var& v) noexcept
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

/** A number that fits a float; anything else counts as missing. */
std::optional<float> toFloat (const juce::var& v)
{
    if (! isNumber (v))
        return std::nullopt;
    // A finite double can be too large for a float, 1e300 for one, so the check comes after the
    // narrowing.
    const auto f = (float) (double) v;
    return std::isfinite (f) ? std::optional<float> (f) : std::nullopt;
}

/** A number whose integer part (towards zero) is a step 0..63. */
std::optional<int> toStepIndex (const juce::var& v)
{
    if (! isNumber (v))
        return std::nullopt;
    const auto d = (double) v;
    // The cast truncates towards zero, so -0.5 gives step 0, 63.9 gives 63 and 64 is refused. NaN
    // fails both comparisons, which is why the condition is negated as a whole.
    if (! (d > -1.0 && d < (double) vurn::StepAutomationData::numSteps))
        return std::nullopt;
    return (int) d;
}

template <typename T, typename Convert>
std::vector<T> readList (const juce::var& v, int limit, Convert convert)
{
    std::vector<T> out;
    if (const auto* array = v.getArray())
    {
        for (const auto& element : *array)
        {
            // The limit counts accepted entries, so refused ones don't use it up. Order and
            // duplicates are kept.
            if ((int) out.size() >= limit)
                break;
            if (const auto value = convert (element))
                out.push_back (*value);
        }
    }
    return out;
}

ParameterRange readRange (const juce::var& element)
{
    ParameterRange range;
    if (const auto& id = element["paramId"]; id.isString())
        range.paramId = id.toString();
    range.minValue = toFloat (element["minValue"]).value_or (0.0f);
    range.maxValue = toFloat (element["maxValue"]).value_or (1.0f);
    range.stepIndices = readList<int> (element["stepIndices"], ParameterRangeLimits::maxStepIndices, toStepIndex);
    range.allowedValues = readList<float> (element["allowedValues"], ParameterRangeLimits::maxAllowedValues, toFloat);
    return range;
}
} // namespace

std::vector<ParameterRange> parseParameterRanges (const juce::var& payload)
{
    std::vector<ParameterRange> ranges;
    if (! vurn::StrictJson::isObject (payload))
        return ranges;

    if (const auto* array = payload["ranges"].getArray())
    {
        for (const auto& element : *array)
        {
            if ((int) ranges.size() >= ParameterRangeLimits::maxRanges)
                break;
            if (vurn::StrictJson::isObject (element))
                ranges.push_back (readRange (element));
        }
    }
    return ranges;
}

SplitParameterRanges splitParameterRanges (const std::vector<ParameterRange>& ranges)
{
    SplitParameterRanges split;
    split.ranges.reserve (ranges.size());
    split.stepIndices.reserve (ranges.size());
    split.allowedValues.reserve (ranges.size());
    for (const auto& range : ranges)
    {
        // Empty inner lists are pushed too, otherwise later entries would shift to the wrong
        // range.
        split.ranges.push_back ({ range.paramId, range.minValue, range.maxValue });
        split.stepIndices.push_back (range.stepIndices);
        split.allowedValues.push_back (range.allowedValues);
    }
    return split;
}
