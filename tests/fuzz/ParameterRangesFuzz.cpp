/*
 * Parses the input as JSON, turns it into parameter ranges and traps when a list is too long, a
 * step lies outside 0 to numSteps - 1, or a number is infinite or NaN. The ranges are then split,
 * and the parts must keep the same count.
 */
#include "persistence/StrictJson.h"
#include "state/ParameterRangeParsing.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto ranges = parseParameterRanges (vurn::StrictJson::parse (text));

    // Whatever the page sends, the lists stay bounded and the steps in range.
    if (ranges.size() > (size_t) ParameterRangeLimits::maxRanges)
        __builtin_trap();
    for (const auto& range : ranges)
    {
        if (range.stepIndices.size() > (size_t) ParameterRangeLimits::maxStepIndices
            || range.allowedValues.size() > (size_t) ParameterRangeLimits::maxAllowedValues)
            __builtin_trap();
        for (const int step : range.stepIndices)
            if (step < 0 || step >= vurn::StepAutomationData::numSteps)
                __builtin_trap();
        if (! std::isfinite (range.minValue) || ! std::isfinite (range.maxValue))
            __builtin_trap();
        for (const float v : range.allowedValues)
            if (! std::isfinite (v))
                __builtin_trap();
    }

    // The three lists are matched by index, so two ranges must give two entries in each, even
    // where a range has no steps or values.
    const auto split = splitParameterRanges (ranges);
    if (split.ranges.size() != ranges.size() || split.stepIndices.size() != ranges.size()
        || split.allowedValues.size() != ranges.size())
        __builtin_trap();
    return 0;
}
