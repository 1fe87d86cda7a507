#pragma once

#include "ParameterTypes.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

namespace ParameterRegistry
{
/** The range part of a definition, filled as a temporary by the tables. */
struct ParameterConstraints
{
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float step = 0.01f; // value setters snap to minValue + k * step when positive
    float skewFactor = 1.0f; // skew of the per-track host parameter's range
    bool isDiscrete = false;
};

/** How the page draws, drags and prints a value. */
struct ParameterDisplayInfo
{
    ScalingCurve scalingCurve = ScalingCurve::Linear;
    float coarseSensitivity = 0.01f;
    float fineSensitivity = 0.002f;
    juce::String unit; // appended to the value text after one space
    juce::String format = "%.2f"; // printf-style, applied to the value as a double
    juce::StringArray choiceLabels; // texts of the values 0..n-1
    bool displayFlag = false; // a page hint set only on the MIDI machine's note length; neither checked nor exported
    juce::String minValueLabel; // shown instead of a number at or below the minimum
};

/** Everything the system knows about one parameter of a voice, an effect, the
    track mixer or the step trigger: identity, texts, kind, groups, range,
    display and how its value reads as text.

    A plain value: the definition tables build records, the registry keeps
    them, and nothing changes them afterwards. Copies are deep (the function
    objects are copied too), so any thread may read a registered record.

    The id is a host parameter id and a saved-state key: it never changes.
*/
struct ParameterDefinition
{
    ParameterDefinition() = default;

    /** Every other field keeps its default. */
    ParameterDefinition (juce::String id, juce::String name);

    /** Type Float, track scope 0, no flags and no functions. */
    ParameterDefinition (juce::String id,
                         juce::String name,
                         int category,
                         const ParameterConstraints& constraints,
                         const ParameterDisplayInfo& display,
                         float defaultValue,
                         int automationCategory,
                         juce::String description,
                         int subcategory = ParameterGroup::Voice);

    void setConstraints (const ParameterConstraints& constraints);
    void setDisplayInfo (const ParameterDisplayInfo& display);
    ParameterConstraints getConstraints() const;
    ParameterDisplayInfo getDisplayInfo() const;

    /** The value as the user reads it: through valueToText when set, else the
        minimum label, a choice label, or the number printed with the format
        and followed by the unit. Never depends on the process's locale. */
    juce::String getTextForValue (float value) const;

    /** Reads a text back: through textToValue when set, else a minimum label,
        a choice label, or a number optionally followed by the unit. Nothing
        for text that is none of these. Never depends on the locale. */
    std::optional<float> getValueForText (const juce::String& text) const;

    bool hasFlag (ParameterFlags flag) const noexcept { return ParameterRegistry::hasFlag (flags, flag); }

    //==============================================================================
    juce::String id;
    juce::String name;
    juce::String description;
    ParameterType type = ParameterType::Float;
    int category = ParameterGroup::Voice;
    int subcategory = ParameterGroup::Voice;
    int automationCategory = 0; // 0: may get per-track host parameters; 1 or 2: never
    int trackScope = 0; // 0 every track, 1 only the master track, 2 only the sequencer's tracks
    ParameterFlags flags = ParameterFlags::None;

    float minValue = 0.0f;
    float maxValue = 1.0f;
    float step = 0.01f;
    float skewFactor = 1.0f;
    bool isDiscrete = false;

    ScalingCurve scalingCurve = ScalingCurve::Linear;
    float coarseSensitivity = 0.01f;
    float fineSensitivity = 0.002f;
    juce::String unit;
    juce::String format = "%.2f";
    juce::StringArray choiceLabels;
    bool displayFlag = false;
    juce::String minValueLabel;

    /** Where the engine plays the value as a note length at the tempo: the
        lengths (a choice's by its index, a time's the nearest to it) and the
        switch parameter that turns that on (empty when it always is). */
    std::vector<TempoDivision> tempoDivisions;
    juce::String tempoSyncSwitch;

    float defaultValue = 0.0f;

    std::function<bool (float)> validator; // extra check of the default value
    std::function<juce::String (float)> valueToText;
    std::function<float (const juce::String&)> textToValue;
};
} // namespace ParameterRegistry
