#include "TrackHostParameterSpecs.h"

#include "ParameterRegistry.h"
#include "catalogue/VoiceCatalogue.h"

#include <unordered_map>
#include <unordered_set>

namespace
{
constexpr int numTrackSlots = 17;

bool isHostVisible (const ParameterRegistry::ParameterDefinition& d, int excludedScope) noexcept
{
    return d.automationCategory != 1 && d.automationCategory != 2 && d.trackScope != excludedScope;
}

/** An id of a list, and the voice or effect its definition comes with. */
struct ListedId
{
    juce::String id, owner;
};

/** Adds the type's host-visible definitions not listed yet; voiceName: the
    voice type's display name, or empty for an effect or the mixer, whose
    definitions are owned by their group. */
void collect (const juce::String& typeName, const juce::String& voiceName, int excludedScope,
              std::unordered_set<juce::String>& taken, std::vector<ListedId>& ids)
{
    for (const auto& d : ParameterRegistry::Registry::getInstance().getDefinitionsForType (typeName))
        if (isHostVisible (d, excludedScope) && taken.insert (d.id).second)
            ids.push_back ({ d.id, voiceName.isNotEmpty() ? voiceName : ParameterRegistry::getGroupName (d.category) });
}

/** The name each id of a list shows the host after its track's. The
    definitions of the voices a slot may hold, and of its effects, share
    labels ("Decay", "Enabled"): where several ids of the list share one,
    the voice's or effect's name comes before it, and where even those meet,
    the id follows. */
juce::StringArray hostNames (const std::vector<ListedId>& ids)
{
    const auto& registry = ParameterRegistry::Registry::getInstance();
    juce::StringArray names;
    for (const auto& listed : ids)
    {
        const auto* d = registry.findDefinition (listed.id);
        names.add (d != nullptr ? d->name : listed.id);
    }

    const auto tellApart = [&names] (auto&& qualified)
    {
        std::unordered_map<juce::String, int> uses;
        for (const auto& name : names)
            ++uses[name];
        for (int i = 0; i < names.size(); ++i)
            if (uses[names[i]] > 1)
                names.set (i, qualified (i));
    };
    tellApart ([&] (int i) { return ids[(size_t) i].owner + " " + names[i]; });
    tellApart ([&] (int i) { return names[i] + " (" + ids[(size_t) i].id + ")"; });
    return names;
}

void appendSpecs (std::vector<TrackHostParameterSpec>& specs, const std::vector<ListedId>& ids,
                  const juce::StringArray& names, int trackIndex)
{
    const auto& registry = ParameterRegistry::Registry::getInstance();
    const auto prefix = "t" + juce::String (trackIndex) + "_";

    for (size_t i = 0; i < ids.size(); ++i)
    {
        const auto& id = ids[i].id;
        TrackHostParameterSpec spec;
        spec.hostId = prefix + id;
        spec.paramId = id;
        spec.name = names[(int) i];
        spec.trackIndex = trackIndex;
        if (const auto* d = registry.findDefinition (id))
        {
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

    std::vector<ListedId> masterIds;
    {
        std::unordered_set<juce::String> taken;
        collect ("MasterFX", {}, sequencerTracksOnly, taken, masterIds);
    }

    std::vector<ListedId> trackIds;
    {
        std::unordered_set<juce::String> taken;
        for (const auto* type : { "FilterProcessor", "EQProcessor", "AmplifierProcessor", "DelayProcessor",
                                  "ReverbProcessor", "CompressorProcessor", "DistortionProcessor", "MixerProcessor",
                                  "DrumVoice" })
            collect (type, {}, masterOnly, taken, trackIds);
        for (const auto& type : getVoiceTypeNames())
            collect (type, getVoiceDisplayName (type), masterOnly, taken, trackIds);
    }

    const auto masterNames = hostNames (masterIds), trackNames = hostNames (trackIds);
    std::vector<TrackHostParameterSpec> specs;
    specs.reserve (masterIds.size() + (size_t) (numTrackSlots - 1) * trackIds.size());
    appendSpecs (specs, masterIds, masterNames, 0);
    for (int n = 1; n < numTrackSlots; ++n)
        appendSpecs (specs, trackIds, trackNames, n);
    return specs;
}
