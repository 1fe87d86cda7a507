#include "DubSirenVoice.h"

#include "parameters/ParameterDefinition.h"
#include "resources/dubsiren/SampleFiles.h"

DubSirenVoice::DubSirenVoice()
{
    embeddedLoaded = loadEmbedded();
}

bool DubSirenVoice::loadEmbedded()
{
    return loadFromMemory (sample_files::dubsiren_wav, (size_t) sample_files::dubsiren_wavSize, {});
}

void DubSirenVoice::prepare (double newSampleRate)
{
    SampleVoice::prepare (newSampleRate);

    if (! embeddedLoaded)
        embeddedLoaded = loadEmbedded();
}

juce::String DubSirenVoice::getName() const
{
    return "Dub Siren";
}

juce::String DubSirenVoice::getDescription() const
{
    return "The greatest sound ever recorded.";
}

std::vector<ParameterRegistry::ParameterDefinition> DubSirenVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}
