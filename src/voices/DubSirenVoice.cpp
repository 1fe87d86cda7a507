#include "DubSirenVoice.h"

#include "parameters/ParameterDefinition.h"
#include "resources/dubsiren/SampleFiles.h"

#include <mutex>

namespace
{
/** The recording, decoded once per process and shared by every siren (an
    installed sample is never changed); tried again while it fails. */
SampleVoice::Sample getEmbeddedRecording()
{
    static std::mutex lock;
    static SampleVoice::Sample recording;

    const std::lock_guard<std::mutex> held (lock);

    if (recording == nullptr)
        recording = AudioSampleImporter::importFromMemory (sample_files::dubsiren_wav,
                                                           (size_t) sample_files::dubsiren_wavSize, {}, nullptr);

    return recording;
}
} // namespace

DubSirenVoice::DubSirenVoice()
{
    embeddedLoaded = loadEmbedded();
}

bool DubSirenVoice::loadEmbedded()
{
    // Its saved text is made only if a save asks for it: a restored song
    // mostly replaces the recording at once.
    return installSharedSample (getEmbeddedRecording(), {}, TextEncoding::whenAsked);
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
