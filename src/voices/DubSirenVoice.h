#pragma once

#include "SampleVoice.h"

/** The sample voice that plays the dub-siren recording compiled into the
    plug-in (type key "DubSiren").

    It installs the recording when it is made and, should that fail, again at
    every prepare until it succeeds. Every siren of the process shares one
    decoded copy of it. A sample installed later (a restored
    state) replaces it like any other. Owned by its track; constructed and
    prepared on the message thread.
*/
class DubSirenVoice : public SampleVoice
{
public:
    DubSirenVoice();

    void prepare (double newSampleRate) override;

    juce::String getName() const override;
    juce::String getDescription() const override;
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;

    /** True once the embedded recording has been installed. */
    bool isEmbeddedLoaded() const noexcept   { return embeddedLoaded; }

private:
    bool loadEmbedded();

    bool embeddedLoaded = false;
};
