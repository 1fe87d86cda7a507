// StateRestore::restoreFromValueTree: parses the tree and builds every track,
// parameter map, step-automation snapshot and the pattern bank first, then
// swaps the result in under the write side of the sequencer's tracksLock.

#include "SequencerStateRestore.h"

#include "../sequencer/Sequencer.h"

#include "../effects/AmplifierProcessor.h"
#include "../effects/CompressorProcessor.h"
#include "../effects/DCBlockerProcessor.h"
#include "../effects/DelayProcessor.h"
#include "../effects/DistortionProcessor.h"
#include "../effects/EQProcessor.h"
#include "../effects/FilterProcessorStereo.h"
#include "../effects/ReverbProcessor.h"
#include "../output/MidiOutputRouter.h"
#include "../parameters/ParameterRegistry.h"
#include "../parameters/TrackHostParameterSpecs.h"
#include "../voices/DrumVoice.h"
#include "../voices/SampleVoice.h"
#include "../voices/tonal/BusVoice.h"
#include "../voices/tonal/WavetableSynthVoice.h"
#include "../sequencer/SequencerHost.h"
#include "SequencerStateWriter.h"
#include "StateMigration.h"
#include "StateTreeFormat.h"

#include <cmath>
#include <optional>

namespace
{
namespace ids = StateTree::ids;
using Snapshot = PatternBank::Snapshot;

constexpr int maxRegularTracks = Sequencer::maxTracks - 1;
/** More rows than any track has parameters; a hostile tree cannot make more. */
constexpr int maxAutomationRows = 1024;
constexpr int maxRestoreAttempts = 3;

struct ParameterValue
{
    juce::String id;
    float value = 0.0f;
    const ParameterRegistry::ParameterDefinition* definition = nullptr;
};

/** What one "Track" child says, parsed and checked. */
struct TrackUpdate
{
    bool isMaster = false;
    juce::String trackId, processorName, customName, midiOutIdentifier, midiOutName;
    bool locked = false;
    int length = 16, clockDivider = 1, chokeGroup = -1, playbackMode = 0, stepPosition = 0;
    float swing = 50.0f, humanize = 0.0f, mixerVolume = 1.0f, mixerPan = 0.0f;
    bool mixerMute = false, mixerSolo = false;
    std::optional<juce::StringArray> effectOrder;
    std::optional<StateTree::StepFlags> steps;
    std::vector<ParameterValue> parameters;
    Snapshot automation = vurn::StepAutomationData::empty();
    StateWriter::TrackSampleData sample;
    StateRestore::HeldSample shared; // audio installed as it is held, instead of the text
    bool sharesLiveAudio = false;    // shared is what a track of the song holds now
    bool namesSample = false;        // the tree names a sample for the track, with counts
    std::optional<std::map<juce::String, float>> busVolumes;
};

/** A number of the tree within [low, high]; the fallback when it is missing
    or not a finite number, so one bad field costs that field alone. */
float readClamped (const juce::ValueTree& tree, const juce::Identifier& id, float fallback, float low, float high)
{
    const auto value = (float) (double) tree.getProperty (id, fallback);
    return std::isfinite (value) ? juce::jlimit (low, high, value) : fallback;
}

/** A base parameter's saved value: clamped into the parameter's range when
    it lies near it (rounding, an older range); nothing, so the parameter
    keeps its default, when it is no number or lies further out than the
    range is wide, which no saved song holds. */
std::optional<float> readBaseValue (const ParameterRegistry::ParameterDefinition& d, const juce::var& saved)
{
    const auto value = (float) (double) saved;
    const auto low = juce::jmin (d.minValue, d.maxValue), high = juce::jmax (d.minValue, d.maxValue);
    const auto span = high - low;

    if (! std::isfinite (value) || value < low - span || value > high + span)
        return std::nullopt;
    return juce::jlimit (low, high, value);
}

juce::String resolveProcessorName (const juce::ValueTree& child)
{
    auto name = child[ids::processorName].toString();
    if (name.isNotEmpty())
        return name;

    const auto names = getVoiceTypeNames();
    if (names.isEmpty())
        return {};
    return names[juce::jlimit (0, names.size() - 1, (int) child.getProperty (ids::type, 0))];
}

Snapshot readAutomation (const juce::ValueTree& element)
{
    if (! element.isValid())
        return vurn::StepAutomationData::empty();

    auto data = std::make_shared<vurn::StepAutomationData>();
    for (const auto& record : StateTree::readStepAutomationElement (element))
    {
        if (data->flags.count (record.parameterId) == 0 && (int) data->flags.size() >= maxAutomationRows)
            continue;
        data->flags[record.parameterId] = record.hasSteps;
        data->values[record.parameterId] = record.values;
    }
    return data;
}

TrackUpdate parseTrack (const juce::ValueTree& child)
{
    TrackUpdate u;
    u.isMaster = (bool) child.getProperty (ids::isMaster, false);
    u.trackId = child[ids::trackId].toString();

    if (u.isMaster)
    {
        u.customName = SequencerTrack::limitName (child.getProperty (ids::customName, "Main FX").toString());
    }
    else
    {
        u.processorName = resolveProcessorName (child);
        u.customName = SequencerTrack::limitName (child[ids::customName].toString());
        u.midiOutIdentifier = child[ids::midiOutIdentifier].toString();
        u.midiOutName = child[ids::midiOutName].toString();
        u.stepPosition = (int) child.getProperty (ids::stepPosition, 0);
    }

    u.locked = (bool) child.getProperty (ids::locked, false);
    u.length = juce::jlimit (1, StateTree::numSteps, (int) child.getProperty (ids::length, 16));
    u.clockDivider = juce::jlimit (1, 8, (int) child.getProperty (ids::clockDivider, 1));
    // The ranges the engine's own setters keep.
    u.swing = readClamped (child, ids::swing, 50.0f, 50.0f, 75.0f);
    u.humanize = readClamped (child, ids::humanize, 0.0f, 0.0f, 50.0f);
    u.chokeGroup = juce::jlimit (-1, 7, (int) child.getProperty (ids::chokeGroup, -1));
    u.playbackMode = juce::jlimit (0, 5, (int) child.getProperty (ids::playbackMode, 0));
    // The master plays at most what the host's Master Volume can say.
    u.mixerVolume = readClamped (child, ids::mixerVolume, 1.0f, 0.0f,
                                 u.isMaster ? SequencerTrack::maxMasterVolume : SequencerTrack::maxMixerVolume);
    u.mixerPan = readClamped (child, ids::mixerPan, 0.0f, -1.0f, 1.0f);
    u.mixerMute = (bool) child.getProperty (ids::mixerMute, false);
    u.mixerSolo = (bool) child.getProperty (ids::mixerSolo, false);

    if (const auto order = child[ids::effectOrder].toString(); order.isNotEmpty())
        u.effectOrder = juce::StringArray::fromTokens (order, ",", {});

    const bool isBus = ! u.isMaster && u.processorName == "BusVoice";
    const auto& registry = ParameterRegistry::Registry::getInstance();
    const auto base = child.getChildWithName (ids::baseParameters);

    for (int i = 0; i < base.getNumProperties(); ++i)
    {
        const auto name = base.getPropertyName (i).toString();
        if (isBus && StateWriter::isBusSendParameter (name))
            continue;
        if (const auto* d = registry.findDefinition (name))
            if (const auto value = readBaseValue (*d, base.getProperty (base.getPropertyName (i))))
                u.parameters.push_back ({ name, *value, d });
    }

    u.automation = readAutomation (child.getChildWithName (ids::stepAutomation));

    if (u.isMaster)
        return u;

    if (const auto steps = child.getChildWithName (ids::steps); steps.isValid())
        u.steps = StateTree::readStepsElement (steps);

    if (const auto s = child.getChildWithName (ids::sampleData); s.isValid())
    {
        u.sample.fileName = s[ids::filename].toString();
        u.sample.sampleRate = (double) s.getProperty (ids::sampleRate, AudioSampleImporter::targetSampleRate);
        if (! AudioSampleImporter::isPlausibleRate (u.sample.sampleRate))
            u.sample.sampleRate = AudioSampleImporter::targetSampleRate;
        u.sample.numChannels = (int) s.getProperty (ids::numChannels, 0);
        u.sample.numSamples = (int) s.getProperty (ids::numSamples, 0);
        u.sample.data = s[ids::data].toString();
        u.namesSample = u.sample.numChannels > 0 && u.sample.numSamples > 0;
    }

    if (isBus)
    {
        if (const auto v = child.getChildWithName (ids::busTrackVolumes); v.isValid())
        {
            std::map<juce::String, float> volumes;
            for (int i = 0; i < v.getNumProperties(); ++i)
                if (const auto name = v.getPropertyName (i).toString(); name.isNotEmpty())
                {
                    const auto volume = (float) (double) v.getProperty (v.getPropertyName (i), 0.0);
                    volumes[name] = std::isfinite (volume) ? juce::jlimit (0.0f, 100.0f, volume) : 0.0f;
                }
            u.busVolumes = std::move (volumes);
        }
    }

    return u;
}

/** Settings, parameter map and step automation; rendering of the track is
    excluded (a track not yet published, or under the write side). */
void applySettings (SequencerTrack& t, const TrackUpdate& u)
{
    if (u.trackId.isNotEmpty())
        t.trackId = u.trackId;
    t.customName = u.customName;
    if (! u.isMaster)
    {
        t.setProcessorName (u.processorName);
        t.midiOutIdentifier = u.midiOutIdentifier;
        t.midiOutName = u.midiOutName;
        t.stepPosition.store (juce::jlimit (0, u.length - 1, u.stepPosition));
    }

    t.locked.store (u.locked);
    t.length.store (u.length);
    t.clockDivider.store (u.clockDivider);
    t.swing.store (u.swing);
    t.humanize.store (u.humanize);
    t.chokeGroup.store (u.chokeGroup);
    t.playbackMode.store ((int) u.playbackMode);
    t.mixerVolume.store (u.mixerVolume);
    t.mixerPan.store (u.mixerPan);
    t.mixerMute.store (u.mixerMute);
    t.mixerSolo.store (u.mixerSolo);

    auto order = u.effectOrder.has_value() ? *u.effectOrder : t.getEffectOrder();
    if (! order.contains ("Compressor"))
        order.add ("Compressor");
    t.setEffectOrder (order);

    // The writer stores a map in its own order, so each new entry goes in at the end.
    for (const auto& p : u.parameters)
    {
        auto it = t.parameters.try_emplace (t.parameters.end(), p.id, p.definition->scalingCurve,
                                            p.definition->maxValue, p.definition->minValue);
        it->second.setInput (vurn::ModulatedParameter::baseSlot, p.value);
    }

    if (! u.isMaster && u.steps.has_value())
        for (size_t s = 0; s < t.steps.size(); ++s)
            t.steps[s].store ((*u.steps)[s]);

    t.stepAutomation->publish (u.automation);
}

/** Replaces a bus's sends as a whole: levels the tree does not name fall to 0. */
void applyBusVolumes (SequencerTrack& t, const TrackUpdate& u)
{
    auto* bus = dynamic_cast<BusVoice*> (t.voice.get());
    if (bus == nullptr || u.isMaster || u.processorName != "BusVoice" || ! u.busVolumes.has_value())
        return;

    bus->setTrackVolumes (*u.busVolumes);
}

/** Any thread but the audio thread: the voice's own loader is thread-safe.
    False when the tree names a sample the voice could not take: its text is
    damaged, or gone. */
bool applySample (SequencerTrack& t, const TrackUpdate& u)
{
    if (u.isMaster)
        return true;
    if (auto* voice = dynamic_cast<SampleVoice*> (t.voice.get()); voice != nullptr && u.shared.audio != nullptr)
    {
        if (voice->getSharedSample() != u.shared.audio)
            voice->installSharedSample (u.shared.audio, u.shared.encodedText);
        return true;
    }
    if (auto* wavetable = dynamic_cast<WavetableSynthVoice*> (t.voice.get()); wavetable != nullptr && u.shared.audio != nullptr)
    {
        if (wavetable->getSharedSource().sample != u.shared.audio)
            wavetable->installSharedSource ({ u.shared.audio, u.shared.frames, u.shared.encodedText });
        return true;
    }
    auto* voice = dynamic_cast<SampleVoice*> (t.voice.get());
    auto* wavetable = dynamic_cast<WavetableSynthVoice*> (t.voice.get());
    if (voice == nullptr && wavetable == nullptr)
        return true;
    if (u.sample.isEmpty())
        return ! u.namesSample;
    return voice != nullptr ? voice->loadFromEncodedData (u.sample.data, u.sample.numChannels, u.sample.numSamples,
                                                          u.sample.fileName, u.sample.sampleRate)
                            : wavetable->restoreSampleFromState (u.sample.data, u.sample.numChannels, u.sample.numSamples,
                                                                 u.sample.fileName, u.sample.sampleRate);
}

/** Also gives back the track's router reference: the outputs are bound again
    after the restore, and a slot dropped without its release keeps the
    device open for good. */
void quietTrack (SequencerTrack& t, MidiOutputRouter* router)
{
    if (t.voice != nullptr)
        t.voice->reset();
    if (const int slot = t.midiOutSlot.exchange (-1); router != nullptr && slot >= 0)
        router->releaseSlot (slot);
    t.resetEffectChain();
}

void fillEntry (PatternTrackEntry& entry, const StateTree::TrackPatternRecord& record)
{
    entry.steps = record.steps;
    auto data = std::make_shared<vurn::StepAutomationData>();
    for (const auto& a : record.automations)
    {
        if (data->flags.count (a.parameterId) == 0 && (int) data->flags.size() >= maxAutomationRows)
            continue;
        data->flags[a.parameterId] = a.hasSteps;
        data->values[a.parameterId] = a.values;
    }
    entry.stepAutomation = std::move (data);
}

/** A sample track's audio as it is held now; no audio for another voice. */
StateRestore::HeldSample holdSample (const SequencerTrack& t)
{
    if (auto* wavetable = t.isMaster ? nullptr : dynamic_cast<WavetableSynthVoice*> (t.voice.get()))
    {
        auto source = wavetable->getSharedSource();
        if (source.sample == nullptr)
            return {};
        return { t.trackId, t.processorName, std::move (source.sample), source.encodedText, std::move (source.frames) };
    }

    auto* voice = t.isMaster ? nullptr : dynamic_cast<SampleVoice*> (t.voice.get());
    if (voice == nullptr)
        return {};

    // The text is kept only when it describes the audio read between its two reads.
    const auto textBefore = voice->getReadyEncodedData();
    auto audio = voice->getSharedSample();
    const auto textAfter = voice->getReadyEncodedData();
    if (audio == nullptr)
        return {};
    const bool textFits = textBefore.has_value() && textAfter.has_value() && *textBefore == *textAfter;
    return { t.trackId, t.processorName, std::move (audio), textFits ? *textAfter : juce::String(), {} };
}

/** True when the tree's text is the saved text of the held audio. */
bool describes (const StateWriter::TrackSampleData& sample, const StateRestore::HeldSample& held)
{
    return held.encodedText.isNotEmpty() && sample.data == held.encodedText
        && sample.numChannels == held.audio->numChannels && sample.numSamples == held.audio->numSamples;
}

/** The bytes a track's voice holds once the update is applied to it: its
    held or stored audio, else what the voice holds now (a kept voice its
    sample, a new one what it brings itself, as a dub siren its recording). */
juce::int64 sampleBytesAfter (const SequencerTrack& track, const TrackUpdate& u)
{
    const bool holdsSamples = dynamic_cast<const SampleVoice*> (track.voice.get()) != nullptr
                           || dynamic_cast<const WavetableSynthVoice*> (track.voice.get()) != nullptr;
    if (u.isMaster || ! holdsSamples)
        return 0;
    if (u.shared.audio != nullptr)
        return (juce::int64) u.shared.audio->data.getSize();
    if (! u.sample.isEmpty())
        return (juce::int64) u.sample.numChannels * (juce::int64) u.sample.numSamples * (juce::int64) sizeof (juce::int16);
    return Sequencer::getHeldSampleBytes (track);
}

/** Which updates may bring their samples to their tracks (updates[k] goes
    to targets[k], track k + 1) within the budget: first those that keep what
    the song holds now, then the others, each in track order, so a restore
    never drops a sample the song plays for one it brings back. A track left
    out keeps what its voice holds (a new dub siren its recording), which a
    save stores too, so that counts in its place. The tracks left out are
    added to leftOut in order. */
std::vector<bool> admitSamples (const std::vector<const SequencerTrack*>& targets, const std::vector<TrackUpdate>& updates,
                                juce::int64 budget, std::vector<int>& leftOut)
{
    std::vector<bool> admitted (updates.size(), true);
    for (const bool livePass : { true, false })
    {
        for (size_t k = 0; k < updates.size() && k < targets.size(); ++k)
        {
            const auto& u = updates[k];
            const bool keepsLiveAudio = u.sharesLiveAudio || (u.shared.audio == nullptr && u.sample.isEmpty());
            if (keepsLiveAudio != livePass)
                continue;
            const auto bytes = sampleBytesAfter (*targets[k], u);
            admitted[k] = bytes <= budget;
            budget -= admitted[k] ? bytes : Sequencer::getHeldSampleBytes (*targets[k]);
        }
    }

    for (size_t k = 0; k < admitted.size(); ++k)
        if (! admitted[k])
            leftOut.push_back ((int) k + 1);
    return admitted;
}

/** Which audio each sample track takes without decoding: for a track the tree
    names without audio (an undo snapshot), what a track of the same id and
    voice holds now, else the held audio of that id and voice; for a track
    whose audio in the tree is what such a track holds already, that audio. */
void takeHeldSamples (const Sequencer& sequencer, std::vector<TrackUpdate>& updates, const StateRestore::HeldSamples& held)
{
    const TracksLock::ScopedRead sl (sequencer.tracksLock);
    for (auto& u : updates)
    {
        if (u.trackId.isEmpty())
            continue;

        const auto sameTrack = [&u] (const juce::String& id, const juce::String& processor)
        { return id == u.trackId && processor == u.processorName; };

        for (const auto& t : sequencer.tracks)
        {
            if (! sameTrack (t->trackId, t->processorName))
                continue;
            if (auto live = holdSample (*t); live.audio != nullptr && (u.sample.isEmpty() || describes (u.sample, live)))
            {
                u.shared = std::move (live);
                u.sharesLiveAudio = true;
            }
        }

        if (u.shared.audio == nullptr && u.sample.isEmpty())
            for (const auto& h : held)
                if (h.audio != nullptr && sameTrack (h.trackId, h.processorName))
                    u.shared = h;
    }
}

/** Whether the track's delay is on once the updates are applied in order to
    a map cleared of its values. */
bool switchesDelayOn (const std::vector<TrackUpdate>& updates, size_t first, size_t count)
{
    const juce::String id (SequencerTrack::getSwitchId (SequencerTrack::delaySwitch));
    const auto* d = ParameterRegistry::Registry::getInstance().findDefinition (id);
    auto value = d != nullptr ? d->defaultValue : 0.0f;

    for (size_t k = first; k < first + count && k < updates.size(); ++k)
        for (const auto& p : updates[k].parameters)
            if (p.id == id)
                value = p.value;

    return value >= 0.5f;
}

//==============================================================================
/** Everything a restore swaps in, built before the write side is taken. */
struct RestorePlan
{
    bool reuse = false;
    std::vector<const SequencerTrack*> expected;  // the list the plan was made for
    std::vector<std::unique_ptr<SequencerTrack>> newTracks; // rebuild: the whole new list

    std::vector<TrackUpdate> masterUpdates;       // every master child, in order
    std::vector<TrackUpdate> regularUpdates;      // reuse: one per track 1..n
    std::vector<juce::String> finalIds;           // per final position

    // The live data each track holds once the current pattern is loaded.
    std::vector<std::pair<std::optional<StateTree::StepFlags>, Snapshot>> liveData;

    PatternBank::Patterns patterns;
    int currentPattern = 0;
    bool applyCurrentPattern = false;

    int currentStep = 0;
    double tempo = 0.0;
    bool hostSync = false;
    juce::ValueTree macros, lfos;

    // Tracks (by final position) whose samples would pass the budget, and
    // those whose samples the tree names but could not be read.
    std::vector<int> samplesOverBudget, samplesNotRead;
};

bool buildRestorePlan (Sequencer& sequencer, const juce::ValueTree& source, const StateRestore::HeldSamples& held,
                       RestorePlan& plan)
{
    const auto& tracks = sequencer.tracks;
    auto& patternBank = sequencer.patternBank;

    // A private copy: the caller's tree stays as it was, and migration runs
    // before the tracks are read, so an old session keeps what it upgrades.
    auto state = source.createCopy();

    // The current list, taken under the read side so no edit changes it meanwhile.
    juce::String currentMasterId;
    std::vector<std::pair<juce::String, bool>> currentShape;
    int currentIndex = 0;
    {
        const TracksLock::ScopedRead sl (sequencer.tracksLock);
        for (const auto& t : tracks)
        {
            plan.expected.push_back (t.get());
            currentShape.emplace_back (t->processorName, t->isMaster);
        }
        if (! tracks.empty())
            currentMasterId = tracks.front()->trackId;
        currentIndex = patternBank.getCurrentPattern();
    }

    // Ids of the restored tracks, written into the copy so they survive the
    // migration's reordering: a master keeps track 0's id, an unnamed track gets a new one.
    juce::StringArray trackIds;
    for (auto child : state)
    {
        if (! child.hasType (ids::track))
            continue;
        auto id = child[ids::trackId].toString();
        if (id.isEmpty())
        {
            id = (bool) child.getProperty (ids::isMaster, false) ? currentMasterId : Sequencer::makeTrackId();
            if (id.isNotEmpty() && ! (bool) child.getProperty (ids::isMaster, false))
                child.setProperty (ids::trackId, id, nullptr);
        }
        trackIds.add (id);
    }

    StateMigration::migrateState (state, trackIds);

    // Structure match on the migrated order.
    std::vector<juce::ValueTree> children;
    for (const auto& child : state)
        if (child.hasType (ids::track))
            children.push_back (child);

    plan.reuse = ! currentShape.empty() && children.size() == currentShape.size();
    for (size_t k = 0; plan.reuse && k < children.size(); ++k)
        plan.reuse = children[k][ids::processorName].toString() == currentShape[k].first
                  && (bool) children[k].getProperty (ids::isMaster, false) == currentShape[k].second;

    for (const auto& child : children)
    {
        auto update = parseTrack (child);
        if (update.isMaster)
            plan.masterUpdates.push_back (std::move (update));
        else if ((int) plan.regularUpdates.size() < maxRegularTracks)
            plan.regularUpdates.push_back (std::move (update));
    }

    // The final list: master first, then the regular tracks in order.
    juce::String masterId = plan.reuse ? currentMasterId : Sequencer::makeTrackId();
    for (const auto& u : plan.masterUpdates)
        if (u.trackId.isNotEmpty())
            masterId = u.trackId;
    plan.finalIds.push_back (masterId);
    for (const auto& u : plan.regularUpdates)
        plan.finalIds.push_back (u.trackId);

    takeHeldSamples (sequencer, plan.regularUpdates, held);

    // Kept voices keep what they hold: a song that would pass the sample
    // budget is built anew instead, so the tracks left out come back empty.
    if (plan.reuse)
    {
        const TracksLock::ScopedRead sl (sequencer.tracksLock);
        std::vector<const SequencerTrack*> kept;
        for (size_t k = 1; k < tracks.size(); ++k)
            kept.push_back (tracks[k].get());
        std::vector<int> leftOut;
        admitSamples (kept, plan.regularUpdates, sequencer.getSampleBudgetBytes(), leftOut);
        plan.reuse = leftOut.empty();
    }

    // A kept track whose delay the song switches on has its store made
    // resident before the song reaches the audio thread; it may render meanwhile.
    if (plan.reuse)
    {
        const TracksLock::ScopedRead sl (sequencer.tracksLock);
        for (size_t k = 0; k < tracks.size() && k < plan.expected.size() && tracks[k].get() == plan.expected[k]; ++k)
        {
            const auto on = k == 0 ? switchesDelayOn (plan.masterUpdates, 0, plan.masterUpdates.size())
                                   : switchesDelayOn (plan.regularUpdates, k - 1, 1);
            if (on && tracks[k]->delayProcessor != nullptr)
                tracks[k]->delayProcessor->makeStoreResident();
        }
    }

    if (! plan.reuse)
    {
        plan.newTracks.reserve ((size_t) Sequencer::maxTracks);

        auto master = std::make_unique<SequencerTrack>();
        master->trackId = masterId;
        master->isMaster = true;
        master->setProcessorName ("MasterFX");
        master->customName = "Main FX";
        master->createProcessors (&sequencer, SequencerTrack::WithAmplifier::no);
        master->setEffectOrder (SequencerTrack::getDefaultMasterEffectOrder());
        master->setSampleRate (sequencer.getSampleRate());
        for (const auto& u : plan.masterUpdates)
            applySettings (*master, u);
        master->rebuildParameterMap();
        master->makeDelayStoreResidentWhenUsed();
        plan.newTracks.push_back (std::move (master));

        for (const auto& u : plan.regularUpdates)
        {
            auto voice = createVoiceByType (u.processorName);
            if (voice == nullptr)
                return false;

            auto track = sequencer.buildTrack (u.processorName, std::move (voice),
                                               [&u] (SequencerTrack& t) { applySettings (t, u); });
            track->voice->createModulatedParameters();
            track->makeDelayStoreResidentWhenUsed();
            plan.newTracks.push_back (std::move (track));
        }

        std::vector<const SequencerTrack*> built;
        for (size_t k = 1; k < plan.newTracks.size(); ++k)
            built.push_back (plan.newTracks[k].get());
        const auto admitted = admitSamples (built, plan.regularUpdates, sequencer.getSampleBudgetBytes(),
                                            plan.samplesOverBudget);
        for (size_t k = 0; k < admitted.size(); ++k)
            if (admitted[k] && ! applySample (*plan.newTracks[k + 1], plan.regularUpdates[k]))
                plan.samplesNotRead.push_back ((int) k + 1);
    }

    // Transport.
    plan.currentStep = juce::jlimit (0, Sequencer::numSteps - 1, (int) state.getProperty (ids::currentStep, sequencer.getCurrentStep()));
    plan.tempo = (double) state.getProperty (ids::tempo, 140.0);
    if (! std::isfinite (plan.tempo))
        plan.tempo = 0.0; // keeps the tempo the sequencer has
    plan.hostSync = (bool) state.getProperty (ids::hostSyncMode, false);

    // Patterns: a reuse keeps what the tree does not name.
    if (plan.reuse)
    {
        const PatternBank::ScopedAccess access (patternBank);
        plan.patterns = patternBank.copyPatterns();
    }

    const int storedIndex = (int) state.getProperty (ids::currentPatternIndex, 0);
    plan.currentPattern = juce::isPositiveAndBelow (storedIndex, PatternBank::numPatterns) ? storedIndex
                                                                                           : (plan.reuse ? currentIndex : 0);
    plan.applyCurrentPattern = juce::isPositiveAndBelow (storedIndex, PatternBank::numPatterns);

    const auto patternsElement = state.getChildWithName (ids::patterns);
    if (patternsElement.isValid())
    {
        // The positional records serve only a bank without track ids.
        std::optional<StateTree::PatternRecords> records;

        for (int i = 0; i < PatternBank::numPatterns; ++i)
        {
            auto& slot = plan.patterns[(size_t) i];
            const auto c = patternsElement.getChild (i);

            if (c.isValid() && c.getNumChildren() > 0 && c.getChild (0).hasProperty (ids::trackId))
            {
                for (const auto& tp : c)
                {
                    if (! tp.hasType (ids::trackPattern))
                        continue;
                    const auto id = tp[ids::trackId].toString();
                    if (id.isNotEmpty() && (slot.count (id) != 0 || (int) slot.size() < 4 * Sequencer::maxTracks))
                        fillEntry (slot[id], StateTree::readTrackPatternElement (tp));
                }
            }
            else
            {
                if (! records.has_value())
                    records = StateTree::readPatternsElement (patternsElement);
                const auto& record = (*records)[(size_t) i];
                for (size_t k = 0; k < record.tracks.size() && k < plan.finalIds.size(); ++k)
                    fillEntry (slot[plan.finalIds[k]], record.tracks[k]);
            }
        }
    }

    // An entry for every track in every pattern, made here off the lock: a
    // switch, which may run on the audio thread, creates none, and stores the
    // live data only into an entry it finds.
    for (auto& slot : plan.patterns)
        for (const auto& id : plan.finalIds)
            if (id.isNotEmpty())
                slot.try_emplace (id);

    // The live data of every final track.
    const auto liveFromUpdate = [&] (size_t k) -> std::pair<std::optional<StateTree::StepFlags>, Snapshot>
    {
        if (k == 0)
            return { std::nullopt, plan.masterUpdates.empty() ? vurn::StepAutomationData::empty()
                                                              : plan.masterUpdates.back().automation };
        const auto& u = plan.regularUpdates[k - 1];
        return { u.steps, u.automation };
    };

    for (size_t k = 0; k < plan.finalIds.size(); ++k)
        plan.liveData.push_back (liveFromUpdate (k));

    if (patternsElement.isValid())
    {
        if (plan.applyCurrentPattern)
        {
            for (size_t k = 0; k < plan.finalIds.size(); ++k)
            {
                const auto& slot = plan.patterns[(size_t) plan.currentPattern];
                const auto it = slot.find (plan.finalIds[k]);
                plan.liveData[k] = it != slot.end() ? std::make_pair (std::optional (it->second.steps), it->second.stepAutomation)
                                                    : std::make_pair (std::optional (StateTree::StepFlags {}), vurn::StepAutomationData::empty());
            }
        }
    }
    else
    {
        // An old tree without a bank: the tracks' data becomes pattern 0 once swapped in.
        plan.currentPattern = 0;
        plan.applyCurrentPattern = false;
    }

    plan.macros = state.getChildWithName (ids::macros).createCopy();
    plan.lfos = state.getChildWithName (ids::lfoManager).createCopy();
    return true;
}

/** Under the write side of tracksLock. */
void commitRestorePlan (Sequencer& sequencer, RestorePlan& plan)
{
    auto& tracks = sequencer.tracks;
    auto& patternBank = sequencer.patternBank;

    for (auto& t : tracks)
        quietTrack (*t, sequencer.getMidiOutputRouter());

    if (plan.reuse)
    {
        for (size_t k = 0; k < tracks.size(); ++k)
        {
            auto& t = *tracks[k];
            t.parameters.clear();
            t.stepAutomation->publish (vurn::StepAutomationData::empty());

            if (k == 0)
            {
                for (const auto& u : plan.masterUpdates)
                    applySettings (t, u);
                if (plan.finalIds[0].isNotEmpty())
                    t.trackId = plan.finalIds[0];
            }
            else
            {
                const auto& u = plan.regularUpdates[k - 1];
                applySettings (t, u);
            }
            t.rebuildParameterMap();
            if (t.voice != nullptr)
                t.voice->createModulatedParameters();
        }
    }
    else
    {
        sequencer.replaceTracks (plan.newTracks);
    }

    // The current pattern's data into the live tracks.
    for (size_t k = 0; k < tracks.size() && k < plan.liveData.size(); ++k)
    {
        auto& t = *tracks[k];
        const auto& [steps, automation] = plan.liveData[k];
        if (steps.has_value() && ! t.isMaster)
            for (size_t s = 0; s < t.steps.size(); ++s)
                t.steps[s].store ((*steps)[s]);
        t.stepAutomation->publish (automation);
    }

    {
        const PatternBank::ScopedAccess access (patternBank);
        patternBank.swapPatterns (plan.patterns);
        patternBank.takePendingSwitch(); // a switch asked for the old song means nothing now

        if (plan.applyCurrentPattern)
            patternBank.setCurrentPatternIndex (plan.currentPattern);
        else if (! plan.reuse)
            patternBank.setCurrentPatternIndex (0);
    }

    sequencer.setCurrentStep (plan.currentStep);
    sequencer.hostSyncMode.store (plan.hostSync);
    if (plan.tempo > 0.0)
        sequencer.setTempo (plan.tempo);
    sequencer.updateSamplesPerStep();

    sequencer.moveBusTracksFirst();
    sequencer.connectBusVoices();

    // Sends go in once the buses know their final source slots; the second
    // connect copies them into the numbered send parameters.
    for (auto& t : tracks)
        for (const auto& u : plan.regularUpdates)
            if (u.trackId == t->trackId)
                applyBusVolumes (*t, u);
    sequencer.connectBusVoices();

    // The song starts at its own values: a kept track glides from none of the
    // old song's.
    sequencer.jumpToTrackValues();

    for (auto& t : tracks)
    {
        // A track built for this song got its map in the plan and nothing here
        // touched it since; a bus has just taken its sends.
        if (plan.reuse || t->isBusTrack())
            t->rebuildParameterMap();
        // Tempo-synced delays play at the song's tempo, also when it did not change.
        if (t->delayProcessor != nullptr)
            t->delayProcessor->setTempo ((float) sequencer.getTempo());
        // The ids are final: the song starts from its own noise.
        t->seedVoiceNoise();
    }
}
} // namespace

StateRestore::HeldSamples StateRestore::holdSamples (const Sequencer& sequencer)
{
    HeldSamples samples;
    const TracksLock::ScopedRead sl (sequencer.tracksLock);
    for (const auto& t : sequencer.tracks)
        if (auto sample = holdSample (*t); sample.audio != nullptr)
            samples.push_back (std::move (sample));
    return samples;
}

StateRestore::Outcome StateRestore::restoreFromValueTree (Sequencer& sequencer, const juce::ValueTree& state, const HeldSamples& held,
                                                          const std::function<void()>& beforeSwap)
{
    const auto& tracks = sequencer.tracks;
    auto& patternBank = sequencer.patternBank;

    if (! state.isValid() || ! state.hasType (StateTree::ids::sequencer))
        return {};

    try
    {
        for (int attempt = 0; attempt < maxRestoreAttempts; ++attempt)
        {
            RestorePlan plan;
            if (! buildRestorePlan (sequencer, state, held, plan))
                return {};

            const bool hasBank = state.getChildWithName (StateTree::ids::patterns).isValid();

            // Before the held notes end: that takes the tracks' write side too.
            if (beforeSwap)
                beforeSwap();

            sequencer.releaseAllHeldNotes();

            {
                const TracksLock::ScopedWrite sl (sequencer.tracksLock);

                // A structural edit slipped in while the plan was built: build again.
                std::vector<const SequencerTrack*> now;
                for (const auto& t : tracks)
                    now.push_back (t.get());
                if (now != plan.expected)
                    continue;

                commitRestorePlan (sequencer, plan);

                if (! hasBank)
                {
                    const PatternBank::ScopedAccess access (patternBank);
                    sequencer.storePatternHeld (0);
                    patternBank.setCurrentPatternIndex (0);
                }
            }

            // Off the lock: samples of kept voices (their loader is thread-safe),
            // the managers (copy-on-write snapshots), then the listeners.
            if (plan.reuse)
            {
                const TracksLock::ScopedRead sl (sequencer.tracksLock);
                for (size_t k = 1; k < tracks.size(); ++k)
                    for (const auto& u : plan.regularUpdates)
                        if (u.trackId == tracks[k]->trackId && ! applySample (*tracks[k], u))
                            plan.samplesNotRead.push_back ((int) k);
            }

            for (int i = 0; i < vurn::MacroManager::numMacros; ++i)
            {
                sequencer.macroManager.clearMappings (i);
                sequencer.macroManager.setMacroValue (i, 0.0f);
                sequencer.macroManager.setMacroName (i, vurn::MacroManager::getDefaultName (i));
            }
            if (plan.macros.isValid())
                sequencer.macroManager.fromValueTree (plan.macros);

            for (int i = 0; i < 8; ++i)
                sequencer.lfoManager.clearMappings (i);
            if (plan.lfos.isValid())
                sequencer.lfoManager.fromValueTree (plan.lfos);

            patternBank.collectRetired();
            sequencer.notifyStateManagerForUIUpdate();

            if (auto* h = sequencer.host.load(); h != nullptr && ! h->followsHostTransport())
                sequencer.start();
            return { std::move (plan.samplesOverBudget), std::move (plan.samplesNotRead) };
        }
    }
    catch (const std::exception&)
    {
        // A failure while building leaves the previous song in place.
        jassertfalse;
    }
    return {};
}

juce::String StateRestore::describeSamplesLeftOut (const Sequencer& sequencer, const std::vector<int>& positions,
                                                   const juce::String& why)
{
    if (positions.empty())
        return {};

    juce::StringArray tracks;
    for (const auto index : positions)
        tracks.add ("track " + juce::String (index) + " (" + sequencer.getTrackName (index) + ")");
    return "The samples of " + tracks.joinIntoString (", ") + " were left out: " + why + ".";
}

juce::String StateRestore::Outcome::describe (const Sequencer& sequencer) const
{
    juce::StringArray sentences { describeSamplesLeftOut (sequencer, samplesOverBudget, overSampleBudgetReason (sequencer)),
                                  describeSamplesLeftOut (sequencer, samplesNotRead, damagedSampleReason()) };
    sentences.removeEmptyStrings();
    return sentences.joinIntoString (" ");
}

juce::String StateRestore::damagedSampleReason()
{
    return "their audio is damaged or does not match their channel and frame counts";
}

juce::String StateRestore::overSampleBudgetReason (const Sequencer& sequencer)
{
    // Whole megabytes rounded up, as the refusals of a load give the budget.
    const auto budget = sequencer.getSampleBudgetBytes();
    return "with the others they would take more than the " + juce::String ((budget + (1 << 20) - 1) >> 20)
         + " MB that a song's samples may use";
}
