#pragma once

#include "../parameters/ModulatedParameter.h"
#include "../parameters/ModulationTarget.h"
#include "StepAutomationHolder.h"
#include "TriggerEventList.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

class DrumVoice;
class DelayProcessor;
class FilterProcessorStereo;
class EQProcessor;
class ReverbProcessor;
class DistortionProcessor;
class CompressorProcessor;
class DCBlockerProcessor;
class AmplifierProcessor;
class SidechainSource;
class TracksLock;

/** One track of the sequencer: its identity and MIDI binding, its 64-step
    pattern, its voice and eight effect processors, its pattern settings and
    per-step trigger state, its parameter values, parameter locks and step
    automation, its mixer settings, pending trigger events and effect order
    (a name the order repeats runs a further instance of its effect, see
    setEffectOrder()). Index 0 of the track list is the master track. The macros and LFOs reach
    it as their modulation target.

    Owned by the Sequencer through a pointer, so the track never moves while
    the audio thread renders it.

    Threads:
    - Settings the audio thread reads while the message thread writes them
      (steps, lock, pattern options, mixer values, the MIDI slot, the ready
      flag) are atomics.
    - The strings, the parameter and lock maps, the route table and the owned
      objects are changed on the message thread only while rendering of this
      track is excluded: before the track is published, or under the write
      side of the sequencer's tracksLock. The audio thread reads them under
      the read side.
    - The effect order reaches the audio thread as a packed list of effect
      codes published atomically; the string list stays on the message thread.
    - A parameter value from a thread that does not render goes into the
      receivers' atomic stores; their hooks run on the audio thread at the
      start of its next block (deliverPendingValues()).
    - The step automation is a snapshot behind its own spin lock.
    - The trigger state (choke fade, latch, condition counters, pending
      events) belongs to the audio thread.
*/
class SequencerTrack final : public vurn::ModulationTarget
{
public:
    static constexpr int numSteps = 64;
    /** The voice type key of a send-and-return bus track. */
    static constexpr const char* busVoiceType = "BusVoice";

    /** Where one parameter's value goes when it is routed. */
    enum class Receiver : std::uint8_t
    {
        none, voice, delay, filter, eq, reverb, distortion, compressor, amplifier
    };

    /** The resolved route of one entry of the track's parameter map, so the
        audio thread delivers a value without looking anything up by id.
        Built on the message thread by rebuildRoutes(). */
    struct ParameterRoute : vurn::ModulationTarget::Route
    {
        /** A value stored from a thread that does not render, whose hooks
            wait for the renderer; a copied route starts without one. */
        struct PendingMark
        {
            PendingMark() = default;
            PendingMark (const PendingMark&) noexcept {}
            PendingMark& operator= (const PendingMark&) noexcept { return *this; }
            mutable std::atomic<bool> raised { false };
        };

        const juce::String* id = nullptr;               // the key in the track's map
        vurn::ModulatedParameter* trackEntry = nullptr; // the track's own entry
        Receiver receiver = Receiver::none;
        vurn::ModulatedParameter* processorEntry = nullptr; // null: only the hook is called
        int voicePosition = -1;                         // position in the voice's cache
        float minimum = 0.0f, maximum = 0.0f, step = 0.0f;
        bool registered = false;                        // clamp and snap known for a processor id
        PendingMark pending;
    };

    /** Packed effect order for the audio thread: the count in the low 4 bits,
        then up to 15 effect codes of 4 bits each. Names the chain does not
        know are left out, as they would run nothing. A name that comes again
        has repeatFlag in its code: it runs an instance of its own (see
        getRepeatCount()), since one state advanced twice a block feeds the
        effect's output back into it, and a reverb then runs away. */
    enum class EffectCode : std::uint8_t
    {
        filter = 1, amplifier, delay, reverb, distortion, compressor
    };
    static constexpr int maxPackedEffects = 15;
    static constexpr std::uint8_t repeatFlag = 8;
    /** The most instances one name can need beyond its first. */
    static constexpr int maxRepeats = maxPackedEffects - 1;

    SequencerTrack();
    ~SequencerTrack();

    /** Message thread, with rendering of both tracks excluded. Takes over every
        member; the source is left owning nothing. */
    SequencerTrack& operator= (SequencerTrack&& other) noexcept;

    //==============================================================================
    // Construction (message thread, before the track is published)

    /** Creates the processors in chain-construction order: delay, filter, EQ,
        reverb, distortion, compressor (keyed by the source, which may be
        null), DC blocker, and the amplifier unless told otherwise; then the
        further instances the effect order repeats. */
    enum class WithAmplifier { no, yes };
    void createProcessors (const SidechainSource* sidechain, WithAmplifier withAmplifier);

    /** Message thread, whether the track renders or not: makes the delay's
        store resident when the delay's switch is on or a block has run it,
        so that the rendering thread takes no page fault in it. Making it
        resident changes no sample. */
    void makeDelayStoreResidentWhenUsed() noexcept;

    /** Creates the missing entries of the parameter map from the voice's list
        and the registered definitions of the effects the track has, pushes the
        base values into the voice and processors, adds the mixer entries, then
        rebuilds the routes. Never removes or changes an existing entry. */
    void rebuildParameterMap();

    /** Resolves a route for every entry of the parameter map. Call after any
        change of the map, the voice or the processors. */
    void rebuildRoutes();

    /** The trigger parameters the step triggers read at every step. */
    enum class TriggerParameter
    {
        condition = 0, probability, latch, ratchets, ratchetLength, stepOffset
    };
    static constexpr int numTriggerParameters = 6;

    /** The routes of a parameter map together with what the audio thread
        reads through them: the track entries of the effect switches (or the
        voice's listed default where the map has none) and of the trigger
        parameters. */
    enum SwitchIndex { filterSwitch, eqSwitch, amplifierSwitch, delaySwitch, reverbSwitch, distortionSwitch, compressorSwitch, numSwitches };
    /** The parameter id of an effect's switch. */
    static const char* getSwitchId (SwitchIndex index) noexcept;
    /** Any thread, lock-free: whether the effect's switch is on, as the chain reads it. */
    bool isSwitchedOn (SwitchIndex index) const noexcept { return isSwitchOn ((int) index); }
    struct RouteTable
    {
        std::map<juce::String, ParameterRoute> routes;
        std::array<const vurn::ModulatedParameter*, numSwitches> switchEntries {};
        std::array<float, numSwitches> switchFallbacks {};
        std::array<vurn::ModulatedParameter*, numTriggerParameters> triggerEntries {};
        // The voice's own trigger values, by its cache position (-1: not listed).
        std::array<int, numTriggerParameters> voiceTriggerPositions { -1, -1, -1, -1, -1, -1 };
        std::array<float, numTriggerParameters> voiceTriggerDefaults {};
        // What the table was resolved against, so an unchanged track keeps it.
        const DrumVoice* builtForVoice = nullptr;
        std::uint64_t builtGeneration = 0;
    };

    /** A new voice with its parameter map and routes, built on the message
        thread while the track may still render, then swapped in under the
        write side of tracksLock; afterwards it holds the old ones. */
    struct VoiceInstall
    {
        std::unique_ptr<DrumVoice> voice;
        std::map<juce::String, vurn::ModulatedParameter> parameters;
        RouteTable routing;
    };

    /** Message thread; reads the track's processors only. Resolves the
        install's routes against its voice and this track's processors, and
        seeds the voice's noise as seedVoiceNoise() does. */
    void prepareVoiceInstall (VoiceInstall& install);

    /** Message thread, rendering excluded. Exchanges voice, map and routes
        with the install's. */
    void installVoice (VoiceInstall& install) noexcept;

    /** Re-prepares the processors (delay, filter, EQ, reverb, distortion,
        compressor, DC blocker, amplifier) and the voice for the rate, restarts
        the voice's noise (seedVoiceNoise()), then resolves the routes again;
        the ready flag is clear meanwhile. */
    void setSampleRate (double rate);

    /** Message thread, rendering excluded. Restarts the voice's noise from a
        seed made of the trackId alone, so a song gives each voice the same
        noise in any host and any process; a restore calls it once the ids
        are final. */
    void seedVoiceNoise() noexcept;

    //==============================================================================
    // Parameter routing

    /** Any thread; no allocation. Routes a value by the id's prefix (delay_,
        filter_, eq_, reverb_, distortion_, compressor_, amplifier_) to the
        processor that owns it, clamped and snapped to its definition, else to
        the voice. The track's own map is not touched, and no receiver's map
        grows: an id the voice does not list reaches only its
        parameterChanged() hook.
        The receivers' stores are atomics and take the value at once. Their
        hooks, which set up the sound, run at once only where no other thread
        can be rendering the track: on a render thread, under the write side
        of its list's lock, or while it is in no list. From any other thread
        the route is marked and deliverPendingValues() runs them with the
        entry's value, so no hook ever runs beside a render of the track. An
        id without a route of its own reaches only the stores from there. */
    void applyParameter (const juce::String& id, float value) noexcept;

    /** As applyParameter(), for a resolved route: no lookup at all. */
    void applyRoute (const ParameterRoute& route, float value) noexcept;

    /** Null when the map holds no such id. */
    const ParameterRoute* findRoute (const juce::String& id) const noexcept;

    /** Audio thread, under the read side of tracksLock (or with rendering
        excluded). Runs the hooks of the routes that other threads marked,
        each with its entry's current value. */
    void deliverPendingValues() noexcept;

    /** Message thread, with rendering excluded: the lock of the track list
        the track is now in, or null while it is in none. */
    void setListLock (const TracksLock* lock) noexcept { listLock.store (lock, std::memory_order_release); }

    /** Same threads as applyParameter(). Stores the value unchanged as the
        entry's base and routes it; an id without an entry does nothing. */
    void setParameterValue (const juce::String& id, float value) noexcept;

    /** Message thread. The entry's modulated value; else the voice's listed
        default; else 0. */
    float getParameterValue (const juce::String& id) const;

    /** Audio thread. Sets the overrides of the ids flagged at the step and
        releases the ones the step does not flag, but for those a latched
        track holds (holdsStepValue()); negative steps do nothing. */
    void applyStepParameters (int step) noexcept;

    /** Audio thread. Whether the track, latched, keeps the route's last step
        value through steps that carry none: every parameter but the trigger
        parameters, which go back to their knobs. */
    bool holdsStepValue (const ParameterRoute& route) const noexcept;

    /** Audio thread. Calls visit (route, flags, values) for every id of the
        step automation that the map holds, in id order, with its value row or
        null: one merge walk of the ordered tables, no lookup by id. */
    template <typename Visit>
    void forEachAutomatedRoute (const vurn::StepAutomationData& automation, Visit&& visit) const noexcept
    {
        const auto& routes = routing.routes;
        const auto& values = automation.values;
        auto route = routes.begin();
        auto valueRow = values.begin();

        for (const auto& [id, flags] : automation.flags)
        {
            while (route != routes.end() && route->first < id)
                ++route;

            if (route == routes.end())
                break;

            if (route->first != id)
                continue;

            while (valueRow != values.end() && valueRow->first < id)
                ++valueRow;

            const bool hasValues = valueRow != values.end() && valueRow->first == id;
            visit (route->second, flags, hasValues ? &valueRow->second : nullptr);
        }
    }

    /** Audio thread. forEachAutomatedRoute() of the current step automation,
        through a list of its automated routes kept until the snapshot or the
        routes change, so most calls walk neither table. */
    template <typename Visit>
    void forEachAutomatedRoute (Visit&& visit) noexcept
    {
        std::uint64_t version = 0;
        const auto snapshot = stepAutomation->read (version);
        const auto generation = routingGeneration.load (std::memory_order_acquire);

        if (version != automated.snapshotVersion || generation != automated.routingGeneration)
            listAutomatedRoutes (*snapshot, version, generation);

        if (automated.overflowed)
        {
            forEachAutomatedRoute (*snapshot, visit);
            return;
        }

        for (int i = 0; i < automated.count; ++i)
        {
            const auto& row = automated.rows[(size_t) i];
            visit (*row.route, *row.flags, row.values);
        }
    }

    /** Audio thread. Clears every active override the step does not flag,
        but for the step values a latched track holds; -1 clears them all. */
    void clearStepOverrides (int step) noexcept;

    /** Audio thread. Call before setting an override on an entry of the map,
        so that clearStepOverrides() looks for it again. */
    void noteStepOverrideSet() noexcept   { overridesMaybeActive.store (true, std::memory_order_relaxed); }

    /** Audio thread. Consumes, without sound, the unfired events due before
        blockStart + numSamples: applies and clears their step locks and
        restarts the filter and amplifier envelopes; then prunes. */
    void fireDueEventsSilently (int numSamples, double blockStart) noexcept;

    /** Audio thread. Drops fired events and events older than position - window. */
    void pruneOldEvents (double position, double window) noexcept;

    //==============================================================================
    // Effect chain

    /** Message thread. Replaces the effect order (a copy of the list) and
        publishes its codes for the audio thread, once each repeated name has
        an instance of its own to run. Such an instance is made here, never on
        the audio thread: it reads the first's parameter entries (so it has
        its values, modulation and step locks), hears every hook the first
        hears, and starts with its settings arrived. It stays with the track,
        as the audio thread may still be running it. */
    void setEffectOrder (const juce::StringArray& order);
    const juce::StringArray& getEffectOrder() const noexcept    { return effectOrder; }

    /** Any thread, lock-free. */
    std::uint64_t getEffectOrderCodes() const noexcept          { return effectOrderCodes.load (std::memory_order_acquire); }
    static std::uint64_t packEffectOrder (const juce::StringArray& order) noexcept;

    /** Where a block lies in one of the engine's sub-blocks, which the host
        may have cut (see Sequencer::processSubBlockPart). The chain chooses
        once a sub-block whether to rest through it, and its stages judge
        their rest by the whole sub-block, so that each part comes out as
        those samples of the whole sub-block would. */
    struct SubBlockPart
    {
        int offset = 0; // samples of the sub-block before this block
        int length = 0; // samples of the whole sub-block

        bool starts() const noexcept                { return offset == 0; }
        bool ends (int numSamples) const noexcept   { return offset + numSamples >= length; }
        static SubBlockPart whole (int numSamples) noexcept { return { 0, numSamples }; }
    };

    /** Audio thread. Runs the chain on the buffer in place: each effect of the
        order whose switch is on, then the DC blocker. On the master track
        "Amplifier" runs nothing. A silent block rests the chain instead when
        every stage of it was at rest as its sub-block began, after a silent
        one: the buffer keeps its zeros and each stage only moves on what
        runs on time alone. The master never rests. */
    void processEffects (juce::AudioBuffer<float>& buffer) noexcept;
    void processEffects (juce::AudioBuffer<float>& buffer, const SubBlockPart& part) noexcept;

    /** Audio thread. processEffects() but for its last stage: answers the DC
        blocker that must still process the buffer, or null when the chain
        rested or has none, so that the caller can run several tracks'
        blockers side by side. */
    DCBlockerProcessor* processEffectsBeforeDCBlocker (juce::AudioBuffer<float>& buffer, const SubBlockPart& part) noexcept;


    /** Any thread, lock-free. Whether silent blocks may rest the chain (the
        default); off, every block runs through every stage. */
    std::atomic<bool> restsWhenSilent { true };

    /** Any thread, lock-free: how many blocks the chain has rested through. */
    std::uint64_t getRestedBlockCount() const noexcept   { return restedBlocks.load (std::memory_order_relaxed); }

    /** Any thread, lock-free: how many further instances of the effect the
        track holds; the EQ counts as the filter's. */
    int getRepeatCount (EffectCode effect) const noexcept;

    /** Audio thread, or message thread with rendering excluded: restarts the
        filter and amplifier envelopes of every instance, as a step does. */
    void triggerEnvelopes() noexcept;

    /** Audio thread, or message thread with rendering excluded: reset() of
        every stage of the chain, the further instances and the DC blocker
        too; parameters and settled state stay. */
    void resetEffectChain() noexcept;

    /** Audio thread: clears the whole audio state of every stage of the
        chain, the further instances and the DC blocker too, as a chain that
        met a value that is no finite number must be; parameters stay. */
    void clearEffectChain() noexcept;

    //==============================================================================
    // Lookups (no allocation)

    const juce::String& getTrackId() const noexcept override    { return trackId; }
    vurn::ModulatedParameter* findParameter (const juce::String& id) noexcept;
    const vurn::ModulatedParameter* findParameter (const juce::String& id) const noexcept;
    /** The voice's own entry of the id; null without a voice. */
    const vurn::ModulatedParameter* findVoiceParameter (const juce::String& id) const noexcept;
    /** The processor's own entry of the id; null when the track lacks it. */
    vurn::ModulatedParameter* findEffectParameter (Effect effect, const juce::String& id) noexcept;
    bool hasVoice() const noexcept      { return voice != nullptr; }

    //==============================================================================
    // Modulation

    /** Message thread, rendering excluded or the track not yet published;
        paramId must live as long as the destination (a mapping's own id). A
        voice parameter the track's map holds is written there and its value
        routed on; a mixer id (for the macros) goes into the track's entry;
        any other id into the filter's, delay's, reverb's, distortion's and
        amplifier's entries that hold it. */
    Destination findDestination (const juce::String& paramId, MixerEntries mixer) override;
    void writeModulation (const Destination& destination, int input, float value) noexcept override;

    /** Audio thread, no lookup. The track's entry, or null when the map has
        none; resolved by rebuildRoutes(). */
    vurn::ModulatedParameter* findTriggerParameter (TriggerParameter which) const noexcept
    {
        return routing.triggerEntries[(size_t) which];
    }

    /** Audio thread: the step-automation rows of the trigger parameters, found
        by id once per snapshot (its version) rather than on every step. */
    struct TriggerRows
    {
        std::array<const vurn::StepAutomationData::StepFlags*, numTriggerParameters> flags {};
        std::array<const vurn::StepAutomationData::StepValues*, numTriggerParameters> values {};
        std::uint64_t snapshotVersion = 0; // no snapshot has version 0
    };
    TriggerRows triggerRows;

    /** Audio thread. The voice's own value of a trigger parameter, its
        default when the voice holds none, or the fallback when the voice
        does not list it. */
    float getVoiceTriggerValue (TriggerParameter which, float notListed) const noexcept;
    bool hasEffect (Effect effect) const noexcept;

    /** Message thread. True when the track's lock map locks the id. */
    bool isParameterLocked (const juce::String& id) const;

    /** Names longer than this are cut where they come in (a state, a preset,
        the page): a host shows far fewer characters, and a name is read by
        every host parameter of its track. */
    static constexpr int maxNameLength = 256;
    static juce::String limitName (const juce::String& name) { return name.substring (0, maxNameLength); }

    /** Sets the voice type key and the bus flag the render reads, so no block
        compares the name. */
    void setProcessorName (const juce::String& name);
    bool isBusTrack() const noexcept { return busTrack.load (std::memory_order_relaxed); }

    //==============================================================================
    // The record, in construction order.

    juce::String trackId;           // stable identity: 32 lower-case hex digits
    juce::String processorName;     // voice type key; "MasterFX", "BusVoice"; written through setProcessorName
    juce::String customName;        // at most maxNameLength characters: see limitName()
    juce::String midiOutIdentifier;
    juce::String midiOutName;
    std::atomic<int> midiOutSlot { -1 };
    std::atomic<bool> busTrack { false };

    std::array<std::atomic<bool>, numSteps> steps {};
    std::atomic<bool> locked { false };

    std::unique_ptr<DrumVoice> voice;
    std::unique_ptr<DelayProcessor> delayProcessor;
    std::unique_ptr<FilterProcessorStereo> filterProcessor;
    std::unique_ptr<EQProcessor> eqProcessor;
    std::unique_ptr<ReverbProcessor> reverbProcessor;
    std::unique_ptr<DistortionProcessor> distortionProcessor;
    std::unique_ptr<CompressorProcessor> compressorProcessor;
    std::unique_ptr<DCBlockerProcessor> dcBlockerProcessor;
    std::unique_ptr<AmplifierProcessor> amplifierProcessor;

    bool isMaster = false;
    std::atomic<bool> prepared { false }; // the audio thread renders the track only while set
    std::atomic<double> sampleRate { 44100.0 };

    std::atomic<int> length { 16 };          // 1..64
    std::atomic<int> stepPosition { 0 };     // 0..length-1
    std::atomic<int> clockDivider { 1 };     // 1..8
    std::atomic<float> swing { 50.0f };      // 50..75 %
    std::atomic<float> humanize { 0.0f };    // 0..50 ms
    std::atomic<int> chokeGroup { -1 };      // -1 none, 0..7
    std::atomic<int> playbackMode { 0 };     // 0..5
    std::atomic<std::uint32_t> randomSeed { 0 };

    // Audio thread.
    float chokeGain = 1.0f;
    float chokeFadeStep = 0.0f;
    bool chokeFading = false;
    bool latched = false;
    std::array<std::uint32_t, numSteps> conditionCounters {};
    std::array<int, numSteps> conditionValues {};

    std::map<juce::String, vurn::ModulatedParameter> parameters;
    std::map<juce::String, bool> parameterLocks;
    std::unique_ptr<StepAutomationHolder> stepAutomation;

    /** The volumes' ranges: a track's, and the master's (the host's Master Volume). */
    static constexpr float maxMixerVolume = 2.0f, maxMasterVolume = 1.0f;
    std::atomic<float> mixerVolume { 0.5f }; // 0..maxMixerVolume, the master's 0..maxMasterVolume
    std::atomic<float> mixerPan { 0.0f };    // -1..1
    std::atomic<bool> mixerMute { false };
    std::atomic<bool> mixerSolo { false };

    TriggerEventList pendingEvents;
    /** Audio thread: the voice's fade-out step the lead below was counted for,
        and the samples from a fade-out's start at full gain to its restart. */
    float fadeLeadStep = 0.0f;
    int fadeLeadSamples = 0;
    juce::StringArray effectOrder;

    //==============================================================================
    static juce::StringArray getDefaultEffectOrder();
    static juce::StringArray getDefaultMasterEffectOrder();

private:
    bool isSwitchOn (int index) const noexcept;
    /** The switches and the order, read once a block; and what follows from
        them for the common chains: no stage switched on but the DC blocker,
        and whether a stage that looks back at its sub-blocks may run. */
    struct RunningStages
    {
        std::uint64_t codes = 0;
        // A bit per stage that runs (switched on and there), the bits that
        // mark the stages settled; the DC blocker, which always runs, has none.
        std::uint8_t runs = 0;
        bool onlyTheBlocker() const noexcept { return runs == 0; }
        /** A name comes twice: instances beyond the first run. */
        bool repeats() const noexcept;
        /** The delay or the reverb runs: they judge their rest by what they processed. */
        bool looksBack() const noexcept { return (runs & ((1u << 3) | (1u << 4))) != 0; }
    };
    RunningStages getRunningStages() const noexcept;
    /** Calls visit (processor, bit) for each stage the chain runs, in order,
        the DC blocker last, while visit returns true. The bit marks the
        instance settled: one per kind for the first ones, bit 7 for the
        blocker, and one per position (two for a filter's) above them for a
        repeated one. */
    template <typename Visit>
    void forEachRunningStage (const RunningStages& stages, Visit&& visit);
    /** Calls visit (processor) for every stage of the chain that exists,
        the first instances, the DC blocker and the further instances. */
    template <typename Visit>
    void forEachStage (Visit&& visit) noexcept;
    /** Settles every stage, when each is at rest for a sub-block of numSamples. */
    bool settleIfAtRest (const RunningStages& stages, int numSamples) noexcept;
    /** Whether a block of positive zeros would pass the chain unchanged, to
        the bit: only the DC blocker runs, and it holds zeros. */
    bool passesSilenceUnchanged (const RunningStages& stages) noexcept;
    /** The stages that judge their rest by what they processed look at the
        sub-block's samples once it ends. */
    void noteProcessedSubBlock (const RunningStages& stages) noexcept;
    void deliver (const ParameterRoute& route, float value) noexcept;
    /** No thread but the caller can be rendering the track. */
    bool mayRunHooksNow() const noexcept;
    /** Marks on the routes of 'to' what is still pending under the same ids in 'from'. */
    void carryPendingMarks (const RouteTable& from, const RouteTable& to) noexcept;
    /** True when the routes were resolved for this voice, these processors
        and exactly the entries the map holds now. */
    bool routesStillFit() const noexcept;
    /** Stores and hooks, on a thread that may run the hooks. */
    void deliverNow (const ParameterRoute& route, float value) noexcept;
    /** The stores alone, which are atomics: for a thread that leaves the hooks to the renderer. */
    void storeOnly (const ParameterRoute& route, float value) noexcept;
    /** The route of an id by its prefix, for the given voice; trackEntry
        stays null, id points at the argument. */
    ParameterRoute resolveRoute (const juce::String& id, DrumVoice* forVoice) noexcept;
    RouteTable makeRoutes (std::map<juce::String, vurn::ModulatedParameter>& map, DrumVoice* forVoice);
    bool hasReceiver (Receiver receiver) const noexcept;
    vurn::ModulatedParameter* findProcessorEntry (Receiver receiver, const juce::String& id) noexcept;

    template <typename Processor>
    void syncProcessorParameters (const char* typeName, Processor* processor);

    /** A fresh generation from a process-wide counter, so a destination
        resolved on another track never matches. */
    void renewRoutingGeneration() noexcept;

    /** The further instances of each effect, for the repeats of its name.
        Slot k holds the (k + 2)-th; slots fill in order and are published
        before an order that runs them. */
    struct RepeatedStages;
    std::unique_ptr<RepeatedStages> repeated;
    const SidechainSource* sidechain = nullptr;
    /** Makes the instances the order needs and the track lacks. */
    void addRepeatedStages (std::uint64_t codes);
    template <typename Processor>
    void addRepeatedStage (Processor& first, Receiver receiver, int count);
    /** The hook of each further instance of the receiver's effect. */
    void notifyRepeatedStages (Receiver receiver, const juce::String& id, float value) noexcept;
    /** The delays' tempo, which reaches the first one alone. */
    void followFirstDelayTempo() noexcept;

    std::atomic<std::uint64_t> effectOrderCodes { 0 };
    std::atomic<std::uint64_t> restedBlocks { 0 };
    std::uint64_t settledStages = 0;   // audio thread: stages settled since the chain last ran
    // Audio thread: whether the chain rests through the silent parts of the
    // sub-block being rendered, whether every part of it and of the one
    // before came in silent, and the samples the stages processed in it.
    bool subBlockResting = false, subBlockSilent = true, previousSubBlockSilent = false;
    int subBlockProcessed = 0;
    RouteTable routing;

    /** Audio thread: the routes one step-automation snapshot automates, in id
        order, with their rows, for one routing generation. */
    struct AutomatedRoutes
    {
        struct Row
        {
            const ParameterRoute* route = nullptr;
            const vurn::StepAutomationData::StepFlags* flags = nullptr;
            const vurn::StepAutomationData::StepValues* values = nullptr;
        };
        static constexpr int capacity = 64;
        std::array<Row, capacity> rows {};
        int count = 0;
        bool overflowed = false; // more than fit: every call walks the tables
        std::uint64_t snapshotVersion = 0, routingGeneration = 0;
    };
    AutomatedRoutes automated;
    void listAutomatedRoutes (const vurn::StepAutomationData& automation, std::uint64_t version, std::uint64_t generation) noexcept;

    // False once clearStepOverrides() left no override active under these
    // routes, until one is set again: a walk of every route finds nothing then.
    std::atomic<bool> overridesMaybeActive { true };
    std::uint64_t overridesWalkedGeneration = 0; // audio thread
    // Changes whenever destinations into the map, the routes or the processors may have gone.
    std::atomic<std::uint64_t> routingGeneration { 0 };
    // Raised after a route's pending mark, so the renderer looks at the routes only then.
    std::atomic<bool> valuesPending { false };
    std::atomic<const TracksLock*> listLock { nullptr };

    JUCE_DECLARE_NON_COPYABLE (SequencerTrack)
};
