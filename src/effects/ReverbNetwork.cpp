#include "ReverbNetwork.h"

ReverbNetwork::ReverbNetwork()
{
    setParameters (Parameters());
    setSampleRate (44100.0);
}

void ReverbNetwork::setParameters (const Parameters& newParameters) noexcept
{
    constexpr float wetScaleFactor = 3.0f, dryScaleFactor = 2.0f;
    const auto wet = newParameters.wetLevel * wetScaleFactor;
    dryGain.setTargetValue (newParameters.dryLevel * dryScaleFactor);
    wetGain1.setTargetValue (0.5f * wet * (1.0f + newParameters.width));
    wetGain2.setTargetValue (0.5f * wet * (1.0f - newParameters.width));
    gain = isFrozen (newParameters.freezeMode) ? 0.0f : 0.015f;
    parameters = newParameters;
    updateDamping();
}

void ReverbNetwork::updateDamping() noexcept
{
    constexpr float roomScaleFactor = 0.28f, roomOffset = 0.7f, dampScaleFactor = 0.4f;

    if (isFrozen (parameters.freezeMode))
    {
        damping.setTargetValue (0.0f);
        feedback.setTargetValue (1.0f);
    }
    else
    {
        damping.setTargetValue (parameters.damping * dampScaleFactor);
        feedback.setTargetValue (parameters.roomSize * roomScaleFactor + roomOffset);
    }
}

void ReverbNetwork::setSampleRate (double sampleRate)
{
    jassert (sampleRate > 0);
    static constexpr short combTunings[] { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };   // at 44100 Hz
    static constexpr short allPassTunings[] { 556, 441, 341, 225 };
    constexpr int stereoSpread = 23;
    const auto rate = (int) sampleRate;

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < numCombs; ++i)
            combs[(size_t) c][(size_t) i].line.setSize ((rate * (combTunings[i] + c * stereoSpread)) / 44100);

        for (int i = 0; i < numAllPasses; ++i)
            allPasses[(size_t) c][(size_t) i].line.setSize ((rate * (allPassTunings[i] + c * stereoSpread)) / 44100);
    }

    for (auto& comb : combs[0]) comb.last = 0.0f;
    for (auto& comb : combs[1]) comb.last = 0.0f;

    constexpr double smoothTime = 0.01;

    for (auto* value : { &damping, &feedback, &dryGain, &wetGain1, &wetGain2 })
        value->reset (sampleRate, smoothTime);
}

void ReverbNetwork::reset() noexcept
{
    for (auto& channel : combs)
    {
        for (auto& comb : channel)
        {
            comb.line.clear();
            comb.last = 0.0f;
        }
    }

    for (auto& channel : allPasses)
        for (auto& allPass : channel)
            allPass.line.clear();
}

void ReverbNetwork::Line::setSize (int newSize)
{
    newSize = juce::jmax (1, newSize);

    if (newSize != size)
    {
        index = 0;
        buffer.assign ((size_t) newSize, 0.0f);
        size = newSize;
    }

    clear();
}

void ReverbNetwork::Line::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
}

void ReverbNetwork::processStereo (float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto input = (left[i] + right[i]) * gain;
        float outL = 0, outR = 0;

        const auto damp = damping.getNextValue();
        const auto feedbackLevel = feedback.getNextValue();

        for (int j = 0; j < numCombs; ++j)
        {
            outL += combs[0][(size_t) j].process (input, damp, feedbackLevel);
            outR += combs[1][(size_t) j].process (input, damp, feedbackLevel);
        }

        for (int j = 0; j < numAllPasses; ++j)
        {
            outL = allPasses[0][(size_t) j].process (outL);
            outR = allPasses[1][(size_t) j].process (outR);
        }

        const auto dry = dryGain.getNextValue();
        const auto wet1 = wetGain1.getNextValue();
        const auto wet2 = wetGain2.getNextValue();

        left[i] = outL * wet1 + outR * wet2 + left[i] * dry;
        right[i] = outR * wet1 + outL * wet2 + right[i] * dry;
    }
}

void ReverbNetwork::processMono (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto input = samples[i] * gain;
        float output = 0;

        const auto damp = damping.getNextValue();
        const auto feedbackLevel = feedback.getNextValue();

        for (int j = 0; j < numCombs; ++j)
            output += combs[0][(size_t) j].process (input, damp, feedbackLevel);

        for (int j = 0; j < numAllPasses; ++j)
            output = allPasses[0][(size_t) j].process (output);

        const auto dry = dryGain.getNextValue();
        const auto wet1 = wetGain1.getNextValue();

        samples[i] = output * wet1 + samples[i] * dry;
    }
}
