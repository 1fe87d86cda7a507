#pragma once

#include "parameters/ModulatedParameter.h"
#include "parameters/ParameterDefinition.h"
#include "parameters/ParameterRegistry.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "voices/CallbackEveryNSamples.h"
#include "voices/ParameterInfo.h"
#include "voices/ParameterMap.h"
#include "voices/dsp/ParameterSmoother.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

/** The shared part of every effect processor, over the effect's definitions
    class Defs (static getParameterDefinitions() and getProcessorName()).

    It owns one vurn::ModulatedParameter per definition, keyed by id, takes base
    values through setParameter() (clamped and snapped to the registered
    definition, then handed to the processor's parameterChanged() hook as the
    caller gave them), and offers the positional cache through which process()
    reads its values once per block without touching a string.

    Owned by the track that runs the effect, through a pointer: processors are
    neither copyable nor movable, since the cache points into the map and a
    delay carries its whole line inline. Construction, setSampleRate() and
    getParameterInfos() allocate and belong on the message thread (or the
    engine's preparation); process() runs on the rendering thread and neither
    allocates, locks nor looks anything up. The owner keeps setParameter() and
    process() of one processor from overlapping.
*/
template <typename Defs>
class BaseProcessorCommon : public CallbackEveryNSamples
{
public:
    using ParameterRamp = ParameterSmoother;
    using StereoSample = std::pair<float, float>;

    BaseProcessorCommon()
    {
        ensureBuiltInParameterDefinitions();

        for (const auto& definition : getDefinitions())
        {
            // The first definition of an id wins.
            if (parameterMap.find (definition.id) != parameterMap.end())
                continue;

            auto [entry, inserted] = parameterMap.emplace (definition.id, makeParameter (definition));
            juce::ignoreUnused (inserted);
            entry->second.setInput (vurn::ModulatedParameter::baseSlot, definition.defaultValue);
        }
    }

    ~BaseProcessorCommon() override = default;

    //==============================================================================
    /** Audio thread. Clears the processor's signal memory. */
    virtual void reset() noexcept {}

    /** The hook: the id and the value exactly as setParameter() received them. */
    virtual void parameterChanged (const juce::String& id, float value) noexcept { juce::ignoreUnused (id, value); }

    /** Audio thread. Processes channel 0 (left) and, when present, channel 1 in place. */
    virtual void process (juce::AudioBuffer<float>& buffer) noexcept = 0;

    /** Engine preparation: allocates, and resolves the processor's positions. */
    virtual void setSampleRate (double rate) { sampleRate = (float) rate; }

    /** The per-sample form of the processor's work. */
    virtual StereoSample processSample (float left, float right) noexcept { return { left, right }; }

    //==============================================================================
    /** Below this magnitude (-160 dBFS) a signal state counts as silent. */
    static constexpr float restLevel = 1.0e-8f;

    /** Audio thread. Whether process() would turn a block of numSamples
        positive zeros into positive zeros again and leave the processor as it
        found it, but for signal state below restLevel (which settleAtRest()
        clears) and what runs on time alone (which restFor() advances). */
    virtual bool isAtRest (int numSamples) const noexcept   { juce::ignoreUnused (numSamples); return false; }

    /** Audio thread, once as the processor goes to rest: clears the signal
        state isAtRest() found below restLevel, so that every rest ends in the
        same clean state. */
    virtual void settleAtRest() noexcept {}

    /** Audio thread, for each silent block the processor rests through instead
        of processing: moves on what runs on time alone as process() would. */
    virtual void restFor (int numSamples) noexcept   { advanceSamples (numSamples); }

    //==============================================================================
    /** Stores the value, clamped to the registered definition and snapped to its
        step, as the parameter's base value, then calls the hook with the value
        as passed. An id the registry does not know stores nothing. Allocates
        only for a registered id the processor's own definitions lack. */
    void setParameter (const juce::String& id, float value)
    {
        if (const auto* definition = ParameterRegistry::Registry::getInstance().findDefinition (id))
        {
            auto v = definition->minValue > value ? definition->minValue : std::min (definition->maxValue, value);

            if (definition->step > 0.0f)
                v = definition->minValue + definition->step * std::round ((v - definition->minValue) / definition->step);

            if (auto entry = parameterMap.find (id); entry != parameterMap.end())
            {
                entry->second.setInput (vurn::ModulatedParameter::baseSlot, v);
            }
            else
            {
                auto [added, inserted] = parameterMap.emplace (id, makeParameter (*definition));
                juce::ignoreUnused (inserted);
                added->second.setInput (vurn::ModulatedParameter::baseSlot, v);
            }
        }

        parameterChanged (id, value);
    }

    /** A new list, one entry per definition in definition order. */
    std::vector<ParameterInfo> getParameterInfos() const
    {
        std::vector<ParameterInfo> infos;
        const auto& definitions = getDefinitions();
        infos.reserve (definitions.size());

        for (const auto& definition : definitions)
            infos.push_back ({ definition.id, definition.name, getGroupName (definition.category),
                               definition.minValue, definition.maxValue, definition.step,
                               definition.defaultValue, (int) definition.scalingCurve });

        return infos;
    }

    /** Null for an id the processor holds no value for. */
    vurn::ModulatedParameter* getParameter (const juce::String& id) noexcept
    {
        auto entry = parameterMap.find (id);
        return entry != parameterMap.end() ? &entry->second : nullptr;
    }

    /** Message thread, before the first setSampleRate(): the processor reads
        its values from the source's entries rather than its own, so that a
        second instance of an effect in one chain has the first's values,
        modulation and locks. The source must outlive it. */
    void readParametersOf (BaseProcessorCommon& source) noexcept   { parameterSource = &source.parameterMap; }

    ParameterMap& getParameterMap() noexcept                 { return parameterMap; }
    float getSampleRate() const noexcept                     { return sampleRate; }
    std::size_t getParameterCacheSize() const noexcept       { return parameterCache.size(); }

    static juce::String getGroupName (int category)
    {
        switch (category)
        {
            case 1:  return "Voice";
            case 2:  return "Filter";
            case 3:  return "Amplifier";
            case 7:  return "Delay";
            case 9:  return "Distortion";
            case 10: return "Compressor";
            case 11: return "EQ";
            case 12: return "Mixer";
            default: return "Unknown";
        }
    }

protected:
    //==============================================================================
    /** Sizes the cache to the infos and points each slot at its id's parameter;
        a slot whose id has no parameter keeps what it held. */
    void buildParameterCache (const std::vector<ParameterInfo>& infos)
    {
        auto& map = parameterSource != nullptr ? *parameterSource : parameterMap;
        parameterCache.resize (infos.size());

        for (std::size_t j = 0; j < infos.size(); ++j)
            if (auto entry = map.find (infos[j].id); entry != map.end())
                parameterCache[j] = { &entry->second, std::numeric_limits<float>::quiet_NaN() };
    }

    /** Records, for each id, the position of the info carrying it; ids the list
        lacks keep their old position. */
    template <std::size_t N>
    static void resolvePositions (const std::vector<ParameterInfo>& infos,
                                  const std::array<const char*, N>& ids,
                                  std::array<std::size_t, N>& positions)
    {
        for (std::size_t j = 0; j < infos.size(); ++j)
            for (std::size_t k = 0; k < N; ++k)
                if (infos[j].id == ids[k])
                    positions[k] = j;
    }

    /** Audio thread. The modulated value at a cache position; 0 when the
        position lies beyond the cache or holds no parameter. */
    float readParameter (std::size_t position) const noexcept
    {
        if (position >= parameterCache.size() || parameterCache[position].parameter == nullptr)
            return 0.0f;

        return parameterCache[position].parameter->getValue();
    }

    /** Audio thread. Whether the ramp's next advance() with the input of its
        last one can return anything but what that one returned: a ramp that
        went idle repeats its last output, and one whose countdown has run out
        repeats its target. */
    static bool isGliding (const ParameterRamp& ramp) noexcept   { return ramp.isActive() && ramp.isRamping(); }

    /** Audio thread. Whether the ramp's next advance() with this input hands
        back its last output and changes nothing a later call could see. */
    static bool isSettledAt (const ParameterRamp& ramp, float input) noexcept
    {
        // An idle ramp fed its last input repeats its last output.
        if (! ramp.isActive() && input == ramp.getLastInput())
            return true;

        // An input within float tolerance of the target leaves the target as
        // it is; the ramp may then stay active, but only ever hands back the target.
        const auto target = ramp.getTargetValue();
        const auto difference = std::abs (input - target);
        const auto keepsTarget = input == target || difference <= std::numeric_limits<float>::min()
                              || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (input), std::abs (target));

        return ! ramp.isRamping() && ramp.getLastOutput() == target && keepsTarget;
    }

    static bool isBelowRestLevel (float x) noexcept    { return std::abs (x) < restLevel; }
    static bool isBelowRestLevel (double x) noexcept   { return std::abs (x) < (double) restLevel; }

    /** floor (seconds * rate) in double precision. */
    static int rampLengthFor (double seconds, double rate) noexcept
    {
        return (int) std::floor (seconds * rate);
    }

    /** One control-rate sample (the callback runs at every period-th). */
    void advanceControlRate() noexcept   { advanceSamples (1); }

    std::vector<ParameterCacheEntry> parameterCache;
    float sampleRate = 0.0f;
    ParameterMap parameterMap;

private:
    ParameterMap* parameterSource = nullptr;

    /** Any thread. Defs' list, made once for every instance: it never changes, and
        making it anew for each one was most of an effect's construction. */
    static const std::vector<ParameterRegistry::ParameterDefinition>& getDefinitions()
    {
        static const auto definitions = Defs::getParameterDefinitions();
        return definitions;
    }

    static vurn::ModulatedParameter makeParameter (const ParameterRegistry::ParameterDefinition& definition)
    {
        return vurn::ModulatedParameter (definition.scalingCurve, definition.maxValue, definition.minValue);
    }

    JUCE_DECLARE_NON_COPYABLE (BaseProcessorCommon)
};
