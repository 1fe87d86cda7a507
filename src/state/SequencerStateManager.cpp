/*
 * Keeps a snapshot of the sequencer for the page and carries changes from the engine and the host
 * to the page's listeners. Reports that may come from the audio thread are left in atomics and a
 * lock-free playhead slot; drainAudioNotices() later collects them, updates the snapshot under
 * stateLock and calls the listeners. Host volume moves go the other way too, into the engine, with
 * a retry when its tracks are locked. The timers run only while somebody listens: the first
 * listener starts them after a fresh rebuild and the last one to leave stops them.
 */
#include "SequencerStateManager.h"

#include "../sequencer/Sequencer.h"
#include "StateManagerHost.h"

namespace
{
// The prefix and the trailing number must stay as parameterChanged() reads them back.
juce::String trackVolumeId (int trackIndex)
{
    return "trackVolume_" + juce::String (trackIndex);
}

// Runs the function and turns an exception into a log line. Whatever the function had left to do
// after the throw is skipped, but the caller carries on.
template <typename Function>
void logFailures (const char* what, Function&& function)
{
    try
    {
        function();
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog (juce::String (what) + " failed: " + e.what());
    }
    catch (...)
    {
        juce::Logger::writeToLog (juce::String (what) + " failed");
    }
}
} // namespace

SequencerStateManager::SequencerStateManager (StateManagerHost& h)
    : host (h),
      sequencer (&h.getSequencer())
{
    // Each action counts one unit, so this keeps 50 actions, or 10 transactions when they are bigger.
    undoManager.setMaxNumberOfStoredUnits (50, 10);
    // Not guarded, unlike the rebuild further down: an exception here leaves the constructor
    // before the engine or the host knows this object.
    refreshStateFromSequencer();

    lastMacroValues.fill (0.0f);
    lastMacroAutomated.fill (false);
    lastPatternIndex = sequencer->getCurrentPattern();
    // Set before the listener is stored, because stepPositionsChanged() drops reports while this
    // is false.
    isReady.store (true);

    undoManager.beginNewTransaction ("Initial State");
    sequencer->listener.store (this);

    logFailures ("State rebuild", [this] { refreshStateFromSequencer(); });

    for (int t = 0; t < maxTrackVolumeParameters; ++t)
    {
        // The pointer is kept before the listener is added, so that a callback finds it without
        // building a string or searching by name. An id without a parameter gives null, which
        // followHostTrackVolume() accepts.
        hostVolumeParameters[(size_t) t] = host.getParameterState().getParameter (trackVolumeId (t));
        host.getParameterState().addParameterListener (trackVolumeId (t), this);
    }
}

SequencerStateManager::~SequencerStateManager()
{
    // The flags change first, so that a step report or a drain arriving during the teardown
    // returns early.
    isShuttingDown.store (true);
    isReady.store (false);
    stopTimer();
    noticeTimer.stopTimer();
    cancelPendingUpdate();

    SequencerListener* self = this;
    // Clears the engine's pointer only if it still names this object; a listener stored by someone
    // else since then stays.
    sequencer->listener.compare_exchange_strong (self, nullptr);

    for (int t = 0; t < maxTrackVolumeParameters; ++t)
        host.getParameterState().removeParameterListener (trackVolumeId (t), this);
}

//==============================================================================
SequencerStateManager::ListenerKey SequencerStateManager::addQuickStateListener (std::function<void (const SequencerState&)> l)              { return startListening (quickStateListeners, std::move (l)); }
SequencerStateManager::ListenerKey SequencerStateManager::addFullStateListener (std::function<void (const SequencerState&)> l)               { return startListening (fullStateListeners, std::move (l)); }
SequencerStateManager::ListenerKey SequencerStateManager::addParameterChangedListener (std::function<void (const ParameterChangedEvent&)> l) { return startListening (parameterChangedListeners, std::move (l)); }
SequencerStateManager::ListenerKey SequencerStateManager::addCurrentStepChangedListener (std::function<void (const CurrentStepChangedEvent&)> l) { return startListening (currentStepChangedListeners, std::move (l)); }
SequencerStateManager::ListenerKey SequencerStateManager::addTrackTriggeredListener (std::function<void (const TrackTriggeredEvent&)> l)     { return startListening (trackTriggeredListeners, std::move (l)); }
SequencerStateManager::ListenerKey SequencerStateManager::addLfoChangedListener (std::function<void (const LfoChangedEvent&)> l)             { return startListening (lfoChangedListeners, std::move (l)); }
SequencerStateManager::ListenerKey SequencerStateManager::addMacroChangedListener (std::function<void (const MacroChangedEvent&)> l)         { return startListening (macroChangedListeners, std::move (l)); }
SequencerStateManager::ListenerKey SequencerStateManager::addStepParameterChangedListener (std::function<void (const StepParameterChangedEvent&)> l) { return startListening (stepParameterChangedListeners, std::move (l)); }
SequencerStateManager::ListenerKey SequencerStateManager::addStepToggledListener (std::function<void (const StepToggledEvent&)> l)           { return startListening (stepToggledListeners, std::move (l)); }
SequencerStateManager::ListenerKey SequencerStateManager::addTrackParameterChangedListener (std::function<void (const TrackParameterChangedEvent&)> l) { return startListening (trackParameterChangedListeners, std::move (l)); }

void SequencerStateManager::removeQuickStateListener (ListenerKey key)            { stopListening (quickStateListeners, key); }
void SequencerStateManager::removeFullStateListener (ListenerKey key)             { stopListening (fullStateListeners, key); }
void SequencerStateManager::removeParameterChangedListener (ListenerKey key)      { stopListening (parameterChangedListeners, key); }
void SequencerStateManager::removeCurrentStepChangedListener (ListenerKey key)    { stopListening (currentStepChangedListeners, key); }
void SequencerStateManager::removeTrackTriggeredListener (ListenerKey key)        { stopListening (trackTriggeredListeners, key); }
void SequencerStateManager::removeLfoChangedListener (ListenerKey key)            { stopListening (lfoChangedListeners, key); }
void SequencerStateManager::removeMacroChangedListener (ListenerKey key)          { stopListening (macroChangedListeners, key); }
void SequencerStateManager::removeStepParameterChangedListener (ListenerKey key)  { stopListening (stepParameterChangedListeners, key); }
void SequencerStateManager::removeStepToggledListener (ListenerKey key)           { stopListening (stepToggledListeners, key); }
void SequencerStateManager::removeTrackParameterChangedListener (ListenerKey key) { stopListening (trackParameterChangedListeners, key); }

template <typename List, typename Callback>
SequencerStateManager::ListenerKey SequencerStateManager::startListening (List& list, Callback listener)
{
    // Counted over all the lists and before the add, so only the very first listener of any kind
    // triggers pageArrived(). A later one of another kind must not wipe pending hits or force a
    // rebuild.
    const bool first = getNumListeners() == 0;
    const auto key = list.add (std::move (listener));
    if (first)
        pageArrived();
    return key;
}

// The timers stop when the last listener of any kind has gone, not when this one list is empty.
// The next startListening() then counts as a new arrival.
template <typename List>
void SequencerStateManager::stopListening (List& list, ListenerKey key)
{
    list.remove (key);
    if (getNumListeners() == 0)
    {
        // With nobody listening the timers would only keep a snapshot nobody reads.
        stopTimer();
        noticeTimer.stopTimer();
    }
}

void SequencerStateManager::pageArrived()
{
    // Timers need the message manager, so without one a listener is registered but nothing is
    // started.
    if (isShuttingDown.load() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    // Nobody followed the audio thread's notices while nobody listened: what
    // they keep is the newest (a step, a volume, the recording flag) and the
    // first ticks bring it, but old hits would flash now, and the snapshot
    // starts from what the engine holds.
    triggeredTracks.store (0);
    logFailures ("State rebuild", [this] { refreshStateFromSequencer(); });

    // Its first tick finds nothing moving and stops it, unless the host has moved something.
    startTimer (macroTimerIntervalMs);
    noticeTimer.startTimer (noticeIntervalMs);
}

// Every listener list must be in this sum. One left out would let the timers stop while it still
// has listeners.
size_t SequencerStateManager::getNumListeners() const noexcept
{
    return quickStateListeners.size() + fullStateListeners.size() + parameterChangedListeners.size()
         + currentStepChangedListeners.size() + trackTriggeredListeners.size() + lfoChangedListeners.size()
         + macroChangedListeners.size() + stepParameterChangedListeners.size() + stepToggledListeners.size()
         + trackParameterChangedListeners.size();
}

//==============================================================================
void SequencerStateManager::notifyQuickStateListeners()
{
    // No copy for nobody, and no build of a stale snapshot either.
    if (quickStateListeners.size() > 0)
        quickStateListeners.call (getStateSnapshot());
}

void SequencerStateManager::notifyFullStateListeners()
{
    if (fullStateListeners.size() > 0)
        fullStateListeners.call (getStateSnapshot());
}

void SequencerStateManager::notifyParameterChanged (int trackIndex, const juce::String& paramId, const juce::String& category,
                                                    float value, float modulatedValue)
{
    // The event is filled by position, and its order differs from the arguments: the category goes
    // last, after both values.
    parameterChangedListeners.call ({ trackIndex, paramId, value, modulatedValue, category });
}

void SequencerStateManager::notifyTrackParameterChanged (int trackIndex, const juce::String& paramId, const juce::String& category,
                                                         float value, float modulatedValue)
{
    trackParameterChangedListeners.call ({ trackIndex, paramId, value, modulatedValue, category });
}

void SequencerStateManager::notifyCurrentStepChanged (const CurrentStepChangedEvent& event) { currentStepChangedListeners.call (event); }
void SequencerStateManager::notifyLfoChanged (const LfoChangedEvent& event)                 { lfoChangedListeners.call (event); }
void SequencerStateManager::notifyMacroChanged (const MacroChangedEvent& event)             { macroChangedListeners.call (event); }

void SequencerStateManager::notifyStepParameterChanged (int trackIndex, int stepIndex, const juce::String& paramId,
                                                        bool hasAutomation, float value)
{
    // Here the value goes before the automation flag, the reverse of the argument order.
    stepParameterChangedListeners.call ({ trackIndex, stepIndex, paramId, value, hasAutomation });
}

void SequencerStateManager::notifyStepToggled (int trackIndex, int stepIndex, bool active)
{
    stepToggledListeners.call ({ trackIndex, stepIndex, active });
}

void SequencerStateManager::setCachedPlaying (bool playing)
{
    {
        // A rebuild that is due runs before the flag is written, so it can't replace the new value
        // afterwards. The inner scope releases the write lock before the listeners run, so a slow
        // listener doesn't hold up readers of the snapshot.
        ensureSnapshotFresh();
        const juce::ScopedWriteLock lock (stateLock);
        state.isPlaying = playing;
    }
    notifyQuickStateListeners();
}

bool SequencerStateManager::isCachedPlaying() const
{
    ensureSnapshotFresh();
    const juce::ScopedReadLock lock (stateLock);
    return state.isPlaying;
}

void SequencerStateManager::setCachedRecording (bool recording)
{
    {
        ensureSnapshotFresh();
        const juce::ScopedWriteLock lock (stateLock);
        state.isRecording = recording;
    }
    notifyQuickStateListeners();
}

//==============================================================================
// What the audio thread reports. Nothing here allocates, locks or posts.

void SequencerStateManager::notifyTrackTriggered (int trackIndex) noexcept
{
    // One bit per track: track 5 sets bit 5, value 32. Several hits of a track between two drains
    // merge into one event, and tracks from 32 up are not reported because the mask has no bit for
    // them.
    if (juce::isPositiveAndBelow (trackIndex, 32))
        triggeredTracks.fetch_or (1u << (unsigned) trackIndex);
}

void SequencerStateManager::notifyRecordingStateChangedAsync (bool recording) noexcept
{
    // Holds 1 or 0 until the drain puts back -1, which means nothing new. A second change before
    // that overwrites the first, so the page gets only the latest.
    pendingRecording.store (recording ? 1 : 0);
}

void SequencerStateManager::ensureMacroTimerRunning() noexcept
{
    // Only a wish is noted, as starting a timer can lock. drainAudioNotices() starts it on its
    // next run.
    macroTimerWanted.store (true);
}

void SequencerStateManager::parameterChanged (const juce::String& parameterId, float)
{
    // The mix plays the host's raw value and the song saves the engine's, so
    // the engine takes every host move; the page hears of it from the message thread.
    if (! parameterId.startsWith ("trackVolume_"))
        return;

    // "trackVolume_12" gives index 12. If the engine's tracks are locked at this moment, the
    // track's bit is kept for retryHostTrackVolumes().
    if (const auto index = parameterId.getTrailingIntValue(); juce::isPositiveAndBelow (index, maxTrackVolumeParameters))
        if (! followHostTrackVolume (index))
            pendingHostVolumes.fetch_or (1u << (unsigned) index);
    // Raised last, so a drain that sees the flag also sees the engine value or the retry bit
    // stored before it.
    trackVolumesChanged.store (true);
}

// Returns true when the move is dealt with, which includes having nothing to do, and false only
// when the tracks were locked and the caller must try again.
bool SequencerStateManager::followHostTrackVolume (int trackIndex) noexcept
{
    const auto* raw = host.getRawTrackVolume (trackIndex);
    const auto* parameter = hostVolumeParameters[(size_t) trackIndex];
    // Counts as done, since a retry would find the same null and the bit would never clear.
    if (raw == nullptr || parameter == nullptr)
        return true;

    // Only tries the lock, so an audio thread calling this never waits for a thread that is
    // editing the tracks.
    const TracksLock::ScopedTryRead sl (sequencer->tracksLock);
    if (! sl.isLocked())
        return false;

    // A host value that is the engine's on the host's grid is the engine's
    // own, pushed back: the engine keeps its exact value.
    const auto value = raw->load();
    const auto engine = sequencer->getTrackVolume (trackIndex);
    // The engine's value goes through the host's range and back before the comparison. On a grid
    // of 0.01, for example, an engine value of 0.753 comes back from the host as 0.75; the round
    // trip also gives 0.75, so 0.753 stays and the preset isn't marked as modified.
    if (trackIndex < sequencer->getNumTracks() && parameter->convertFrom0to1 (parameter->convertTo0to1 (engine)) != value)
    {
        sequencer->setTrackVolume (trackIndex, value);
        host.markPresetModified(); // the host changed the song's mix
    }
    return true;
}

void SequencerStateManager::retryHostTrackVolumes() noexcept
{
    // Takes all bits in one step, so a bit set by another thread during the loop lands in the
    // emptied mask and survives. With tracks 0 and 2 pending (binary 101) and only track 2 still
    // locked out, 100 is put back. The raw value is read again on each try, so the newest one
    // wins.
    auto pending = pendingHostVolumes.exchange (0);
    std::uint32_t left = 0;
    for (int t = 0; pending != 0; ++t, pending >>= 1)
        if ((pending & 1u) != 0 && ! followHostTrackVolume (t))
            left |= 1u << (unsigned) t;
    if (left != 0)
        pendingHostVolumes.fetch_or (left);
}

void SequencerStateManager::stepPositionsChanged (int currentStep) noexcept
{
    if (! isReady.load() || isShuttingDown.load())
        return;

    // Every thread hands its report over, the message thread too: the engine
    // calls this with its tracks locked, and page listeners run later, from
    // the notice timer, with no engine lock held.
    PlayheadUpdate update;
    fillPlayheadUpdate (update, currentStep);
    playheadSlot.publish (update);
}

void SequencerStateManager::fillPlayheadUpdate (PlayheadUpdate& update, int currentStep) const noexcept
{
    update.currentStep = currentStep;
    // The array has a fixed size so that a report needs no allocation; tracks beyond it are left
    // out.
    update.numPositions = juce::jmin (sequencer->getNumTracks(), (int) update.positions.size());
    for (int i = 0; i < update.numPositions; ++i)
        update.positions[(size_t) i] = sequencer->getTrackStepPosition (i);
}

void SequencerStateManager::PlayheadSlot::publish (const PlayheadUpdate& update) noexcept
{
    // A second writer at the same moment (a bounce starting while the audio
    // thread ends its block) drops its report rather than wait.
    if (writing.test_and_set (std::memory_order_acquire))
        return;

    // The writer owns one buffer, the reader another, and the third waits in the middle. A writer
    // fills its own and swaps it in with the fresh bit set. Say it writes to 0 while 1 waits:
    // afterwards 0 waits as fresh and 1 is next to be written. If 1 had not been read yet, its
    // report is lost, which is fine because only the newest position matters.
    buffers[(size_t) writeIndex] = update;
    writeIndex = middle.exchange (writeIndex | freshBit, std::memory_order_acq_rel) & ~freshBit;
    writing.clear (std::memory_order_release);
}

bool SequencerStateManager::PlayheadSlot::take (PlayheadUpdate& out) noexcept
{
    if ((middle.load (std::memory_order_acquire) & freshBit) == 0)
        return false;

    // Only the reader clears the fresh bit, so it is still set here even if a writer has swapped
    // again since the check; the reader then just gets the newer report. Handing back the old read
    // buffer without the bit marks the middle as already read. This holds for one reader at a
    // time.
    readIndex = middle.exchange (readIndex, std::memory_order_acq_rel) & ~freshBit;
    out = buffers[(size_t) readIndex];
    return true;
}

void SequencerStateManager::drainAudioNotices()
{
    if (isShuttingDown.load())
        return;

    // An exception ends this run early. Notices not reached yet keep their flags and are handled
    // on the next run.
    logFailures ("Audio notices", [this]
    {
        // The exchange comes first, so the wish is used up even when the timer already runs or
        // nobody listens.
        if (macroTimerWanted.exchange (false) && ! isTimerRunning() && getNumListeners() > 0)
            startTimer (macroTimerIntervalMs);

        if (const auto recording = pendingRecording.exchange (-1); recording >= 0)
            setCachedRecording (recording == 1);

        // A host starts and stops the sequencer from its audio thread; the page follows.
        if (const auto playing = sequencer->isPlaying(); playing != isCachedPlaying())
            setCachedPlaying (playing);

        // A delay switched on by the audio thread (automation, a macro, a
        // step) gets its store's pages here rather than there.
        sequencer->makeUsedDelayStoresResident();

        // Must come before the volumes are copied, so that a host move that was held up by the
        // lock reaches the engine first and the snapshot then shows it.
        retryHostTrackVolumes();
        if (trackVolumesChanged.exchange (false))
        {
            takeHostTrackVolumes();
            notifyQuickStateListeners();
        }

        if (PlayheadUpdate update; playheadSlot.take (update))
            publishPlayhead (update);

        // Events go out in track order, not in the order of the hits, which the mask doesn't keep.
        const auto triggered = triggeredTracks.exchange (0);
        for (int i = 0; i < 32; ++i)
            if ((triggered & (1u << (unsigned) i)) != 0)
                trackTriggeredListeners.call ({ i });
    });
}

void SequencerStateManager::takeHostTrackVolumes()
{
    ensureSnapshotFresh();
    const juce::ScopedWriteLock lock (stateLock);
    // The snapshot, the engine and the host parameters can differ in number of tracks, so only
    // those present in all three are copied.
    const auto count = juce::jmin ((int) state.tracks.size(), sequencer->getNumTracks(), maxTrackVolumeParameters);
    for (int i = 0; i < count; ++i)
        state.tracks[(size_t) i]->volume = sequencer->getEffectiveTrackVolume (i);
}

void SequencerStateManager::publishPlayhead (const PlayheadUpdate& update)
{
    CurrentStepChangedEvent event;
    event.currentStep = update.currentStep;
    // Only the filled part of the fixed array is copied, so the event's length is the number of
    // tracks reported.
    event.trackStepPositions.assign (update.positions.begin(), update.positions.begin() + update.numPositions);

    {
        ensureSnapshotFresh();
        const juce::ScopedWriteLock lock (stateLock);
        state.currentStep = update.currentStep;
        // The report may be older than the snapshot, and a track added or removed in between makes
        // their counts differ. The smaller one keeps both accesses in range.
        const auto count = juce::jmin ((int) state.tracks.size(), update.numPositions);
        for (int d = 0; d < count; ++d)
            state.tracks[(size_t) d]->stepPosition = update.positions[(size_t) d];
    }

    // Sent after the write lock is released and the snapshot updated, so a listener that asks for
    // the state finds the same positions as in its event.
    notifyCurrentStepChanged (event);
}
