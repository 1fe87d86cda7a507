#include "SequencerTrack.h"

#include "../parameters/ParameterRegistry.h"

namespace
{
struct EffectType
{
    SequencerTrack::Effect effect;
    const char* prefix;
    const char* typeName;
};

constexpr EffectType effectTypes[] = {
    { SequencerTrack::Effect::Filter, "filter_", "FilterProcessor" },
    { SequencerTrack::Effect::Delay, "delay_", "DelayProcessor" },
    { SequencerTrack::Effect::Reverb, "reverb_", "ReverbProcessor" },
    { SequencerTrack::Effect::Distortion, "distortion_", "DistortionProcessor" },
    { SequencerTrack::Effect::Amplifier, "amplifier_", "AmplifierProcessor" },
    { SequencerTrack::Effect::EQ, "eq_", "EQProcessor" },
    { SequencerTrack::Effect::Compressor, "compressor_", "CompressorProcessor" },
};

vurn::ModulatedParameter makeParameter (const ParameterRegistry::ParameterDefinition& d)
{
    vurn::ModulatedParameter p (d.scalingCurve, d.maxValue, d.minValue);
    p.setInput (vurn::ModulatedParameter::baseSlot, d.defaultValue);
    return p;
}

void addDefinitions (SequencerTrack::ParameterMap& map, const juce::String& typeName)
{
    for (const auto& d : ParameterRegistry::Registry::getInstance().getDefinitionsForType (typeName))
        map.try_emplace (d.id, makeParameter (d));
}

vurn::ModulatedParameter* find (SequencerTrack::ParameterMap& map, const juce::String& id) noexcept
{
    const auto it = map.find (id);
    return it != map.end() ? &it->second : nullptr;
}
} // namespace

std::unique_ptr<SequencerTrack> SequencerTrack::create (const juce::String& id, const juce::String& type, bool master)
{
    auto track = std::make_unique<SequencerTrack>();
    track->trackId = id;
    track->isMaster = master;

    if (master)
    {
        addDefinitions (track->parameters, "MasterFX");
        return track;
    }

    track->voiceType = type;
    track->voiceName = type;
    for (const auto& e : effectTypes)
    {
        auto map = std::make_unique<ParameterMap>();
        addDefinitions (*map, e.typeName);
        for (const auto& [key, value] : *map)
            track->parameters.try_emplace (key, value);
        track->effects[(size_t) e.effect] = std::move (map);
    }
    addDefinitions (track->parameters, "MixerProcessor");
    addDefinitions (track->parameters, "DrumVoice");
    if (type.isNotEmpty())
    {
        addDefinitions (track->voiceParameters, type);
        addDefinitions (track->parameters, type);
    }
    return track;
}

vurn::ModulatedParameter* SequencerTrack::findParameter (const juce::String& id) noexcept
{
    return find (parameters, id);
}

vurn::ModulatedParameter* SequencerTrack::findVoiceParameter (const juce::String& id) noexcept
{
    return hasVoice() ? find (voiceParameters, id) : nullptr;
}

vurn::ModulatedParameter* SequencerTrack::findEffectParameter (Effect effect, const juce::String& id) noexcept
{
    auto& map = effects[(size_t) effect];
    return map != nullptr ? find (*map, id) : nullptr;
}

void SequencerTrack::applyParameter (const juce::String& id, float value) noexcept
{
    for (const auto& e : effectTypes)
    {
        if (! id.startsWith (e.prefix))
            continue;

        if (auto* p = findEffectParameter (e.effect, id))
        {
            float v = juce::jlimit (p->getMinValue(), p->getMaxValue(), value);
            if (const auto* d = ParameterRegistry::Registry::getInstance().findDefinition (id); d != nullptr && d->step > 0.0f)
                v = juce::jlimit (p->getMinValue(), p->getMaxValue(),
                                  d->minValue + std::round ((v - d->minValue) / d->step) * d->step);
            p->setInput (vurn::ModulatedParameter::baseSlot, v);
            return;
        }
        break;
    }

    // Stands in for the voice's parameter change.
    if (auto* p = findVoiceParameter (id))
        p->setInput (vurn::ModulatedParameter::baseSlot, value);
}
