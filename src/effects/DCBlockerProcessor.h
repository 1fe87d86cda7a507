#pragma once

#include "BaseProcessorStereo.h"
#include "DCBlockerParameterDefinitionsClass.h"

/** Removes DC and sub-audio drift: a second-order Butterworth high-pass at
    5 Hz per channel, computed and run in double precision, run last in every track's and the master's chain.

    Owned by its track. Until its first preparation it passes audio unchanged.
    processBlock() runs on the rendering thread.
*/
class DCBlockerProcessor : public BaseProcessorStereo<DCBlockerParameterDefinitionsClass>
{
public:
    static constexpr double cutoffHz = 5.0;

    DCBlockerProcessor() = default;

    //==============================================================================
    void reset() noexcept override                { resetFilters(); }
    void process (juce::AudioBuffer<float>& buffer) noexcept override   { processBlock (buffer); }
    void setSampleRate (double rate) override;
    bool isAtRest (int numSamples) const noexcept override;
    void settleAtRest() noexcept override   { resetFilters(); }

    /** Whether process() would give a block of positive zeros back as it is:
        both sections pass their input or hold memories of zero, which a
        block of zeros leaves at zero. */
    bool holdsOnlyZeros() const noexcept;
    /** process() of numSamples positive zeros while holdsOnlyZeros(), without
        the arithmetic: the memories come out as the block would leave them. */
    void passZeros (int numSamples) noexcept;

    /** Re-designs both sections for the rate; the filter memories stay. */
    void prepare (float rate) noexcept;
    void resetFilters() noexcept;
    void processBlock (juce::AudioBuffer<float>& buffer) noexcept;

    /** One blocker's block, given by its channels: right is null for a mono
        block. When squares is not null, the sums of the squares of what the
        blocker wrote go there, left then right, each summed in sample order
        from zero (in double precision, as a meter sums them). Without
        member defaults, so that an array of them costs no clearing; brace
        initialisation fills what it leaves out with nulls. */
    struct Job
    {
        DCBlockerProcessor* blocker;
        float* left;
        float* right;
        double* squares;
    };

    /** processBlock() of each job's blocker on its channels, all of the same
        length, with the recursions of several blockers overlapping in time:
        each gives the numbers it would give alone. Audio thread. */
    static void processTogether (const Job* jobs, int numJobs, int numSamples) noexcept;

    float getPreparedSampleRate() const noexcept   { return preparedSampleRate; }

    /** One second-order section in double precision: with a 5 Hz corner the
        poles sit so close to 1 that float coefficients would move the corner
        (by 1.8 dB at 192 kHz); transposed direct form II. Inactive (passing
        samples) until it has coefficients. */
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1 = 0.0, s2 = 0.0;
        bool active = false;

        void process (float* samples, int numSamples) noexcept;
        /** process() of each section on its own channel, side by side in the
            lanes of one register: the same numbers. */
        static void processPair (Section& left, Section& right, float* leftSamples, float* rightSamples, int numSamples) noexcept;
        /** processPair() of several pairs at once, which overlap each other's latency. */
        template <int numPairs>
        static void processPairs (Section* const* lefts, Section* const* rights, float* const* leftSamples,
                                  float* const* rightSamples, int numSamples) noexcept;
        void reset() noexcept   { s1 = s2 = 0.0; }
        void flushMemories() noexcept;
        /** |H| at a frequency, for tests. */
        double magnitudeAt (double sampleRate, double frequency) const noexcept;
    };

    const Section& getLeftSection() const noexcept   { return leftFilter; }
    Section& leftSection() noexcept                  { return leftFilter; }
    Section& rightSection() noexcept                 { return rightFilter; }

private:
    /** processTogether() without the wide registers. */
    static void processOneByOne (const Job* jobs, int numJobs, int numSamples) noexcept;

    Section leftFilter, rightFilter;
    float preparedSampleRate = 0.0f;
};
