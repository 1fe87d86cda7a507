#pragma once

#include <juce_core/juce_core.h>

/** Checks of the indexes and ids that the page's payloads carry. Each
    validate… returns an empty text for valid input, else the message a
    handler replies with through replyError. Any thread. */
namespace PayloadValidators
{
bool isIndexInRange (int index, int count) noexcept;

juce::String validateTrackIndex (int index, int count);
juce::String validateStepIndex (int index, int count);
juce::String validateMacroIndex (int index);
juce::String requireNonEmpty (const juce::String& text, const juce::String& label);
/** A non-empty parameter id, then the track index. */
juce::String validateParameterTarget (const juce::String& paramId, int trackIndex, int trackCount);
/** As validateParameterTarget, then the step index. */
juce::String validateStepParameterTarget (const juce::String& paramId, int trackIndex, int stepIndex, int trackCount, int stepCount);
} // namespace PayloadValidators
