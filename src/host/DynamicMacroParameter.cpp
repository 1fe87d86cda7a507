/*
 * Registers a macro as a 0 to 1 host parameter and answers name queries from a stored copy, so a
 * host's query never runs the provider.
 */
#include "DynamicMacroParameter.h"

// The ID and label count from one, macroIndex from zero: index 0 gives "macro1" and "Macro 1".
DynamicMacroParameter::DynamicMacroParameter (int index, NameProvider provider)
    : juce::AudioParameterFloat (juce::ParameterID { "macro" + juce::String (index + 1), 0 },
                                 "Macro " + juce::String (index + 1),
                                 juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f),
      macroIndex (index),
      nameProvider (std::move (provider)),
      name ("Macro " + juce::String (index + 1))
{
}

DynamicMacroParameter::~DynamicMacroParameter() = default;

juce::String DynamicMacroParameter::getName (int maximumStringLength) const
{
    return name.get (maximumStringLength);
}

void DynamicMacroParameter::refreshName()
{
    name.set (nameProvider ? nameProvider (macroIndex) : juce::String());
}
