#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** One per-track host parameter: which track and definition it stands for,
    and the range it shows the host. */
struct TrackHostParameterSpec
{
    juce::String hostId; // "t", the track index, "_", the parameter id
    juce::String paramId;
    juce::String name;   // what the host reads after the track's name: the definition's, told apart from the slot's others
    int trackIndex = 0;
    float defaultValue = 0.0f;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float skewFactor = 1.0f;
    float interval = 0.001f;
};

/** The 25 voice type names in their fixed order. */
juce::StringArray getVoiceTypeNames();

/** The per-track host parameters in their fixed order: the master effects for
    track 0, then the effect, mixer, trigger and voice parameters for each of
    tracks 1..16. Built from the registry, so the same list on every call once
    the built-in definitions are registered. */
std::vector<TrackHostParameterSpec> buildTrackHostParameterSpecs();
