#include "TrackHostParameterSpecs.h"

#include "ParameterRegistry.h"

#include <unordered_set>

namespace
{
constexpr int numTrackSlots = 17;

bool isHostVisible (const ParameterRegistry::ParameterDefinition& d, int excludedScope) noexcept
{
    return d.automationCategory != 1 && d.automationCategory != 2 && d.trackScope != excludedScope;
}

void collect (const juce::String& typeName, int excludedScope, std::unordered_set<juce::String>& taken,
              juce::StringArray& ids)
{
    for (const auto& d : ParameterRegistry::Registry::getInstance().getDefinitionsForType (typeName))
        if (isHostVisible (d, excludedScope) && taken.insert (d.id).second)
            ids.add (d.id);
}

void appendSpecs (std::vector<TrackHostParameterSpec>& specs, const juce::StringArray& ids, int trackIndex)
{
    const auto& registry = ParameterRegistry::Registry::getInstance();
    const auto prefix = "t" + juce::String (trackIndex) + "_";

    for (const auto& id : ids)
    {
        TrackHostParameterSpec spec;
        spec.hostId = prefix + id;
        spec.paramId = id;
        spec.name = id;
        spec.trackIndex = trackIndex;
        if (const auto* d = registry.findDefinition (id))
        {
            spec.name = d->name;
            spec.defaultValue = d->defaultValue;
            spec.minValue = d->minValue;
            spec.maxValue = d->maxValue;
            spec.skewFactor = d->skewFactor;
            spec.interval = d->step > 0.0f ? d->step : 0.001f;
        }
        specs.push_back (std::move (spec));
    }
}
} // namespace

juce::StringArray getVoiceTypeNames()
{
    return { "ZibKick1Voice", "ZibNoiseMachine", "DaisySPAnalogKick", "DaisySPSnare", "DaisySPSynthKick",
             "DaisySPSynthSnare", "UserSampler", "RytmKick", "SnareVoice", "ClapVoice", "SimpleShapes",
             "BurstClapVoice", "ResonantClap2Voice", "DubSiren", "TB303", "DaisyFM", "FMKick", "KarplusString",
             "ModalHiHat1", "ModalHiHat2", "HiHatVoice", "PlaitsChords", "WavetableSynth", "BusVoice", "MidiMachine" };
}

std::vector<TrackHostParameterSpec> buildTrackHostParameterSpecs()
{
    constexpr int masterOnly = 1, sequencerTracksOnly = 2;

    juce::StringArray masterIds;
    {
        std::unordered_set<juce::String> taken;
        collect ("MasterFX", sequencerTracksOnly, taken, masterIds);
    }

    juce::StringArray trackIds;
    {
        std::unordered_set<juce::String> taken;
        for (const auto* type : { "FilterProcessor", "EQProcessor", "AmplifierProcessor", "DelayProcessor",
                                  "ReverbProcessor", "CompressorProcessor", "DistortionProcessor", "MixerProcessor",
                                  "DrumVoice" })
            collect (type, masterOnly, taken, trackIds);
        for (const auto& type : getVoiceTypeNames())
            collect (type, masterOnly, taken, trackIds);
    }

    std::vector<TrackHostParameterSpec> specs;
    specs.reserve ((size_t) (masterIds.size() + (numTrackSlots - 1) * trackIds.size()));
    appendSpecs (specs, masterIds, 0);
    for (int n = 1; n < numTrackSlots; ++n)
        appendSpecs (specs, trackIds, n);
    return specs;
}
