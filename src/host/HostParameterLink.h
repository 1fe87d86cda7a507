#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** One host parameter as a bridge sees it: its raw value, its object and the
    value the bridge last applied or wrote, so that neither side echoes the
    other's change back.

    Owned by ParameterRouteTable, LfoHostParameters and TrackOptionParameters.
    bind(), push() and resync() run on the message thread; takeHostChange()
    on the audio thread. The last value is a relaxed atomic since both write it.
*/
class HostParameterLink
{
public:
    /** Message thread. Looks the id up; the link stays empty when it is missing. */
    void bind (juce::AudioProcessorValueTreeState& state, const juce::String& hostId, float lastSeen);

    /** Audio thread. True, with the value, when the host value differs from
        the last one seen; the value then becomes the last one seen. */
    bool takeHostChange (float& value) noexcept;

    /** Message thread. Sets the host parameter inside one change gesture when
        its normalised position differs, then records what it now holds. */
    void push (float value);

    /** Message thread. Takes the host's current value as seen. */
    void resync() noexcept;

    bool hasRawValue() const noexcept { return rawValue != nullptr; }
    float getLastValue() const noexcept { return lastValue.load (std::memory_order_relaxed); }

private:
    std::atomic<float>* rawValue = nullptr;
    juce::RangedAudioParameter* parameter = nullptr;
    std::atomic<float> lastValue { 0.0f };
};
