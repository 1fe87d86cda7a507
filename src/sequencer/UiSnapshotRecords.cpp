/*
 * Looks up entries of a UI snapshot track by id, returned as copies, and resets a parameter entry
 * to a blank one.
 */
#include "UiSnapshotRecords.h"

std::pair<vurn::UIParameter, bool> findUiTrackParameter (const vurn::UITrack& track, const juce::String& id)
{
    for (const auto& entry : track.parameters)
        if (entry.id == id)
            return { entry, true };

    return { vurn::UIParameter(), false };
}

// The maximum comes before the minimum, so a swapped call still compiles.
void initUiParameterRecord (vurn::UIParameter& entry, float maximum, float minimum)
{
    entry.id = {};
    entry.name = {};
    entry.category = {};
    entry.minValue = minimum;
    entry.maxValue = maximum;
    entry.value = vurn::ModulatedParameter (ParameterRegistry::ScalingCurve::Linear, maximum, minimum);
    entry.unit = {};
}
