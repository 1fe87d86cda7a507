#include "HostParameterLink.h"

void HostParameterLink::bind (juce::AudioProcessorValueTreeState& state, const juce::String& hostId, float lastSeen)
{
    rawValue = state.getRawParameterValue (hostId);
    parameter = state.getParameter (hostId);
    // Seeded with what the host parameter holds for that value after its own
    // snapping, or the first block would take the rounding for a host move.
    if (parameter != nullptr)
        lastSeen = parameter->convertFrom0to1 (parameter->convertTo0to1 (lastSeen));
    lastValue.store (lastSeen, std::memory_order_relaxed);
}

void HostParameterLink::push (float value)
{
    if (parameter != nullptr)
    {
        const float normalised = parameter->convertTo0to1 (value);
        if (normalised != parameter->getValue())
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (normalised);
            parameter->endChangeGesture();
        }
    }
    lastValue.store (rawValue != nullptr ? rawValue->load() : value, std::memory_order_relaxed);
}

void HostParameterLink::resync() noexcept
{
    if (rawValue != nullptr)
        lastValue.store (rawValue->load(), std::memory_order_relaxed);
}
