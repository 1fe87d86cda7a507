#pragma once

#include "UITrack.h"

#include <utility>

/** Message thread. The first entry of the snapshot whose id matches, and
    whether there was one (a default entry when not). */
std::pair<vurn::UIParameter, bool> findUiTrackParameter (const vurn::UITrack& track, const juce::String& id);

/** Message thread. An entry with empty texts, the given range and a linear
    value over it, for the state manager to fill. */
void initUiParameterRecord (vurn::UIParameter& entry, float maximum, float minimum);
