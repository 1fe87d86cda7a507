#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** Plays one float buffer from its start to its end, once.

    The message thread points it at a buffer (setBuffer) while the audio thread
    pulls blocks from it; the pointer, the read position and a generation count
    are atomics, so neither side waits. The source does not own the buffer: its
    owner keeps the buffer alive for as long as the audio thread may read it.
    A new buffer is played from its beginning. After the last sample the source
    delivers silence; it never loops.
*/
class AtomicBufferAudioSource : public juce::PositionableAudioSource
{
public:
    AtomicBufferAudioSource() = default;
    ~AtomicBufferAudioSource() override = default;

    //==============================================================================
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    /** Audio thread. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /** Any thread. Clamped to the buffer's length; ignored without a buffer. */
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override { return position.load(); }
    juce::int64 getTotalLength() const override;
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    //==============================================================================
    /** Message thread. Plays the given buffer (or nothing for null) from its start. */
    void setBuffer (const juce::AudioBuffer<float>* newBuffer) noexcept;

private:
    std::atomic<const juce::AudioBuffer<float>*> buffer { nullptr };
    std::atomic<int> position { 0 };
    std::atomic<int> generation { 0 };
    int seenGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AtomicBufferAudioSource)
};
