#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The parameter set shared by the sample-playback voices ("UserSampler" and "DubSiren"; ids beginning "voice_sample_"). */
class SampleVoice
{
public:
    /** A new list of the voice's 18 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
