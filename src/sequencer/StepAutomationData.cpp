/*
 * Finds a track's step rows by parameter id, never inserting a missing one, and supplies the
 * shared empty snapshot.
 */
#include "StepAutomationData.h"

namespace vurn
{
const std::shared_ptr<const StepAutomationData>& StepAutomationData::empty() noexcept
{
    // One object for the process, so StepAutomationHolder::publish can recognise it by comparing
    // pointers.
    static const std::shared_ptr<const StepAutomationData> none = std::make_shared<const StepAutomationData>();
    return none;
}

const StepAutomationData::StepFlags* findStepAutomationFlags (const StepAutomationData& data, const juce::String& id) noexcept
{
    const auto it = data.flags.find (id);
    return it != data.flags.end() ? &it->second : nullptr;
}

StepAutomationData::StepValues* findStepAutomationValueRow (StepAutomationData& data, const juce::String& id) noexcept
{
    const auto it = data.values.find (id);
    return it != data.values.end() ? &it->second : nullptr;
}

const StepAutomationData::StepValues* findStepAutomationValueRow (const StepAutomationData& data, const juce::String& id) noexcept
{
    const auto it = data.values.find (id);
    // The pointer reaches into the map, so it is valid only while the snapshot lives.
    return it != data.values.end() ? &it->second : nullptr;
}
} // namespace vurn
