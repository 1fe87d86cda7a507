/*
 * Builds the page's state objects from a state snapshot and the live engine. The full state nests
 * tracks, their parameters and per-step arrays, then adds macros, LFOs and patterns; the light
 * state holds transport fields and mixers, and the playhead comes from its event alone. Objects
 * are put together with ObjectBuilder and lists with makeArray, so the order of the set calls is
 * the order of the keys. Both states take volumes through hostTrackVolume, which prefers the
 * host's parameter to the snapshot. Building the full state also writes to the sequencer, since
 * the current pattern is stored before the patterns are read.
 */
#include "PageStateSnapshot.h"

#include "../parameters/LfoManager.h"
#include "../parameters/ParameterRegistry.h"
#include "../sequencer/PatternBank.h"
#include "../sequencer/Sequencer.h"
#include "../sequencer/StepAutomationData.h"
#include "PageObject.h"

namespace
{
// Built for every parameter of every track: identifiers made once, not
// looked up in the string pool each time.
namespace key
{
const juce::Identifier tracks ("tracks"), currentStep ("currentStep"), isPlaying ("isPlaying"),
    isRecording ("isRecording"), tempo ("tempo"), isStandaloneMode ("isStandaloneMode"), isHostMode ("isHostMode"),
    isHostSyncEnabled ("isHostSyncEnabled"), isTempoFromHost ("isTempoFromHost"), hostName ("hostName"), currentPatternIndex ("currentPatternIndex"),
    masterVolume ("masterVolume"), macros ("macros"), lfos ("lfos"), patterns ("patterns"), mixers ("mixers");
const juce::Identifier trackId ("trackId"), name ("name"), type ("type"), processorName ("processorName"),
    locked ("locked"), isMaster ("isMaster"), length ("length"), stepPosition ("stepPosition"),
    clockDivider ("clockDivider"), swing ("swing"), humanize ("humanize"), chokeGroup ("chokeGroup"),
    playbackMode ("playbackMode"),
    midiOutIdentifier ("midiOutIdentifier"), midiOutName ("midiOutName"), midiOutConnected ("midiOutConnected"),
    mixer ("mixer"), volume ("volume"), pan ("pan"), mute ("mute"), solo ("solo"), steps ("steps"),
    parameters ("parameters");
const juce::Identifier id ("id"), category ("category"), minValue ("minValue"), maxValue ("maxValue"), step ("step"),
    value ("value"), modulatedValue ("modulatedValue"), unit ("unit"), registryDef ("registryDef"),
    automation ("automation"), automationValues ("automationValues");
const juce::Identifier values ("values"), names ("names"), isAutomated ("isAutomated"), mappings ("mappings"),
    colors ("colors"), paramId ("paramId"), range ("range");
const juce::Identifier settings ("settings"), waveform ("waveform"), syncMode ("syncMode"), freeRate ("freeRate"),
    division ("division"), phase ("phase"), color ("color"), depth ("depth"), bipolar ("bipolar");
const juce::Identifier trackPatterns ("trackPatterns"), stepAutomations ("stepAutomations"),
    hasAutomation ("hasAutomation");
const juce::Identifier trackStepPositions ("trackStepPositions");
} // namespace key

// Length of the per-step value arrays. The flag and value rows indexed with it below must hold at
// least this many items.
constexpr int numSteps = vurn::UITrack::numSteps;

/** An object whose properties keep the order in which they are set. */
class ObjectBuilder
{
public:
    // The var takes the counted reference that keeps the object alive. Members are initialised in
    // the order they are declared, so the pointer must stay declared before the var that is made
    // from it.
    ObjectBuilder() : object (new juce::DynamicObject()), value (object) {}

    // The value is taken by copy and moved in, so a nested object from build() is handed on
    // without another copy. Returning the builder itself allows chains on a temporary, which lives
    // until the whole expression ends.
    ObjectBuilder& set (const juce::Identifier& name, juce::var v)
    {
        // A fresh object holds each name once, so nothing needs replacing.
        object->getProperties().set (name, std::move (v));
        return *this;
    }

    // Call this last: it moves the only owning reference out, so a second build() would return an
    // empty var, and the raw pointer is good only while the returned var or a copy of it lives.
    juce::var build() { return std::move (value); }

private:
    juce::DynamicObject* object;
    juce::var value;
};

using PageObject::makeArray;
using PageObject::number;

// Takes any container with size() and an index operator. The cast to bool makes the page receive
// true or false whatever the element type is.
template <typename Flags>
juce::var boolArray (const Flags& flags)
{
    return makeArray ((int) flags.size(), [&] (int i) { return juce::var ((bool) flags[(size_t) i]); });
}

/** The host's "trackVolume_" value for the position, when the host has one. */
std::optional<float> hostTrackVolume (const PageStateSnapshot::LiveSources& live, int position)
{
    // Position 0 is in range; a negative one, or one at or past the maximum, has no parameter, and
    // neither has a processor without host parameters.
    if (live.hostParameters == nullptr || ! juce::isPositiveAndBelow (position, SequencerStateManager::maxTrackVolumeParameters))
        return std::nullopt;
    // The lookup gives null for an unknown ID, which leads to the empty result below. The value is
    // an atomic, so it is read with load(). Position 3 reads "trackVolume_3".
    if (auto* raw = live.hostParameters->getRawParameterValue ("trackVolume_" + juce::String (position)))
        return raw->load();
    return std::nullopt;
}

// The snapshot's own volume is only the fallback, so a host change shows at once even if the
// snapshot has not caught up.
double mixerVolume (const vurn::UITrack& track, int position, const PageStateSnapshot::LiveSources& live)
{
    return (double) hostTrackVolume (live, position).value_or (track.volume);
}

// The mappings are the engine's own, as for the LFOs: the page's mapping
// actions change them without a rebuild of the state record, whose copy
// would take a new mapping off the page with the next full state.
juce::var buildMacros (const PageStateSnapshot::SequencerState& state, const vurn::MacroManager& macros)
{
    constexpr int n = SequencerStateManager::numMacros;

    // An object keyed by the macro's index as text, holding only macros that have mappings: if
    // just macro 2 has some, the only key is "2". With none at all it is an empty object.
    ObjectBuilder mappings;
    for (int macro = 0; macro < n; ++macro)
        if (const auto list = macros.getMappings (macro); ! list.empty())
            mappings.set (juce::Identifier (juce::String (macro)), makeArray ((int) list.size(), [&] (int i)
            {
                const auto& m = list[(size_t) i];
                return ObjectBuilder().set (key::trackId, m.trackId).set (key::paramId, m.paramId)
                                      .set (key::range, number (m.range)).build();
            }));

    // Values, names, flags and colours are parallel arrays: item i of each belongs to macro i,
    // which is also the number used as a key in the mappings.
    return ObjectBuilder()
        .set (key::values, makeArray (n, [&] (int i) { return number (state.macroValues[(size_t) i]); }))
        .set (key::names, makeArray (n, [&] (int i) { return juce::var (state.macroNames[(size_t) i]); }))
        .set (key::isAutomated, boolArray (state.macroAutomated))
        .set (key::mappings, mappings.build())
        .set (key::colors, makeArray (n, [&] (int i) { return juce::var (state.macroColors[(size_t) i]); }))
        .build();
}

// One item per LFO, in index order. Unlike the macros, an LFO without mappings still carries an
// empty array.
juce::var buildLfos (const LfoManager& lfos)
{
    return makeArray (LfoManager::numLfos, [&] (int index)
    {
        const auto lfo = lfos.getLfoState (index);
        ObjectBuilder settings;
        settings.set (key::waveform, lfo.waveform).set (key::syncMode, lfo.syncMode)
                .set (key::freeRate, number (lfo.freeRate)).set (key::division, lfo.division)
                .set (key::phase, number (lfo.phase));
        // The colour key is absent, not empty, when none has been set.
        if (lfo.color.isNotEmpty())
            settings.set (key::color, lfo.color);

        const auto mappings = lfos.getMappings (index);
        return ObjectBuilder()
            .set (key::settings, settings.build())
            .set (key::mappings, makeArray ((int) mappings.size(), [&] (int i)
            {
                const auto& m = mappings[(size_t) i];
                return ObjectBuilder().set (key::trackId, m.trackId).set (key::paramId, m.paramId)
                                      .set (key::depth, number (m.depth)).set (key::bipolar, m.bipolar).build();
            }))
            .build();
    });
}

// Flags and values are stored apart, so each parameter's flag row is joined here with its value
// row. Only parameters with a flag row get a key, whether or not any of their flags is set.
juce::var buildPatternEntry (const PatternTrackEntry& entry)
{
    const auto& automation = entry.getStepAutomation();

    ObjectBuilder stepAutomations;
    for (const auto& [paramId, flags] : automation.flags)
    {
        // Null when the parameter has flags but no values; the flags are then still sent, beside a
        // row of empty items.
        const auto* row = vurn::findStepAutomationValueRow (automation, paramId);
        stepAutomations.set (juce::Identifier (paramId), ObjectBuilder()
            .set (key::hasAutomation, boolArray (flags))
            .set (key::values, makeArray (numSteps, [&] (int s)
            {
                // Steps without a value keep their place as an empty var, so index and step stay
                // the same. With flags at steps 0 and 4 only, items 0 and 4 are numbers and the
                // rest are empty.
                return flags[(size_t) s] && row != nullptr ? number ((*row)[(size_t) s]) : juce::var();
            }))
            .build());
    }

    return ObjectBuilder().set (key::steps, boolArray (entry.steps)).set (key::stepAutomations, stepAutomations.build()).build();
}

// Reads the pattern bank as stored, so edits to the live tracks appear only once
// storeCurrentPattern has run.
juce::var buildPatterns (Sequencer& sequencer)
{
    return makeArray (PatternBank::numPatterns, [&] (int p)
    {
        const auto entries = sequencer.getPatternEntriesByPosition (p);
        return ObjectBuilder()
            .set (key::trackPatterns, makeArray ((int) entries.size(), [&] (int t) { return buildPatternEntry (entries[(size_t) t]); }))
            .build();
    });
}

// Shared by the full and light states, so both carry the same four flags in the same order.
void setTransportFlags (ObjectBuilder& object, const PageStateSnapshot::SequencerState& state)
{
    object.set (key::isStandaloneMode, state.isStandaloneMode)
          .set (key::isHostMode, state.isHostMode)
          .set (key::isHostSyncEnabled, state.isHostSyncEnabled)
          .set (key::isTempoFromHost, state.isTempoFromHost);
}
} // namespace

//==============================================================================
juce::var PageStateSnapshot::buildParameterJson (const vurn::UIParameter& p)
{
    // The base value is what the parameter is set to, and modulatedValue is what getValue() gives
    // at this moment; the page gets both.
    ObjectBuilder object;
    object.set (key::id, p.id).set (key::name, p.name).set (key::category, p.category)
          .set (key::minValue, number (p.minValue)).set (key::maxValue, number (p.maxValue)).set (key::step, number (p.step))
          .set (key::value, number (p.value.getBaseValue())).set (key::modulatedValue, number (p.value.getValue()));

    if (p.unit.isNotEmpty())
        object.set (key::unit, p.unit);

    // Set apart from the first chain because it must come after the optional unit in the key
    // order.
    object.set (key::locked, p.locked);

    // The key is left out when the registry has no definition for this ID.
    if (auto definition = ParameterRegistry::Registry::getInstance().findDefinitionJson (p.id); ! definition.isVoid())
        object.set (key::registryDef, std::move (definition));

    // The same pairing as in the pattern entries: a flag per step, and a number only where the
    // flag is set, so a stored value of 0 can be told from no value.
    object.set (key::automation, boolArray (p.stepHasValue))
          .set (key::automationValues, makeArray (numSteps, [&] (int s)
          {
              return p.stepHasValue[(size_t) s] ? number (p.stepValues[(size_t) s]) : juce::var();
          }));
    return object.build();
}

// The position, not trackId, picks the host volume, so it must be the track's index in the
// snapshot's list. Passing another index would show another track's volume.
juce::var PageStateSnapshot::buildTrackJson (const vurn::UITrack& t, int position, const LiveSources& live)
{
    return ObjectBuilder()
        .set (key::trackId, t.trackId).set (key::name, t.name).set (key::type, t.type)
        .set (key::processorName, t.processorName).set (key::locked, t.locked).set (key::isMaster, t.isMaster)
        .set (key::length, t.length).set (key::stepPosition, t.stepPosition).set (key::clockDivider, t.clockDivider)
        .set (key::swing, number (t.swing)).set (key::humanize, number (t.humanize)).set (key::chokeGroup, t.chokeGroup)
        .set (key::playbackMode, t.playbackMode)
        .set (key::midiOutIdentifier, t.midiOutIdentifier).set (key::midiOutName, t.midiOutName)
        .set (key::midiOutConnected, t.midiOutConnected)
        .set (key::mixer, ObjectBuilder().set (key::volume, mixerVolume (t, position, live)).set (key::pan, number (t.pan))
                                         .set (key::mute, t.mute).set (key::solo, t.solo).build())
        .set (key::steps, boolArray (t.steps))
        .set (key::parameters, makeArray ((int) t.parameters.size(), [&] (int i) { return buildParameterJson (t.parameters[(size_t) i]); }))
        .build();
}

juce::var PageStateSnapshot::buildFullStateJson (const SequencerState& state, const LiveSources& live)
{
    ObjectBuilder object;
    // Tracks are held by pointer and dereferenced unchecked, so the list must hold no null entry.
    // The list index doubles as the position.
    object.set (key::tracks, makeArray ((int) state.tracks.size(), [&] (int i) { return buildTrackJson (*state.tracks[(size_t) i], i, live); }))
          .set (key::currentStep, state.currentStep).set (key::isPlaying, state.isPlaying)
          .set (key::isRecording, state.isRecording).set (key::tempo, number (state.tempo));
    setTransportFlags (object, state);
    // The master volume is the host's volume for position 0. The track at position 0 shows the
    // same value in its mixer, but without a host parameter that mixer falls back to the track's
    // own volume and this key to the fixed default.
    const auto master = hostTrackVolume (live, 0);
    object.set (key::hostName, state.hostName).set (key::currentPatternIndex, state.currentPatternIndex)
          .set (key::masterVolume, master.has_value() ? (double) *master : defaultMasterVolume)
          .set (key::macros, buildMacros (state, live.sequencer.macroManager));

    auto& sequencer = live.sequencer;
    object.set (key::lfos, buildLfos (sequencer.lfoManager));
    // Must stay ahead of buildPatterns. It changes the sequencer although the sources are passed
    // as const, because they hold a plain reference to it.
    sequencer.storeCurrentPattern();
    object.set (key::patterns, buildPatterns (sequencer));
    return object.build();
}

// Positions without a parameter are skipped, not filled, so an index here is not always a
// position: with values at 0 and 2 only, the second item belongs to position 2. The list is empty
// when there are no host parameters.
std::vector<float> PageStateSnapshot::readHostTrackVolumes (const LiveSources& live)
{
    std::vector<float> volumes;
    for (int position = 0; position < SequencerStateManager::maxTrackVolumeParameters; ++position)
        if (const auto volume = hostTrackVolume (live, position))
            volumes.push_back (*volume);
    return volumes;
}

// Leaves the sequencer untouched: unlike the full state, it stores no pattern and reads only the
// host volumes from the live side.
juce::var PageStateSnapshot::buildLightStateJson (const SequencerState& state, const LiveSources& live)
{
    ObjectBuilder object;
    object.set (key::currentStep, state.currentStep).set (key::isPlaying, state.isPlaying).set (key::isRecording, state.isRecording)
          .set (key::tempo, number (state.tempo));
    setTransportFlags (object, state);
    // Mixers carry no track ID, so the page can match them only by index, in the same order as the
    // full state's tracks. Pan is not among their keys; a change of it needs the full state.
    object.set (key::currentPatternIndex, state.currentPatternIndex)
          .set (key::mixers, makeArray ((int) state.tracks.size(), [&] (int i)
          {
              const auto& t = *state.tracks[(size_t) i];
              return ObjectBuilder().set (key::volume, mixerVolume (t, i, live)).set (key::mute, t.mute).set (key::solo, t.solo).build();
          }));
    return object.build();
}

// The step is called "step" here but "currentStep" in the two state objects. The position array is
// as long as the event's own list, whatever the number of tracks in a snapshot.
juce::var PageStateSnapshot::buildPlayheadJson (const SequencerStateManager::CurrentStepChangedEvent& event)
{
    const auto& positions = event.trackStepPositions;
    return ObjectBuilder()
        .set (key::step, event.currentStep)
        .set (key::trackStepPositions, makeArray ((int) positions.size(), [&] (int i) { return juce::var (positions[(size_t) i]); }))
        .build();
}
