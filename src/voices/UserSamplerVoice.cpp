/*
 * Gives the user sampler its display texts and its parameter list, which is the static set
 * inherited from SampleVoice, passed on unchanged.
 */
#include "UserSamplerVoice.h"

#include "parameters/ParameterDefinition.h"

juce::String UserSamplerVoice::getName() const
{
    return "Sampler";
}

juce::String UserSamplerVoice::getDescription() const
{
    return "Load your own audio files and play them with classic sample controls";
}

std::vector<ParameterRegistry::ParameterDefinition> UserSamplerVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}
