#pragma once

#include "DynamicParameterName.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** A track's volume host parameter ("trackVolume_0".."trackVolume_16"),
    named after the track.

    Owned by the processor's parameter tree. getName() may run on any thread;
    refreshName() runs on the message thread and is the only place the
    provider is asked.
*/
class DynamicTrackVolumeParameter : public juce::AudioParameterFloat
{
public:
    using NameProvider = std::function<juce::String (int trackIndex)>;

    DynamicTrackVolumeParameter (int trackIndex, juce::NormalisableRange<float> range, float defaultValue,
                                 NameProvider provider);
    ~DynamicTrackVolumeParameter() override;

    juce::String getName (int maximumStringLength) const override;

    /** Message thread. */
    void refreshName();

    int getTrackIndex() const noexcept { return trackIndex; }

    static juce::String getFallbackName (int trackIndex);

private:
    const int trackIndex;
    NameProvider nameProvider;
    DynamicParameterName name;
};
