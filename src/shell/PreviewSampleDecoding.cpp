/*
 * Decodes an audio file with the tracks' importer and hands its sample data, channel count, length
 * and rate over in the preview's own struct; a failed import gives null.
 */
#include "PreviewSampleDecoding.h"

#include "../voices/AudioSampleImporter.h"

std::unique_ptr<SamplePreviewManager::DecodedSample> decodePreviewSample (const juce::File& file)
{
    auto imported = AudioSampleImporter::importFromFile (file, nullptr);
    if (imported == nullptr)
        return {};

    auto decoded = std::make_unique<SamplePreviewManager::DecodedSample>();
    decoded->pcm16 = std::move (imported->data);
    decoded->numChannels = imported->numChannels;
    decoded->numSamples = imported->numSamples;
    decoded->sampleRate = imported->sampleRate;
    return decoded;
}
