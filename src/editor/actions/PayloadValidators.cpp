/*
 * Turns index and id checks into reply texts, with an empty text meaning valid. The combined
 * checks go from id to track to step and stop at the first message, so a payload with several
 * wrong fields reports one.
 */
#include "PayloadValidators.h"

#include "../../parameters/MacroManager.h"

namespace PayloadValidators
{
namespace
{
// With a count of 8, index 8 gives "Invalid track index 8"; a count of 0 refuses every index.
juce::String checkIndex (const char* what, int index, int count)
{
    return isIndexInRange (index, count) ? juce::String() : juce::String ("Invalid ") + what + " index " + juce::String (index);
}
} // namespace

bool isIndexInRange (int index, int count) noexcept { return index >= 0 && index < count; }

juce::String validateTrackIndex (int index, int count) { return checkIndex ("track", index, count); }
juce::String validateStepIndex (int index, int count) { return checkIndex ("step", index, count); }
juce::String validateMacroIndex (int index) { return checkIndex ("macro", index, vurn::MacroManager::numMacros); }

juce::String requireNonEmpty (const juce::String& text, const juce::String& label)
{
    // Only a text of length zero is refused; a single space passes.
    return text.isEmpty() ? "Empty " + label : juce::String();
}

juce::String validateParameterTarget (const juce::String& paramId, int trackIndex, int trackCount)
{
    if (auto message = requireNonEmpty (paramId, "parameter ID"); message.isNotEmpty())
        return message;
    return validateTrackIndex (trackIndex, trackCount);
}

juce::String validateStepParameterTarget (const juce::String& paramId, int trackIndex, int stepIndex, int trackCount, int stepCount)
{
    // An empty id with track 99 reports the id alone.
    if (auto message = validateParameterTarget (paramId, trackIndex, trackCount); message.isNotEmpty())
        return message;
    return validateStepIndex (stepIndex, stepCount);
}
} // namespace PayloadValidators
