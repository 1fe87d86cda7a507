#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Readers of the page's action payloads. A payload that is not an object, a
    missing key or a value of the wrong kind gives the default. Any thread. */
namespace PayloadFields
{
/** A number (integer or floating point, truncated and clamped) as int; nothing for other kinds. */
std::optional<int> numberAsInt (const juce::var& value);

/** Any value as an integer, the way the framework converts one: a number
    truncated toward zero, a boolean as 0 or 1, a string by the integer at
    its start (0 without one), anything else 0. Out-of-range values are
    clamped instead of wrapping. */
int coerceToInt (const juce::var& value);

/** The value when it is a number (integer or floating point, truncated). */
int readIntField (const juce::var& payload, const juce::Identifier& key, int defaultValue);
/** The value when it is a number that fits a finite float. */
float readFloatField (const juce::var& payload, const juce::Identifier& key, float defaultValue);
/** The value when it is a finite number. */
double readDoubleField (const juce::var& payload, const juce::Identifier& key, double defaultValue);
/** The value when it is a boolean; numbers and strings give the default. */
bool readBoolField (const juce::var& payload, const juce::Identifier& key, bool defaultValue);
juce::String readStringField (const juce::var& payload, const juce::Identifier& key, const juce::String& defaultValue);
/** The elements of an array, of any kind, as they are; else an empty list. */
juce::Array<juce::var> readStringArrayField (const juce::var& payload, const juce::Identifier& key);

/** "trackIndex" as a number, else -1: a missing index never means the master
    track. The handlers and the dispatcher's metadata event read it alike. */
int readTrackIndex (const juce::var& payload);
} // namespace PayloadFields
