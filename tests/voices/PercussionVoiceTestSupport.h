#pragma once

#include "voices/VoiceFactory.h"
#include "voices/percussion/PercussionCommon.h"

#include "parameters/catalogue/BuiltInParameterDefinitions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <set>
#include <vector>

/** Helpers for the percussion voice tests: make a voice by its key with its
    noise seeded, and render it in chunks with triggers at given samples. */
namespace percussion_test
{
inline std::unique_ptr<DrumVoice> makeVoice (const juce::String& key, std::uint32_t seed = 1234)
{
    ensureBuiltInParameterDefinitions();
    const auto& factories = getVoiceFactories();
    const auto found = factories.find (key);

    if (found == factories.end())
        return {};

    auto voice = found->second();

    voice->setRandomSeed (seed);

    return voice;
}

struct Setting
{
    const char* id;
    float value;
};

/** A voice of the key with the settings applied, prepared at the rate. */
inline std::unique_ptr<DrumVoice> makePrepared (const juce::String& key, std::initializer_list<Setting> settings,
                                                double sampleRate, std::uint32_t seed = 1234)
{
    auto voice = makeVoice (key, seed);

    if (voice != nullptr)
    {
        for (const auto& setting : settings)
            voice->setParameter (setting.id, setting.value);

        voice->prepare (sampleRate);
    }

    return voice;
}

/** Triggers the voice and renders one sample at a time until it reports
    itself idle; returns how many samples it rendered (maxSamples + 1 when it
    never went idle). */
inline int samplesUntilIdle (DrumVoice& voice, int maxSamples)
{
    juce::AudioBuffer<float> buffer (2, 1);
    voice.trigger();

    for (int n = 1; n <= maxSamples; ++n)
    {
        buffer.clear();
        voice.render (buffer);

        if (! voice.isActive())
            return n;
    }

    return maxSamples + 1;
}

/** Triggers the voice and renders maxSamples; returns how many samples
    passed until the output fell to the level for good (one past the last
    louder sample). For voices that keep rendering once their sound has ended. */
inline int samplesUntilQuiet (DrumVoice& voice, int maxSamples, float level = 0.0f)
{
    juce::AudioBuffer<float> buffer (2, 32);
    int quietFrom = 0;
    voice.trigger();

    for (int start = 0; start < maxSamples; start += buffer.getNumSamples())
    {
        buffer.clear();
        voice.render (buffer);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (std::abs (buffer.getSample (0, i)) > level)
                quietFrom = start + i + 1;
    }

    return quietFrom;
}

/** Checks a sound that lasts one attack/decay envelope: the attack (up to two
    steps longer), then the decay, which starts from up to two attack steps
    above 1 and drifts by its single-precision steps. */
inline void expectEnvelopeLength (int samples, double attackSamples, double decaySamples)
{
    const auto overshoot = attackSamples >= 1.0 ? 2.0 / std::floor (attackSamples) : 0.0;
    EXPECT_GE (samples, attackSamples + decaySamples - 3.0);
    EXPECT_LE (samples, attackSamples + 2.0 + decaySamples * (1.001 + overshoot) + 3.0);
}

struct Rendered
{
    std::vector<float> left, right;
};

/** Renders numSamples in calls of chunk samples into buffers of the given
    channel count, calling trigger() just before each listed sample. */
inline Rendered render (DrumVoice& voice, int numSamples, int chunk, int channels = 2,
                        const std::set<int>& triggers = { 0 })
{
    Rendered result;
    result.left.assign ((size_t) numSamples, 0.0f);
    result.right.assign ((size_t) numSamples, 0.0f);
    juce::AudioBuffer<float> buffer (channels, chunk);

    for (int start = 0; start < numSamples;)
    {
        if (triggers.count (start) != 0)
            voice.trigger();

        auto length = std::min (chunk, numSamples - start);

        for (auto t : triggers)
            if (t > start && t < start + length)
                length = t - start;

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, length);
        view.clear();
        voice.render (view);

        for (int i = 0; i < length; ++i)
        {
            result.left[(size_t) (start + i)] = view.getSample (0, i);
            result.right[(size_t) (start + i)] = channels > 1 ? view.getSample (1, i) : 0.0f;
        }

        start += length;
    }

    return result;
}

inline double rms (const std::vector<float>& x, size_t begin, size_t end)
{
    double sum = 0.0;

    for (auto i = begin; i < end && i < x.size(); ++i)
        sum += (double) x[i] * x[i];

    return std::sqrt (sum / (double) std::max ((size_t) 1, end - begin));
}

inline float peak (const std::vector<float>& x, size_t begin = 0, size_t end = SIZE_MAX)
{
    float result = 0.0f;

    for (auto i = begin; i < end && i < x.size(); ++i)
        result = std::max (result, std::abs (x[i]));

    return result;
}

/** The first sample after which the signal stays at exactly 0, or the size. */
inline size_t lastNonZero (const std::vector<float>& x)
{
    for (auto i = x.size(); i > 0; --i)
        if (x[i - 1] != 0.0f)
            return i - 1;

    return 0;
}
} // namespace percussion_test
