#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** One range of a ranged randomise request from the page: the parameter, the
    bounds to draw between (in either order), the steps to write (empty: all
    64) and the only values to choose from (empty: any between the bounds).
    A plain value; parseParameterRanges() makes them. */
struct ParameterRange
{
    juce::String paramId;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    std::vector<int> stepIndices;     // each 0..63
    std::vector<float> allowedValues;

    bool operator== (const ParameterRange&) const = default;
};
