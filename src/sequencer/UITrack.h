#pragma once

#include "../parameters/ModulatedParameter.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vurn
{
/** One parameter as the state manager's snapshot shows it to the page. */
struct UIParameter
{
    juce::String id, name, group;
    float minimum = 0.0f, maximum = 1.0f;
    ModulatedParameter value { 1.0f, 0.0f };
    juce::String unit;
};

/** The state manager's snapshot of one track; the manager issue grows it. */
struct UITrack
{
    std::vector<UIParameter> parameters;
};
} // namespace vurn
