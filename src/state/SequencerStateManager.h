#pragma once

#include "../parameters/MacroManager.h"
#include "../persistence/SequencerStateRestore.h"
#include "../sequencer/SequencerListener.h"
#include "../sequencer/UITrack.h"
#include "ParameterRange.h"
#include "StateListenerList.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class Sequencer;
class StateManagerHost;
struct ParameterInfo;

/** The one way in which the page, the host and undo change the model, and
    the one place the editor learns of changes from.

    It keeps a snapshot of the song for the page (rebuilt after structural
    edits, patched in place after small ones; while nobody listens, a rebuild
    waits for the next read), ten lists of listeners, the undo history, and
    the requests that must run later as one undo step.

    Owned by the processor, made after the parameter state and the sequencer.
    It reaches the processor through StateManagerHost and hears the engine as
    its SequencerListener.

    Threads. Every operation runs on the message thread. What the audio thread
    tells it (a track fired, the playhead moved, the host stopped recording, a
    host macro or track-volume change) lands in atomics and a triple buffer,
    never in an allocation, a lock or a posted message; a message-thread timer
    owned by this object collects them, so nothing of it can run once it is
    gone. The timers run only while the page listens (anyone is on a list):
    the snapshot and the notices are the page's alone, and the audio thread
    itself retries the host volumes the engine could not take. The snapshot is written under stateLock (message thread only) and
    listeners are called after it is released, with a private copy.
*/
class SequencerStateManager : public SequencerListener,
                              public juce::AudioProcessorValueTreeState::Listener,
                              private juce::AsyncUpdater,
                              private juce::Timer
{
public:
    explicit SequencerStateManager (StateManagerHost& host);
    ~SequencerStateManager() override;

    static constexpr int numMacros = 8;
    static constexpr int maxTrackVolumeParameters = 17; // "trackVolume_0" .. "trackVolume_16"
    static constexpr int macroTimerIntervalMs = 50;
    static constexpr int noticeIntervalMs = 15;

    //==============================================================================
    // The page's snapshot.

    struct SequencerState
    {
        std::vector<std::shared_ptr<vurn::UITrack>> tracks; // the master first, then engine order
        int currentStep = 0;
        bool isPlaying = false;
        bool isRecording = false;
        float tempo = 120.0f;
        bool isStandaloneMode = true;
        bool isHostMode = false;
        bool isHostSyncEnabled = false;
        bool isTempoFromHost = false; // the host's transport sets the tempo; the page's field only shows it
        juce::String hostName { "Standalone" };
        int selectedTrackIndex = -1; // only setSelectedTrackIndex writes it
        int currentPatternIndex = 0;
        std::array<float, numMacros> macroValues {};
        std::array<juce::String, numMacros> macroNames;
        std::array<bool, numMacros> macroAutomated {};
        std::map<int, std::vector<vurn::MacroManager::MacroMapping>> macroMappings; // macros with mappings only
        std::array<juce::String, numMacros> macroColors;
    };

    /** A copy taken under the lock; it shares the track entries with the cache.
        Message thread: a cache left stale is rebuilt first. */
    SequencerState getStateSnapshot() const;
    /** The engine changed: rebuilds the cache now while the page listens,
        else leaves it stale for its next read; notifies nobody. */
    void refreshStateFromSequencer();
    /** Runs the function on the cache, then rebuilds it and notifies the full-state listeners. */
    void updateState (const std::function<void (SequencerState&)>& change);
    void refreshAndNotify();
    vurn::UIParameter buildUiParameter (int trackIndex, const ParameterInfo& info) const;

    //==============================================================================
    // Events and listeners. A listener added to any list gets a key unique
    // across all ten; remove it with that key.

    struct ParameterChangedEvent
    {
        int trackIndex = -1;
        juce::String paramId;
        float value = 0.0f;
        float modulatedValue = 0.0f;
        juce::String category;
    };

    using TrackParameterChangedEvent = ParameterChangedEvent;

    struct CurrentStepChangedEvent
    {
        int currentStep = 0;
        std::vector<int> trackStepPositions; // one per engine track
    };

    struct TrackTriggeredEvent
    {
        int trackIndex = 0;
    };

    struct StepParameterChangedEvent
    {
        int trackIndex = -1;
        int stepIndex = -1;
        juce::String paramId;
        float value = 0.0f;
        bool hasAutomation = false;
    };

    struct StepToggledEvent
    {
        int trackIndex = 0;
        int stepIndex = 0;
        bool active = false;
    };

    using ListenerKey = std::uint64_t;

    ListenerKey addQuickStateListener (std::function<void (const SequencerState&)> listener);
    ListenerKey addFullStateListener (std::function<void (const SequencerState&)> listener);
    ListenerKey addParameterChangedListener (std::function<void (const ParameterChangedEvent&)> listener);
    ListenerKey addCurrentStepChangedListener (std::function<void (const CurrentStepChangedEvent&)> listener);
    ListenerKey addTrackTriggeredListener (std::function<void (const TrackTriggeredEvent&)> listener);
    ListenerKey addLfoChangedListener (std::function<void (const LfoChangedEvent&)> listener);
    ListenerKey addMacroChangedListener (std::function<void (const MacroChangedEvent&)> listener);
    ListenerKey addStepParameterChangedListener (std::function<void (const StepParameterChangedEvent&)> listener);
    ListenerKey addStepToggledListener (std::function<void (const StepToggledEvent&)> listener);
    ListenerKey addTrackParameterChangedListener (std::function<void (const TrackParameterChangedEvent&)> listener);

    void removeQuickStateListener (ListenerKey key);
    void removeFullStateListener (ListenerKey key);
    void removeParameterChangedListener (ListenerKey key);
    void removeCurrentStepChangedListener (ListenerKey key);
    void removeTrackTriggeredListener (ListenerKey key);
    void removeLfoChangedListener (ListenerKey key);
    void removeMacroChangedListener (ListenerKey key);
    void removeStepParameterChangedListener (ListenerKey key);
    void removeStepToggledListener (ListenerKey key);
    void removeTrackParameterChangedListener (ListenerKey key);

    /** Message thread. How many listeners the ten lists hold together. */
    size_t getNumListeners() const noexcept;

    void notifyQuickStateListeners();
    void notifyFullStateListeners();
    void notifyParameterChanged (int trackIndex, const juce::String& paramId, const juce::String& category,
                                 float value, float modulatedValue);
    void notifyTrackParameterChanged (int trackIndex, const juce::String& paramId, const juce::String& category,
                                      float value, float modulatedValue);
    void notifyCurrentStepChanged (const CurrentStepChangedEvent& event);
    void notifyLfoChanged (const LfoChangedEvent& event) override;
    void notifyMacroChanged (const MacroChangedEvent& event) override;
    void notifyStepParameterChanged (int trackIndex, int stepIndex, const juce::String& paramId,
                                     bool hasAutomation, float value);
    void notifyStepToggled (int trackIndex, int stepIndex, bool active);

    //==============================================================================
    // What the audio thread reports: lock-free, no allocation, any thread.

    /** A track's step fired; list 5 hears of it on the message thread. */
    void notifyTrackTriggered (int trackIndex) noexcept override;
    /** The host's transport stopped recording (or started it). */
    void notifyRecordingStateChangedAsync (bool recording) noexcept;
    /** The host moved a macro or switched the pattern: the macro timer must run. */
    void ensureMacroTimerRunning() noexcept;
    /** The engine's step or the tracks' positions moved. Only the newest
        report waits for the notice timer. Only the engine may call it (from
        its render, or holding its tracks lock): it reads the track list. */
    void stepPositionsChanged (int currentStep) noexcept override;
    /** A "trackVolume_" host parameter changed, on whatever thread the host
        uses: the engine's volume follows, so what plays is what is saved.
        Lock-free; a volume the engine cannot take now (a structural edit holds
        its tracks) waits for retryHostTrackVolumes(). */
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    /** Any thread, lock-free. Gives the engine the host volumes it could not take yet. */
    void retryHostTrackVolumes() noexcept;

    /** Message thread. Collects what the audio thread reported since the last
        call and tells the listeners; the notice timer calls it. */
    void drainAudioNotices();

    //==============================================================================
    // Requests that run later, each as one undo step with a snapshot before
    // and after. Requests of one kind queue up in the order made; the update
    // serves one per turn of the message loop, kinds in the order below.

    void requestRandomizeWithRanges (int trackIndex, int mode, std::vector<ParameterRange> ranges, const juce::String& undoName);
    void requestRandomizePatternForTrack (int trackIndex, const juce::String& undoName, float density = 0.3f);
    void requestClearAllStepAutomations (int trackIndex, const juce::String& undoName);
    void requestClearTrackParameterAutomation (int trackIndex, const juce::String& paramId, const juce::String& undoName);
    void requestClearStepParameter (int trackIndex, int stepIndex, const juce::String& paramId, const juce::String& undoName);
    void requestClearAllTriggers (const juce::String& undoName);
    /** The model changed behind the manager's back (a preset was applied): rebuild and tell the page soon. */
    void markStateDirty();
    /** How many requests wait to be served. */
    int getNumPendingRequests() const noexcept;

    //==============================================================================
    // Track and transport operations.

    void startPlayback();
    void stopPlayback();
    void setRecording (bool on);
    void setTempo (float bpm);
    /** Message thread, each editor tick. When the tempo that plays, or who sets
        it, differs from what the state holds (the host moved it): the state
        takes it and the quick listeners hear of it. */
    void followPlayingTempo();
    void setSelectedTrackIndex (int index);
    /** The new track's index, or -1 (and nothing changed) when the sequencer is full or the type unknown. */
    int addTrack (const juce::String& processorName);
    void removeTrack (int trackIndex);
    bool switchTrackVoice (int trackIndex, const juce::String& processorName);
    /** The copy's index, or -1 with the engine's reason in the error text when asked for. */
    int duplicateTrack (int trackIndex, juce::String* errorText = nullptr);
    /** Drum tracks counted from 0: track index minus one. */
    void moveTrack (int fromIndex, int toIndex);
    void setTrackName (int trackIndex, const juce::String& name);
    void toggleTrackLock (int trackIndex);
    void copyPattern (int fromPattern, int toPattern);
    void setPatternFromXml (int patternIndex, const juce::String& xml);
    void clearAll();
    void clearAllTriggers();
    void resetMasterTrackParameters();

    //==============================================================================
    // Parameter, step and mixer operations.

    void setTrackParameter (int trackIndex, const juce::String& paramId, float value);
    void setStepParameter (int trackIndex, int stepIndex, const juce::String& paramId, float value);
    void clearStepParameter (int trackIndex, int stepIndex, const juce::String& paramId);
    void clearTrackStepAutomation (int trackIndex);
    void clearTrackParameterAutomation (int trackIndex, const juce::String& paramId);
    void toggleParameterLock (int trackIndex, const juce::String& paramId);
    void setParameterLocks (int trackIndex, const juce::StringArray& paramIds, bool locked);

    void setStep (int trackIndex, int stepIndex, bool on);
    void setPatternStep (int trackIndex, int stepIndex, int patternIndex, bool on);
    void setPatternStepParameter (int trackIndex, int stepIndex, int patternIndex, const juce::String& paramId, float value);
    void clearPatternStepParameter (int trackIndex, int stepIndex, int patternIndex, const juce::String& paramId);
    bool isStepActive (int trackIndex, int stepIndex) const;
    bool hasStepParameter (int trackIndex, int stepIndex, const juce::String& paramId) const;
    float getStepParameterValue (int trackIndex, int stepIndex, const juce::String& paramId) const;

    void setTrackVolume (int trackIndex, float volume);
    void setTrackMute (int trackIndex, bool muted);
    void setTrackSolo (int trackIndex, bool solo, bool exclusive);
    void setMasterVolume (float volume);
    /** Brings every "trackVolume_" host parameter of an existing track to the engine's volume. */
    void syncTrackVolumeParameters();
    /** After the model changed behind the manager's back (a voice preset, a
        new song): every host parameter takes the value the song holds, and
        the name of the track it belongs to. */
    void syncHostParameters();

    void setTrackLength (int trackIndex, int length);
    void setTrackStepPosition (int trackIndex, int position);
    void setTrackClockDivider (int trackIndex, int divider);
    void setTrackSwing (int trackIndex, float swing);
    void setTrackHumanize (int trackIndex, float milliseconds);
    void setTrackChokeGroup (int trackIndex, int group);
    void setTrackPlaybackMode (int trackIndex, int mode);
    void setTrackMidiOutput (int trackIndex, const juce::String& identifier, const juce::String& name);
    void refreshAndBroadcast() override;
    void setEffectOrder (int trackIndex, const juce::StringArray& processorNames);

    void setMacroName (int macroIndex, const juce::String& name);
    void addMacroMapping (int macroIndex, const juce::String& trackId, const juce::String& paramId, float range);
    void removeMacroMapping (int macroIndex, const juce::String& trackId, const juce::String& paramId);
    void clearMacroMappings (int macroIndex);
    void addLfoMapping (int lfoIndex, const juce::String& trackId, const juce::String& paramId, bool bipolar, float depth);
    void removeLfoMapping (int lfoIndex, const juce::String& trackId, const juce::String& paramId);
    void setLfoMappingDepth (int lfoIndex, const juce::String& trackId, const juce::String& paramId, float depth);
    void setLfoMappingBipolar (int lfoIndex, const juce::String& trackId, const juce::String& paramId, bool bipolar);
    void clearLfoMappings (int lfoIndex);

    //==============================================================================
    // Randomiser entry points (the rules are the Sequencer's).

    void randomizePattern();
    void randomizeTrackParameters();
    void randomizeStepParameters();
    void randomizeStepParametersForTrackParameter (int trackIndex, const juce::String& paramId);
    /** Runs inside the deferred request, which rebuilds and notifies. */
    void randomizeWithRanges (int trackIndex, int mode, const std::vector<ParameterRange>& ranges);
    void randomizeStepTriggers (int trackIndex, float density);

    //==============================================================================
    // Undo history (SequencerStateManagerUndo.cpp). Message thread.
    //
    // Every edit is made first and recorded afterwards, so an action enters
    // the history applied. Each recording begins its own transaction: one
    // undo never takes back two unrelated edits.

    static constexpr int maxUndoGroupDepth = 11;
    static constexpr int undoRedoDepth = 999;

    /** Undoes the last transaction, marks the song modified and sends the full
        snapshot. False, with nothing done or sent, when there is nothing to undo. */
    bool undo();
    bool redo();
    bool canUndo() const { return undoManager.canUndo(); }
    bool canRedo() const { return undoManager.canRedo(); }

    /** Opens or nests a parameter-change group; the outermost begin takes the before-snapshot. */
    void beginUndoTransaction (const juce::String& name);
    /** Closes one level; closing the outermost records one state action. */
    void endUndoTransaction();
    int getUndoTransactionDepth() const noexcept { return undoTransactionDepth; }

    /** Records two whole-model trees as one undo step. Sample audio that the
        model still holds unchanged is left out of the stored trees. */
    void recordStateAction (const juce::String& description, const juce::ValueTree& before, const juce::ValueTree& after);
    /** Records actions already applied as one undo step under the name. */
    void recordUndoActions (const juce::String& name, std::vector<std::unique_ptr<juce::UndoableAction>> actions);
    void recordUndoAction (const juce::String& name, std::unique_ptr<juce::UndoableAction> action);

    /** The song without sample audio and without the transport, root "Sequencer". */
    juce::ValueTree createUndoSnapshot();
    juce::String createUndoSnapshotXml();
    /** Replaces the model by the tree, keeping the transport and the audio of
        sample tracks the tree names without audio (held now, or in held), and
        brings the host parameters to the restored song. False, with nothing
        changed, for a tree that is not a "Sequencer" one. */
    bool restoreState (const juce::ValueTree& tree, const StateRestore::HeldSamples& held = {});
    /** Puts a removed track back at the index from its XML (sample audio
        included), with the entries of the 8 patterns the XML carries. */
    void restoreRemovedTrack (int trackIndex, const juce::String& trackXml);
    /** One track's XML as the state tree stores it, sample audio included,
        with a "Patterns" child that holds the track's entry of each pattern;
        "" for a bad index. */
    juce::String getTrackStateXml (int trackIndex);
    void markModified() noexcept;
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    /** A song was loaded over the model: the history and an open group go,
        so no undo brings back part of the song before. */
    void forgetHistory();

    /** The stable id of the track at the index, or "". */
    juce::String getTrackId (int trackIndex) const;
    /** The index of the track with the id, or -1. */
    int findTrackIndex (const juce::String& trackId) const;
    /** Sets the track's lock to the value (through toggleTrackLock when it differs). */
    void setTrackLock (int trackIndex, bool locked);
    /** Moves a macro as the page does outside a gesture; the host parameter follows. */
    void setMacroValue (int macroIndex, float value);

    //==============================================================================
    Sequencer& getSequencer() noexcept { return *sequencer; }
    bool isMacroTimerRunning() const noexcept { return isTimerRunning(); }
    bool isNoticeTimerRunning() const noexcept { return noticeTimer.isTimerRunning(); }
    /** The macro timer's body; the timer calls it every 50 ms while it runs. */
    void timerCallback() override;

private:
    //==============================================================================
    struct PlayheadUpdate
    {
        int currentStep = 0;
        int numPositions = 0;
        std::array<int, 17> positions {};
    };

    /** The newest playhead report, handed from one writer to the message
        thread without waiting: the writer fills its own buffer, then swaps it
        with the middle one; the reader swaps the middle one out when it is new. */
    class PlayheadSlot
    {
    public:
        void publish (const PlayheadUpdate& update) noexcept;
        bool take (PlayheadUpdate& out) noexcept;

    private:
        static constexpr int freshBit = 4;
        std::array<PlayheadUpdate, 3> buffers {};
        int writeIndex = 0, readIndex = 1;
        std::atomic<int> middle { 2 };
        std::atomic_flag writing = ATOMIC_FLAG_INIT;
    };

    struct Request
    {
        enum class Kind { randomizeWithRanges, randomizeTrackPattern, clearStepAutomations,
                          clearParameterAutomation, clearStepParameter, clearAllTriggers };
        Kind kind = Kind::clearAllTriggers;
        int trackIndex = -1;
        int mode = 0;
        int stepIndex = -1;
        float density = 0.3f;
        juce::String paramId;
        std::vector<ParameterRange> ranges;
        juce::String undoName;
    };

    static constexpr int numRequestKinds = 6;

    struct NoticeTimer : juce::Timer
    {
        explicit NoticeTimer (SequencerStateManager& m) : owner (m) {}
        void timerCallback() override { owner.drainAudioNotices(); }
        SequencerStateManager& owner;
    };

    /** The ten lists' add and remove: the timers run while anyone listens. */
    template <typename List, typename Callback>
    ListenerKey startListening (List& list, Callback listener);
    template <typename List>
    void stopListening (List& list, ListenerKey key);
    /** The first listener came: the snapshot is brought up to date and the timers start. */
    void pageArrived();

    void handleAsyncUpdate() override;
    void queueRequest (Request request);
    void serveRequest (const Request& request);
    void runRequestOperation (const Request& request);
    void publishPlayhead (const PlayheadUpdate& update);
    void fillPlayheadUpdate (PlayheadUpdate& update, int currentStep) const noexcept;
    void takeHostTrackVolumes();
    /** False when the engine's tracks are being edited and the volume must wait. */
    bool followHostTrackVolume (int trackIndex) noexcept;

    void finishStructuralEdit();
    template <typename Field, typename Value>
    void writeTrackField (int trackIndex, Field vurn::UITrack::* field, Value value);
    template <typename Edit>
    void editCachedParameter (int trackIndex, const juce::String& paramId, Edit&& edit);

    enum class HistoryStep { back, forward };
    /** Undo or redo with the depth held at undoRedoDepth, then the full snapshot. */
    bool stepThroughHistory (HistoryStep step);

    void setCachedPlaying (bool playing);
    bool isCachedPlaying() const;
    void setCachedRecording (bool recording);

    //==============================================================================
    /** Builds the cache from the engine now. */
    void rebuildSnapshot() const;
    /** Every read or patch of the cache goes through this first: a patch of
        a stale cache would be lost when it is rebuilt. Message thread. */
    void ensureSnapshotFresh() const;

    //==============================================================================
    StateManagerHost& host;
    Sequencer* sequencer;
    // A cache: built on the first read after a change nobody listened to.
    mutable SequencerState state;
    mutable bool snapshotStale = false;
    juce::ReadWriteLock stateLock;
    juce::UndoManager undoManager { 30000, 30 };
    int undoTransactionDepth = 0;
    juce::ValueTree undoTransactionBeforeState;
    StateRestore::HeldSamples undoTransactionBeforeSamples;
    juce::String undoTransactionName;

    std::atomic<ListenerKey> listenerKeyCounter { 1 };
    StateListenerList<SequencerState> quickStateListeners { listenerKeyCounter };
    StateListenerList<SequencerState> fullStateListeners { listenerKeyCounter };
    StateListenerList<ParameterChangedEvent> parameterChangedListeners { listenerKeyCounter };
    StateListenerList<CurrentStepChangedEvent> currentStepChangedListeners { listenerKeyCounter };
    StateListenerList<TrackTriggeredEvent> trackTriggeredListeners { listenerKeyCounter };
    StateListenerList<LfoChangedEvent> lfoChangedListeners { listenerKeyCounter };
    StateListenerList<MacroChangedEvent> macroChangedListeners { listenerKeyCounter };
    StateListenerList<StepParameterChangedEvent> stepParameterChangedListeners { listenerKeyCounter };
    StateListenerList<StepToggledEvent> stepToggledListeners { listenerKeyCounter };
    StateListenerList<TrackParameterChangedEvent> trackParameterChangedListeners { listenerKeyCounter };

    // What the audio thread hands over; the notice timer takes it.
    PlayheadSlot playheadSlot;
    std::atomic<std::uint32_t> triggeredTracks { 0 };
    std::atomic<int> pendingRecording { -1 }; // -1 none, else the flag
    std::atomic<bool> macroTimerWanted { false };
    std::atomic<bool> trackVolumesChanged { false };
    std::atomic<std::uint32_t> pendingHostVolumes { 0 }; // one bit per track the engine could not take yet
    std::array<juce::RangedAudioParameter*, maxTrackVolumeParameters> hostVolumeParameters {};

    std::array<std::deque<Request>, numRequestKinds> requests;
    bool stateDirty = false;

    std::atomic<bool> isReady { false };
    std::atomic<bool> isShuttingDown { false };

    std::array<float, numMacros> lastMacroValues {};
    std::array<bool, numMacros> lastMacroAutomated {};
    int lastPatternIndex = 0;

    NoticeTimer noticeTimer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerStateManager)
};

//==============================================================================
template <typename Field, typename Value>
void SequencerStateManager::writeTrackField (int trackIndex, Field vurn::UITrack::* field, Value value)
{
    ensureSnapshotFresh();
    const juce::ScopedWriteLock lock (stateLock);
    if (juce::isPositiveAndBelow (trackIndex, (int) state.tracks.size()))
        (*state.tracks[(size_t) trackIndex]).*field = (Field) value;
}

template <typename Edit>
void SequencerStateManager::editCachedParameter (int trackIndex, const juce::String& paramId, Edit&& edit)
{
    ensureSnapshotFresh();
    const juce::ScopedWriteLock lock (stateLock);
    if (! juce::isPositiveAndBelow (trackIndex, (int) state.tracks.size()))
        return;
    for (auto& p : state.tracks[(size_t) trackIndex]->parameters)
        if (p.id == paramId)
        {
            edit (p);
            return;
        }
}
