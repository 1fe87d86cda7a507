#pragma once

#include "../samples/SamplePreviewManager.h"

/** The preview's decoder: the importer that track loads use, so a preview
    sounds exactly as the loaded sample will. Any thread but the audio thread. */
std::unique_ptr<SamplePreviewManager::DecodedSample> decodePreviewSample (const juce::File& file);
