#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** The guard low-pass around the oversampler: a state-variable filter in
    topology-preserving form, computed in float so the output stage sounds
    the same on every machine.

    Owned by the processor; prepared on the message thread, processed on the
    audio thread. Cutoff changes are not smoothed: it is set once per prepare.
*/
class OutputLowPassFilter
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec, float cutoffHz, float resonance);
    void reset() noexcept;

    /** Audio thread. Filters every channel of the block in place. */
    void process (juce::AudioBuffer<float>& block) noexcept;
    float processSample (int channel, float x) noexcept;

    /** Whether every state is a positive zero (all its bits clear). */
    bool holdsOnlyZeros() const noexcept;

    /** Zeroes states so small they would turn into denormals. */
    void snapToZero() noexcept;
    /** One state as snapToZero() leaves it. */
    static float snapped (float state) noexcept { return std::abs (state) <= 1.0e-8f ? 0.0f : state; }

    float getCutoff() const noexcept { return cutoff; }

    /** The first two channels' recursion as plain numbers, for a caller that
        runs it inside its own per-sample loop with processSample's arithmetic. */
    struct StereoState
    {
        float g = 0.0f, r2 = 0.0f, h = 0.0f;
        float s1[2] {}, s2[2] {};
    };

    /** Audio thread. */
    StereoState getStereoState() const noexcept;
    /** Audio thread. Takes the states back as they are: the caller snaps
        them where it zeroes its own. */
    void setStereoState (const StereoState& state) noexcept;

private:
    float g = 0.0f, r2 = 0.0f, h = 0.0f, cutoff = 0.0f;
    std::vector<float> s1, s2;
};
