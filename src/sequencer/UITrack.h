#pragma once

#include "../parameters/ModulatedParameter.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace vurn
{
/** One track parameter as the page sees it, in the state manager's snapshot. */
struct UIParameter
{
    static constexpr int numSteps = 64;

    juce::String id;
    juce::String name;
    juce::String category;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float step = 0.0f;
    ModulatedParameter value { 1.0f, 0.0f }; // a deep copy of the track's own, every input
    juce::String unit;
    bool locked = false;
    std::array<bool, numSteps> stepHasValue {};
    std::array<float, numSteps> stepValues {}; // 0 where stepHasValue is false
};

/** One track of the state manager's snapshot; entry 0 is the master track.
    Held only through shared pointers, so copies of the snapshot share it. */
struct UITrack
{
    static constexpr int numSteps = 64;

    juce::String trackId;
    juce::String name;
    int type = 0; // -1 for the master track
    juce::String processorName;
    bool locked = false;
    bool isMaster = false;
    std::array<bool, numSteps> steps {};
    std::vector<UIParameter> parameters;
    int length = 16;
    int stepPosition = 0;
    int clockDivider = 1;
    float swing = 50.0f;
    float humanize = 0.0f;
    int chokeGroup = -1;
    int playbackMode = 0;
    juce::String midiOutIdentifier;
    juce::String midiOutName;
    bool midiOutConnected = true;
    float volume = 1.0f;
    float pan = 0.0f;
    bool mute = false;
    bool solo = false;
};
} // namespace vurn
