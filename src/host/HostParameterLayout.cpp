#include "HostParameterLayout.h"

#include "../parameters/TrackHostParameterSpecs.h"
#include "../sequencer/Sequencer.h"
#include "DynamicMacroParameter.h"
#include "DynamicTrackParameter.h"
#include "DynamicTrackVolumeParameter.h"

namespace
{
constexpr int numTrackSlots = 17;
constexpr const char* unnamedTrack = "[UNNAMED DRUM VOICE]";

struct HostSetting
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue, interval;
};

constexpr HostSetting lfoSettings[] = {
    { "waveform", "Waveform", 0.0f, 8.0f, 0.0f, 1.0f },
    { "sync_mode", "Sync Mode", 0.0f, 1.0f, 0.0f, 1.0f },
    { "free_rate", "Rate", 0.01f, 100.0f, 1.0f, 0.001f },
    { "division", "Division", 0.0f, 15.0f, 4.0f, 1.0f },
    { "phase", "Phase", 0.0f, 1.0f, 0.0f, 0.001f },
};

constexpr HostSetting trackOptions[] = {
    { "length", " Length", 1.0f, 64.0f, 16.0f, 1.0f },
    { "clock_divider", " Clock Div", 1.0f, 8.0f, 1.0f, 1.0f },
    { "swing", " Swing", 50.0f, 75.0f, 50.0f, 0.01f },
    { "humanize", " Humanize", 0.0f, 50.0f, 0.0f, 0.01f },
    { "choke_group", " Choke Grp", 0.0f, 8.0f, 0.0f, 1.0f },
    { "playback_mode", " Playback", 0.0f, 5.0f, 0.0f, 1.0f },
};

juce::String lfoSettingName (int lfo, const HostSetting& s) { return "LFO " + juce::String (lfo + 1) + " " + s.name; }

juce::String trackOptionName (int slot, const HostSetting& s)
{
    return (slot == 0 ? juce::String ("Master") : "Track " + juce::String (slot)) + s.name;
}

std::unique_ptr<juce::AudioParameterFloat> makeSetting (const juce::String& id, const juce::String& name, const HostSetting& s)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (s.minimum, s.maximum, s.interval),
                                                        s.defaultValue);
}

/** The track's name for a dynamic parameter name, or empty when it has none
    worth showing (no such track, or an unnamed voice). Where another track
    has the same name, or the name reads as another slot's number, as the
    master's or as another track's with its number after it, or begins as
    one of those followed by " - " (so that its volume, "Bass - 303 Volume",
    could read as that slot's parameter), the slot's number follows it, so
    that no two slots' names meet.
    Asked only when the names are refreshed, never by the host or the audio
    thread: it waits for a structural edit on another thread (a sub-block)
    rather than give the slot's number until the next refresh. */
juce::String nameOfTrack (Sequencer& sequencer, int trackIndex)
{
    const TracksLock::ScopedRead read (sequencer.tracksLock);
    const auto shownName = [&sequencer] (int track)
    {
        if (track >= sequencer.getNumTracks())
            return juce::String();
        const auto name = sequencer.getTrackName (track);
        return name == unnamedTrack ? juce::String() : name;
    };

    const auto name = shownName (trackIndex);
    if (name.isEmpty())
        return {};

    const auto slotName = [] (int track) { return "Track " + juce::String (track); };
    const auto numbered = [&slotName] (const juce::String& shown, int track) { return shown + " (" + slotName (track) + ")"; };
    const auto meets = [&name] (const juce::String& other) { return name == other || name.startsWith (other + " - "); };
    bool shared = meets ("Master");
    for (int t = 1; t < numTrackSlots && ! shared; ++t)
    {
        if (t == trackIndex)
            continue;
        const auto other = shownName (t);
        shared = meets (slotName (t)) || (other.isNotEmpty() && (meets (other) || meets (numbered (other, t))));
    }
    return shared ? numbered (name, trackIndex) : name;
}

/** True where a macro's name is another kind of parameter's, or begins as a
    track's parameters do: a volume ("Kick Volume"), the pattern, an LFO's
    setting, a track's option, or the name of a slot followed by " - ". */
bool readsAsAnotherParameter (Sequencer& sequencer, const juce::String& name)
{
    if (name == "Pattern" || name == "Master Volume" || name.startsWith ("Master - "))
        return true;
    for (int lfo = 0; lfo < 8; ++lfo)
        for (const auto& s : lfoSettings)
            if (name == lfoSettingName (lfo, s))
                return true;
    for (int slot = 0; slot < numTrackSlots; ++slot)
        for (const auto& s : trackOptions)
            if (name == trackOptionName (slot, s))
                return true;
    for (int slot = 1; slot < numTrackSlots; ++slot)
    {
        const auto track = nameOfTrack (sequencer, slot);
        const auto shown = track.isNotEmpty() ? track : "Track " + juce::String (slot);
        if (name == shown + " Volume" || name.startsWith (shown + " - "))
            return true;
    }
    return false;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createStaticParameterLayout (vurn::MacroManager& macros, Sequencer& sequencer)
{
    const auto specs = buildTrackHostParameterSpecs();
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.reserve (8 + numTrackSlots + 1 + std::size (lfoSettings) * 8 + std::size (trackOptions) * numTrackSlots
                        + specs.size());

    // A macro named as another macro is, or as another's number, or as a
    // parameter of another kind, shows its own number after the name, as a
    // track does: the tracks' names come first, so it follows theirs.
    for (int i = 0; i < 8; ++i)
        parameters.push_back (std::make_unique<DynamicMacroParameter> (i, [&macros, &sequencer] (int index)
        {
            const auto name = macros.getMacroName (index);
            if (name.isEmpty())
                return name;
            const auto numbered = [] (const juce::String& shown, int macro) { return shown + " (Macro " + juce::String (macro + 1) + ")"; };
            for (int m = 0; m < 8; ++m)
                if (const auto other = macros.getMacroName (m);
                    m != index && (name == other || name == numbered (other, m) || name == vurn::MacroManager::getDefaultName (m)))
                    return numbered (name, index);
            return readsAsAnotherParameter (sequencer, name) ? numbered (name, index) : name;
        }));

    parameters.push_back (std::make_unique<DynamicTrackVolumeParameter> (
        0, juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f, 0.4f), 0.8f, [] (int) { return juce::String ("Master Volume"); }));
    for (int n = 1; n < numTrackSlots; ++n)
        parameters.push_back (std::make_unique<DynamicTrackVolumeParameter> (
            n, juce::NormalisableRange<float> (0.0f, 2.0f, 0.001f, 0.4f), 0.5f, [&sequencer] (int track)
            {
                // A slot without a track keeps its number ("Track 9 Volume"),
                // so a host that reads the names once still tells them apart.
                const auto name = nameOfTrack (sequencer, track);
                return name.isEmpty() ? juce::String() : name + " Volume";
            }));

    juce::StringArray patterns;
    for (int i = 1; i <= 8; ++i)
        patterns.add (juce::String (i));
    parameters.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "currentPattern", 1 }, "Pattern", patterns, 0));

    for (int i = 0; i < 8; ++i)
        for (const auto& s : lfoSettings)
            parameters.push_back (makeSetting ("lfo" + juce::String (i) + "_" + s.id, lfoSettingName (i, s), s));

    for (int n = 0; n < numTrackSlots; ++n)
        for (const auto& s : trackOptions)
            parameters.push_back (makeSetting ("t" + juce::String (n) + "_opt_" + s.id, trackOptionName (n, s), s));

    // The track's name itself, not a copy joined to each parameter's.
    const DynamicTrackParameter::NameProvider trackParameterName = [&sequencer] (int track)
    {
        return track == 0 ? juce::String() : nameOfTrack (sequencer, track);
    };

    for (const auto& spec : specs)
        parameters.push_back (std::make_unique<DynamicTrackParameter> (
            spec.hostId, spec.trackIndex, spec.paramId, spec.name, "Track " + juce::String (spec.trackIndex) + " - " + spec.name,
            juce::NormalisableRange<float> (spec.minValue, spec.maxValue, spec.interval, spec.skewFactor),
            spec.defaultValue, trackParameterName));

    return { std::make_move_iterator (parameters.begin()), std::make_move_iterator (parameters.end()) };
}
