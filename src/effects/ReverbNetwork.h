#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

/** The Freeverb network of the reverb effect: eight damped feedback combs and
    four all-passes per channel, at the tunings, spread, gains and 10 ms
    setting glides of juce::Reverb, sample for sample the same arithmetic.
    Its lines step their positions with a compare instead of a division per
    filter and sample, which is where juce::Reverb spends most of its time.

    Owned by value by ReverbProcessor. setSampleRate() allocates (message
    thread or engine preparation); the rest runs on the rendering thread.
*/
class ReverbNetwork
{
public:
    using Parameters = juce::Reverb::Parameters;

    /** How a network starts: with lines for 44.1 kHz, as juce::Reverb does, or
        with none until setSampleRate(), for an owner that never processes it
        before then and would only throw the first lines away. */
    enum class Lines { at44100, fromFirstRate };

    explicit ReverbNetwork (Lines lines = Lines::at44100);

    //==============================================================================
    void setParameters (const Parameters& newParameters) noexcept;
    const Parameters& getParameters() const noexcept   { return parameters; }

    void setSampleRate (double sampleRate);
    /** Clears every line; the settings stay. */
    void reset() noexcept;

    /** The lines hold multiples of 2^-27 (the guard against denormals rounds
        to that grid), and a comb fed back by g keeps a rounding cycle of up to
        0.5 / (1 - g) steps alive for ever; the all-passes sum eight of them and
        double what holds still, so silence settles into cycles of some 60
        steps (4e-7). Below 128 steps (-120 dBFS) a line counts as silent. */
    static constexpr float restingLevel = 128.0f * 7.4505806e-9f;

    /** The largest magnitude among the latest numSamples samples written to each line. */
    float peakOfLatestWrites (int numSamples) const noexcept;
    /** The most samples a line holds: after that many silent writes every line is silent. */
    int getLongestLine() const noexcept;
    /** Whether a silent input would change nothing but the lines: no setting
        glides and the combs' damping memories are below the level. */
    bool isAtRest (float level) const noexcept;

    //==============================================================================
    void processStereo (float* left, float* right, int numSamples) noexcept;
    void processMono (float* samples, int numSamples) noexcept;

    /** Any thread; for tests: keeps every network to four lanes where the processor has eight. */
    static void limitToFourLanes (bool shouldLimit) noexcept;

private:
    static constexpr int numCombs = 8, numAllPasses = 4, numLines = 2 * numCombs;

    struct Line
    {
        void setSize (int size);
        void clear() noexcept;

        /** The sample written size samples ago; x takes its place. */
        float exchange (float x) noexcept
        {
            const auto output = buffer[(size_t) index];
            buffer[(size_t) index] = x;

            if (++index >= size)
                index = 0;

            return output;
        }

        float peek() const noexcept   { return buffer[(size_t) index]; }
        float peakOfLatestWrites (int numSamples) const noexcept;

        std::vector<float> buffer;
        int size = 0, index = 0;
    };

    struct Comb
    {
        float process (float input, float damp, float feedbackLevel) noexcept
        {
            const auto output = line.peek();
            last = (output * (1.0f - damp)) + (last * damp);
            undenormalise (last);
            auto temp = input + (last * feedbackLevel);
            undenormalise (temp);
            line.exchange (temp);
            return output;
        }

        Line line;
        float last = 0.0f;
    };

    struct AllPass
    {
        float process (float input) noexcept
        {
            const auto buffered = line.peek();
            auto temp = input + (buffered * 0.5f);
            undenormalise (temp);
            line.exchange (temp);
            return buffered - input;
        }

        Line line;
    };

    /** juce::Reverb's guard, kept because it rounds the lines' smallest values. */
    static void undenormalise (float& x) noexcept
    {
        x += 0.1f;
        x -= 0.1f;
    }

    static bool isFrozen (float freezeMode) noexcept   { return freezeMode >= 0.5f; }
    void updateDamping() noexcept;

    /** Whether no setting glides, so that each holds for a whole run. */
    bool isSteady() const noexcept;
    /** processStereo() over at most maxRun samples of held settings, line by
        line over contiguous stretches of the lines: the same numbers. */
    void processSteadyRun (float* left, float* right, int numSamples) noexcept;
    /** The combs of both channels over one run of the input, into each channel's output. */
    static void runCombs (std::array<std::array<Comb, numCombs>, 2>& channels, const float* input,
                          float* outputLeft, float* outputRight, int numSamples, float damp, float feedbackLevel) noexcept;
    /** runCombs() over the run's whole quads of samples, eight at a time
        where the processor has AVX2, as far as the lanes of a register serve;
        returns the samples done (0 without them). */
    static int runCombQuads (float* const* lines, float* last, const float* input, float* sumLeft, float* sumRight,
                             int numSamples, float damp, float feedbackLevel) noexcept;
    static void runAllPasses (std::array<AllPass, numAllPasses>& channel, float* samples, int numSamples) noexcept;

    static constexpr int maxRun = 64;

    Parameters parameters;
    float gain = 0.015f;
    std::array<std::array<Comb, numCombs>, 2> combs;
    std::array<std::array<AllPass, numAllPasses>, 2> allPasses;
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;
};
