#pragma once

#include "voices/UserSamplerVoice.h"

#include "parameters/catalogue/BuiltInParameterDefinitions.h"

#include <functional>
#include <memory>

namespace quaro::test
{
/** Voices find their parameters in the registry, which the processor fills. */
inline void useBuiltInDefinitions()
{
    ensureBuiltInParameterDefinitions();
}

/** A 16-bit sample whose frame f, channel c holds value (f, c). */
inline std::unique_ptr<AudioSampleImporter::ImportedSample> makeSample (int channels, int frames,
                                                                        const std::function<int (int, int)>& value,
                                                                        double rate = 44100.0,
                                                                        const juce::String& name = "test.wav")
{
    auto sample = std::make_unique<AudioSampleImporter::ImportedSample>();
    sample->data.setSize ((size_t) channels * (size_t) frames * 2, true);
    sample->numChannels = channels;
    sample->numSamples = frames;
    sample->sampleRate = rate;
    sample->name = name;

    auto* pcm = static_cast<juce::int16*> (sample->data.getData());

    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            pcm[(size_t) f * (size_t) channels + (size_t) c] = (juce::int16) value (f, c);

    return sample;
}

/** The saved text of a sample, as the voice would write it. */
inline juce::String encodedTextOf (const AudioSampleImporter::ImportedSample& sample)
{
    return sample.data.toBase64Encoding();
}
} // namespace quaro::test
