#pragma once

#include "../effects/SidechainSource.h"
#include "../parameters/LfoManager.h"
#include "../parameters/MacroManager.h"
#include "../parameters/SleepingThreadPool.h"
#include "PatternBank.h"
#include "RandomizeRange.h"
#include "../voices/AudioSampleImporter.h"
#include "../voices/TrackBufferSource.h"
#include "../voices/dsp/PseudoRandom.h"
#include "SequencerTrack.h"
#include "TracksLock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DCBlockerProcessor;
class DrumVoice;
class MidiOutputRouter;
class SequencerHost;
class SequencerListener;

/** A label among the Sequencer's members whose destructor reports, on
    standard error, that the members declared before it are about to go; a
    crash at shutdown then shows how far destruction got. */
struct MemberSentinel
{
    const char* label;
    ~MemberSentinel();
};
struct ParameterInfo;


/** Whether a parameter stays with the track when its voice is switched.
    (Track construction: SequencerTrackConstruction.cpp.) */
bool isTrackLevelParameter (const juce::String& id);

/** Stores a voice parameter by its registered definition (clamped, snapped)
    without calling the voice's change hook. Message thread. */
void storeVoiceParameterValue (DrumVoice& voice, const juce::String& id, float value);

/** The engine model: a sixteenth-note clock on a sample clock, the tracks
    (index 0 is the master track, 1..16 the sequencer's), the step triggers,
    the per-track voices and effect chains, the mixer and the master chain.

    Owned by the processor for its whole life, or by a test. The audio thread
    (or the bounce thread) calls processBlock() once per sub-block and the
    transport operations before it; everything else runs on the message
    thread unless its comment says otherwise.

    Locking: tracksLock guards which tracks exist and their order. The audio
    thread only try-locks its read side and renders silence when a structural
    edit holds the write side, while its clock runs on with the host's;
    structural edits build their track outside the lock. Values that cross
    threads are atomics (plain track settings) or lock-free hand-overs: manual
    triggers go through a FIFO the audio thread drains, pattern switches
    exchange preallocated snapshots.

    Transport operations the audio thread calls (start, stop, seek, sync,
    resync, pattern switch) are deferred to the next block when they meet a
    structural edit, so they never wait either.
*/
class Sequencer : public SidechainSource,
                  public TrackBufferSource,
                  public vurn::ModulationTargets
{
public:
    static constexpr int maxTracks = 17; // master + 16
    static constexpr int maxBlockSize = 2048;
    static constexpr int numSteps = 64;

    Sequencer();
    ~Sequencer() override;

    //==============================================================================
    /** One step found in a window of the global step clock. */
    struct StepInfo
    {
        juce::int64 globalStep = 0;
        double timeSamples = 0.0;
        int stepInPattern = 0;
    };

    struct OfflineRenderOptions
    {
        std::uint32_t seed = 0;
        int loopSteps = 256;
        std::array<bool, maxTracks> includeTrack {};
    };

    struct RmsMeterData
    {
        float average = 0.0f, left = 0.0f, right = 0.0f;
    };

    //==============================================================================
    /** Message thread. Prepares every track's voice and processors and every
        buffer a block needs, so processBlock() allocates nothing. */
    void prepareToPlay (int samplesPerBlock, double sampleRate);
    bool isPrepared() const noexcept { return prepared.load(); }

    /** Audio thread. Renders one block (at most maxBlockSize samples; longer
        views are rendered in pieces) and advances the clock. */
    void processBlock (juce::AudioBuffer<float>& output) noexcept;

    /** Audio thread. Renders a part of one of the caller's sub-blocks, whose
        other parts it renders in other calls (a host block ended inside
        it): the samples from offset on of a sub-block of subBlockLength
        (at most maxBlockSize), as many as the output holds. What the engine
        does once a block (fade a voice out ahead of a trigger due just
        after the block, rest a track's chain through silence) it does once
        for the whole sub-block, so that the parts come out as the whole
        sub-block rendered in one call would, as long as nothing from
        outside (a manual trigger, an edit) arrives between them. A part
        that does not go on from the last block rendered (the clock moved)
        does that work itself, for the samples up to the sub-block's end. */
    void processSubBlockPart (juce::AudioBuffer<float>& output, int offset, int subBlockLength) noexcept;

    /** Audio thread. This block's buffer of a track, or null. */
    const juce::AudioBuffer<float>* getTrackBuffer (int trackIndex) const noexcept;
    /** Audio thread. What a track played in the sub-block before the one
        rendering, from this block's place in it on, or null: one sub-block
        behind however the host cut them. */
    const juce::AudioBuffer<float>* getPreviousTrackBuffer (int trackIndex) const noexcept override;

    // TrackBufferSource, for the bus voices.
    int getNumSourceTracks() const noexcept override                                        { return getNumTracks(); }
    juce::String getSourceTrackId (int trackIndex) const override;
    const juce::AudioBuffer<float>* getSourceTrackBuffer (int trackIndex) const noexcept override { return getTrackBuffer (trackIndex); }

    // ModulationTargets, for the macros and LFOs: the track list by position.
    int getNumModulationTargets() const noexcept override { return (int) tracks.size(); }
    vurn::ModulationTarget* getModulationTarget (int index) const noexcept override;

    /** Message thread, with the write side of tracksLock held (or before the
        audio thread runs). Resolves the macros' and LFOs' mappings against
        the tracks again: call after any change of the list, a track's voice,
        its parameter map or its routes, so that the audio thread's next block
        finds them. */
    void resolveModulationTargets();

    /** Any thread. The volume a track is mixed with (the host's track volume when linked). */
    float getMixVolume (size_t trackIndex) const noexcept;
    float getEffectiveTrackVolume (int trackIndex) const noexcept;
    /** Any thread, lock-free. The next block mixes every track and the master
        at its volume at once instead of gliding there: after a restore the
        volumes are the song's own, not a change to smooth. */
    void jumpToMixVolumes() noexcept { mixVolumesJumpPending.store (true); }
    /** Any thread, lock-free. In the next sub-block every voice and effect
        takes its parameters' values at once instead of gliding there, as
        after a restore, whose values are the song's own. */
    void jumpToTrackValues() noexcept { trackValuesJumpPending.store (true); }
    bool trackProducesMidi (int trackIndex) const noexcept;
    /** Any thread. The meter of track k (0 = master). */
    RmsMeterData getMeter (int trackIndex) const noexcept;

    //==============================================================================
    // Transport. Audio thread or message thread.
    /** A tempo that is not above 0 or not finite is refused. */
    void setTempo (double bpm) noexcept;
    double getTempo() const noexcept { return tempo.load(); }
    double getSampleRate() const noexcept { return sampleRate.load(); }
    double getSamplesPerStep() const noexcept { return samplesPerStep.load(); }
    void updateSamplesPerStep() noexcept;
    void start() noexcept;
    void stop() noexcept;
    bool isPlaying() const noexcept { return playing.load(); }
    void setRecording (bool shouldRecord) noexcept { recording.store (shouldRecord); }
    bool isRecording() const noexcept { return recording.load(); }
    /** Relocates the clock to a host position and plays the step it lands
        in; with the host's musical position (quarter notes), the step is the
        one of the host's bars there. */
    void seekToSample (juce::int64 samplePosition, std::optional<double> ppqPosition = std::nullopt, bool hostTempoIsOurs = false) noexcept;
    /** Audio thread, once per host block while the host plays. A position
        before the timeline's 0 is the host's pre-roll: nothing plays until the
        timeline reaches 0, and step 0 lands on that sample.

        With the host's musical position the steps lie on the host's bars:
        step k falls where the host's quarter-note position is k / 4, so a
        tempo map, a ramp or a loop keeps the pattern on them. The grid
        follows the samples between blocks and takes the musical position
        again when it moved off it (a tempo change, a ramp's drift, a jump);
        the steps already due are moved with it, not played again. Without a
        musical position, step k falls on host sample k x samples per step.

        hostTempoIsOurs: the host's tempo is the one the sequencer runs at.
        Then the musical positions of one tempo may be a host's rounded ticks
        and the grid keeps to the middle of them (see followMusicalPosition). */
    void syncToHostPosition (juce::int64 hostSamplePosition, std::optional<double> ppqPosition, bool hostTempoIsOurs = false) noexcept;
    juce::int64 getLastHostPosition() const noexcept { return lastHostSample.load(); }
    void resyncStepCursor() noexcept;
    double getPositionSamples() const noexcept { return positionSamples.load(); }
    /** Where on the clock's samples global step 0 falls: 0 but where the
        host's musical position placed the steps. */
    double getStepOrigin() const noexcept { return stepOrigin.load(); }
    int getCurrentStep() const noexcept { return currentStep.load(); }
    /** Places the current step (0..63) without moving the clock; a restore does. */
    void setCurrentStep (int step) noexcept { jassert (juce::isPositiveAndBelow (step, numSteps)); currentStep.store (step); }
    juce::int64 getLastEvaluatedStep() const noexcept { return lastEvaluatedStep.load(); }
    juce::int64 getPublishedStep() const noexcept { return publishedStep.load(); }
    bool isWaitingForHostStart() const noexcept { return waitingForHostStart.load(); }

    /** Message thread or bounce thread. */
    void beginOfflineRender (const OfflineRenderOptions& options) noexcept;
    void endOfflineRender() noexcept;
    bool isOfflineRendering() const noexcept { return offlineRendering.load(); }

    /** Clears what the tracks sound with (voices, their noise from their
        seeds, effect chains, pending events, choke fades, LFO phases, block
        buffers) and settles the mix volumes: what the song sounds from at a
        start of play, whatever played before. Takes the read side of the
        tracks lock. */
    void resetAudioState() noexcept;
    void resetAllVoices() noexcept;

    /** Message thread. Names on stderr each track whose voice or effect chain
        the renderer found holding a value that is no finite number, and so
        started again from silence (the renderer may not log), since the last
        call. A track that goes on doing it is named again only after a call
        that found it quiet. Returns how many it named. */
    int reportNonFiniteResets();
    /** Message thread. Removes every track but the master and clears patterns, macros and LFOs. */
    void clearToEmptyState();
    void resetTrackParametersToDefaults (int trackIndex);
    void notifyStateManagerForUIUpdate();

    /** Message thread (or audio thread for reads). The master and locked
        tracks keep their steps. */
    void setStep (int trackIndex, int stepIndex, bool on) noexcept;
    bool getStep (int trackIndex, int stepIndex) const noexcept;
    void clearAllSteps() noexcept;

    //==============================================================================
    // Pattern bank.
    int getCurrentPattern() const noexcept { return patternBank.getCurrentPattern(); }
    /** Audio thread or message thread: stores the live steps and step
        automation into the old slot and loads the new one, without allocating. */
    void setCurrentPattern (int index) noexcept;
    /** Message thread. Gives every stored pattern an entry for the track. */
    void addTrackToPatterns (const SequencerTrack& track);
    void removeTrackFromPatterns (const juce::String& trackId);
    void resetAllTracks();

    //==============================================================================
    // Step triggers.
    /** The track step of a global step for a track's clock settings. */
    static int stepPositionForMode (juce::int64 globalStep, int clockDivider, int length,
                                    std::uint32_t playbackMode, std::uint32_t seed) noexcept;
    static double swingOffsetSamples (std::uint32_t trackStep, float swing, double samplesPerStep) noexcept;
    /** The spacing of ratchets, as a fraction of a whole note, for a choice index. */
    static double ratchetLengthValue (int index) noexcept;
    /** The X and Y of a positive condition number (1 -> 1:2, 2 -> 2:2, 3 -> 1:3 ...). */
    static std::pair<int, int> decodeCondition (int conditionNumber) noexcept;

    /** Audio thread. Writes the steps whose time lies in the window, ascending,
        and returns how many (at most capacity). */
    int collectStepsInWindow (double start, double end, StepInfo* out, int capacity) const noexcept;

    /** Audio thread, under the read side. */
    void evaluateTriggers (const StepInfo& step, bool clearPending) noexcept;
    void applyStepAutomation (const StepInfo& step, double windowStart, double windowEnd) noexcept;
    float getTrackSwingForTiming (size_t trackIndex) const noexcept;
    /** Any thread, lock-free: one draw of the live generator. */
    float randomUnitFloat() noexcept;
    /** The deterministic draw of offline renders. */
    float splitMix64Unit (std::uint32_t trackIndex, juce::int64 globalStep, std::uint32_t ratchet,
                          std::uint32_t salt) const noexcept;

    /** Any thread. A manual trigger, handed to the audio thread and scheduled
        at the next block (sampleOffset counts from the start of that block).
        Step -2 means the current step. Velocity is not used by the engine. */
    void triggerTrack (int trackIndex, int sampleOffset, int step, float velocity = 100.0f) noexcept;
    void triggerTrackAtStep (int trackIndex, int step) noexcept { triggerTrack (trackIndex, 0, step); }

    //==============================================================================
    // Track edits. Bad indexes give the neutral answers; setters clamp.
    bool isTrackLocked (int track) const noexcept;
    void setTrackLocked (int track, bool locked) noexcept;
    void toggleTrackLocked (int track) noexcept;
    float getTrackVolume (int track) const noexcept;
    void setTrackVolume (int track, float volume) noexcept;
    float getTrackPan (int track) const noexcept;
    void setTrackPan (int track, float pan) noexcept;
    bool isTrackMuted (int track) const noexcept;
    void setTrackMuted (int track, bool muted) noexcept;
    bool isTrackSoloed (int track) const noexcept;
    void setTrackSolo (int track, bool solo, bool exclusive) noexcept;
    bool trackCanTrigger (int track) const noexcept;

    // The option setters answer false when the track could not be reached:
    // on the audio thread while a structural edit holds the list, or for a
    // bad index. A host value then has to be applied again later.
    int getTrackLength (int track) const noexcept;
    bool setTrackLength (int track, int steps, bool notify) noexcept;
    int getTrackStepPosition (int track) const noexcept;
    void setTrackStepPosition (int track, int position) noexcept;
    int getTrackClockDivider (int track) const noexcept;
    bool setTrackClockDivider (int track, int divider, bool notify) noexcept;
    float getTrackSwing (int track) const noexcept;
    bool setTrackSwing (int track, float swing, bool notify) noexcept;
    float getTrackHumanize (int track) const noexcept;
    bool setTrackHumanize (int track, float ms, bool notify) noexcept;
    int getTrackChokeGroup (int track) const noexcept;
    bool setTrackChokeGroup (int track, int group, bool notify) noexcept;
    int getTrackPlaybackMode (int track) const noexcept;
    bool setTrackPlaybackMode (int track, int mode, bool notify) noexcept;

    bool isParameterLocked (int track, const juce::String& paramId) const;
    void toggleParameterLock (int track, const juce::String& paramId);
    void setParameterLock (int track, const juce::String& paramId, bool locked);

    /** Message thread. Moves a track (never the master) under the write side. */
    void moveTrack (int fromIndex, int toIndex);

    float getTrackParameterValue (int track, const juce::String& paramId) const;
    float getTrackParameterValueAlt (int track, const juce::String& paramId) const { return getTrackParameterValue (track, paramId); }
    vurn::ModulatedParameter* findTrackParameter (int track, const juce::String& paramId) noexcept;
    void setTrackParameter (int track, const juce::String& paramId, float value);
    void setTrackParameterNoResult (int track, const juce::String& paramId, float value) { setTrackParameter (track, paramId, value); }
    /** Audio thread. The host's automation: ignores locks and recording.
        False when the track could not be reached (a structural edit holds
        the list, or there is no such track), so the caller tries again. */
    bool applyHostTrackParameter (int trackIndex, const juce::String& paramId, float value) noexcept;
    std::vector<ParameterInfo> getTrackParameterInfos (int track) const;

    /** Message thread. Custom name, else the voice's name, else the unnamed
        text. (Track name helpers: TrackNameHelpers.cpp.) */
    juce::String getTrackName (int track) const;
    /** Message thread. Never waits for a structural edit: while one runs it
        answers "Track n" (or "Master"). */
    juce::String getTrackNameNonBlocking (int track) const;

    //==============================================================================
    // Step automation. Message thread. A step value that is not finite is
    // refused; every edit and clear leaves a locked track and a locked
    // parameter as they are.
    bool hasStepParameter (int track, int step, const juce::String& paramId) const;
    float getStepParameter (int track, int step, const juce::String& paramId) const;
    void setStepParameter (int track, int step, const juce::String& paramId, float value);
    void clearStepParameter (int track, int step, const juce::String& paramId);
    void clearParameterStepAutomation (int track, const juce::String& paramId);
    void clearTrackStepAutomation (int track);
    void clearAllStepAutomation();

    //==============================================================================
    // Randomiser: SequencerRandomiser.cpp. Message thread.
    //
    // Random triggers, parameter values and step values. The rules change the
    // tracks through the setters above (so locked tracks and parameters keep
    // theirs), or install a whole new copy of a track's step data. Every draw
    // comes from the randomiser's own generator, never the C library's shared
    // one: a seeded run repeats exactly. Skipped everywhere: ids ending in
    // "_enabled" or equal to "enabled", and ids registered as HiddenFromUI.

    /** The modes of randomizeWithRanges(). */
    struct RandomizeMode
    {
        static constexpr int trackParameters = 0, stepParameters = 1, pattern = 2, all = 3;
    };

    /** Restarts the randomiser's generator (it starts from the clock); equal seeds give equal results. */
    void seedRandomiser (std::uint32_t seed) noexcept { randomiserRandom.setSeed (seed); }

    /** Rewrites all 64 triggers of a track, each on with the density's chance
        (rounded to whole percent; NaN or below 0 none, above 1 all). Not the
        master track nor a locked one. */
    void randomizeStepTriggers (int track, float density);
    /** The triggers of every track but the master and locked ones, at 30 percent. */
    void randomizePattern();
    /** A new value for every parameter of every unlocked track, the master's included. */
    void randomizeTrackParameters();
    /** New step values for up to 10 parameters of every unlocked track. */
    void randomizeStepParameters();
    /** New step values for one of the voice's own parameters. */
    void randomizeStepParametersForTrackParameter (int track, const juce::String& paramId);
    /** A ranged request on one track. Entry i of the three lists belongs to
        range i; an empty stepIndices list means all 64 steps, an empty
        allowedValues list a draw between the range's bounds. */
    void randomizeWithRanges (int track, int mode, const std::vector<RandomizeRange>& ranges,
                              const std::vector<std::vector<int>>& stepIndices,
                              const std::vector<std::vector<float>>& allowedValues);
    /** Switches on the effect (delay, filter, amplifier, distortion, reverb) whose prefix each range's id has. */
    void enableEffectsForParameters (const std::vector<RandomizeRange>& ranges, int track);
    /** One value inside a parameter's described range, log-even for a
        Logarithmic one with positive bounds, snapped to its step. */
    float randomValueInRange (const ParameterInfo& info);
    /** One value between two bounds in either order, with the registered
        curve and step of the id (none for an unregistered id). */
    float randomValueBetween (const juce::String& paramId, float low, float high);
    /** The parameters whose steps randomizeStepParameters() rewrites: enough
        that have no step values yet to make up limit automated ones, or,
        when that many already are, limit picked among all. */
    std::vector<ParameterInfo> pickStepRandomizeParameters (const std::vector<ParameterInfo>& parameters,
                                                            const vurn::StepAutomationData& steps, int limit);

private:
    void setStepTriggers (SequencerTrack& track, int percent);
    /** Each of the 64 steps: off (its stored value stays) or on with a new value. */
    void randomizeStepValues (vurn::StepAutomationData& steps, const ParameterInfo& info);
    float drawRangeValue (const RandomizeRange& range, const std::vector<float>& allowedValues);
    int drawPercentage() noexcept { return randomiserRandom.nextInt() % 100; }

public:
    //==============================================================================
    // Macros. setMacroValue/getMacroValue: any thread, lock-free; the editing
    // forwarders post a MacroChangedEvent and run on the message thread.
    void setMacroValue (int index, float value) noexcept;
    float getMacroValue (int index) const noexcept;
    std::vector<vurn::MacroManager::MacroMapping> getMacroInfo (int index) const;
    void addMacroMapping (int index, const juce::String& trackId, const juce::String& paramId, float range);
    void clearMacroMappings (int index);
    void setMacroColor (int index, const juce::String& colour);
    /** Also clears input 3 + index of that parameter in the voice's and effects' maps. */
    void removeMacroMapping (int index, const juce::String& trackId, const juce::String& paramId);
    /** Audio thread. Writes the macros into every track, in list order. */
    void applyMacros() noexcept;

    // LFO forwarders, message thread: the manager's operation, then
    // lfoChangedCallback for the five host-visible settings, then a
    // LfoChangedEvent.
    void setLfoWaveform (int index, int waveform);
    void setLfoSyncMode (int index, int mode);
    void setLfoFreeRate (int index, float hz);
    void setLfoDivision (int index, int division);
    void setLfoPhase (int index, float phase);
    void setLfoColor (int index, const juce::String& colour);
    void addLfoMapping (int index, const juce::String& trackId, const juce::String& paramId, float depth, bool bipolar);
    void setLfoMappingDepth (int index, const juce::String& trackId, const juce::String& paramId, float depth);
    void setLfoMappingBipolar (int index, const juce::String& trackId, const juce::String& paramId, bool bipolar);
    void clearLfoMappings (int index);
    void removeLfoMapping (int index, const juce::String& trackId, const juce::String& paramId);

    //==============================================================================
    // Track construction and effect chain: SequencerTrackConstruction.cpp, SequencerEffectChain.cpp
    // (createVoiceByType is declared after the class.)
    /** Message thread. Appends a track with a new voice of the type; the index
        of the new track, or -1 when 17 tracks exist or no voice could be made. */
    int addTrack (const juce::String& voiceType);
    void removeTrack (int trackIndex);
    bool switchTrackVoice (int trackIndex, const juce::String& voiceType);
    /** Message thread. Inserts a copy of the track after it; its index, or -1
        with the reason in the error text when asked for (the copy's sample
        would take the song's samples past the budget; the reason may stay
        empty otherwise). */
    int duplicateTrack (int trackIndex, juce::String* errorText = nullptr);
    void setupMasterEffects();
    void moveBusTracksFirst();
    void connectBusVoices();
    /** Message thread; never waits for a structural edit (the next call does
        the work then). Makes resident the delay stores that are on or have
        run (SequencerTrack::makeDelayStoreResidentWhenUsed()): the audio
        thread takes at most a few page faults in a delay switched on there. */
    void makeUsedDelayStoresResident();
    /** Audio thread. Runs the track's effect chain on its block buffer in place. */
    void processTrackEffects (int trackIndex, juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    /** Audio thread. As above, for a block that is part of a sub-block (see processSubBlockPart()). */
    void processTrackEffects (int trackIndex, juce::AudioBuffer<float>& buffer, int numSamples,
                              const SequencerTrack::SubBlockPart& part) noexcept;

    /** Message thread. The track's voice-type key; empty for a bad index. */
    juce::String getTrackProcessorName (int track) const;
    void setTrackCustomName (int track, const juce::String& name);
    /** Message thread. A copy of the track's effect order; empty for a bad index. */
    juce::StringArray getEffectOrder (int track) const;
    /** Message thread. Replaces the order with the names as given (unknown
        names run nothing); reaches the audio thread lock-free. */
    void setEffectOrder (int track, const juce::StringArray& order);

    enum class StructuralEdit { add, remove, switchVoice, duplicate };
    static constexpr int numStructuralEdits = 4;
    /** Any thread. How long the latest edit of that kind held the write side
        of tracksLock, in seconds (0 before the first). */
    double getLastWriteHoldSeconds (StructuralEdit edit) const noexcept
    {
        return writeHoldSeconds[(size_t) edit].load (std::memory_order_relaxed);
    }

    /** Message thread, outside the lock: a complete track for the voice
        (fresh trackId, processors, prepared, parameter map, tempo). */
    std::unique_ptr<SequencerTrack> buildTrack (const juce::String& voiceType, std::unique_ptr<DrumVoice> voice);
    /** The same, with the settings applyBefore makes (a restored track's)
        before the parameter map is built from them: the voice and the
        processors get those values alone, not the defaults first. */
    std::unique_ptr<SequencerTrack> buildTrack (const juce::String& voiceType, std::unique_ptr<DrumVoice> voice,
                                                const std::function<void (SequencerTrack&)>& applyBefore);
    /** A fresh trackId: 32 lower-case hex digits. */
    static juce::String makeTrackId();

    /** Message thread, under the write side of tracksLock. Puts a built track
        into the list at position (clamped to the end). From then on a value
        that a thread which does not render sets on it waits for the renderer
        (SequencerTrack::setListLock()); returns its index. */
    int insertTrack (size_t position, std::unique_ptr<SequencerTrack> track);

    /** Message thread, under the write side of tracksLock. Exchanges the whole
        track list with newTracks (which then holds the old one) and forgets
        where the old list's steps stood. */
    void replaceTracks (std::vector<std::unique_ptr<SequencerTrack>>& newTracks) noexcept;

private:
    /** Times the scope in which it lives (declare it after the write lock). */
    struct ScopedWriteTiming
    {
        ScopedWriteTiming (Sequencer& s, StructuralEdit e) noexcept
            : owner (s), edit (e), start (juce::Time::getHighResolutionTicks()) {}
        ~ScopedWriteTiming()
        {
            const auto ticks = juce::Time::getHighResolutionTicks() - start;
            owner.writeHoldSeconds[(size_t) edit].store (juce::Time::highResolutionTicksToSeconds (ticks), std::memory_order_relaxed);
        }

        Sequencer& owner;
        StructuralEdit edit;
        juce::int64 start;
    };

    std::array<std::atomic<double>, numStructuralEdits> writeHoldSeconds {};

public:
    // (end of track construction and effect chain)

    //==============================================================================
    /** Runs a structural edit inside the processor's output fade (when a host
        is linked): fade out, wait for silence (at most 100 ms, then 5 ms more),
        edit, fade in. Message thread. */
    void runInsideOutputFade (const std::function<void()>& edit);

    /** Marks the calling thread as one that renders (host audio thread,
        bounce thread): transport calls it makes never wait for tracksLock.
        processBlock() marks its thread itself. */
    static void markRenderThread() noexcept;
    static bool isRenderThread() noexcept;

    int getNumTracks() const noexcept { return (int) tracks.size(); }
    /** Message thread, or under the read side. */
    SequencerTrack* getTrack (int index) const noexcept;

    //==============================================================================
    // Members go in reverse order; the sentinels between the groups say how
    // far destruction has come.
    MemberSentinel finalSentinel { "FINAL - all members destroyed successfully" };
    std::vector<std::unique_ptr<SequencerTrack>> tracks;
    MemberSentinel tracksSentinel { "tracks destroyed" };
    /** Structure of tracks: the audio path and the state save read, structural edits write. */
    mutable TracksLock tracksLock;
    MemberSentinel tracksLockSentinel { "tracksLock destroyed" };

    PatternBank patternBank;
    MemberSentinel patternBankSentinel { "patternBank destroyed" };

    std::atomic<SequencerHost*> host { nullptr };
    std::atomic<SequencerListener*> listener { nullptr }; // the state manager, when one is linked
    /** Set by the processor at prepare: running as a plug-in that follows the host. */
    std::atomic<bool> hostSyncMode { false };
    std::atomic<bool> hostIsBitwig { false };

    vurn::MacroManager macroManager;
    MemberSentinel macroManagerSentinel { "macroManager destroyed" };
    LfoManager lfoManager;
    MemberSentinel lfoManagerSentinel { "lfoManager destroyed" };

private:
    //==============================================================================
    struct ManualTrigger
    {
        int trackIndex = 0, sampleOffset = 0, step = -2;
    };

    enum class DeferredOp
    {
        start, stop, seek, sync, resync, pattern
    };

    struct DeferredCall
    {
        DeferredOp op = DeferredOp::stop;
        juce::int64 sample = 0;
        std::optional<double> ppq;
        bool hostTempoIsOurs = false;
        int pattern = 0;
        juce::int64 clock = 0; // renderClock when the call was made
    };

    //==============================================================================
    using SubBlockPart = SequencerTrack::SubBlockPart;
    void renderBlock (juce::AudioBuffer<float>& output, SubBlockPart part) noexcept;
    void scheduleSteps (double pos, int n, double heldBefore, const SubBlockPart& part) noexcept;
    void renderTrack (size_t k, double pos, int n, const SubBlockPart& part, bool anySolo, int numChannels) noexcept;
    void renderBusTrack (size_t k, int n, const SubBlockPart& part, bool anySolo) noexcept;
    /** The DC blockers, meters and mixes of the tracks renderTrack() left to finish, in track order. */
    void finishTracks (int n, int numChannels) noexcept;
    /** A chain's block that holds a value that is no finite number: silence
        instead, the chain cleared, the track marked for the report. */
    void clearNonFiniteChain (size_t trackIndex, juce::AudioBuffer<float>& buffer) noexcept;
    void runMasterStage (juce::AudioBuffer<float>& output, int n, const SubBlockPart& part) noexcept;
    void keepSubBlockForSidechains (int n, const SubBlockPart& part) noexcept;
    void startChoke (size_t k, int offset) noexcept;
    void applyChokeFade (size_t k, juce::AudioBuffer<float>& buffer, int n) noexcept;
    void drainManualTriggers() noexcept;
    void scheduleManualTrigger (const ManualTrigger& trigger) noexcept;
    void updateTrackMeter (size_t trackIndex, const juce::AudioBuffer<float>& buffer, int numSamples, float volume) noexcept;
    void storeTrackMeter (size_t trackIndex, float leftRms, float rightRms, float volume) noexcept;
    void mixTrackIntoBus (size_t trackIndex, const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination,
                          float volume, int numSamples) noexcept;

    /** resetAudioState() without the lock, for a caller that holds it. */
    void clearAudioState() noexcept;
    void startLocked() noexcept;
    void stopLocked() noexcept;
    // samplesSince: how far the clock ran between the call and now, when the
    // call waited for a structural edit.
    void seekLocked (const DeferredCall& call, juce::int64 samplesSince) noexcept;
    void syncLocked (const DeferredCall& call, juce::int64 samplesSince) noexcept;
    /** Puts the step grid where the host's musical position says; true when
        the host jumped (the caller plays the step it landed in). */
    bool followMusicalPosition (juce::int64 hostSample, double ppq, bool hostTempoIsOurs) noexcept;
    /** The clock's sample of a global step, and the step a sample lies in. */
    double stepTime (juce::int64 globalStep) const noexcept { return stepOrigin.load() + (double) globalStep * samplesPerStep.load(); }
    juce::int64 stepAt (double samples) const noexcept;
    void resyncLocked() noexcept;
    void switchPatternLocked (int index) noexcept;
    void evaluateStepAt (juce::int64 k) noexcept;
    void setAllStepPositions (juce::int64 globalStep) noexcept;
    bool followsHostTransport() const noexcept;
    void pushTempoToDelays() noexcept;
    float getMasterGain() const noexcept;
    void settleVolumeSmoothers() noexcept;
    void callStateChange() noexcept;
    void notifyIfAsked (bool notify) noexcept;
    void runDeferredCalls() noexcept;
    void runOrDefer (const DeferredCall& call) noexcept;
    void runCall (const DeferredCall& call, juce::int64 samplesSince) noexcept;
    void clearModulationInput (const juce::String& trackId, const juce::String& paramId, int input) noexcept;
    std::shared_ptr<const vurn::StepAutomationData> readStepAutomation (int track) const;

    //==============================================================================
    std::atomic<bool> playing { false }, recording { false }, prepared { false };
    std::atomic<double> tempo { 140.0 };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> blockSize { 512 };
    std::atomic<double> samplesPerStep { 0.0 };
    std::atomic<double> stepStartSample { 0.0 };
    std::atomic<double> positionSamples { 0.0 };
    // The step grid: step k at stepOrigin + k x samplesPerStep. While the
    // host's musical position places it, gridSamplesPerStep is the spacing
    // the due steps were timed with, gridPlacedAt the host sample of the
    // last placement and gridOriginLow..High the origins the host's positions
    // gave since the tempo last changed; gridPlacedByStart tells a grid placed
    // where play started or jumped to.
    std::atomic<double> stepOrigin { 0.0 };
    std::atomic<bool> followingMusicalPosition { false };
    double gridSamplesPerStep = 0.0;
    double gridOriginLow = 0.0, gridOriginHigh = 0.0;
    bool gridPlacedByStart = false;
    juce::int64 gridPlacedAt = 0;
    std::atomic<int> currentStep { 0 };
    std::atomic<bool> waitingForHostStart { false };
    std::atomic<juce::int64> publishedStep { -1 };
    std::atomic<juce::int64> lastHostSample { 0 };
    std::atomic<bool> tempoRealignPending { false };
    std::atomic<bool> delayTempoPending { false };
    std::atomic<bool> mixVolumesJumpPending { false }, trackValuesJumpPending { false };
    std::atomic<int> lastNotifiedStep { -1 };
    std::atomic<bool> wasPlaying { false };
    std::atomic<bool> offlineRendering { false };
    std::atomic<std::uint32_t> offlineSeed { 0 };
    std::atomic<int> offlineLoopSteps { 256 };
    std::array<std::atomic<bool>, maxTracks> offlineTrackMask {};
    std::atomic<juce::int64> lastEvaluatedStep { -1 };
    std::atomic<std::uint64_t> randomState { 0 };
    PseudoRandom randomiserRandom; // message thread only; seeded from the clock

    std::array<std::atomic<float>, 32> meterAverage {}, meterLeft {}, meterRight {};
    MemberSentinel rmsMeterDataSentinel { "rmsMeterData destroyed" };
    std::array<juce::SmoothedValue<float>, maxTracks> volumeSmoothers;
    MemberSentinel volumeSmoothersSentinel { "volumeSmoothers destroyed" };

    // Block storage, sized once in the constructor and prepareToPlay. Each
    // track has three buffers: the block being rendered, its last whole
    // sub-block, and the parts of one that a host block cut, gathered. Which
    // buffer plays which part is a number, so handing a block on moves no buffer.
    struct TrackBuffers
    {
        std::array<juce::AudioBuffer<float>, 3> buffers;
        std::uint8_t current = 0, previous = 1, part = 2;
    };
    std::vector<TrackBuffers> blockBuffers;
    juce::AudioBuffer<float>& trackBuffer (size_t i) noexcept                   { auto& b = blockBuffers[i]; return b.buffers[b.current]; }
    const juce::AudioBuffer<float>& trackBuffer (size_t i) const noexcept       { const auto& b = blockBuffers[i]; return b.buffers[b.current]; }
    const juce::AudioBuffer<float>& previousTrackBuffer (size_t i) const noexcept { const auto& b = blockBuffers[i]; return b.buffers[b.previous]; }
    juce::AudioBuffer<float>& partTrackBuffer (size_t i) noexcept               { auto& b = blockBuffers[i]; return b.buffers[b.part]; }
    mutable std::vector<juce::AudioBuffer<float>> previousTrackViews;
    enum class SubBlockEnd { none, inTrackBuffers, inPartBuffers };
    SubBlockEnd lastSubBlockEnd = SubBlockEnd::none;
    int renderingPartOffset = 0;
    MemberSentinel trackBuffersSentinel { "trackBuffers destroyed" };
    juce::AudioBuffer<float> mixBuffer, masterBuffer;
    std::array<float, maxBlockSize> gainRamp {};
    std::array<StepInfo, 64> stepScratch {};
    std::array<int, maxTracks> chokeStartOffset {}; // first sample of a choke fade in this block

    /** A rendered track whose DC blocker (null: none runs), meter and mix wait
        for the block's other tracks, so that their blockers run side by side. */
    struct FinishingTrack
    {
        size_t index = 0;
        DCBlockerProcessor* dcBlocker = nullptr;
        bool audible = false;
        bool rested = false; // the chain rested: the buffer holds only positive zeros
    };
    std::array<FinishingTrack, maxTracks> finishingTracks {};
    int numFinishingTracks = 0;

    // A bit per track index: set by the renderer for a voice or chain it
    // cleared of a value that is no finite number, taken by the report; and
    // what the last report found, message thread.
    std::atomic<std::uint32_t> nonFiniteVoices { 0 }, nonFiniteChains { 0 };
    std::uint32_t lastNonFiniteVoices = 0, lastNonFiniteChains = 0;

    // Manual triggers: any thread writes (serialised by the spin lock), the
    // audio thread reads.
    juce::SpinLock triggerWriteLock;
    juce::AbstractFifo triggerFifo { 128 };
    std::array<ManualTrigger, 128> triggerQueue {};

    // Transport calls that met a structural edit on the audio thread; only
    // the rendering thread touches these.
    std::array<DeferredCall, 16> deferredCalls {};
    int numDeferredCalls = 0;
    // Samples of every block asked for, rendered or not, and of those since
    // the last rendered one that met a structural edit.
    juce::int64 renderClock = 0;
    juce::int64 heldSamples = 0;
    // Audio thread: the clock's position after the last block rendered; none
    // before the first.
    double renderedUpTo = std::numeric_limits<double>::quiet_NaN();
    bool jumpingThroughSubBlock = false;
    int partShift = 0; // where the sub-block the parts go on in began, within the grid's

    std::shared_ptr<std::atomic<bool>> aliveFlag = std::make_shared<std::atomic<bool>> (true);

public:
    //==============================================================================
    // Pattern operations: SequencerPatterns.cpp. (A pattern's XML text and the
    // restore of a whole song are persistence's: persistence/PatternXml.h and
    // persistence/SequencerStateRestore.h work through this interface.)
    // Pattern operations run on the message thread unless a comment says
    // otherwise; they hold the pattern bank's access flag, never tracksLock's
    // write side, so the audio thread keeps rendering.

    /** Message thread or bounce thread. */
    void storeCurrentPattern();
    void storePattern (int patternIndex);
    void loadPattern (int patternIndex);
    void copyPattern (int sourceIndex, int destinationIndex);
    void clearPattern (int patternIndex);
    void setPatternStep (int trackIndex, int stepIndex, int patternIndex, bool value);
    void setPatternStepParameter (int trackIndex, int stepIndex, int patternIndex, const juce::String& paramId, float value);
    void clearPatternStepParameter (int trackIndex, int stepIndex, int patternIndex, const juce::String& paramId);
    /** A copy of the stored entry (an empty one when missing), taken under the
        bank's flag so a switch on the audio thread cannot change it meanwhile. */
    PatternTrackEntry getPatternTrackEntry (int patternIndex, const juce::String& trackId);
    /** Copies of the stored entries of a pattern for the tracks in list order
        (an empty entry where a track has none), taken under the read side and
        the bank's flag; empty for a bad index. */
    std::vector<PatternTrackEntry> getPatternEntriesByPosition (int patternIndex);
    /** Replaces the stored entries of a pattern for the tracks at the entries'
        positions (entries past the last track are dropped), then reloads the
        live tracks when it is the current pattern. Nothing for a bad index. */
    void setPatternEntriesByPosition (int patternIndex, std::vector<PatternTrackEntry> entries);
    void resetAllTracksForLoad();
    /** Message thread, after StateRestore, whose last step built every track's
        map: what resetAllTracksForLoad() does but the third build of the maps. */
    void finishSongLoad();
    void resetTrack (int trackIndex);
    /** Message thread (a timer): frees the step automation that switches on
        the audio thread replaced. */
    void collectRetiredPatternData();

    /** Holding the bank's flag, with the track list held still (the read or
        write side of tracksLock): stores the live steps and step automation
        into the pattern. */
    void storePatternHeld (int patternIndex);

private:
    /** Under the read side of tracksLock; audio thread allowed. */
    void switchPatternNow (int patternIndex) noexcept;
    /** Holding the bank's flag and the read side; no allocation, no free. */
    void applyPendingPatternSwitch() noexcept;
    template <typename Edit>
    void editPatternBank (Edit&& edit);
    void loadPatternHeld (int patternIndex);
    // (end of pattern operations)

public:
    //==============================================================================
    // Sample loading: SequencerSampleLoading.cpp
    //
    // Loads address their track by trackId, resolved from the index when they
    // are asked for, so a track that moves meanwhile still gets its sample and
    // one that was removed gets none. Decoding runs outside tracksLock; the
    // install re-finds the track under the read side, so it never overlaps a
    // structural edit. The sample voice's own slot swap makes the install
    // atomic for the audio thread.

    /** Message thread, called with (track index, success, message). */
    using SampleLoadCompletion = std::function<void (int trackIndex, bool success, const juce::String& message)>;

    /** Message thread. A sample track's loudness overview; empty for the
        master, a bad index, a voice without samples or points <= 0. */
    std::vector<float> getTrackSampleWaveform (int trackIndex, int numPoints) const;
    /** Message thread. The sample's name, or "". */
    juce::String getTrackSampleFileName (int trackIndex) const;
    /** Message thread. The sample's length in seconds, or 0. */
    double getTrackSampleDuration (int trackIndex) const;
    /** Message thread. A wavetable track's frame preview (JSON), or an
        "ERROR: " text for a bad index or another voice. */
    juce::String getWavetableFrameData (int trackIndex) const;
    /** Any thread. A wavetable track's frame position, 0..1; 0 for any other track. */
    float getWavetablePosition (int trackIndex) const noexcept;

    /** Message thread. Queues the load and returns at once; the completion
        runs on the message thread, also after the Sequencer is gone, so a
        caller that captures an object of its own guards it with its own alive
        flag. The page's listeners hear of a successful load on the message
        thread, while the Sequencer lives. */
    void loadSampleFromFileAsync (int trackIndex, const juce::File& file, SampleLoadCompletion completion);
    void loadSampleFromBufferAsync (int trackIndex, std::unique_ptr<juce::AudioBuffer<float>> buffer,
                                    const juce::String& sampleName, SampleLoadCompletion completion,
                                    double bufferSampleRate);

    /** Any thread but the audio thread. Installs into a sample track and
        consumes the sample; when the index is bad, names the master, the
        track's voice takes no samples, or the song's samples would pass the
        sample budget, returns false, says why in the error text when asked
        for, and the sample stays with the caller. */
    bool installImportedSample (int trackIndex, std::unique_ptr<AudioSampleImporter::ImportedSample>& sample,
                                juce::String* errorText = nullptr);

    /** Any thread but the audio thread. The most bytes the samples of all
        tracks may hold together: AudioSampleImporter::maxSongSampleBytes,
        what a restore of saved state reads back. Tests lower it. */
    juce::int64 getSampleBudgetBytes() const noexcept  { return sampleBudgetBytes.load(); }
    void setSampleBudgetBytes (juce::int64 bytes) noexcept { sampleBudgetBytes.store (bytes); }

    /** Any thread but the audio thread, holding tracksLock (either side).
        The bytes the samples of every track but the one of that id hold, as
        a save stores them; a sample shared by two tracks counts twice, as
        it is saved twice. */
    juce::int64 getSampleBytesHeldExcept (const juce::String& trackId) const;
    /** Any thread but the audio thread. The bytes of the sample the track's
        voice holds, as a save stores them; 0 for a voice without samples. */
    static juce::int64 getHeldSampleBytes (const SequencerTrack& track);

    /** Any thread but the audio thread; decodes on the calling thread. The
        error text, when asked for, names the reason for a false result (it
        may stay empty). */
    bool loadSampleFromFile (int trackIndex, const juce::File& file, juce::String* errorText = nullptr);
    /** As loadSampleFromFile(); the buffer is consumed whatever the outcome. */
    bool loadSampleFromBuffer (int trackIndex, std::unique_ptr<juce::AudioBuffer<float>> buffer,
                               const juce::String& sampleName, juce::String* errorText = nullptr,
                               double bufferSampleRate = AudioSampleImporter::targetSampleRate);

private:
    class SampleLoadingJob;
    using SampleDecoder = std::function<std::unique_ptr<AudioSampleImporter::ImportedSample> (juce::String* errorText)>;

    /** Waits up to 10 s for running loads before the pool goes. */
    struct SampleLoadingPoolDeleter
    {
        void operator() (SleepingThreadPool* pool) const;
    };

    juce::String getTrackIdForSampleLoad (int trackIndex) const;
    /** Under the read side of tracksLock: the track of that id when it can take
        a sample, else null and the reason. */
    SequencerTrack* findSampleTrack (const juce::String& trackId, juce::String* errorText, int* trackIndex) const;
    bool loadSampleIntoTrack (const juce::String& trackId, const SampleDecoder& decode,
                              juce::String* errorText, int* installedIndex);
    bool installIntoSampleTrack (const juce::String& trackId, std::unique_ptr<AudioSampleImporter::ImportedSample>& sample,
                                 juce::String* errorText, int* installedIndex);
    /** Holding tracksLock: the text, beginning with refused, that refuses to
        give the track of that id a sample of addedBytes because the song's
        samples would then pass the budget; empty when it fits. */
    juce::String refusalOverSampleBudget (const juce::String& trackId, juce::int64 addedBytes, const char* refused) const;

    std::atomic<juce::int64> sampleBudgetBytes { AudioSampleImporter::maxSongSampleBytes };
    // Held from the budget's check to the install, so two loads at once
    // cannot both take the room that is left.
    std::mutex sampleBudgetMutex;

public:
    //==============================================================================
    // Voice MIDI output: SequencerMidiOutput.cpp
    //
    // A track's MIDI goes to its own router slot, else to the processor's
    // default slot, else into the host's MIDI buffer. Note-offs for held
    // notes that cannot go to a slot wait in a queue of 64 until the next
    // online block writes them into the host buffer. Everything that takes
    // held notes, changes a slot or fills the queue holds the write side of
    // tracksLock, so a rendering block never sees them change.

    static constexpr int maxPendingNoteOffs = 64;
    static constexpr int maxHeldNotesPerRelease = 16;
    static constexpr int midiScratchBytes = 2048;

    /** Audio thread, under the read side. Lets a MIDI voice write this
        sub-block's events and routes them; an offline render drops them. */
    void renderTrackMidi (size_t trackIndex, int numSamples, bool audible) noexcept;
    /** Audio thread. Sends the buffer to the slot (-1 = the default output),
        or into the host's MIDI buffer when there is no slot. */
    void routeMidiBuffer (int slot, const juce::MidiBuffer& buffer) noexcept;
    /** Audio thread, once per block before the tracks: the queued note-offs
        go into the host buffer at the sub-block start. */
    void flushPendingNoteOffs() noexcept;
    /** Message thread, holding the write side. Note-offs for the notes the
        track's voice holds, on the slot they were played on (-1 = default). */
    void releaseHeldNotes (SequencerTrack& track, int slot);

    /** Message thread. Binds the track to a device (an empty identifier
        unbinds it); a device without a free slot is kept, not connected. */
    void setTrackMidiOutput (int trackIndex, const juce::String& identifier, const juce::String& name, bool notify);
    juce::String getTrackMidiOutIdentifier (int trackIndex) const;
    juce::String getTrackMidiOutName (int trackIndex) const;
    /** Message thread. True without a device of its own; false for a device without an open slot. */
    bool isTrackMidiOutputConnected (int trackIndex) const;

    /** Message thread. Note-offs for every note a voice still holds. */
    void releaseAllHeldNotes();
    /** Message thread. Ends the notes tracks without a device hold on the
        default output, then calls f (may be empty) under the same write lock. */
    void releaseDefaultOutputNotes (const std::function<void()>& f);
    /** Any thread; the work runs on the message thread. Re-binds tracks' MIDI
        outputs to router slots after the slots changed or a restore. */
    void syncMidiOutSlots();
    /** Any thread. The processor's router, or null without one. */
    MidiOutputRouter* getMidiOutputRouter() const noexcept;

    /** Any thread (tests and diagnostics): note-offs waiting for a block. */
    int getNumPendingNoteOffs() const noexcept { return pendingNoteOffCount; }

private:
    void syncMidiOutSlotsNow();

    // One track's MIDI of one sub-block; reserved at prepare.
    juce::MidiBuffer midiScratch;
    // Held notes (note in the low byte, channel 1..16 in the high byte).
    std::array<std::uint16_t, maxPendingNoteOffs> pendingNoteOffs {};
    int pendingNoteOffCount = 0;
    // (end of voice MIDI output)

public:
    /** Installed by the state manager; runs on the thread of the operation
        that calls it (the audio thread from processBlock and the host sync). */
    std::function<void()> stateChangeCallback;
    std::function<void (int lfoIndex, int setting, float value)> lfoChangedCallback;

private:
    MemberSentinel stateChangeCallbackSentinel { "stateChangeCallback destroyed" };
    // Declared last, so it is the first member to go.
    std::unique_ptr<SleepingThreadPool, SampleLoadingPoolDeleter> sampleLoadingPool { new SleepingThreadPool (2) };
    MemberSentinel sampleLoadingPoolSentinel { "sampleLoadingPool destroyed - THIS IS FIRST" };


    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sequencer)
};

/** Makes a voice of a registered type; null when neither the key nor the
    fallback is registered. madeTypeName receives the key actually made.
    Message thread. (Track construction.) */
std::unique_ptr<DrumVoice> createVoiceByType (const juce::String& typeName, juce::String* madeTypeName = nullptr);
