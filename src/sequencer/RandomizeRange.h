#pragma once

#include <juce_core/juce_core.h>

/** One explicit range of a ranged randomise request, as the Sequencer's
    randomiser takes it: the parameter and the bounds to draw between, in
    either order. A plain value. */
struct RandomizeRange
{
    juce::String paramId;
    float minValue = 0.0f;
    float maxValue = 1.0f;

    bool operator== (const RandomizeRange&) const = default;
};
