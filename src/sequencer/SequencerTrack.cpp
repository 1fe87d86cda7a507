/*
 * Sends a track's parameter values to the voice or effect that uses them, and walks its effect
 * chain over the audio. The parameters map holds the values; a table of routes built from it says
 * who receives an id, so rebuildParameterMap or setSampleRate must follow createProcessors before
 * values are delivered. Step overrides and voice modulation change a map entry and pass the result
 * on by these routes. A thread that may not run hooks only stores and marks a value, and
 * deliverPendingValues finishes it later. processEffects reads the packed order and the switches,
 * and lets a silent chain rest.
 */
#include "SequencerTrack.h"

#include "../effects/AmplifierProcessor.h"
#include "../effects/BufferSilence.h"
#include "../effects/CompressorProcessor.h"
#include "../effects/DCBlockerProcessor.h"
#include "../effects/DelayProcessor.h"
#include "../effects/DistortionProcessor.h"
#include "../effects/EQProcessor.h"
#include "../effects/FilterProcessorStereo.h"
#include "../effects/ReverbProcessor.h"
#include "../parameters/ParameterRegistry.h"
#include "../voices/DrumVoice.h"
#include "SequencerTrackRepeats.h"
#include "TracksLock.h"

#include <cmath>
#include <iterator>
#include <type_traits>

namespace
{
using Receiver = SequencerTrack::Receiver;

/** The seed of a track's voice's noise: FNV-1a over the id's characters, so
    ids that differ in a single character still get unrelated seeds. */
std::uint32_t noiseSeedFor (const juce::String& trackId) noexcept
{
    std::uint32_t hash = 2166136261u;

    for (auto p = trackId.getCharPointer(); ! p.isEmpty();)
    {
        // A whole character goes in per round, not a UTF-8 byte, so an id outside ASCII hashes
        // differently from a bytewise FNV-1a. An empty id skips the loop and returns the start
        // value.
        hash ^= (std::uint32_t) p.getAndAdvance();
        hash *= 16777619u;
    }

    return hash;
}

struct PrefixRoute
{
    const char* prefix;
    Receiver receiver;
};

// Tested in this order; the first prefix whose processor the track has wins.
constexpr PrefixRoute prefixRoutes[] = {
    { "delay_", Receiver::delay },           { "filter_", Receiver::filter },
    { "eq_", Receiver::eq },                 { "reverb_", Receiver::reverb },
    { "distortion_", Receiver::distortion }, { "compressor_", Receiver::compressor },
    { "amplifier_", Receiver::amplifier },
};

// Indexed by the track's switch positions (filter, eq, amplifier, delay, reverb, distortion, compressor).
constexpr const char* switchIds[] = { "filter_enabled", "eq_enabled", "amplifier_enabled", "delay_enabled",
                                      "reverb_enabled", "distortion_enabled", "compressor_enabled" };

// Indexed by SequencerTrack::TriggerParameter.
constexpr const char* triggerIds[] = { "trigger_condition", "trigger_probability", "trigger_latch", "trigger_ratchets", "trigger_ratchet_length",
                                       "trigger_step_offset" };

struct EffectName
{
    const char* name;
    SequencerTrack::EffectCode code;
};

// The EQ has no name here: it runs inside the filter's stage, right after the filter, so an order
// that lists it by name has that name skipped by packEffectOrder.
constexpr EffectName effectNames[] = {
    { "Filter", SequencerTrack::EffectCode::filter },         { "Amplifier", SequencerTrack::EffectCode::amplifier },
    { "Delay", SequencerTrack::EffectCode::delay },           { "Reverb", SequencerTrack::EffectCode::reverb },
    { "Distortion", SequencerTrack::EffectCode::distortion }, { "Compressor", SequencerTrack::EffectCode::compressor },
};

// Clamps first, then rounds to the nearest step counted from the minimum, not from zero. With
// minimum 0, maximum 1 and step 0.25, a value of 0.6 is 2.4 steps, rounds to 2 and gives 0.5. A
// step of zero means a continuous parameter and also keeps the division from running.
float limitToDefinition (const SequencerTrack::ParameterRoute& route, float value) noexcept
{
    auto v = route.minimum > value ? route.minimum : std::min (route.maximum, value);

    if (route.step > 0.0f)
        v = route.minimum + route.step * std::round ((v - route.minimum) / route.step);

    return v;
}

/** A processor's own entry takes the value, clamped and snapped; its hook is left out. */
void storeInProcessor (const SequencerTrack::ParameterRoute& route, float value) noexcept
{
    // An unregistered id has no range from the registry, so limiting it would use figures that
    // mean nothing for it; such a value reaches the processor through its hook alone.
    if (route.registered && route.processorEntry != nullptr)
        route.processorEntry->setInput (vurn::ModulatedParameter::baseSlot, limitToDefinition (route, value));
}

// The entry is written before the hook runs, so a hook that reads the entry finds the new value.
// The hook itself gets the value as it came, neither clamped nor snapped.
template <typename Processor>
void storeAndNotify (Processor* processor, const SequencerTrack::ParameterRoute& route, float value) noexcept
{
    if (processor == nullptr)
        return;

    storeInProcessor (route, value);
    processor->parameterChanged (*route.id, value);
}

// Shared by the tracks, so a number drawn for one is not drawn again for another, and a pointer
// resolved against one table can't pass for current after tables move between tracks. The first
// number handed out is 1, which leaves 0 free to mean a table that was never stamped.
std::atomic<std::uint64_t> routingGenerations { 0 };

// Searched in this order for an id that is neither the voice's nor a mixer entry.
constexpr vurn::ModulationTarget::Effect searchedEffects[] = {
    vurn::ModulationTarget::Effect::Filter, vurn::ModulationTarget::Effect::Delay, vurn::ModulationTarget::Effect::Reverb,
    vurn::ModulationTarget::Effect::Distortion, vurn::ModulationTarget::Effect::Amplifier
};
// findDestination writes one entry per hit without checking bounds, so the list it searches may
// not grow beyond the array it fills.
static_assert (std::size (searchedEffects) == vurn::ModulationTarget::Destination::maxEffectEntries);

/** Which slot of the repeats the name at position i of a packed order runs:
    how often it came before with the repeat flag. */
int repeatSlotAt (std::uint64_t codes, int i) noexcept
{
    // Position i sits in the four bits from 4 + 4 * i, above the count in the lowest four. In the
    // order Delay, Delay, Reverb, Delay the last two delays carry the flag: position 1 finds no
    // earlier flagged delay and gets slot 0, position 3 finds the one at position 1 and gets slot
    // 1. The unflagged delay at position 0 doesn't match and isn't counted.
    const auto code = (codes >> (4 + 4 * i)) & 0xf;
    int slot = 0;
    for (int j = 0; j < i; ++j)
        slot += ((codes >> (4 + 4 * j)) & 0xf) == code ? 1 : 0;
    return slot;
}

// The repeat flag of every position of a packed order.
constexpr std::uint64_t repeatedPositions = 0x8888888888888880ull;

} // namespace

//==============================================================================
SequencerTrack::SequencerTrack()
    : stepAutomation (std::make_unique<StepAutomationHolder>()),
      effectOrder (getDefaultEffectOrder()),
      repeated (std::make_unique<RepeatedStages>())
{
    effectOrderCodes.store (packEffectOrder (effectOrder), std::memory_order_release);
    renewRoutingGeneration();
}

SequencerTrack::~SequencerTrack()
{
    // Processors before the voice, as the members' reverse order would do
    // anyway; the further instances first, as they read the first ones' entries.
    repeated.reset();
    amplifierProcessor.reset();
    dcBlockerProcessor.reset();
    compressorProcessor.reset();
    distortionProcessor.reset();
    reverbProcessor.reset();
    eqProcessor.reset();
    filterProcessor.reset();
    delayProcessor.reset();
    voice.reset();
}

// Moves the sound and the settings over, while the names and the id are swapped. The other track
// is left unprepared, with no voice, processors, parameters or stepAutomation holder, so
// clearStepOverrides, which reads that holder, must not run on it afterwards.
SequencerTrack& SequencerTrack::operator= (SequencerTrack&& other) noexcept
{
    if (this == &other)
        return *this;

    trackId.swapWith (other.trackId);
    processorName.swapWith (other.processorName);
    busTrack.store (other.busTrack.exchange (busTrack.load()));
    customName.swapWith (other.customName);
    midiOutIdentifier.swapWith (other.midiOutIdentifier);
    midiOutName.swapWith (other.midiOutName);
    // Moved rather than swapped like the names around it: the other track ends with -1, so the two
    // don't hold the same slot number after the move.
    midiOutSlot.store (other.midiOutSlot.exchange (-1));

    for (int i = 0; i < numSteps; ++i)
        steps[(size_t) i].store (other.steps[(size_t) i].load());
    locked.store (other.locked.load());

    voice = std::move (other.voice);
    delayProcessor = std::move (other.delayProcessor);
    filterProcessor = std::move (other.filterProcessor);
    eqProcessor = std::move (other.eqProcessor);
    reverbProcessor = std::move (other.reverbProcessor);
    distortionProcessor = std::move (other.distortionProcessor);
    compressorProcessor = std::move (other.compressorProcessor);
    dcBlockerProcessor = std::move (other.dcBlockerProcessor);
    amplifierProcessor = std::move (other.amplifierProcessor);
    // The other's further instances go with its processors; ours, which read
    // the ones just let go, leave with it.
    std::swap (repeated, other.repeated);
    other.repeated->clear();
    sidechain = std::exchange (other.sidechain, nullptr);

    isMaster = other.isMaster;
    prepared.store (other.prepared.exchange (false));
    sampleRate.store (other.sampleRate.load());
    length.store (other.length.load());
    stepPosition.store (other.stepPosition.load());
    clockDivider.store (other.clockDivider.load());
    swing.store (other.swing.load());
    humanize.store (other.humanize.load());
    chokeGroup.store (other.chokeGroup.load());
    playbackMode.store (other.playbackMode.load());
    randomSeed.store (other.randomSeed.load());
    chokeGain = other.chokeGain;
    chokeFadeStep = other.chokeFadeStep;
    chokeFading = other.chokeFading;
    latched = other.latched;
    conditionCounters = other.conditionCounters;
    conditionValues = other.conditionValues;

    // std::map moves keep their nodes, so the routes' pointers stay valid.
    parameters = std::move (other.parameters);
    // The standard leaves a moved-from map valid but unspecified; clearing makes sure that no
    // entry stays behind for a voice that has gone.
    other.parameters.clear();
    parameterLocks = std::move (other.parameterLocks);
    other.parameterLocks.clear();
    stepAutomation = std::move (other.stepAutomation);

    mixerVolume.store (other.mixerVolume.load());
    mixerPan.store (other.mixerPan.load());
    mixerMute.store (other.mixerMute.load());
    mixerSolo.store (other.mixerSolo.load());

    pendingEvents = other.pendingEvents;
    other.pendingEvents.clear();
    effectOrder = std::move (other.effectOrder);
    other.effectOrder.clear();
    // A packed order of 0 has a count of 0, so a walk over the other track visits no named stage.
    effectOrderCodes.store (other.effectOrderCodes.exchange (0));
    restsWhenSilent.store (other.restsWhenSilent.load());
    restedBlocks.store (other.restedBlocks.exchange (0));
    settledStages = std::exchange (other.settledStages, 0);
    // The moved entries may carry step overrides. Raising the flag makes the next
    // clearStepOverrides walk the routes instead of taking its early way out.
    overridesMaybeActive.store (true, std::memory_order_relaxed);
    other.overridesMaybeActive.store (true, std::memory_order_relaxed);
    // The rows point into a route table and into step data that change hands here, so they are
    // dropped on both sides and have to be listed again.
    automated = {};
    other.automated = {};
    triggerRows = {};
    other.triggerRows = {};

    routing = std::exchange (other.routing, {});
    valuesPending.store (other.valuesPending.exchange (false));
    // Both sides get a new number, so a Destination resolved on either track before the move is
    // refused by writeModulation.
    renewRoutingGeneration();
    other.renewRoutingGeneration();
    return *this;
}

juce::StringArray SequencerTrack::getDefaultEffectOrder()
{
    return { "Filter", "Delay", "Reverb", "Distortion", "Amplifier", "Compressor" };
}

juce::StringArray SequencerTrack::getDefaultMasterEffectOrder()
{
    return { "Delay", "Filter", "Reverb", "Distortion", "Compressor" };
}

//==============================================================================
void SequencerTrack::createProcessors (const SidechainSource* sidechainSource, WithAmplifier withAmplifier)
{
    delayProcessor = std::make_unique<DelayProcessor>();
    filterProcessor = std::make_unique<FilterProcessorStereo>();
    eqProcessor = std::make_unique<EQProcessor>();
    reverbProcessor = std::make_unique<ReverbProcessor>();
    distortionProcessor = std::make_unique<DistortionProcessor>();
    compressorProcessor = std::make_unique<CompressorProcessor>();
    compressorProcessor->setSidechainSource (sidechainSource);
    dcBlockerProcessor = std::make_unique<DCBlockerProcessor>();

    if (withAmplifier == WithAmplifier::yes)
        amplifierProcessor = std::make_unique<AmplifierProcessor>();

    // The further instances read the entries of the first ones, which were just replaced, so the
    // old ones go and the current order's repeats are made afresh. The new generation then marks
    // the routes as outdated, since their processorEntry pointers lead into the replaced
    // processors.
    repeated->clear();
    sidechain = sidechainSource;
    addRepeatedStages (effectOrderCodes.load (std::memory_order_relaxed));
    renewRoutingGeneration();
}

const char* SequencerTrack::getSwitchId (SwitchIndex index) noexcept
{
    return switchIds[(size_t) index];
}

void SequencerTrack::makeDelayStoreResidentWhenUsed() noexcept
{
    if (delayProcessor == nullptr)
        return;

    const auto makeResident = [this] (DelayProcessor& delay)
    {
        // The order of the tests matters: a delay that is already resident doesn't have its
        // request taken. For the others either a request or the switch is enough, and as the kind
        // shares one switch, turning it on covers the repeated delays as well.
        if (! delay.isStoreResident() && (delay.takeStoreRequest() || isSwitchOn (delaySwitch)))
            delay.makeStoreResident();
    };

    makeResident (*delayProcessor);
    repeated->delays.forEach (makeResident);
}

// Gives the track an entry for each definition of the type and brings the processor and its
// repeats to that entry's base value. An entry that already exists keeps its value, so running
// this again after a processor was replaced carries the track's settings into the new one; the
// definition's default is used for new entries only.
template <typename Processor>
void SequencerTrack::syncProcessorParameters (const char* typeName, Processor* processor)
{
    if (processor == nullptr)
        return;

    auto& repeats = repeated->of<Processor>();

    for (const auto& d : ParameterRegistry::Registry::getInstance().getDefinitionsForType (typeName))
    {
        auto [entry, inserted] = parameters.try_emplace (d.id, d.scalingCurve, d.maxValue, d.minValue);

        if (inserted)
            entry->second.setInput (vurn::ModulatedParameter::baseSlot, d.defaultValue);

        // The base value, without a step override or modulation, is what a processor starts from.
        const auto value = entry->second.getBaseValue();
        processor->setParameter (d.id, value);
        // The further instances read the first one's entries, so they get just the hook, and only
        // after setParameter has updated the first.
        repeats.forEach ([&] (Processor& further) { further.parameterChanged (d.id, value); });
    }
}

void SequencerTrack::rebuildParameterMap()
{
    // The voice goes first because try_emplace keeps what it finds: where the voice and a
    // processor list the same id, the voice's range, curve and default stay. Its cache has to be
    // built before the infos are read.
    if (voice != nullptr)
    {
        voice->createModulatedParameters();
        voice->buildParameterCache();

        for (const auto& info : voice->getCachedParameterInfos())
        {
            auto [entry, inserted] = parameters.try_emplace (info.id, info.scalingCurve, info.maxValue, info.minValue);

            if (inserted)
                entry->second.setInput (vurn::ModulatedParameter::baseSlot, info.defaultValue);

            voice->setParameter (info.id, entry->second.getBaseValue());
        }
    }

    syncProcessorParameters ("FilterProcessor", filterProcessor.get());
    syncProcessorParameters ("EQProcessor", eqProcessor.get());
    syncProcessorParameters ("AmplifierProcessor", amplifierProcessor.get());
    syncProcessorParameters ("DelayProcessor", delayProcessor.get());
    syncProcessorParameters ("ReverbProcessor", reverbProcessor.get());
    syncProcessorParameters ("DistortionProcessor", distortionProcessor.get());
    syncProcessorParameters ("CompressorProcessor", compressorProcessor.get());

    // The arguments are maximum then minimum, so volume runs from 0 to 2 and pan from -1 to 1. The
    // entries start from the mixer's current values and are made only when missing, so a rebuild
    // doesn't overwrite what they hold.
    if (parameters.find ("mixer_volume") == parameters.end())
        parameters.try_emplace ("mixer_volume", 2.0f, 0.0f).first->second.setInput (vurn::ModulatedParameter::baseSlot, mixerVolume.load());

    if (parameters.find ("mixer_pan") == parameters.end())
        parameters.try_emplace ("mixer_pan", 1.0f, -1.0f).first->second.setInput (vurn::ModulatedParameter::baseSlot, mixerPan.load());

    // Routes point at the map's entries and hold positions in the voice's list, so they are built
    // last, when both are complete.
    rebuildRoutes();
}

// Builds a table for a given map and voice, which need not be the track's current ones; that lets
// prepareVoiceInstall do the work ahead of the change. The processors are the track's own in
// either case, so they must not be replaced before such a table is put to use.
SequencerTrack::RouteTable SequencerTrack::makeRoutes (std::map<juce::String, vurn::ModulatedParameter>& map, DrumVoice* forVoice)
{
    RouteTable table;

    if (forVoice != nullptr)
        forVoice->getCachedParameterInfos(); // later position lookups then never allocate

    for (auto& [id, entry] : map)
    {
        auto route = resolveRoute (id, forVoice);
        route.trackEntry = &entry;
        // The map's order is the table's: each route goes in at the end.
        auto placed = table.routes.emplace_hint (table.routes.end(), id, route);
        // resolveRoute left the pointer on the map's key. It is moved to the table's own key,
        // which lives as long as the route; trackEntry still leads into the map, so map and table
        // have to be moved or swapped together.
        placed->second.id = &placed->first;
    }

    const auto find = [&map] (const char* id) -> vurn::ModulatedParameter*
    {
        const auto it = map.find (id);
        return it != map.end() ? &it->second : nullptr;
    };

    for (int i = 0; i < numSwitches; ++i)
    {
        // Null when the map lacks the switch. isSwitchOn then takes the fallback, which is the
        // voice's listed default where the voice has one for that id.
        table.switchEntries[(size_t) i] = find (switchIds[i]);

        if (forVoice != nullptr)
            for (const auto& info : forVoice->getCachedParameterInfos())
                if (info.id == switchIds[i])
                    table.switchFallbacks[(size_t) i] = info.defaultValue;
    }

    for (int i = 0; i < numTriggerParameters; ++i)
    {
        table.triggerEntries[(size_t) i] = find (triggerIds[i]);

        if (forVoice != nullptr)
        {
            table.voiceTriggerPositions[(size_t) i] = forVoice->findParameterPosition (triggerIds[i]);
            if (const auto* d = ParameterRegistry::Registry::getInstance().findDefinition (triggerIds[i]))
                table.voiceTriggerDefaults[(size_t) i] = d->defaultValue;
        }
    }

    table.builtForVoice = forVoice;
    return table;
}

// Reads the voice by the position that makeRoutes looked up, so no text is compared here. A
// negative position means the voice doesn't list the parameter, and the caller's notListed comes
// back, as it does without a voice.
float SequencerTrack::getVoiceTriggerValue (TriggerParameter which, float notListed) const noexcept
{
    const auto i = (size_t) which;
    const auto position = routing.voiceTriggerPositions[i];

    if (voice == nullptr || position < 0)
        return notListed;

    return voice->getParameterValueAt (position, routing.voiceTriggerDefaults[i]);
}

void SequencerTrack::rebuildRoutes()
{
    // A song load rebuilds each track's map more than once, and the same
    // entries resolve to the same routes. The renderer still hears of each
    // rebuild: it looks for overrides set meanwhile.
    if (! routesStillFit())
    {
        auto fresh = makeRoutes (parameters, voice.get());
        // Marks live in the routes, so they have to be copied before the old table goes; otherwise
        // a value stored by a thread that may not run hooks would lose its hook call.
        carryPendingMarks (routing, fresh);
        routing = std::move (fresh);
    }

    renewRoutingGeneration();
    // Stamped after the renewal, so the next routesStillFit finds the two numbers equal and may
    // keep the table. A renewal anywhere else breaks the match and forces a new one.
    routing.builtGeneration = routingGeneration.load (std::memory_order_relaxed);
}

bool SequencerTrack::routesStillFit() const noexcept
{
    // A new voice, new processors or a moved table each renew the generation.
    if (routing.builtGeneration == 0 || routing.builtGeneration != routingGeneration.load (std::memory_order_relaxed)
        || routing.builtForVoice != voice.get() || routing.routes.size() != parameters.size())
        return false;

    // Table and map are both sorted by id, so they can be walked side by side without lookups. The
    // size check above keeps this iterator from running past the end.
    auto route = routing.routes.begin();
    for (const auto& [id, entry] : parameters)
    {
        // Keys copied from the map share its text, so most need no compare.
        if (route->second.trackEntry != &entry
            || (route->first.getCharPointer() != id.getCharPointer() && route->first != id))
            return false;
        ++route;
    }
    return true;
}

// Copies the marks without lowering them in the old table, and leaves valuesPending up so that
// deliverPendingValues later looks through the new one. A mark whose id the new table lacks is
// dropped with the old table.
void SequencerTrack::carryPendingMarks (const RouteTable& from, const RouteTable& to) noexcept
{
    if (! valuesPending.load (std::memory_order_acquire))
        return;

    for (const auto& [id, route] : from.routes)
        if (route.pending.raised.load (std::memory_order_acquire))
            if (const auto found = to.routes.find (id); found != to.routes.end())
                found->second.pending.raised.store (true, std::memory_order_release);
}

void SequencerTrack::renewRoutingGeneration() noexcept
{
    routingGeneration.store (routingGenerations.fetch_add (1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

// Does the part that allocates, so that installVoice is left with swaps. Call it once the
// install's voice and parameters are in place, as the routes point into both.
void SequencerTrack::prepareVoiceInstall (VoiceInstall& install)
{
    install.routing = makeRoutes (install.parameters, install.voice.get());

    if (install.voice != nullptr)
        install.voice->setRandomSeed (noiseSeedFor (trackId));
}

void SequencerTrack::installVoice (VoiceInstall& install) noexcept
{
    // std::map swaps keep their nodes, so the routes stay valid on both sides.
    carryPendingMarks (routing, install.routing);
    // Voice, parameters and routes must change together, because the routes refer to the other
    // two. The install comes out holding the old three, so the caller decides when the old voice
    // is destroyed.
    std::swap (voice, install.voice);
    std::swap (parameters, install.parameters);
    std::swap (routing, install.routing);
    renewRoutingGeneration();
}

void SequencerTrack::setSampleRate (double rate)
{
    // Lowered until the processors, the voice and the routes all follow the new rate, and raised
    // as the very last step. A track without a voice ends up prepared too.
    prepared.store (false);
    sampleRate.store (rate);

    if (delayProcessor != nullptr)       delayProcessor->setSampleRate (rate);
    if (filterProcessor != nullptr)      filterProcessor->setSampleRate (rate);
    if (eqProcessor != nullptr)          eqProcessor->setSampleRate (rate);
    if (reverbProcessor != nullptr)      reverbProcessor->setSampleRate (rate);
    if (distortionProcessor != nullptr)  distortionProcessor->setSampleRate (rate);
    if (compressorProcessor != nullptr)  compressorProcessor->setSampleRate (rate);
    if (dcBlockerProcessor != nullptr)   dcBlockerProcessor->setSampleRate (rate);
    if (amplifierProcessor != nullptr)   amplifierProcessor->setSampleRate (rate);

    repeated->forEachKind ([rate] (auto& repeats)
    {
        repeats.forEach ([rate] (auto& processor) { processor.setSampleRate (rate); });
    });

    if (voice != nullptr)
        voice->prepare (rate);

    seedVoiceNoise();

    // A voice builds its positional cache in prepare; positions follow it.
    rebuildRoutes();
    prepared.store (true);
}

// The seed depends on the track's id alone, so calling this again starts the same noise sequence;
// prepareVoiceInstall gives an incoming voice the same seed.
void SequencerTrack::seedVoiceNoise() noexcept
{
    if (voice != nullptr)
        voice->setRandomSeed (noiseSeedFor (trackId));
}

//==============================================================================
bool SequencerTrack::hasReceiver (Receiver receiver) const noexcept
{
    switch (receiver)
    {
        case Receiver::voice:       return voice != nullptr;
        case Receiver::delay:       return delayProcessor != nullptr;
        case Receiver::filter:      return filterProcessor != nullptr;
        case Receiver::eq:          return eqProcessor != nullptr;
        case Receiver::reverb:      return reverbProcessor != nullptr;
        case Receiver::distortion:  return distortionProcessor != nullptr;
        case Receiver::compressor:  return compressorProcessor != nullptr;
        case Receiver::amplifier:   return amplifierProcessor != nullptr;
        case Receiver::none:        break;
    }

    return false;
}

// Returns null for the voice as well as for a missing processor: the voice's values are reached by
// position or by its own map, not through an entry found here.
vurn::ModulatedParameter* SequencerTrack::findProcessorEntry (Receiver receiver, const juce::String& id) noexcept
{
    switch (receiver)
    {
        case Receiver::delay:       return delayProcessor != nullptr ? delayProcessor->getParameter (id) : nullptr;
        case Receiver::filter:      return filterProcessor != nullptr ? filterProcessor->getParameter (id) : nullptr;
        case Receiver::eq:          return eqProcessor != nullptr ? eqProcessor->getParameter (id) : nullptr;
        case Receiver::reverb:      return reverbProcessor != nullptr ? reverbProcessor->getParameter (id) : nullptr;
        case Receiver::distortion:  return distortionProcessor != nullptr ? distortionProcessor->getParameter (id) : nullptr;
        case Receiver::compressor:  return compressorProcessor != nullptr ? compressorProcessor->getParameter (id) : nullptr;
        case Receiver::amplifier:   return amplifierProcessor != nullptr ? amplifierProcessor->getParameter (id) : nullptr;
        case Receiver::voice:
        case Receiver::none:        break;
    }

    return nullptr;
}

// Starts from the voice, or from none without one, and lets a prefix override that only if the
// track has the processor. So delay_enabled goes to the delay where there is one and to the voice
// where there isn't. The route keeps a pointer to the id it was given, so a route made on the spot
// must not outlive that string.
SequencerTrack::ParameterRoute SequencerTrack::resolveRoute (const juce::String& id, DrumVoice* forVoice) noexcept
{
    ParameterRoute route;
    route.id = &id;
    route.receiver = forVoice != nullptr ? Receiver::voice : Receiver::none;

    for (const auto& p : prefixRoutes)
    {
        if (id.startsWith (p.prefix) && hasReceiver (p.receiver))
        {
            route.receiver = p.receiver;
            break;
        }
    }

    if (route.receiver == Receiver::voice)
    {
        // The voice's info list is cached by makeRoutes(), so this neither allocates nor throws.
        route.voicePosition = forVoice->findParameterPosition (id);
    }
    else if (route.receiver != Receiver::none)
    {
        route.processorEntry = findProcessorEntry (route.receiver, id);

        if (const auto* d = ParameterRegistry::Registry::getInstance().findDefinition (id))
        {
            route.registered = true;
            route.minimum = d->minValue;
            route.maximum = d->maxValue;
            route.step = d->step;
        }
    }

    return route;
}

// Chooses between doing the whole job now and leaving the hook for later. On the later path the
// value is stored at its receiver at once, but the processor's hook and the repeated stages wait
// for deliverPendingValues.
void SequencerTrack::deliver (const ParameterRoute& route, float value) noexcept
{
    if (mayRunHooksNow())
    {
        deliverNow (route, value);
        return;
    }

    storeOnly (route, value);

    // A route resolved on the spot has nowhere to leave its mark.
    if (route.trackEntry == nullptr)
        return;

    // The route's mark goes up before the track-wide flag, and deliverPendingValues lowers them
    // the other way round. If a walk has already passed this route, the flag raised afterwards
    // brings on another walk. Raised the other way round, a walk could lower the flag, miss the
    // mark and leave the value waiting until something else raised the flag.
    route.pending.raised.store (true, std::memory_order_release);
    valuesPending.store (true, std::memory_order_release);
}

// Without a list lock there is nothing to hold back for, so the calling thread may run hooks. With
// one, only the render thread and the thread holding it as writer may; the rest take the store and
// mark path in deliver.
bool SequencerTrack::mayRunHooksNow() const noexcept
{
    const auto* lock = listLock.load (std::memory_order_acquire);
    return lock == nullptr || TracksLock::isRenderThread() || lock->isWriterThread();
}

void SequencerTrack::storeOnly (const ParameterRoute& route, float value) noexcept
{
    if (route.receiver == Receiver::voice)
    {
        if (voice != nullptr)
            voice->storeParameterAt (route.voicePosition, value);
        return;
    }

    if (route.receiver != Receiver::none)
        storeInProcessor (route, value);
}

// The plain load comes first so that a call with nothing pending does no exchange. The value is
// read from the track's entry at this moment, not kept from when the mark was raised: an entry set
// to 0.2 and then 0.7 before the walk leads to one hook call with 0.7.
void SequencerTrack::deliverPendingValues() noexcept
{
    if (! valuesPending.load (std::memory_order_relaxed) || ! valuesPending.exchange (false, std::memory_order_acquire))
        return;

    for (const auto& [id, route] : routing.routes)
        if (route.pending.raised.load (std::memory_order_relaxed) && route.pending.raised.exchange (false, std::memory_order_acquire))
            deliverNow (route, route.trackEntry->getValue());
}

void SequencerTrack::deliverNow (const ParameterRoute& route, float value) noexcept
{
    switch (route.receiver)
    {
        case Receiver::voice:
            if (voice == nullptr)
                break;

            // An id the voice does not list has no slot to store into: the
            // voice still hears of it, without its map growing under a reader.
            if (route.voicePosition >= 0)
                voice->setParameterAt (route.voicePosition, value);
            else
                voice->parameterChanged (*route.id, value);
            break;
        case Receiver::delay:       storeAndNotify (delayProcessor.get(), route, value); break;
        case Receiver::filter:      storeAndNotify (filterProcessor.get(), route, value); break;
        case Receiver::eq:          storeAndNotify (eqProcessor.get(), route, value); break;
        case Receiver::reverb:      storeAndNotify (reverbProcessor.get(), route, value); break;
        case Receiver::distortion:  storeAndNotify (distortionProcessor.get(), route, value); break;
        case Receiver::compressor:  storeAndNotify (compressorProcessor.get(), route, value); break;
        case Receiver::amplifier:   storeAndNotify (amplifierProcessor.get(), route, value); break;
        case Receiver::none:        break;
    }

    // Comes after the switch because the repeats read the entries of the first instance, which
    // must hold the new value by then.
    notifyRepeatedStages (route.receiver, *route.id, value);
}

void SequencerTrack::applyRoute (const ParameterRoute& route, float value) noexcept
{
    deliver (route, value);
}

const SequencerTrack::ParameterRoute* SequencerTrack::findRoute (const juce::String& id) const noexcept
{
    const auto it = routing.routes.find (id);
    return it != routing.routes.end() ? &it->second : nullptr;
}

// Passes a value to its receiver and leaves the track's own entry as it is; setParameterValue is
// the one that changes both.
void SequencerTrack::applyParameter (const juce::String& id, float value) noexcept
{
    if (const auto* route = findRoute (id))
    {
        deliver (*route, value);
        return;
    }

    // An id the track's map lacks: resolve it on the spot, without inserting
    // anything into a receiver's map.
    deliver (resolveRoute (id, voice.get()), value);
}

// The entry is written before the delivery, since a delivery put off until later reads its value
// from there. An id without a route is ignored, so this adds nothing to the map.
void SequencerTrack::setParameterValue (const juce::String& id, float value) noexcept
{
    if (const auto* route = findRoute (id))
    {
        route->trackEntry->setInput (vurn::ModulatedParameter::baseSlot, value);
        deliver (*route, value);
    }
}

// Prefers the entry's current value, overrides and modulation included, then the default the voice
// lists, then 0. A caller can't tell an unknown id from a parameter that stands at 0.
float SequencerTrack::getParameterValue (const juce::String& id) const
{
    if (const auto it = parameters.find (id); it != parameters.end())
        return it->second.getValue();

    if (voice != nullptr)
        for (const auto& info : voice->getCachedParameterInfos())
            if (info.id == id)
                return info.defaultValue;

    return 0.0f;
}

//==============================================================================
void SequencerTrack::applyStepParameters (int step) noexcept
{
    if (step < 0 || step >= numSteps)
        return;

    forEachAutomatedRoute ([&] (const ParameterRoute& route, const auto& flags, const auto* values)
    {
        auto& entry = *route.trackEntry;

        // A step flagged for a route without values changes nothing, so an override from an
        // earlier step stays. An unflagged step brings the route back to its underlying value,
        // unless the track is latched and the route holds.
        if (flags[(size_t) step])
        {
            if (values != nullptr)
            {
                // Noted before the override is set, so that clearStepOverrides doesn't take its
                // early way out while one is active.
                noteStepOverrideSet();
                entry.setOverride ((*values)[(size_t) step]);
                deliver (route, entry.getValue());
            }
        }
        else if (entry.isOverrideActive() && ! holdsStepValue (route))
        {
            entry.clearOverride();
            deliver (route, entry.getValue());
        }
    });
}

// A latched track keeps step values running on into steps that don't set them. The trigger
// parameters are the exception: they fall back as soon as a step has no flag for them.
bool SequencerTrack::holdsStepValue (const ParameterRoute& route) const noexcept
{
    if (! latched)
        return false;
    const auto& triggers = routing.triggerEntries;
    return std::find (triggers.begin(), triggers.end(), route.trackEntry) == triggers.end();
}

// Lists the automated routes as pointers into the step data and the route table, and notes the
// version and generation they came from. The rows hold good only while both stay the same.
void SequencerTrack::listAutomatedRoutes (const vurn::StepAutomationData& automation, std::uint64_t version, std::uint64_t generation) noexcept
{
    automated.count = 0;
    automated.overflowed = false;
    automated.snapshotVersion = version;
    automated.routingGeneration = generation;

    forEachAutomatedRoute (automation, [this] (const ParameterRoute& route, const auto& flags, const auto* values)
    {
        if (automated.count == AutomatedRoutes::capacity)
        {
            // Routes beyond the capacity are left out, and this flag tells a reader that the rows
            // are not the whole list.
            automated.overflowed = true;
            return;
        }

        automated.rows[(size_t) automated.count++] = { &route, &flags, values };
    });
}

// Drops the overrides that the given step doesn't call for, including those on ids that are no
// longer automated. A step out of range drops them all. It returns at once if the last walk left
// nothing active, none was noted since and the routes are unchanged.
void SequencerTrack::clearStepOverrides (int step) noexcept
{
    const auto generation = routingGeneration.load (std::memory_order_relaxed);
    if (! overridesMaybeActive.load (std::memory_order_relaxed) && overridesWalkedGeneration == generation)
        return;

    const auto snapshot = stepAutomation->read();
    const auto& flags = snapshot->flags;
    const bool validStep = step >= 0 && step < numSteps;
    auto flagRow = flags.begin();
    auto anyLeft = false;

    for (const auto& [id, route] : routing.routes)
    {
        auto& entry = *route.trackEntry;

        if (! entry.isOverrideActive())
            continue;

        if (validStep)
        {
            // Flags and routes are sorted by id, so this iterator only moves forward and one pass
            // serves both. With flags for b and d and overrides on a, b, c and d: a leaves it at b
            // and is cleared, b matches, c moves it on to d and is cleared, d matches.
            while (flagRow != flags.end() && flagRow->first < id)
                ++flagRow;

            // A latched track holds the values of the ids it automates.
            if (flagRow != flags.end() && flagRow->first == id && (flagRow->second[(size_t) step] || holdsStepValue (route)))
            {
                anyLeft = true;
                continue;
            }
        }

        entry.clearOverride();
        deliver (route, entry.getValue());
    }

    // Records the generation read at the start, so routes renewed during the walk still lead to
    // another one.
    overridesWalkedGeneration = generation;
    overridesMaybeActive.store (anyLeft, std::memory_order_relaxed);
}

void SequencerTrack::fireDueEventsSilently (int numSamples, double blockStart) noexcept
{
    // The end is exclusive: from 1000 with 256 samples, an event at 1255 fires now and one at 1256
    // waits for the next block. An event from before the block that hasn't fired is caught up
    // here.
    const auto due = blockStart + numSamples;

    for (auto& event : pendingEvents)
    {
        if (event.fired || event.timeSamples >= due)
            continue;

        event.fired = true;
        // The step's own values go in first and the leftovers are cleared after, so the envelopes
        // start with the parameters settled for this step.
        applyStepParameters (event.step);
        clearStepOverrides (event.step);
        triggerEnvelopes();
    }

    // A window of one sample rate is one second: unfired events older than that are dropped, fired
    // ones whatever their age.
    pruneOldEvents (blockStart, sampleRate.load (std::memory_order_relaxed));
}

void SequencerTrack::pruneOldEvents (double position, double window) noexcept
{
    const auto oldest = position - window;
    pendingEvents.removeIf ([oldest] (const TriggerEvent& e) { return e.fired || e.timeSamples < oldest; });
}

//==============================================================================
std::uint64_t SequencerTrack::packEffectOrder (const juce::StringArray& order) noexcept
{
    // Packs the order into one number that a walk can load atomically: the count in the lowest
    // four bits, then four bits per effect. Delay, Reverb, Delay gives a count of 3 and then
    // delay, reverb and delay with the repeat flag. Unknown names are skipped without leaving a
    // gap, and names beyond maxPackedEffects are dropped. The flag takes the top bit of the four,
    // so a code has to fit in three bits.
    std::uint64_t packed = 0;
    int count = 0;
    unsigned seen = 0;

    for (const auto& name : order)
    {
        if (count == maxPackedEffects)
            break;

        for (const auto& known : effectNames)
        {
            if (name == known.name)
            {
                const auto bit = 1u << (unsigned) known.code;
                const auto code = (std::uint64_t) known.code | ((seen & bit) != 0 ? repeatFlag : 0u);
                seen |= bit;
                packed |= code << (4 + 4 * count);
                ++count;
                break;
            }
        }
    }

    return packed | (std::uint64_t) count;
}

void SequencerTrack::setEffectOrder (const juce::StringArray& order)
{
    effectOrder = order;
    const auto codes = packEffectOrder (order);
    // The instances are added before the codes are published, so a walk that reads the new order
    // finds the repeats it names.
    addRepeatedStages (codes);
    effectOrderCodes.store (codes, std::memory_order_release);
}

void SequencerTrack::setProcessorName (const juce::String& name)
{
    processorName = name;
    // Kept in step with the name here so that readers needn't compare text; a change of
    // processorName that bypasses this would leave the flag behind.
    busTrack.store (name == busVoiceType, std::memory_order_relaxed);
}

bool SequencerTrack::isSwitchOn (int index) const noexcept
{
    const auto* entry = routing.switchEntries[(size_t) index];
    const auto value = entry != nullptr ? entry->getValue() : routing.switchFallbacks[(size_t) index];
    return value >= 0.5f;
}

SequencerTrack::RunningStages SequencerTrack::getRunningStages() const noexcept
{
    // Taken once per call of the chain and handed to each walk over it, so the walks agree even if
    // a switch or the order changes meanwhile. With the filter and the delay on, runs is 1 + 8 =
    // 9.
    RunningStages stages;
    stages.codes = getEffectOrderCodes();

    // A stage runs only when switched on and there; the master has no amplifier stage.
    const auto mark = [this, &stages] (const auto& processor, int index, int bit)
    {
        if (processor != nullptr && isSwitchOn (index))
            stages.runs |= (std::uint8_t) (1u << bit);
    };
    mark (filterProcessor, filterSwitch, 0);
    mark (eqProcessor, eqSwitch, 1);
    if (! isMaster)
        mark (amplifierProcessor, amplifierSwitch, 2);
    mark (delayProcessor, delaySwitch, 3);
    mark (reverbProcessor, reverbSwitch, 4);
    mark (distortionProcessor, distortionSwitch, 5);
    mark (compressorProcessor, compressorSwitch, 6);
    return stages;
}

bool SequencerTrack::RunningStages::repeats() const noexcept
{
    return (codes & repeatedPositions) != 0;
}

// Visits the running stages in order, with the DC blocker at the end. A visit that returns false
// ends the walk at once, and the blocker is then not visited either. The first instances are
// dereferenced without a check because getRunningStages sets a bit only where the processor
// exists.
template <typename Visit>
void SequencerTrack::forEachRunningStage (const RunningStages& stages, Visit&& visit)
{
    const auto codes = stages.codes;
    const auto count = (int) (codes & 0xf);

    // Each stage with the bit that marks it settled; false from visit stops the walk.
    const auto stage = [&visit, runs = stages.runs] (auto* processor, int bit)
    {
        return (runs & (1u << bit)) == 0 || visit (*processor, std::uint64_t { 1 } << bit);
    };

    // A repeat runs the instance of its slot, while its kind's switch is on.
    const auto repeat = [&visit, runs = stages.runs] (const auto& repeats, int slot, int bit, int settledBit)
    {
        // A switched-off kind or a slot without an instance is passed over, and the walk goes on
        // with the next stage.
        if ((runs & (1u << bit)) == 0)
            return true;
        auto* processor = repeats.at (slot);
        return processor == nullptr || visit (*processor, std::uint64_t { 1 } << settledBit);
    };

    for (int i = 0; i < count; ++i)
    {
        auto carryOn = true;
        const auto code = (codes >> (4 + 4 * i)) & 0xf;

        switch ((EffectCode) code)
        {
            case EffectCode::filter:
                carryOn = stage (filterProcessor.get(), 0) && stage (eqProcessor.get(), 1);
                break;
            case EffectCode::amplifier:   carryOn = stage (amplifierProcessor.get(), 2); break;
            case EffectCode::delay:       carryOn = stage (delayProcessor.get(), 3); break;
            case EffectCode::reverb:      carryOn = stage (reverbProcessor.get(), 4); break;
            case EffectCode::distortion:  carryOn = stage (distortionProcessor.get(), 5); break;
            case EffectCode::compressor:  carryOn = stage (compressorProcessor.get(), 6); break;
            default:
            {
                const auto slot = repeatSlotAt (codes, i);
                // Bits 0 to 6 belong to the first instances and 7 to the blocker, so repeats start
                // at 8. They get two bits per position because a repeated filter brings its EQ
                // along: position 2 uses 12 and 13. The largest count of 15 ends at bit 37, well
                // within 64.
                const auto settledBit = 8 + 2 * i;

                switch ((EffectCode) (code & 7))
                {
                    case EffectCode::filter:
                        carryOn = repeat (repeated->filters, slot, 0, settledBit) && repeat (repeated->eqs, slot, 1, settledBit + 1);
                        break;
                    case EffectCode::amplifier:   carryOn = repeat (repeated->amplifiers, slot, 2, settledBit); break;
                    case EffectCode::delay:       carryOn = repeat (repeated->delays, slot, 3, settledBit); break;
                    case EffectCode::reverb:      carryOn = repeat (repeated->reverbs, slot, 4, settledBit); break;
                    case EffectCode::distortion:  carryOn = repeat (repeated->distortions, slot, 5, settledBit); break;
                    case EffectCode::compressor:  carryOn = repeat (repeated->compressors, slot, 6, settledBit); break;
                }
                break;
            }
        }

        if (! carryOn)
            return;
    }

    if (dcBlockerProcessor != nullptr)
        visit (*dcBlockerProcessor, std::uint64_t { 1 } << 7);
}

bool SequencerTrack::passesSilenceUnchanged (const RunningStages& stages) noexcept
{
    if (dcBlockerProcessor == nullptr || ! dcBlockerProcessor->holdsOnlyZeros())
        return false;
    if (stages.onlyTheBlocker())
        return true;

    // A switch may be on for an effect that the order leaves out, so the walk itself has to
    // decide. Its first visit settles it: another processor gives false and stops the walk, while
    // the blocker coming first means nothing runs before it.
    auto onlyTheBlocker = true;
    forEachRunningStage (stages, [&onlyTheBlocker] (auto& processor, std::uint64_t)
    {
        onlyTheBlocker = std::is_same_v<std::decay_t<decltype (processor)>, DCBlockerProcessor>;
        return onlyTheBlocker;
    });
    return onlyTheBlocker;
}

// Asks the whole chain before touching it, so no stage is settled while another still sounds. The
// first stage not at rest ends the question. The second walk settles only stages whose bit is not
// yet set, so a chain that stays at rest is settled once.
bool SequencerTrack::settleIfAtRest (const RunningStages& stages, int numSamples) noexcept
{
    auto atRest = true;
    forEachRunningStage (stages, [numSamples, &atRest] (auto& processor, std::uint64_t) { return atRest = processor.isAtRest (numSamples); });

    if (! atRest)
        return false;

    forEachRunningStage (stages, [this] (auto& processor, std::uint64_t bit)
    {
        if ((settledStages & bit) == 0)
        {
            processor.settleAtRest();
            settledStages |= bit;
        }
        return true;
    });
    return true;
}

void SequencerTrack::noteProcessedSubBlock (const RunningStages& stages) noexcept
{
    if (! stages.looksBack())
        return;

    // Uses what was gathered over the sub-block rather than the last part: a delay hears silent
    // only if no part of it had sound, and the length counts the samples that were really
    // processed.
    const auto input = subBlockSilent ? DelayProcessor::Input::silent : DelayProcessor::Input::sounding;
    const auto n = subBlockProcessed;

    forEachRunningStage (stages, [n, input] (auto& processor, std::uint64_t)
    {
        using Stage = std::decay_t<decltype (processor)>;

        if constexpr (std::is_same_v<Stage, DelayProcessor>)
            processor.noteProcessedBlock (n, input);
        else if constexpr (std::is_same_v<Stage, ReverbProcessor>)
            processor.noteProcessedBlock (n);

        return true;
    });
}

void SequencerTrack::processEffects (juce::AudioBuffer<float>& buffer) noexcept
{
    processEffects (buffer, SubBlockPart::whole (buffer.getNumSamples()));
}

void SequencerTrack::processEffects (juce::AudioBuffer<float>& buffer, const SubBlockPart& part) noexcept
{
    if (auto* last = processEffectsBeforeDCBlocker (buffer, part))
        last->process (buffer);
}

// Runs the chain up to the DC blocker and returns the blocker for the caller to run on the same
// buffer. Null means there is nothing left to do: the chain rested, the zeros passed straight
// through, or the track has no blocker.
DCBlockerProcessor* SequencerTrack::processEffectsBeforeDCBlocker (juce::AudioBuffer<float>& buffer, const SubBlockPart& part) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto stages = getRunningStages();
    const auto silent = BufferSilence::holdsOnlyPositiveZeros (buffer);

    // The chain goes to rest as a sub-block begins, after a silent one, so
    // that the choice never waits on samples a later host block brings.
    // Resting through a silent part then gives what running through it
    // would, and a part with sound runs on from the settled states, however
    // the host cut the sub-block. The master stays awake: its settling would
    // reach the output at block edges that move with the host's alignment.
    if (part.starts())
    {
        // settleIfAtRest changes the stages, so it stands last and runs only when the other
        // conditions hold. It is asked about the full length of the sub-block: with 64 samples cut
        // into 40 and 24, the first part already decides for 64.
        subBlockResting = previousSubBlockSilent && ! isMaster && restsWhenSilent.load (std::memory_order_relaxed)
                          && settleIfAtRest (stages, part.length);
        subBlockSilent = true;
        subBlockProcessed = 0;
    }

    // One part with sound makes the whole sub-block sounding, even if later parts are silent. The
    // result becomes previousSubBlockSilent at the end and so decides whether the next sub-block
    // may rest.
    subBlockSilent = subBlockSilent && silent;
    const auto endsSubBlock = part.ends (n);
    if (endsSubBlock)
        previousSubBlockSilent = subBlockSilent;

    if (subBlockResting && silent)
    {
        // Zeros in, zeros out: the buffer stays as it is.
        forEachRunningStage (stages, [n] (auto& processor, std::uint64_t)
        {
            processor.restFor (n);
            return true;
        });
        // A separate load and store is enough here only because a single thread counts; a second
        // one could lose a block.
        restedBlocks.store (restedBlocks.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return nullptr;
    }

    // Once a part has run, the rest of the sub-block runs too, silent or not. The stages have left
    // their settled states, so the bits are cleared and the next rest settles them again. A
    // sub-block that rested for 40 samples and then ran for 24 counts 24 as processed.
    subBlockResting = false;
    settledStages = 0;
    subBlockProcessed += n;

    if (stages.repeats())
        followFirstDelayTempo();

    if (silent && passesSilenceUnchanged (stages))
    {
        // Processing would give the zeros back to the bit and leave the
        // blocker's memories at zero: no stage but it runs.
        dcBlockerProcessor->passZeros (n);
        return nullptr;
    }

    // Nothing to walk past on the way to the blocker, and nothing that looks back.
    if (stages.onlyTheBlocker())
        return dcBlockerProcessor.get();

    DCBlockerProcessor* last = nullptr;

    // The blocker is kept back for the caller instead of being run. A delay takes its time step
    // only in the part that begins the sub-block and holds it in later parts, so the number of
    // steps doesn't depend on how the host cut the block.
    forEachRunningStage (stages, [&buffer, &last, &part] (auto& processor, std::uint64_t)
    {
        using Stage = std::decay_t<decltype (processor)>;

        if constexpr (std::is_same_v<Stage, DCBlockerProcessor>)
            last = &processor;
        else if constexpr (std::is_same_v<Stage, DelayProcessor>)
            processor.process (buffer, part.starts() ? DelayProcessor::TimeStep::take : DelayProcessor::TimeStep::hold);
        else
            processor.process (buffer);

        return true;
    });

    if (endsSubBlock)
        noteProcessedSubBlock (stages);

    return last;
}

//==============================================================================
vurn::ModulatedParameter* SequencerTrack::findParameter (const juce::String& id) noexcept
{
    const auto it = parameters.find (id);
    return it != parameters.end() ? &it->second : nullptr;
}

const vurn::ModulatedParameter* SequencerTrack::findParameter (const juce::String& id) const noexcept
{
    const auto it = parameters.find (id);
    return it != parameters.end() ? &it->second : nullptr;
}

// Looks in the voice's own map, not the track's. findDestination uses it to tell whether an id
// belongs to the voice at all.
const vurn::ModulatedParameter* SequencerTrack::findVoiceParameter (const juce::String& id) const noexcept
{
    if (voice == nullptr)
        return nullptr;

    const auto& map = voice->getParameters();
    const auto it = map.find (id);
    return it != map.end() ? &it->second : nullptr;
}

namespace
{
SequencerTrack::Receiver receiverOf (SequencerTrack::Effect effect) noexcept
{
    switch (effect)
    {
        case SequencerTrack::Effect::Filter:      return Receiver::filter;
        case SequencerTrack::Effect::Delay:       return Receiver::delay;
        case SequencerTrack::Effect::Reverb:      return Receiver::reverb;
        case SequencerTrack::Effect::Distortion:  return Receiver::distortion;
        case SequencerTrack::Effect::Amplifier:   return Receiver::amplifier;
        case SequencerTrack::Effect::EQ:          return Receiver::eq;
        case SequencerTrack::Effect::Compressor:  return Receiver::compressor;
    }

    return Receiver::none;
}
} // namespace

vurn::ModulatedParameter* SequencerTrack::findEffectParameter (Effect effect, const juce::String& id) noexcept
{
    return findProcessorEntry (receiverOf (effect), id);
}

//==============================================================================
SequencerTrack::Destination SequencerTrack::findDestination (const juce::String& paramId, MixerEntries mixer)
{
    Destination destination;
    // Resolves an id once, so that writeModulation needs no search in the usual case. The
    // generation kept here ties the pointers to the present routes and processors. If nothing is
    // found the destination stays empty, and writing to it does nothing.
    destination.generation = routingGeneration.load (std::memory_order_relaxed);

    if (findVoiceParameter (paramId) != nullptr)
    {
        // Without an entry of its own the track has nothing to pass on.
        if (auto* own = findParameter (paramId))
        {
            // The route is the direct way on. Without one, the caller's string is kept by pointer
            // and looked up at each write, so that string must outlive the destination.
            destination.entry = own;
            if (const auto* route = findRoute (paramId))
                destination.passOn = route;
            else
                destination.passOnId = &paramId;
        }
        return destination;
    }

    // A mixer entry gets no pass-on: the modulation stays in the track's entry. When the caller
    // doesn't ask for the track's own mixer entries, the id goes on to the effects' search.
    if (mixer == MixerEntries::own && (paramId == "mixer_volume" || paramId == "mixer_pan"))
    {
        if (auto* own = findParameter (paramId))
        {
            destination.entry = own;
            return destination;
        }
    }

    // More than one effect may know the id, and each hit is kept, packed from the front. EQ and
    // compressor are not among the effects searched.
    size_t found = 0;
    for (const auto effect : searchedEffects)
        if (auto* p = findEffectParameter (effect, paramId))
            destination.effectEntries[found++] = p;

    return destination;
}

// Writes one modulation input to what findDestination resolved. After a renewal the write is
// dropped, since the pointers may lead to entries that are gone; the caller has to resolve the id
// again.
void SequencerTrack::writeModulation (const Destination& destination, int input, float value) noexcept
{
    // Resolved against routes or a map that have since been replaced.
    if (destination.generation != routingGeneration.load (std::memory_order_acquire))
        return;

    if (auto* entry = destination.entry)
    {
        entry->setInput (input, value);

        // Passes on the entry's resulting value, not the bare input, so the receiver hears the
        // base value and the other inputs too. Effect entries below are written directly, without
        // a hook or a change to the track's own entry.
        if (destination.passOn != nullptr)
            deliver (static_cast<const ParameterRoute&> (*destination.passOn), entry->getValue());
        else if (destination.passOnId != nullptr)
            applyParameter (*destination.passOnId, entry->getValue());
        return;
    }

    for (auto* p : destination.effectEntries)
    {
        // The entries are filled from the front, so the first null is the end of the list.
        if (p == nullptr)
            break;
        p->setInput (input, value);
    }
}

bool SequencerTrack::hasEffect (Effect effect) const noexcept
{
    return hasReceiver (receiverOf (effect));
}

bool SequencerTrack::isParameterLocked (const juce::String& id) const
{
    // An id that was never given a lock reads as unlocked, and asking doesn't add one.
    const auto it = parameterLocks.find (id);
    return it != parameterLocks.end() && it->second;
}
