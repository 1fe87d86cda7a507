#pragma once

#include "AtomicBufferAudioSource.h"

#include <array>
#include <atomic>
#include <cstdint>

/** Plays one preview slot's buffer at the output rate: an AtomicBufferAudioSource
    behind a Lagrange resampler, started and stopped through one atomic word.

    JUCE's AudioTransportSource is not used: its stop() waits up to a second
    for an audio callback that may never come, and it never notices that a
    source which stops at its length has ended. Here start and stop only store
    an atomic and return; the audio thread resets the resampler when it sees a
    new start and clears the playing flag itself once the buffer has been
    played out.

    Owned by SamplePreviewManager. prepare runs while no audio is rendered;
    setSource, start and stop on the message thread; render on the audio thread.
*/
class PreviewSlotPlayer
{
public:
    static constexpr int numChannels = 2;

    PreviewSlotPlayer() = default;

    //==============================================================================
    /** Message thread, with the audio callback stopped. Allocates the input buffer. */
    void prepare (int maximumBlockSize, double outputSampleRate);

    /** Message thread. The buffer, which the caller keeps alive, is played at
        sourceSampleRate; the player should be stopped first. */
    void setSource (const juce::AudioBuffer<float>* buffer, double sourceSampleRate) noexcept;

    /** Message thread. Plays the source from its beginning. */
    void start() noexcept;

    /** Any thread, lock-free. Never waits for the audio thread. */
    void stop() noexcept;

    bool isPlaying() const noexcept { return (state.load() & playingBit) != 0; }

    //==============================================================================
    /** Audio thread. Writes numSamples samples of the preview into the first
        two channels of dest (fewer when dest has fewer), replacing what was
        there; returns false, leaving dest alone, when not playing. numSamples
        may be any size: the resampler is fed in chunks that fit its buffer. */
    bool render (juce::AudioBuffer<float>& dest, int numSamples) noexcept;

private:
    static constexpr std::uint32_t playingBit = 1;
    static constexpr int interpolatorMargin = 8;

    void restart() noexcept;
    void refill (int wanted) noexcept;

    AtomicBufferAudioSource source;
    /** Bit 0: playing. The bits above count starts, so the audio thread's
        "ended" can never clear a start that came after it. */
    std::atomic<std::uint32_t> state { 0 };
    std::atomic<double> speedRatio { 1.0 };
    std::atomic<double> sourceRate { 44100.0 };
    double outputRate = 44100.0;

    // Audio thread only.
    std::uint32_t seenStarts = 0;
    juce::AudioBuffer<float> input;
    int pending = 0;     ///< samples in input not yet consumed
    int pendingReal = 0; ///< of those, how many came from the buffer rather than past its end
    std::array<juce::LagrangeInterpolator, numChannels> interpolators;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewSlotPlayer)
};
