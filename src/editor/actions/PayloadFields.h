#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Readers of the page's action payloads. A payload that is not an object, a
    missing key or a value of the wrong kind gives the default. Any thread. */
namespace PayloadFields
{
/** A number (integer or floating point, truncated and clamped) as int; nothing for other kinds. */
std::optional<int> numberAsInt (const juce::var& value);

/** The value when it is a number (integer or floating point, truncated). */
int readIntField (const juce::var& payload, const juce::Identifier& key, int defaultValue);
juce::String readStringField (const juce::var& payload, const juce::Identifier& key, const juce::String& defaultValue);
/** The elements of an array, of any kind, as they are; else an empty list. */
juce::Array<juce::var> readStringArrayField (const juce::var& payload, const juce::Identifier& key);
} // namespace PayloadFields
