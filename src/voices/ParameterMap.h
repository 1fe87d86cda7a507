#pragma once

#include "parameters/ModulatedParameter.h"

#include <juce_core/juce_core.h>

#include <limits>
#include <unordered_map>

/** A voice's or processor's parameter values by id. Entries are only ever
    added, never removed, and the map's nodes never move, so pointers to its
    values stay valid for the owner's life. */
using ParameterMap = std::unordered_map<juce::String, vurn::ModulatedParameter>;

/** One slot of a positional parameter cache: the entry of the id listed at
    the slot's position, or null when the owner holds none. The audio thread
    reads values through these slots instead of hashing ids. */
struct ParameterCacheEntry
{
    vurn::ModulatedParameter* parameter = nullptr;
    float lastValue = std::numeric_limits<float>::quiet_NaN();
};
