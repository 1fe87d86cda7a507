#pragma once

#include <juce_core/juce_core.h>

/** One entry of a voice's or processor's parameter list, taken from its
    registered definition: what the track's routing and the page need to know
    of a parameter without going to the registry again. A plain value. */
struct ParameterInfo
{
    juce::String id;
    juce::String name;
    juce::String group;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float step = 0.0f; // 0 = continuous
    float defaultValue = 0.0f;
    int scalingCurve = 0; // 0 Linear, 1 Logarithmic, 2 Parabolic, 3 Exponential
};
