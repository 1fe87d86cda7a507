/*
 * Saves and restores the host values that the song itself does not carry. write() walks the
 * processor's parameters and stores those that are unmarked and off their defaults; restore()
 * walks the stored entries, checks each one and moves the matching parameter. Both rely on the
 * same marks, so a parameter the song holds is left alone in either direction.
 */
#include "UnheldHostValues.h"

#include <cmath>
#include <optional>
#include <unordered_set>

namespace
{
// An index that is negative or past the end of held counts as not marked, so a held that is too
// short leaves the remaining parameters open to write() and restore().
bool isMarked (const std::vector<bool>& held, const juce::AudioProcessorParameter& parameter)
{
    const auto index = parameter.getParameterIndex();
    return juce::isPositiveAndBelow (index, (int) held.size()) && held[(size_t) index];
}

/** A stored value as a number: one written as text must be all number. */
std::optional<double> readNumber (const juce::var& stored)
{
    if (stored.isDouble() || stored.isInt() || stored.isInt64())
        return (double) stored;
    if (! stored.isString())
        return std::nullopt;

    const auto text = stored.toString();
    auto p = text.getCharPointer();
    // The read moves p past the number, so "0.5" ends at the end of the text while "0.5x" leaves
    // "x" and is refused. Empty text needs its own test, as it too leaves nothing behind.
    const auto value = juce::CharacterFunctions::readDoubleValue (p);
    if (text.isEmpty() || ! p.isEmpty())
        return std::nullopt;
    return value;
}
} // namespace

const juce::Identifier UnheldHostValues::type { "HostValues" }, UnheldHostValues::entryType { "HostValue" },
                       UnheldHostValues::idProperty { "id" }, UnheldHostValues::valueProperty { "value" };

void UnheldHostValues::mark (std::vector<bool>& held, const juce::AudioProcessorParameter* parameter)
{
    if (parameter != nullptr && juce::isPositiveAndBelow (parameter->getParameterIndex(), (int) held.size()))
        held[(size_t) parameter->getParameterIndex()] = true;
}

juce::ValueTree UnheldHostValues::write (const juce::AudioProcessorValueTreeState& state, const std::vector<bool>& held)
{
    juce::ValueTree values (type);
    for (auto* parameter : state.processor.getParameters())
    {
        const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (parameter);
        const auto value = parameter->getValue();
        // Parameters without an id are skipped, since restore() could not find them again.
        if (withId != nullptr && ! isMarked (held, *parameter) && value != parameter->getDefaultValue())
            values.appendChild (juce::ValueTree (entryType, { { idProperty, withId->paramID }, { valueProperty, (double) value } }),
                                nullptr);
    }
    return values.getNumChildren() > 0 ? values : juce::ValueTree();
}

int UnheldHostValues::restore (const juce::ValueTree& values, juce::AudioProcessorValueTreeState& state, const std::vector<bool>& held)
{
    // A crafted state may name far more entries than there are parameters,
    // or one parameter many times: the first entry of each id counts.
    const auto limit = juce::jmin (values.getNumChildren(), state.processor.getParameters().size());
    std::unordered_set<juce::AudioProcessorParameter*> seen;
    int moved = 0;

    for (int i = 0; i < limit; ++i)
    {
        const auto entry = values.getChild (i);
        const auto* stored = entry.getPropertyPointer (valueProperty);
        const auto number = stored != nullptr ? readNumber (*stored) : std::nullopt;
        if (! entry.hasType (entryType) || ! number.has_value())
            continue;

        auto* parameter = state.getParameter (entry[idProperty].toString());
        const auto value = *number;
        // The insert comes last, so an entry refused for its value does not use up its parameter:
        // with 1.5 and then 0.5 for one id, the second entry is applied.
        if (parameter == nullptr || isMarked (held, *parameter) || ! std::isfinite (value) || value < 0.0 || value > 1.0
            || ! seen.insert (parameter).second)
            continue;

        // Compared as floats because write() widened a float to a double; narrowing gives the same
        // float back, and a parameter already there causes no host notification.
        if ((float) value != parameter->getValue())
        {
            parameter->setValueNotifyingHost ((float) value);
            ++moved;
        }
    }
    return moved;
}
