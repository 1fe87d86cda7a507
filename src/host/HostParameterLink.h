#pragma once

#include "UnheldHostValues.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <optional>
#include <vector>

/** One host parameter as a bridge sees it: its raw value, its object and the
    value the bridge last applied or wrote, so that neither side echoes the
    other's change back.

    Owned by ParameterRouteTable, LfoHostParameters and TrackOptionParameters.
    bind(), push() and resync() run on the message thread; applyHostChange()
    on the thread that pulls the owner's values (the audio thread, or the one
    that saves in its turn). The last value is a relaxed atomic since both
    sides write it.
*/
class HostParameterLink
{
public:
    /** Message thread. Looks the id up; the link stays empty when it is missing. */
    void bind (juce::AudioProcessorValueTreeState& state, const juce::String& hostId, float lastSeen);

    /** Audio thread. When the host value differs from the last one applied,
        offers it to apply (float) -> bool. Only a value that apply took
        becomes the last one applied, so a value the engine could not take
        is offered again in the next block. Returns the value taken, if any. */
    template <typename ApplyFn>
    std::optional<float> applyHostChange (ApplyFn&& apply) noexcept
    {
        if (rawValue == nullptr)
            return {};

        const float v = rawValue->load (std::memory_order_relaxed);
        if (v == lastValue.load (std::memory_order_relaxed) || ! apply (v))
            return {};

        lastValue.store (v, std::memory_order_relaxed);
        return v;
    }

    /** Message thread. Sets the host parameter inside one change gesture when
        its normalised position differs, then records what it now holds. */
    void push (float value);

    /** Message thread. Takes the host's current value as seen. */
    void resync() noexcept;

    /** Audio thread. True while the parameter holds a value its raw value
        does not show yet: set on another thread, whose listeners have flagged
        the change but not yet updated the raw value. */
    bool isRawValueBehind() const noexcept
    {
        return parameter != nullptr && rawValue != nullptr
            && parameter->convertFrom0to1 (parameter->getValue()) != rawValue->load (std::memory_order_relaxed);
    }

    /** Takes the host's value when it moved and apply accepts it, as
        applyHostChange() does. Returns false when the value must be offered
        again next block: apply refused it, or the raw value is behind. */
    template <typename ApplyFn, typename TakenFn>
    bool takeHostChange (ApplyFn&& apply, TakenFn&& taken) noexcept
    {
        bool refused = false;
        const auto applied = applyHostChange ([&] (float v)
        {
            refused = ! apply (v);
            return ! refused;
        });
        if (applied)
        {
            taken (*applied);
            return true;
        }
        return ! refused && ! isRawValueBehind();
    }

    /** Sets the parameter's place in a list indexed by the processor's
        parameter indexes; nothing when the link is empty or the list short. */
    void markIn (std::vector<bool>& byParameterIndex) const { UnheldHostValues::mark (byParameterIndex, parameter); }

    bool hasRawValue() const noexcept { return rawValue != nullptr; }
    juce::RangedAudioParameter* getParameter() const noexcept { return parameter; }
    float getLastValue() const noexcept { return lastValue.load (std::memory_order_relaxed); }

private:
    std::atomic<float>* rawValue = nullptr;
    juce::RangedAudioParameter* parameter = nullptr;
    std::atomic<float> lastValue { 0.0f };
};
