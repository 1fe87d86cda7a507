#pragma once

#include "DynamicParameterName.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** A per-track host parameter ("t", track index, "_", parameter id), named
    after the track and the parameter ("Kick - Decay").

    Owned by the processor's parameter tree. getName() may run on any thread
    and builds the name when asked, from the track's name (the same shared
    text for each of the track's parameters) and the parameter's own: a track
    has some three hundred of them. refreshName() runs on the message thread
    and is the only place the provider is asked.
*/
class DynamicTrackParameter : public juce::AudioParameterFloat
{
public:
    /** The track's part of the name, or empty for the slot's own ("Track 3");
        the parameter's part is its definition's and fixed. */
    using NameProvider = std::function<juce::String (int trackIndex)>;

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
    DynamicParameterName trackName;
};
