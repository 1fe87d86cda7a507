#include "PayloadFields.h"

#include <cmath>
#include <limits>

namespace PayloadFields
{
namespace
{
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
    if (value.isInt() || value.isInt64())
        return (int) juce::jlimit ((juce::int64) lowest, (juce::int64) highest, (juce::int64) value);
    if (value.isDouble())
    {
        // Out-of-range or non-finite numbers would be undefined as int.
        const double d = (double) value;
        if (! std::isfinite (d))
            return std::nullopt;
        return (int) juce::jlimit ((double) lowest, (double) highest, d);
    }
    return std::nullopt;
}

int readIntField (const juce::var& payload, const juce::Identifier& key, int defaultValue)
{
    const auto* value = findField (payload, key);
    return value != nullptr ? numberAsInt (*value).value_or (defaultValue) : defaultValue;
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
    return *value->getArray();
}
} // namespace PayloadFields
