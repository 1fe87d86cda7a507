/*
 * Makes sequencer tracks and changes the track list: adding, removing, re-voicing, duplicating,
 * swapping in a whole list and wiring buses and master effects. The slow work, such as creating a
 * voice, its parameter map or a copied sample, happens before tracksLock is taken for writing, so
 * the locked part is mostly moves and bookkeeping. Edits that wait for the lock or an output fade
 * check the count, index or track id again inside it where the list may have changed. Bus sends
 * are numbered by track position while their levels are kept by track id, so an edit that shifts
 * positions ends with connectBusVoices and then resolveModulationTargets.
 */
#include "Sequencer.h"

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
#include "../voices/SampleVoice.h"
#include "../voices/VoiceFactory.h"
#include "../voices/tonal/BusVoice.h"

#include <algorithm>

namespace
{
// Has to be a key of getVoiceFactories(); otherwise createVoiceByType returns null for unknown
// names as well.
constexpr const char* fallbackVoiceType = "ZibKick1Voice";

// Categories of the parameters that belong to the track rather than to its
// voice: every effect (filter, amplifier, delay, reverb, distortion,
// compressor, EQ), the mixer and the distortion's sub-stages.
constexpr int keptCategories[] = { 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17 };

// Ids without a definition that still belong to the track.
constexpr const char* keptPrefixes[] = { "Filter_", "Amplifier_", "Delay_", "Reverb_", "Distortion_", "Compressor_", "Mixer_" };

/** A kept entry rebuilt with its definition's own curve (linear without one). */
vurn::ModulatedParameter makeKeptEntry (const juce::String& id, float minimum, float maximum, float base)
{
    const auto* d = ParameterRegistry::Registry::getInstance().findDefinition (id);
    // The constructor takes the maximum before the minimum, the reverse of this function's own
    // parameter order.
    vurn::ModulatedParameter p (d != nullptr ? d->scalingCurve : ParameterRegistry::ScalingCurve::Linear, maximum, minimum);
    p.setInput (vurn::ModulatedParameter::baseSlot, base);
    return p;
}
} // namespace

//==============================================================================
bool isTrackLevelParameter (const juce::String& id)
{
    // A definition decides alone, whatever the id looks like: an id starting with "Filter_" whose
    // definition has category 5 is not track-level, because 5 is not in keptCategories.
    if (const auto* d = ParameterRegistry::Registry::getInstance().findDefinition (id))
        return std::find (std::begin (keptCategories), std::end (keptCategories), d->category) != std::end (keptCategories);

    // startsWith is case-sensitive, so "Mixer_" does not match an id that begins with "mixer_".
    return std::any_of (std::begin (keptPrefixes), std::end (keptPrefixes),
                        [&id] (const char* prefix) { return id.startsWith (prefix); });
}

namespace
{
// Gives null both for an unregistered key and for a factory that throws. createVoiceByType looks
// the key up again to tell the two apart.
std::unique_ptr<DrumVoice> makeRegisteredVoice (const juce::String& voiceType)
{
    const auto& factories = getVoiceFactories();
    const auto factory = factories.find (voiceType);

    if (factory == factories.end())
        return {};

    try
    {
        return factory->second();
    }
    catch (...)
    {
        return {};
    }
}
} // namespace

// Only an unregistered name falls back. A registered type whose factory fails returns null, and
// madeTypeName then receives an empty string, so callers must still test the result.
std::unique_ptr<DrumVoice> createVoiceByType (const juce::String& typeName, juce::String* madeTypeName)
{
    auto made = typeName;
    auto voice = makeRegisteredVoice (typeName);

    // An unknown key plays the fallback voice, and the caller learns which.
    if (voice == nullptr && getVoiceFactories().count (typeName) == 0)
    {
        made = fallbackVoiceType;
        voice = makeRegisteredVoice (made);
    }

    if (madeTypeName != nullptr)
        *madeTypeName = voice != nullptr ? made : juce::String();

    return voice;
}

// Patterns, macro and LFO mappings and bus volumes refer to a track by this id. A random one stays
// valid when list positions shift, and a copy never shares its source's id.
juce::String Sequencer::makeTrackId()
{
    return juce::Uuid().toString();
}

void Sequencer::replaceTracks (std::vector<std::unique_ptr<SequencerTrack>>& newTracks) noexcept
{
    // The swap hands the old tracks back through newTracks, so the caller decides when they are
    // destroyed. No lock is taken here; keeping readers out during the swap is up to the caller.
    std::swap (tracks, newTracks);
    for (auto& t : tracks)
        t->setListLock (&tracksLock);
    // The outgoing tracks are no longer guarded by this sequencer's lock, so they must not keep a
    // pointer to it.
    for (auto& t : newTracks)
        t->setListLock (nullptr);

    // Positions remembered from the old list are dropped. -1 equals no step number, so even step 0
    // of the new list differs from the stored value.
    lastEvaluatedStep.store (-1);
    publishedStep.store (-1);
    lastNotifiedStep.store (-1);
    lastHostSample.store (0);
    wasPlaying.store (false);
}

// The caller must already hold tracksLock for writing. A position past the end appends: 99 in a
// list of 5 becomes 5, and the returned index is the one really used.
int Sequencer::insertTrack (size_t position, std::unique_ptr<SequencerTrack> track)
{
    jassert (tracksLock.isWriterThread());
    position = juce::jmin (position, tracks.size());
    track->setListLock (&tracksLock);
    tracks.insert (tracks.begin() + (std::ptrdiff_t) position, std::move (track));
    return (int) position;
}

std::unique_ptr<SequencerTrack> Sequencer::buildTrack (const juce::String& voiceType, std::unique_ptr<DrumVoice> voice)
{
    return buildTrack (voiceType, std::move (voice), [] (SequencerTrack&) {});
}

// The result is not in the list yet, so nothing here needs tracksLock. applyBefore runs once the
// voice and processors are in place but before rebuildParameterMap, so the map is rebuilt after
// its changes.
std::unique_ptr<SequencerTrack> Sequencer::buildTrack (const juce::String& voiceType, std::unique_ptr<DrumVoice> voice,
                                                       const std::function<void (SequencerTrack&)>& applyBefore)
{
    auto track = std::make_unique<SequencerTrack>();
    track->trackId = makeTrackId();
    track->setProcessorName (voiceType);

    // Both the class and the type name must match, the name being what the track is registered
    // under. connectBusVoices sets the same source again once the track is listed.
    if (auto* bus = dynamic_cast<BusVoice*> (voice.get()); bus != nullptr && voiceType == SequencerTrack::busVoiceType)
        bus->setTrackBufferSource (this);

    track->voice = std::move (voice);
    track->createProcessors (this, SequencerTrack::WithAmplifier::yes);
    track->setSampleRate (getSampleRate());
    applyBefore (*track);
    track->rebuildParameterMap();
    track->delayProcessor->setTempo ((float) getTempo());
    return track;
}

//==============================================================================
int Sequencer::addTrack (const juce::String& voiceType)
{
    // Spares building a track that has no room. The same test inside the lock is the one that
    // decides, since the list can fill up in between.
    if (getNumTracks() >= maxTracks)
        return -1;

    // The track is named after the voice actually made.
    juce::String madeType;
    auto voice = createVoiceByType (voiceType, &madeType);

    if (voice == nullptr)
        return -1;

    auto track = buildTrack (madeType, std::move (voice));
    const auto bus = track->isBusTrack();
    int index = -1;

    runInsideOutputFade ([&]
    {
        const TracksLock::ScopedWrite sl (tracksLock);
        const ScopedWriteTiming timing (*this, StructuralEdit::add);

        // This leaves only the lambda: index stays -1, and the unused track is destroyed when
        // addTrack returns.
        if (getNumTracks() >= maxTracks)
            return;

        auto position = tracks.size();

        if (bus)
        {
            // Buses form one run from index 1, and a new bus goes at its end: with a first track,
            // two buses and a drum, position stops at 3 and the drum moves to 4. In an empty list
            // insertTrack clamps the 1 to 0.
            position = 1;
            while (position < tracks.size() && tracks[position]->isBusTrack())
                ++position;
        }

        // Must come before the std::move into insertTrack, which leaves track null.
        addTrackToPatterns (*track);
        const auto length = juce::jmax (1, track->length.load());
        // The track joins in phase with what is playing: at step 21 a track of length 16 starts at
        // 5. A negative current step counts as 0, and a length of at least 1 keeps the modulo from
        // dividing by zero.
        track->stepPosition.store (juce::jmax (0, getCurrentStep()) % length);
        index = insertTrack (position, std::move (track));
        connectBusVoices();
        resolveModulationTargets();
    });

    return index;
}

//==============================================================================
void Sequencer::removeTrack (int trackIndex)
{
    if (! juce::isPositiveAndBelow (trackIndex, getNumTracks()) || tracks[(size_t) trackIndex]->isMaster)
        return;

    // A copy, because it must outlast the list entry. It also identifies the track inside the
    // fade, where the index alone could point at a different one.
    const auto trackId = tracks[(size_t) trackIndex]->trackId;
    macroManager.removeMappingsForTrack (trackId);
    lfoManager.removeMappingsForTrack (trackId);

    std::unique_ptr<SequencerTrack> removed;

    runInsideOutputFade ([&]
    {
        const TracksLock::ScopedWrite sl (tracksLock);
        const ScopedWriteTiming timing (*this, StructuralEdit::remove);

        if (! juce::isPositiveAndBelow (trackIndex, getNumTracks()) || tracks[(size_t) trackIndex]->trackId != trackId)
            return;

        auto& track = *tracks[(size_t) trackIndex];

        if (track.voice != nullptr)
        {
            // Held notes go out on the track's MIDI slot, so they are released before the slot is
            // given back below.
            releaseHeldNotes (track, track.midiOutSlot.load());
            track.voice->reset();
        }

        // A negative slot means the track holds none, and there is nothing to return to the
        // router.
        if (auto* router = getMidiOutputRouter(); router != nullptr && track.midiOutSlot.load() >= 0)
            router->releaseSlot (track.midiOutSlot.load());
        track.midiOutSlot.store (-1);
        removeTrackFromPatterns (trackId);
        // Moving the pointer out first means erase destroys only an empty entry. The track object
        // itself lives on in removed until the lock is gone.
        removed = std::move (tracks[(size_t) trackIndex]);
        tracks.erase (tracks.begin() + trackIndex);
        connectBusVoices();
        resolveModulationTargets();
    });

    // Out of the list, the audio thread cannot reach it: destroy it unlocked.
    removed.reset();
}

//==============================================================================
bool Sequencer::switchTrackVoice (int trackIndex, const juce::String& voiceType)
{
    if (! juce::isPositiveAndBelow (trackIndex, getNumTracks()) || tracks[(size_t) trackIndex]->isMaster)
        return false;

    // Refusing unknown types here keeps the fallback voice out, so voiceType is the true name of
    // the voice installed below.
    if (getVoiceFactories().count (voiceType) == 0)
        return false;

    auto& track = *tracks[(size_t) trackIndex];

    // Choosing the current type again succeeds without a rebuild, leaving parameters, locks and
    // automation as they are.
    if (track.processorName == voiceType)
        return true;

    auto voice = createVoiceByType (voiceType);

    if (voice == nullptr)
        return false;

    // Everything is built before the lock: the new voice, its map and the
    // step automation that survives. The structure is only read here, and
    // only the message thread changes it.
    if (auto* bus = dynamic_cast<BusVoice*> (voice.get()); bus != nullptr && voiceType == SequencerTrack::busVoiceType)
        bus->setTrackBufferSource (this);

    if (getSampleRate() > 0.0)
        voice->prepare (getSampleRate());

    struct Kept
    {
        juce::String id;
        float minimum, maximum, base;
    };
    // Only the range and base value are saved. Macro, LFO and override inputs of the old entries
    // are not carried into the new map; resolveModulationTargets runs after the install.
    std::vector<Kept> kept;

    for (const auto& [id, entry] : track.parameters)
        if (isTrackLevelParameter (id))
            kept.push_back ({ id, entry.getMinValue(), entry.getMaxValue(), entry.getBaseValue() });

    auto keptAutomation = std::make_shared<vurn::StepAutomationData>();
    {
        const auto current = track.stepAutomation->read();

        for (const auto& [id, flags] : current->flags)
        {
            if (! isTrackLevelParameter (id))
                continue;

            keptAutomation->flags[id] = flags;
            const auto* values = vurn::findStepAutomationValueRow (*current, id);
            // Flags and values stay paired: an id with flags but no value row gets a default row.
            keptAutomation->values[id] = values != nullptr ? *values : vurn::StepAutomationData::StepValues {};
        }
    }

    SequencerTrack::VoiceInstall install;
    install.voice = std::move (voice);
    auto& parameters = install.parameters;

    // The new voice's parameters go in first, at their defaults, and are also sent to the voice so
    // that map and voice agree.
    for (const auto& info : install.voice->getCachedParameterInfos())
    {
        parameters.try_emplace (info.id, info.scalingCurve, info.maxValue, info.minValue)
            .first->second.setInput (vurn::ModulatedParameter::baseSlot, info.defaultValue);
        install.voice->setParameter (info.id, info.defaultValue);
    }

    // try_emplace does not overwrite, so if the new voice declares the same id, its own entry and
    // default win over the kept value.
    for (const auto& k : kept)
        if (parameters.try_emplace (k.id, makeKeptEntry (k.id, k.minimum, k.maximum, k.base)).second)
            install.voice->setParameter (k.id, k.base);

    track.prepareVoiceInstall (install);

    runInsideOutputFade ([&]
    {
        const TracksLock::ScopedWrite sl (tracksLock);
        const ScopedWriteTiming timing (*this, StructuralEdit::switchVoice);

        // Cleared before the voice is exchanged and set again only with a valid sample rate, the
        // same condition under which the new voice was prepared.
        track.prepared.store (false);
        // Has to precede installVoice, while the voice that started the notes is still on the
        // track.
        releaseHeldNotes (track, track.midiOutSlot.load());
        track.installVoice (install);
        track.setProcessorName (voiceType);
        track.parameterLocks.clear();
        track.stepAutomation->publish (keptAutomation->flags.empty() ? vurn::StepAutomationData::empty()
                                                                      : std::move (keptAutomation));

        if (getSampleRate() > 0.0)
            track.prepared.store (true);

        // Stored patterns keep the track-level rows and lose the old voice's.
        for (int p = 0; p < PatternBank::numPatterns; ++p)
        {
            auto* stored = patternBank.find (p, track.trackId);

            if (stored == nullptr || stored->stepAutomation == nullptr)
                continue;

            // Filters a copy, not the stored object: duplicateTrack assigns whole stored patterns,
            // so two tracks may share one automation object, and an edit in place would strip rows
            // from the other track too.
            auto filtered = std::make_shared<vurn::StepAutomationData> (*stored->stepAutomation);

            for (auto it = filtered->flags.begin(); it != filtered->flags.end();)
            {
                const auto& id = it->first;

                // The lower-case "mixer_" is tested separately because isTrackLevelParameter's
                // prefix test knows only "Mixer_".
                if (isTrackLevelParameter (id) || id.startsWith ("trigger_") || id.startsWith ("mixer_"))
                {
                    ++it;
                    continue;
                }

                // id refers to the key inside the flags entry, so the values row must go first;
                // erasing the flags entry would leave id dangling.
                filtered->values.erase (id);
                it = filtered->flags.erase (it);
            }

            stored->stepAutomation = std::move (filtered);
        }

        connectBusVoices();
        resolveModulationTargets();
    });

    // The old voice, map and routes leave with the install, outside the lock.
    if (install.voice != nullptr)
        install.voice->reset();

    // Frees the old voice and map now, before the listeners are told.
    install = {};
    notifyStateManagerForUIUpdate();
    callStateChange();
    return true;
}

//==============================================================================
int Sequencer::duplicateTrack (int trackIndex, juce::String* errorText)
{
    // From the budget's check until the copy is in the list.
    const std::lock_guard<std::mutex> budget (sampleBudgetMutex);

    if (getNumTracks() >= maxTracks || ! juce::isPositiveAndBelow (trackIndex, getNumTracks())
        || tracks[(size_t) trackIndex]->isMaster)
        return -1;

    const auto& source = *tracks[(size_t) trackIndex];

    // The copy saves its own copy of the sample, so it takes its room in the budget.
    if (dynamic_cast<const SampleVoice*> (source.voice.get()) != nullptr)
    {
        const TracksLock::ScopedRead sl (tracksLock);
        // An empty text means the copy fits the budget; otherwise the text is the reason passed to
        // the caller.
        if (auto refusal = refusalOverSampleBudget ({}, getHeldSampleBytes (source), "Track not duplicated"); refusal.isNotEmpty())
        {
            if (errorText != nullptr)
                *errorText = refusal;
            return -1;
        }
    }

    // The copy plays the source's voice type or nothing: no fallback here.
    if (getVoiceFactories().count (source.processorName) == 0)
        return -1;

    auto voice = createVoiceByType (source.processorName);

    if (voice == nullptr)
        return -1;

    if (auto* bus = dynamic_cast<BusVoice*> (voice.get()); bus != nullptr && source.processorName == SequencerTrack::busVoiceType)
        bus->setTrackBufferSource (this);

    auto copy = std::make_unique<SequencerTrack>();
    copy->trackId = makeTrackId();
    copy->setProcessorName (source.processorName);

    auto baseName = source.customName;
    if (baseName.isEmpty())
        baseName = source.voice != nullptr ? source.voice->getName() : juce::String (DrumVoice::defaultVoiceName);
    // The limit applies after the suffix is added, so "Snare" becomes "Snare (copy)" and a long
    // name cannot exceed it.
    copy->customName = SequencerTrack::limitName (baseName + " (copy)");

    copy->createProcessors (this, SequencerTrack::WithAmplifier::yes);
    copy->locked.store (source.locked.load());
    // The output's identifier and name are copied, but not midiOutSlot: removeTrack gives a
    // track's slot back to the router, so a slot number is not simply shared between two tracks.
    copy->midiOutIdentifier = source.midiOutIdentifier;
    copy->midiOutName = source.midiOutName;

    for (size_t s = 0; s < source.steps.size(); ++s)
        copy->steps[s].store (source.steps[s].load());

    copy->length.store (source.length.load());
    copy->stepPosition.store (source.stepPosition.load());
    copy->clockDivider.store (source.clockDivider.load());
    copy->swing.store (source.swing.load());
    copy->humanize.store (source.humanize.load());
    copy->chokeGroup.store (source.chokeGroup.load());
    copy->playbackMode.store (source.playbackMode.load());
    copy->parameters = source.parameters;

    // The copy has a trackId of its own, so no macro or LFO reaches it yet and
    // no step of it is playing: offsets and a lock copied from the source
    // would stay frozen in it.
    for (auto& [id, entry] : copy->parameters)
    {
        entry.clearOverride();
        for (int slot = vurn::ModulatedParameter::firstMacroSlot; slot < vurn::ModulatedParameter::numInputSlots; ++slot)
            entry.clearInput (slot);
    }

    copy->parameterLocks = source.parameterLocks;
    // A separate automation object, so later changes to the copy's rows do not reach the source.
    copy->stepAutomation->publish (std::make_shared<const vurn::StepAutomationData> (*source.stepAutomation->read()));
    copy->mixerVolume.store (source.mixerVolume.load());
    copy->mixerPan.store (source.mixerPan.load());
    copy->mixerMute.store (source.mixerMute.load());
    copy->mixerSolo.store (source.mixerSolo.load());
    copy->setEffectOrder (source.effectOrder);

    // A loaded sample travels through its saved text, as it does in a saved song.
    if (auto* from = dynamic_cast<SampleVoice*> (source.voice.get()))
        if (auto* to = dynamic_cast<SampleVoice*> (voice.get()); to != nullptr && from->hasSample())
        {
            const auto channels = from->getNumChannels();
            const auto frames = from->getNumSamples();
            const auto text = from->getEncodedData();

            // Without channels, frames and text nothing is loaded, and the copy is still made.
            if (channels > 0 && frames > 0 && text.isNotEmpty())
                to->loadFromEncodedData (text, channels, frames, from->getSampleName(), from->getSampleRate());
        }

    copy->voice = std::move (voice);
    copy->setSampleRate (getSampleRate());
    copy->delayProcessor->setTempo ((float) getTempo());

    // Assigning the map above changed only the map. This passes each base value on to the copy's
    // new voice and processors.
    for (const auto& [id, entry] : copy->parameters)
        copy->applyParameter (id, entry.getBaseValue());

    copy->makeDelayStoreResidentWhenUsed();

    const auto sourceId = source.trackId;
    int index = -1;

    {
        const TracksLock::ScopedWrite sl (tracksLock);
        const ScopedWriteTiming timing (*this, StructuralEdit::duplicate);

        // The id test makes sure the index still means the track that was copied. On failure copy
        // is destroyed after the lock is released, as it was declared outside this block.
        if (getNumTracks() >= maxTracks || ! juce::isPositiveAndBelow (trackIndex, getNumTracks())
            || tracks[(size_t) trackIndex]->trackId != sourceId)
            return -1;

        // Creates the copy's pattern entries, which the loop then overwrites with the source's
        // wherever both exist.
        addTrackToPatterns (*copy);

        for (int p = 0; p < PatternBank::numPatterns; ++p)
            if (const auto* from = patternBank.find (p, sourceId))
                if (auto* to = patternBank.find (p, copy->trackId))
                    *to = *from;

        // Directly after the source, so a copied bus stays within the run of buses: source at 3,
        // copy at 4.
        index = insertTrack ((size_t) trackIndex + 1, std::move (copy));

        // Send slots are numbered by position, so every later track moved one slot.
        connectBusVoices();
        resolveModulationTargets();
    }

    notifyStateManagerForUIUpdate();
    callStateChange();
    return index;
}

//==============================================================================
void Sequencer::setupMasterEffects()
{
    auto master = std::find_if (tracks.begin(), tracks.end(), [] (const auto& t) { return t->isMaster; });

    if (master == tracks.end())
        return;

    auto& track = **master;
    track.customName = "Main FX";

    for (const auto* type : { "FilterProcessor", "EQProcessor", "DelayProcessor", "ReverbProcessor",
                              "DistortionProcessor", "CompressorProcessor" })
        for (const auto& d : ParameterRegistry::Registry::getInstance().getDefinitionsForType (type))
        {
            // Existing entries are left alone, so a second call adds what is absent without
            // resetting values already set.
            auto [entry, inserted] = track.parameters.try_emplace (d.id, d.scalingCurve, d.maxValue, d.minValue);

            if (inserted)
                entry->second.setInput (vurn::ModulatedParameter::baseSlot, d.defaultValue);
        }

    // Once, after the whole map is filled, instead of once per added entry.
    track.rebuildRoutes();
    resolveModulationTargets();
}

void Sequencer::makeUsedDelayStoresResident()
{
    // Does not wait: while an edit holds the lock this call does nothing, and the work is left to
    // a later call.
    const TracksLock::ScopedTryRead read (tracksLock);

    if (read.isLocked())
        for (auto& track : tracks)
            track->makeDelayStoreResidentWhenUsed();
}

// The first track stays in place: first, kick, bus A, snare, bus B becomes first, bus A, bus B,
// kick, snare. Sends are not renumbered here, so connectBusVoices must run afterwards.
void Sequencer::moveBusTracksFirst()
{
    // Stable: buses keep their order, and so do the others.
    if (tracks.size() > 1)
        std::stable_partition (tracks.begin() + 1, tracks.end(), [] (const auto& t) { return t->isBusTrack(); });
}

// Maps levels stored by track id onto send parameters numbered by position. If a track with level
// 0.5 moves from index 3 to 4, slot 4 becomes 0.5 and slot 3 takes the level of the track now at
// index 3. The callers that edit the list hold tracksLock for writing here.
void Sequencer::connectBusVoices()
{
    const auto& registry = ParameterRegistry::Registry::getInstance();

    for (auto& busTrack : tracks)
    {
        auto* bus = dynamic_cast<BusVoice*> (busTrack->voice.get());

        if (bus == nullptr || ! busTrack->isBusTrack())
            continue;

        bus->setTrackBufferSource (this);
        bus->refreshSourceTracks();
        const auto& volumes = bus->getTrackVolumes();
        bool added = false;
        int slot = 1;

        for (size_t i = 1; i < tracks.size() && slot <= BusVoice::numSends; ++i)
        {
            const auto& id = tracks[i]->trackId;

            // A track without an id uses up no slot, so slot numbers can fall behind list indices.
            if (id.isEmpty())
                continue;

            // The slot is counted even if its id turns out to have no definition, so the tracks
            // after it keep their numbers.
            const auto& sendId = BusVoice::getSendParameterId (slot++);
            const auto* d = registry.findDefinition (sendId);

            if (d == nullptr)
                continue;

            const auto found = volumes.find (id);
            auto [entry, inserted] = busTrack->parameters.try_emplace (sendId, d->scalingCurve, d->maxValue, d->minValue);
            // Runs for existing entries too, since the slot may now belong to another track. A
            // track the bus has no level for sends 0.
            entry->second.setInput (vurn::ModulatedParameter::baseSlot, found != volumes.end() ? found->second : 0.0f);
            added = added || inserted;
        }

        // Slots past the last track send nothing; a stale level there would
        // reach the next track that takes the slot.
        for (; slot <= BusVoice::numSends; ++slot)
            if (auto* entry = busTrack->findParameter (BusVoice::getSendParameterId (slot)))
                entry->setInput (vurn::ModulatedParameter::baseSlot, 0.0f);

        // New level values alone need no new routes; only entries added to the map do.
        if (added)
            busTrack->rebuildRoutes();
    }
}
