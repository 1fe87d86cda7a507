#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** Plays a sample-browser preview into the processor's output.

    Owned by the processor. renderNextBlock runs on the audio thread; the
    rest on the message thread. Decoding and playback are not built yet, so
    nothing is ever active.
*/
class SamplePreviewManager
{
public:
    SamplePreviewManager() = default;
    ~SamplePreviewManager() = default;

    void prepareToPlay (int samplesPerBlock, double sampleRate);

    /** Audio thread. Adds the active preview into the buffer. */
    void renderNextBlock (juce::AudioBuffer<float>& buffer) noexcept;

    /** Any thread, lock-free. Clamped to 0..1. */
    void setVolume (float volume) noexcept;
    float getVolume() const noexcept { return volume.load(); }

private:
    std::atomic<float> volume { 0.85f };
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePreviewManager)
};
