#pragma once

#include "SampleVoice.h"

/** The sampler a user loads their own audio into (type key "UserSampler").

    It starts without a sample and stays silent until one is installed through
    SampleVoice's loaders; everything else is SampleVoice's. Owned by its track.
*/
class UserSamplerVoice : public SampleVoice
{
public:
    UserSamplerVoice() = default;

    juce::String getName() const override;
    juce::String getDescription() const override;
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;
};
