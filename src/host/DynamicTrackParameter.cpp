#include "DynamicTrackParameter.h"

DynamicTrackParameter::DynamicTrackParameter (const juce::String& hostId, int index, juce::String id,
                                              juce::String ownName, const juce::String& baseName,
                                              juce::NormalisableRange<float> valueRange, float defaultValue,
                                              NameProvider provider)
    : juce::AudioParameterFloat (juce::ParameterID { hostId, 0 }, baseName, valueRange, defaultValue),
      trackIndex (index),
      paramId (std::move (id)),
      parameterName (std::move (ownName)),
      nameProvider (std::move (provider)),
      name (baseName)
{
}

DynamicTrackParameter::~DynamicTrackParameter() = default;

juce::String DynamicTrackParameter::getName (int maximumStringLength) const
{
    return name.get (maximumStringLength);
}

void DynamicTrackParameter::refreshName()
{
    name.set (nameProvider ? nameProvider (trackIndex, parameterName) : juce::String());
}
