/*
 * Joins a track parameter's host name on each request from the stored track name and the fixed
 * parameter name; refreshName() replaces only the track part.
 */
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
      trackName (index == 0 ? juce::String ("Master") : "Track " + juce::String (index))
{
}

DynamicTrackParameter::~DynamicTrackParameter() = default;

juce::String DynamicTrackParameter::getName (int maximumStringLength) const
{
    // Cutting the track part early cannot change the result, as the joined text is cut to the same
    // length: "Kick" and "Decay" at 6 give "Kick -".
    const auto full = trackName.get (maximumStringLength) + " - " + parameterName;
    return maximumStringLength > 0 ? full.substring (0, maximumStringLength) : full;
}

void DynamicTrackParameter::refreshName()
{
    // An empty string makes set() store the fallback, "Track 3" for index 3.
    trackName.set (nameProvider ? nameProvider (trackIndex) : juce::String());
}
