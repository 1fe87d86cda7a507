#pragma once

#include "effects/DelayProcessor.h"
#include "parameters/ParameterRegistry.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "sequencer/SequencerTrack.h"
#include "voices/DrumVoice.h"

#include <memory>
#include <utility>
#include <vector>

namespace quaro::test
{
/** The definition of one of a test voice's own parameters, in the Voice group. */
inline ParameterRegistry::ParameterDefinition makeVoiceParameterDefinition (const char* id, float minimum, float maximum,
                                                                            float step, float defaultValue)
{
    ParameterRegistry::ParameterDefinition d (id, id);
    d.category = 1;
    d.minValue = minimum;
    d.maxValue = maximum;
    d.step = step;
    d.defaultValue = defaultValue;
    return d;
}

/** A voice that lists a few registered parameters of its own and records
    every parameter-change hook it receives (into reserved storage, so the
    hook allocates nothing) and every prepare.

    Its own ids: "probe_level" (0..1, continuous, default 0.25) and
    "probe_mode" (0..4 in steps of 1, default 1), both in the Voice group.
*/
class ProbeVoice : public DrumVoice
{
public:
    static constexpr const char* typeName = "TrackProbeVoice";

    ProbeVoice()
    {
        registerDefinitions();
        hooks.reserve (4096);
    }

    static std::vector<ParameterRegistry::ParameterDefinition> definitions()
    {
        return { makeVoiceParameterDefinition ("probe_level", 0.0f, 1.0f, 0.0f, 0.25f),
                 makeVoiceParameterDefinition ("probe_mode", 0.0f, 4.0f, 1.0f, 1.0f) };
    }

    /** Registers the voice's definitions once in the process. */
    static void registerDefinitions()
    {
        ensureBuiltInParameterDefinitions();
        auto& registry = ParameterRegistry::Registry::getInstance();
        if (registry.findDefinition ("probe_level") == nullptr)
            registry.registerDefinitions (typeName, definitions());
    }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override { return definitions(); }

    void prepare (double rate) override
    {
        DrumVoice::prepare (rate);
        createModulatedParameters();
        buildParameterCache();
        pushParameterValues();
        ++prepares;
    }

    void render (juce::AudioBuffer<float>&) noexcept override {}
    juce::String getName() const override { return "Probe"; }
    juce::String getDescription() const override { return "Records its parameter hooks"; }

    void parameterChanged (const juce::String& id, float value) noexcept override
    {
        if (hooks.size() < hooks.capacity())
            hooks.emplace_back (id, value);
    }

    /** The value of the last hook for the id, or NaN. */
    float lastHook (const juce::String& id) const
    {
        for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
            if (it->first == id)
                return it->second;
        return std::numeric_limits<float>::quiet_NaN();
    }

    /** The base value the voice holds for the id, or NaN. */
    float stored (const juce::String& id) const
    {
        const auto it = getParameters().find (id);
        return it != getParameters().end() ? it->second.getBaseValue() : std::numeric_limits<float>::quiet_NaN();
    }

    std::vector<std::pair<juce::String, float>> hooks;
    int prepares = 0;
};

/** A track built as the engine builds one, outside any sequencer: the given
    voice (may be null), the processors (no compressor side-chain source),
    prepared at the rate, with its parameter map. */
inline std::unique_ptr<SequencerTrack> makeProbeTrack (std::unique_ptr<DrumVoice> voice,
                                                       SequencerTrack::WithAmplifier amplifier = SequencerTrack::WithAmplifier::yes,
                                                       double rate = 48000.0)
{
    ProbeVoice::registerDefinitions();
    auto track = std::make_unique<SequencerTrack>();
    track->trackId = "probe";
    track->setProcessorName (ProbeVoice::typeName);
    track->voice = std::move (voice);
    track->createProcessors (nullptr, amplifier);
    track->setSampleRate (rate);
    track->rebuildParameterMap();
    return track;
}

inline ProbeVoice& probeOf (SequencerTrack& track)
{
    return *dynamic_cast<ProbeVoice*> (track.voice.get());
}
} // namespace quaro::test
