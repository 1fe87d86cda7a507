/*
 * Stores the volume parameter's host name whole, suffix included, so the provider has to return
 * the full text, such as "Kick Volume".
 */
#include "DynamicTrackVolumeParameter.h"

// Supplies both the name given to the base class and the stored fallback; being static, it can run
// before the members are constructed.
juce::String DynamicTrackVolumeParameter::getFallbackName (int trackIndex)
{
    return trackIndex == 0 ? juce::String ("Master Volume") : "Track " + juce::String (trackIndex) + " Volume";
}

DynamicTrackVolumeParameter::DynamicTrackVolumeParameter (int index, juce::NormalisableRange<float> valueRange,
                                                          float defaultValue, NameProvider provider)
    : juce::AudioParameterFloat (juce::ParameterID { "trackVolume_" + juce::String (index), 0 },
                                 getFallbackName (index), valueRange, defaultValue),
      trackIndex (index),
      nameProvider (std::move (provider)),
      name (getFallbackName (index))
{
}

DynamicTrackVolumeParameter::~DynamicTrackVolumeParameter() = default;

juce::String DynamicTrackVolumeParameter::getName (int maximumStringLength) const
{
    return name.get (maximumStringLength);
}

void DynamicTrackVolumeParameter::refreshName()
{
    // Without a provider, or with an empty answer, the fallback returns: index 9 shows "Track 9
    // Volume".
    name.set (nameProvider ? nameProvider (trackIndex) : juce::String());
}
