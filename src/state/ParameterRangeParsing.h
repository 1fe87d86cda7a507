#pragma once

#include "../sequencer/RandomizeRange.h"
#include "../sequencer/StepAutomationData.h"
#include "ParameterRange.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace ParameterRangeLimits
{
inline constexpr int maxRanges = 1024;
inline constexpr int maxStepIndices = vurn::StepAutomationData::numSteps;
inline constexpr int maxAllowedValues = 256;
} // namespace ParameterRangeLimits

/** The page's list of ranges in a randomise request: the "ranges" array of the
    payload object, one ParameterRange per element that is an object, in order.
    Anything else gives an empty list. A field that is missing or not of its
    kind takes its default (paramId "", minValue 0, maxValue 1, no step
    indices, no allowed values); step indices outside 0..63 are dropped.
    Bounded: at most maxRanges ranges, and per range maxStepIndices step
    indices and maxAllowedValues values; further entries are ignored.
    Any thread. */
std::vector<ParameterRange> parseParameterRanges (const juce::var& payload);

/** The three lists Sequencer::randomizeWithRanges() takes, of equal length
    and order: entry i of each belongs to range i. */
struct SplitParameterRanges
{
    std::vector<RandomizeRange> ranges;
    std::vector<std::vector<int>> stepIndices;
    std::vector<std::vector<float>> allowedValues;
};

SplitParameterRanges splitParameterRanges (const std::vector<ParameterRange>& ranges);
