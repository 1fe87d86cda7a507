/*
 * Reads typed values out of the page's payloads without trusting their kind. The field readers
 * share one lookup that yields null for a missing key or a payload that is no object, then test
 * the value's kind and fall back to the caller's default. Integers go through numberAsInt, which
 * clamps instead of overflowing; coerceToInt is the lenient variant that also accepts booleans and
 * text.
 */
#include "PayloadFields.h"

#include <cmath>
#include <limits>

namespace PayloadFields
{
namespace
{
// The pointer leads into the payload's own property set and holds only while the payload lives
// unchanged.
const juce::var* findField (const juce::var& payload, const juce::Identifier& key)
{
    auto* object = payload.getDynamicObject();
    return object != nullptr ? object->getProperties().getVarPointer (key) : nullptr;
}
} // namespace

std::optional<int> numberAsInt (const juce::var& value)
{
    constexpr auto lowest = std::numeric_limits<int>::min();
    constexpr auto highest = std::numeric_limits<int>::max();
    // Compared as 64-bit, so 3000000000 gives 2147483647 instead of wrapping negative.
    if (value.isInt() || value.isInt64())
        return (int) juce::jlimit ((juce::int64) lowest, (juce::int64) highest, (juce::int64) value);
    if (value.isDouble())
    {
        // Out-of-range or non-finite numbers would be undefined as int.
        const double d = (double) value;
        if (! std::isfinite (d))
            return std::nullopt;
        // Clamping comes before the cast, which then drops the fraction: -2.7 gives -2 and 1e12
        // gives 2147483647.
        return (int) juce::jlimit ((double) lowest, (double) highest, d);
    }
    return std::nullopt;
}

int coerceToInt (const juce::var& value)
{
    if (value.isBool())
        return (bool) value ? 1 : 0;
    if (value.isString())
    {
        // Leading spaces, a sign and digits, as the framework reads them.
        const auto text = value.toString().trimStart();
        auto p = text.getCharPointer();
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        juce::int64 magnitude = 0;
        // Stops at the first non-digit, or once the magnitude passes 2147483648, so a long run of
        // digits cannot overflow the 64-bit sum. "-7x" gives -7, "abc" gives 0.
        while (p.isDigit() && magnitude <= (juce::int64) std::numeric_limits<int>::max() + 1)
            magnitude = magnitude * 10 + (juce::int64) (*p++ - '0');
        const auto signedValue = negative ? -magnitude : magnitude;
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(), signedValue);
    }
    if (value.isDouble() && ! std::isfinite ((double) value))
        return 0;
    return numberAsInt (value).value_or (0);
}

int readIntField (const juce::var& payload, const juce::Identifier& key, int defaultValue)
{
    const auto* value = findField (payload, key);
    return value != nullptr ? numberAsInt (*value).value_or (defaultValue) : defaultValue;
}

double readDoubleField (const juce::var& payload, const juce::Identifier& key, double defaultValue)
{
    const auto* value = findField (payload, key);
    // The kind is tested first because var's own conversion would also turn the text "5" or a
    // boolean into a number.
    if (value == nullptr || ! (value->isInt() || value->isInt64() || value->isDouble()))
        return defaultValue;
    const auto d = (double) *value;
    return std::isfinite (d) ? d : defaultValue;
}

float readFloatField (const juce::var& payload, const juce::Identifier& key, float defaultValue)
{
    const auto d = readDoubleField (payload, key, (double) defaultValue);
    // Tested before narrowing: 1e39 is a finite double but too large for a float, so it gives the
    // default.
    return std::abs (d) <= (double) std::numeric_limits<float>::max() ? (float) d : defaultValue;
}

bool readBoolField (const juce::var& payload, const juce::Identifier& key, bool defaultValue)
{
    const auto* value = findField (payload, key);
    return value != nullptr && value->isBool() ? (bool) *value : defaultValue;
}

juce::String readStringField (const juce::var& payload, const juce::Identifier& key, const juce::String& defaultValue)
{
    const auto* value = findField (payload, key);
    return value != nullptr && value->isString() ? value->toString() : defaultValue;
}

juce::Array<juce::var> readStringArrayField (const juce::var& payload, const juce::Identifier& key)
{
    const auto* value = findField (payload, key);
    if (value == nullptr || ! value->isArray())
        return {};
    // Returns a copy of the array, so the list does not depend on the payload's lifetime.
    return *value->getArray();
}

int readTrackIndex (const juce::var& payload)
{
    return readIntField (payload, "trackIndex", -1);
}
} // namespace PayloadFields
