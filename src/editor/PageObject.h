#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

/** Small helpers for the objects sent to the page. Any thread. */
namespace PageObject
{
/** An object with the members in the order given. */
inline juce::var make (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    for (const auto& [name, value] : members)
        object->setProperty (name, value);
    return result;
}

/** An array of `size` items, item i being fill (i). */
template <typename Fill>
juce::var makeArray (int size, Fill&& fill)
{
    juce::Array<juce::var> items;
    items.ensureStorageAllocated (size);
    for (int i = 0; i < size; ++i)
        items.add (fill (i));
    return juce::var (std::move (items));
}

/** An engine float as the page receives it: widened, not rounded. */
inline juce::var number (float value) { return (double) value; }
} // namespace PageObject
