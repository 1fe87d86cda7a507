#pragma once

// The host transport the processor benchmarks play under.
#include <juce_audio_processors/juce_audio_processors.h>

namespace quaro::bench
{
/** Plays from 0 at a fixed tempo and moves one block per call to advance(). */
class RunningPlayHead : public juce::AudioPlayHead
{
public:
    RunningPlayHead (double rate, double bpm) noexcept : sampleRate (rate), tempo (bpm) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (tempo);
        info.setTimeInSamples (samples);
        info.setPpqPosition ((double) samples / sampleRate * tempo / 60.0);
        return info;
    }

    void advance (int n) noexcept { samples += n; }

private:
    double sampleRate, tempo;
    juce::int64 samples = 0;
};
} // namespace quaro::bench
