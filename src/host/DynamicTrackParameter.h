#pragma once

#include "DynamicParameterName.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** A per-track host parameter ("t", track index, "_", parameter id), named
    after the track and the parameter.

    Owned by the processor's parameter tree. getName() may run on any thread;
    refreshName() runs on the message thread and is the only place the
    provider is asked.
*/
class DynamicTrackParameter : public juce::AudioParameterFloat
{
public:
    /** The name from the track and the parameter's own name, which is its
        definition's and fixed: a song load renames thousands of them. */
    using NameProvider = std::function<juce::String (int trackIndex, const juce::String& parameterName)>;

    DynamicTrackParameter (const juce::String& hostId, int trackIndex, juce::String paramId, juce::String parameterName,
                           const juce::String& baseName, juce::NormalisableRange<float> range, float defaultValue,
                           NameProvider provider);
    ~DynamicTrackParameter() override;

    juce::String getName (int maximumStringLength) const override;

    /** Message thread. */
    void refreshName();

    int getTrackIndex() const noexcept { return trackIndex; }
    const juce::String& getParamId() const noexcept { return paramId; }

private:
    const int trackIndex;
    const juce::String paramId;
    const juce::String parameterName;
    NameProvider nameProvider;
    DynamicParameterName name;
};
