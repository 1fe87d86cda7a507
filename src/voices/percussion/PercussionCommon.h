#pragma once

#include "voices/DrumVoice.h"
#include "voices/dsp/ParameterSmoother.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

/** Small helpers that the percussion voices share: the render frame's buffer
    handling, the smoothers' ramp length, parameter position lookup and a guard
    against non-finite samples. All of it is header-only and allocation-free;
    the audio-thread parts are noexcept.
*/
namespace percussion
{
/** The ramp of every voice smoother: 5 ms, rounded down to whole samples. */
inline int smootherRampLength (double sampleRate) noexcept
{
    return sampleRate > 0.0 && std::isfinite (sampleRate) ? (int) std::floor (0.005 * sampleRate) : 0;
}

/** The silent path of the render frame: zero every channel unless the buffer
    is already marked clear (clearing marks it). */
inline void clearUnlessMarkedClear (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! buffer.hasBeenCleared())
        buffer.clear();
}

/** The value, or 0 when it is NaN or infinite (for those x - x is NaN). The
    form vectorises where a call to std::isfinite keeps a loop scalar. */
inline float finiteOrZero (float x) noexcept
{
    return x - x == 0.0f ? x : 0.0f;
}

/** Channel 0 and, when present, channel 1 of a buffer. Taking the pointers
    marks the buffer not clear, as the active path of the render frame does. */
class OutputChannels
{
public:
    explicit OutputChannels (juce::AudioBuffer<float>& buffer) noexcept
        : left (buffer.getNumChannels() > 0 ? buffer.getWritePointer (0) : nullptr),
          right (buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr),
          numSamples (buffer.getNumSamples())
    {
    }

    /** The same sample on both channels. */
    void write (int i, float x) noexcept
    {
        if (left != nullptr)  left[i] = x;
        if (right != nullptr) right[i] = x;
    }

    /** A one-channel buffer receives the left side alone. */
    void writeStereo (int i, float l, float r) noexcept
    {
        if (left != nullptr)  left[i] = l;
        if (right != nullptr) right[i] = r;
    }

    /** Zeros from sample `first` to the end on both channels. */
    void clearFrom (int first) noexcept
    {
        for (auto* channel : { left, right })
            if (channel != nullptr)
                for (int i = first; i < numSamples; ++i)
                    channel[i] = 0.0f;
    }

    bool isStereo() const noexcept   { return right != nullptr; }
    int size() const noexcept        { return numSamples; }

private:
    float* left;
    float* right;
    int numSamples;
};

/** A parameter's defined range. Values reach a voice's parameterChanged()
    unclamped; a voice holds them to the range before deriving anything, so
    that no out-of-range value can drive its sound out of bounds. */
struct ValueRange
{
    float minimum = std::numeric_limits<float>::lowest();
    float maximum = std::numeric_limits<float>::max();

    float clip (float value) const noexcept   { return juce::jlimit (minimum, maximum, value); }
};

/** Whether a hit may start now: not while the base fades the voice out or
    holds a retrigger, which will start it when the fade-out ends. */
inline bool mayStartHit (const DrumVoice& voice) noexcept
{
    return ! voice.isFadingOut() && ! voice.isRetriggerPending();
}

/** The inactive path of the render frame: the volume ramp (when given) goes
    on with the block's value, then the buffer is cleared unless it is
    already marked clear. */
inline void renderSilence (juce::AudioBuffer<float>& buffer, ParameterSmoother* volume, float blockVolume) noexcept
{
    if (volume != nullptr)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            volume->advance (blockVolume);

    clearUnlessMarkedClear (buffer);
}

/** The start of every render after the control tick: the silent path for an
    inactive voice. True when the voice is active and the block not empty. */
inline bool beginActiveBlock (const DrumVoice& voice, juce::AudioBuffer<float>& buffer,
                              ParameterSmoother& volume, float blockVolume) noexcept
{
    if (! voice.isActive())
    {
        renderSilence (buffer, &volume, blockVolume);
        return false;
    }

    return buffer.getNumSamples() > 0;
}

/** Message thread. The ranges of the ids in the definition list, in the
    ids' order; an id without a definition keeps an unlimited range. */
template <std::size_t N>
void loadRanges (const std::vector<ParameterRegistry::ParameterDefinition>& definitions,
                 const char* const (&ids)[N], ValueRange (&ranges)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        for (const auto& definition : definitions)
            if (definition.id == ids[i])
                ranges[i] = { definition.minValue, definition.maxValue };
}

/** Message thread. Replaces each position by the id's place in the voice's
    parameter list; an id that is not listed keeps its old position. */
inline void lookUpPosition (DrumVoice& voice, const char* id, int& position)
{
    const auto found = voice.findParameterPosition (id);

    if (found >= 0)
        position = found;
}

template <std::size_t N>
void lookUpPositions (DrumVoice& voice, const char* const (&ids)[N], int (&positions)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        lookUpPosition (voice, ids[i], positions[i]);
}

/** One setting of a drum model fed from a smoothed block value: the model
    hears of it only when the smoothed value has moved past the threshold from
    the value last applied (or when none has been applied yet). */
struct SmoothedSetting
{
    ParameterSmoother smoother;
    float lastApplied = std::numeric_limits<float>::quiet_NaN();
    float threshold = 0.0001f;

    /** Audio thread. Steps the smoother; true when `value` must go to the model. */
    bool step (float blockValue, float& value) noexcept
    {
        value = smoother.advance (blockValue);

        if (std::isnan (lastApplied) || std::abs (value - lastApplied) > threshold)
        {
            lastApplied = value;
            return true;
        }

        return false;
    }
};

/** The parameters of a drum model that a voice feeds from smoothed block
    values, plus the voice's own smoothed parameters (its volume): for each id,
    the value last delivered (held to the id's range), the cache position, a
    SmoothedSetting and the block value. Used by the voices that wrap a model.
*/
template <std::size_t N>
class ModelSettings
{
public:
    /** Message thread, construction. The ids must outlive the object. */
    ModelSettings (const char* const (&settingIds)[N], const std::vector<ParameterRegistry::ParameterDefinition>& definitions,
                   std::initializer_list<float> defaults) noexcept
        : ids (settingIds)
    {
        loadRanges (definitions, settingIds, ranges);
        std::size_t i = 0;

        for (auto value : defaults)
            if (i < N)
                delivered[i++] = value;
    }

    /** Message thread, prepare. Snaps the smoothers to the delivered values and
        looks up the positions; the caller builds the cache afterwards. */
    void prepare (DrumVoice& voice, double sampleRate)
    {
        const auto ramp = smootherRampLength (sampleRate);

        for (std::size_t i = 0; i < N; ++i)
            settings[i].smoother.reseat (delivered[i], ramp);

        for (std::size_t i = 0; i < N; ++i)
            lookUpPosition (voice, ids[i], positions[i]);
    }

    /** Stores a value for one of the ids, held to its range; returns the
        id's index, or -1 for an id that is not one of them. */
    int deliver (const juce::String& id, float value) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
        {
            if (id == ids[i])
            {
                delivered[i] = ranges[i].clip (value);
                return (int) i;
            }
        }

        return -1;
    }

    /** Audio thread. Reads every block value through the voice's cache. */
    void readBlock (const DrumVoice& voice) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
            blockValues[i] = voice.getParameterValueAt (positions[i], 0.0f);
    }

    /** Audio thread. Steps each smoother in id order and calls
        apply (index, value) for each value that must reach the model. */
    template <typename Apply>
    void step (Apply&& apply) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
        {
            float value;

            if (settings[i].step (blockValues[i], value))
                apply ((int) i, value);
        }
    }

    /** Audio thread, at a reset: every ramp at the value delivered, as
        prepare() seats it, with the inputs it took forgotten, and applied so. */
    void settle() noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
        {
            settings[i].smoother.restart (delivered[i], settings[i].smoother.getRampLength());
            settings[i].lastApplied = delivered[i];
        }
    }

    /** Audio thread, after a step(). True when every ramp has arrived at its
        block value: until the next readBlock(), each step() gives the values
        the last one gave and applies nothing, so the rest of the block may
        skip it. */
    bool isSettled() const noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
            if (! settings[i].smoother.holdsAt (blockValues[i]))
                return false;

        return true;
    }

    const char* const* ids;
    float delivered[N] {};
    ValueRange ranges[N];
    SmoothedSetting settings[N];
    int positions[N] {};
    float blockValues[N] {};
};

/** Counts how long a voice's output has stayed below -100 dBFS, so that a
    voice whose sound dies away inside a model can report itself idle. */
class SilenceDetector
{
public:
    /** Message thread. The output must stay quiet for 25 ms at the rate. */
    void prepare (double sampleRate) noexcept
    {
        holdSamples = (int) (0.025 * (sampleRate > 0.0 ? sampleRate : 44100.0));
        quietSamples = 0;
    }

    void reset() noexcept                { quietSamples = 0; }

    /** Audio thread. True once the last hold-length samples were all quiet. */
    bool isSilentAfter (float x) noexcept
    {
        quietSamples = std::abs (x) < 1.0e-5f ? quietSamples + 1 : 0;
        return quietSamples >= holdSamples;
    }

private:
    int holdSamples = 1102;
    int quietSamples = 0;
};
} // namespace percussion
