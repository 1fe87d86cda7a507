#pragma once

#include "parameters/ParameterTypes.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The stereo delay's parameters: on/off, mix, tempo sync, time, feedback, and the band-pass filter and stereo offset of the repeats. Registered under "DelayProcessor"; the effect builds its parameter values from
    the same list.
*/
class DelayParameterDefinitionsClass
{
public:
    /** A new list of the 8 definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    /** The same list, for the effect framework. */
    static std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions();
    static juce::String getProcessorName();

    /** The 23 note lengths the delay's time snaps to with Sync on (the
        nearest at the tempo; the first of equally near ones), in the order
        snapping walks them. Any thread. */
    static const std::array<ParameterRegistry::TempoDivision, 23>& getSyncDivisions() noexcept;
};
