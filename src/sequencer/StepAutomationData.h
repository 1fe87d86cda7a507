#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <map>
#include <memory>

namespace vurn
{
/** The step automation of one track: for each automated parameter id, 64 step
    flags and 64 step values (in the parameter's own units).

    A value, shared as an immutable snapshot once published (see
    StepAutomationHolder): writers copy it, change the copy and publish the
    copy whole. Rows are created together (flags with values) and never removed
    by clearing; a reader treats a missing value row as zeros and ignores a
    value row without a flag row. The maps iterate in byte order of the ids.
*/
struct StepAutomationData
{
    static constexpr int numSteps = 64;

    using StepFlags = std::array<bool, numSteps>;
    using StepValues = std::array<float, numSteps>;

    /** operator[] inserts an all-false row for a missing id. */
    using StepFlagsMap = std::map<juce::String, StepFlags>;
    /** operator[] inserts an all-zero row for a missing id. */
    using StepValuesMap = std::map<juce::String, StepValues>;

    StepFlagsMap flags;
    StepValuesMap values;

    bool operator== (const StepAutomationData&) const = default;

    /** Any thread, no allocation after the first call (made at start-up by
        every new track): one shared empty snapshot for the whole process. */
    static const std::shared_ptr<const StepAutomationData>& empty() noexcept;
};

/** Any thread, no allocation. The id's flag row, or null. */
const StepAutomationData::StepFlags* findStepAutomationFlags (const StepAutomationData& data, const juce::String& id) noexcept;

/** Any thread, no allocation. The id's value row in a copy being edited, or null. */
StepAutomationData::StepValues* findStepAutomationValueRow (StepAutomationData& data, const juce::String& id) noexcept;
const StepAutomationData::StepValues* findStepAutomationValueRow (const StepAutomationData& data, const juce::String& id) noexcept;
} // namespace vurn
