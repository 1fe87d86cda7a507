#pragma once

#include "OutputLowPassFilter.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

/** The output stage's oversampler: a stereo pair taken up by 2^n through n
    cascaded 2× half-band polyphase allpass stages and straight back down,
    then delayed by a first-order Thiran allpass to a whole-sample latency.

    Between the guard filters it computes what juce::dsp::Oversampling<float>
    computes with filterHalfBandPolyphaseIIR, maximum quality and integer
    latency, to the bit, but the two channels and the two polyphase branches of a stage run in
    the four lanes of one register, and each input sample goes up and down
    through every stage before the next one, so no oversampled buffer exists.

    Owned by the processor; built and reset on the message thread, processed
    on the audio thread. It keeps no buffers, so any block length works.
*/
class OutputOversampler
{
public:
    /** Message thread. Designs the filters of numStages 2× stages (1 to 4). */
    explicit OutputOversampler (int numStages);

    /** Clears every filter state and the fractional delay. */
    void reset() noexcept;

    /** Where in a stream of samples the filters' tiny states are zeroed:
        after every interval samples, the first time after firstAfter
        samples of this call (1 to interval). */
    struct SnapGrid
    {
        int interval = 0, firstAfter = 0;
    };

    /** Audio thread. In place: through the guard filter before, up, straight
        back down, delayed, and through the guard filter after. Each sample
        passes the whole chain before the next, so the recursions of the
        filters and stages overlap in time; each gives the numbers it gives
        on its own. The tiny states are zeroed at the end, as the framework
        zeroes them at the end of every call. */
    void process (float* left, float* right, int numSamples, OutputLowPassFilter& before,
                  OutputLowPassFilter& after) noexcept;

    /** Audio thread. As above, but the tiny states are zeroed on the grid
        instead, so a stream gives the same samples however it is cut into
        calls: those the framework gives in calls of the grid's interval. */
    void process (float* left, float* right, int numSamples, OutputLowPassFilter& before,
                  OutputLowPassFilter& after, SnapGrid grid) noexcept;

    /** Whether process() would give a block of positive zeros back as it
        is and stay as it is: every state here and in the guard filters is a
        positive zero (as reset() and the snapping leave them), which zeros
        coming in keep. */
    bool holdsOnlyZeros (const OutputLowPassFilter& before, const OutputLowPassFilter& after) const noexcept;

    size_t getOversamplingFactor() const noexcept { return (size_t) 1 << numStages; }
    /** The whole-sample latency, as a float for the framework's interface. */
    float getLatencyInSamples() const noexcept { return latency; }

    static constexpr int maxStages = 4;

private:
    struct alignas (16) Lanes
    {
        float v[4];
    };

    // One half-band filter of a stage: the direct branch in lanes 0 and 1, the
    // delayed branch in lanes 2 and 3, each a cascade of two-sample allpasses.
    struct Branches
    {
        static constexpr int maxSections = 8;
        std::array<Lanes, maxSections> alpha {}, state {};
        int sections = 0;
        // The delayed branch may have one section fewer: its lanes skip the last.
        bool lastSectionDirectOnly = false;
    };

    struct Stage
    {
        Branches up, down;
        Lanes delayedOutput {};
    };

    template <int Stages>
    void processStages (float* left, float* right, int numSamples, OutputLowPassFilter& before,
                        OutputLowPassFilter& after, SnapGrid grid) noexcept;

    int numStages = 0;
    std::array<Stage, maxStages> stages {};
    float latency = 0.0f, fractionalDelay = 0.0f, thiranAlpha = 0.0f;
    // The Thiran allpass's last input and output, left and right in lanes 0 and 1.
    Lanes thiranInput {}, thiranOutput {};
};
