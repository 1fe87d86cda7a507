#include "SamplePreviewManager.h"

void SamplePreviewManager::prepareToPlay (int, double rate)
{
    sampleRate = rate;
}

void SamplePreviewManager::renderNextBlock (juce::AudioBuffer<float>&) noexcept {}

void SamplePreviewManager::setVolume (float v) noexcept
{
    volume.store (std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f);
}
