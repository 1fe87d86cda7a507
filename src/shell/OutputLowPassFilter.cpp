/*
 * Runs a two-state low-pass on each channel. prepare() derives the shared coefficients and sizes
 * the state vectors, so it has to come before any filtering. Blocks are then filtered in place by
 * process(), or a caller borrows the first two channels' states, runs the same recursion itself
 * and hands them back.
 */
#include "OutputLowPassFilter.h"

#include <cstdint>
#include <cstring>

void OutputLowPassFilter::prepare (const juce::dsp::ProcessSpec& spec, float cutoffHz, float resonance)
{
    cutoff = cutoffHz;
    const auto rate = (float) spec.sampleRate;
    // The tangent makes up for the frequency warping of the discrete integrators. A cutoff at a
    // quarter of the rate gives g = 1; it must stay below half the rate, where the tangent blows
    // up.
    g = std::tan (juce::MathConstants<float>::pi * cutoffHz / rate);
    r2 = 1.0f / resonance;
    h = 1.0f / (1.0f + r2 * g + g * g);
    s1.assign (spec.numChannels, 0.0f);
    s2.assign (spec.numChannels, 0.0f);
}

void OutputLowPassFilter::reset() noexcept
{
    std::fill (s1.begin(), s1.end(), 0.0f);
    std::fill (s2.begin(), s2.end(), 0.0f);
}

// Solves the feedback loop directly through h, then advances both integrators. From zero states
// with g = 1 and r2 = 1, h is 1/3, so an input of 1 returns 1/3 and leaves both states at 2/3.
// Nothing is snapped here, and channel must be below the prepared count.
float OutputLowPassFilter::processSample (int channel, float x) noexcept
{
    auto& a = s1[(size_t) channel];
    auto& b = s2[(size_t) channel];
    const float yHP = h * (x - (g + r2) * a - b);
    const float yBP = g * yHP + a;
    a = g * yHP + yBP;
    const float yLP = g * yBP + b;
    b = g * yBP + yLP;
    return yLP;
}

void OutputLowPassFilter::process (juce::AudioBuffer<float>& block) noexcept
{
    // Channels beyond the prepared count pass through unfiltered, as they have no state.
    const int channels = juce::jmin (block.getNumChannels(), (int) s1.size());
    const int n = block.getNumSamples();

    // The states live in registers for the block (the samples could alias
    // the state vectors otherwise), and a stereo pair runs its two
    // independent recursions side by side; each channel's arithmetic is
    // the same as processSample's, in the same order.
    const auto filterPair = [this, n] (float* left, float* right, int c) noexcept
    {
        float a0 = s1[(size_t) c], b0 = s2[(size_t) c], a1 = s1[(size_t) c + 1], b1 = s2[(size_t) c + 1];
        for (int i = 0; i < n; ++i)
        {
            const float hp0 = h * (left[i] - (g + r2) * a0 - b0);
            const float hp1 = h * (right[i] - (g + r2) * a1 - b1);
            const float bp0 = g * hp0 + a0;
            const float bp1 = g * hp1 + a1;
            a0 = g * hp0 + bp0;
            a1 = g * hp1 + bp1;
            const float lp0 = g * bp0 + b0;
            const float lp1 = g * bp1 + b1;
            b0 = g * bp0 + lp0;
            b1 = g * bp1 + lp1;
            left[i] = lp0;
            right[i] = lp1;
        }
        s1[(size_t) c] = a0, s2[(size_t) c] = b0, s1[(size_t) c + 1] = a1, s2[(size_t) c + 1] = b1;
    };

    // Three channels run as the pair 0 and 1, then channel 2 alone.
    int c = 0;
    for (; c + 1 < channels; c += 2)
        filterPair (block.getWritePointer (c), block.getWritePointer (c + 1), c);
    for (; c < channels; ++c)
    {
        auto* data = block.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            data[i] = processSample (c, data[i]);
    }
    snapToZero();
}

bool OutputLowPassFilter::holdsOnlyZeros() const noexcept
{
    std::uint32_t bits = 0;
    for (const auto* states : { &s1, &s2 })
        for (const auto s : *states)
        {
            std::uint32_t b;
            // Compares bits because a float test would take negative zero for zero.
            std::memcpy (&b, &s, sizeof (b));
            bits |= b;
        }
    return bits == 0;
}

void OutputLowPassFilter::snapToZero() noexcept
{
    for (auto* states : { &s1, &s2 })
        for (auto& s : *states)
            s = snapped (s);
}

OutputLowPassFilter::StereoState OutputLowPassFilter::getStereoState() const noexcept
{
    jassert (s1.size() >= 2);
    StereoState state;
    state.g = g, state.r2 = r2, state.h = h;
    // With one prepared channel the second pair of states stays 0.
    for (size_t c = 0; c < 2 && c < s1.size(); ++c)
        state.s1[c] = s1[c], state.s2[c] = s2[c];
    return state;
}

void OutputLowPassFilter::setStereoState (const StereoState& state) noexcept
{
    // Only the states are taken back; the coefficients in the argument are ignored.
    for (size_t c = 0; c < 2 && c < s1.size(); ++c)
        s1[c] = state.s1[c], s2[c] = state.s2[c];
}
