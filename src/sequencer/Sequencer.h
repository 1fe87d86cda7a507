#pragma once

#include "../parameters/LfoManager.h"
#include "../parameters/MacroManager.h"
#include "SequencerTrack.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class SequencerHost;
class SequencerStateManager;

/** The engine model the processor drives: transport, tracks and their
    per-track output buffers.

    Owned by the processor. The audio thread calls the processing and
    transport members; structural edits come from the message thread under
    the write side of tracksLock.

    The clock, triggers and voices are not here yet: a block applies the
    macros and LFOs, then renders silence, and each track's buffer is marked
    silent. The macro and LFO forwarders are complete.
*/
class Sequencer
{
public:
    static constexpr int maxTracks = 17; // master + 16

    Sequencer();
    ~Sequencer();

    //==============================================================================
    /** Message thread, before playback. */
    void prepareToPlay (int samplesPerBlock, double sampleRate);

    /** Audio thread. Renders one sub-block into the view and each track's buffer. */
    void processBlock (juce::AudioBuffer<float>& view) noexcept;

    /** Audio thread. The track's buffer of the latest sub-block, or null. */
    const juce::AudioBuffer<float>* getTrackBuffer (int trackIndex) const noexcept;

    //==============================================================================
    // Transport: audio thread or message thread.
    void setTempo (double bpm) noexcept;
    double getTempo() const noexcept { return tempo.load(); }
    void start() noexcept;
    void stop() noexcept;
    bool isPlaying() const noexcept { return playing.load(); }
    void setRecording (bool shouldRecord) noexcept { recording.store (shouldRecord); }
    bool isRecording() const noexcept { return recording.load(); }
    void syncToHostPosition (juce::int64 timeInSamples, double ppq) noexcept;
    juce::int64 getLastHostPosition() const noexcept { return lastHostPosition.load(); }

    int getCurrentPattern() const noexcept { return currentPattern.load(); }
    /** Audio thread or message thread. */
    void setCurrentPattern (int index) noexcept;
    void resyncStepCursor() noexcept;

    /** Audio thread. step -2 means the current step. */
    void triggerTrack (int trackIndex, int sampleOffset, int step, float velocity) noexcept;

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

    //==============================================================================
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
    // Track options, in the sequencer's terms. Getters answer neutrally for a
    // bad index; setters clamp. Any thread, lock-free.
    int getTrackLength (int track) const noexcept;
    int getTrackClockDivider (int track) const noexcept;
    float getTrackSwing (int track) const noexcept;
    float getTrackHumanize (int track) const noexcept;
    int getTrackChokeGroup (int track) const noexcept;
    int getTrackPlaybackMode (int track) const noexcept;
    void setTrackLength (int track, int steps, bool notify) noexcept;
    void setTrackClockDivider (int track, int divider, bool notify) noexcept;
    void setTrackSwing (int track, float swing, bool notify) noexcept;
    void setTrackHumanize (int track, float ms, bool notify) noexcept;
    void setTrackChokeGroup (int track, int group, bool notify) noexcept;
    void setTrackPlaybackMode (int track, int mode, bool notify) noexcept;

    /** Message thread. Custom name, else the voice's name, else the unnamed text. */
    juce::String getTrackName (int track) const;
    /** Message thread. Like getTrackName, but never waits for a structural edit:
        while one runs it answers "Track n" (or "Master"). */
    juce::String tryGetTrackName (int track) const;

    /** Audio thread. Sets the base of the track's parameter and routes the
        value to its owner; unknown ids and tracks do nothing. */
    void applyHostTrackParameter (int trackIndex, const juce::String& paramId, float value) noexcept;

    /** Message thread. Appends a track built from the registry for the voice
        type, under the write lock; false when the list is full. Stands in for
        the engine's track construction. */
    bool addTrack (const juce::String& trackId, const juce::String& voiceType);

    //==============================================================================
    int getNumTracks() const noexcept { return (int) tracks.size(); }
    bool isPrepared() const noexcept { return prepared.load(); }

    /** Message thread. Note-offs for every note a voice still holds. */
    void releaseAllHeldNotes();
    /** Any thread. Re-binds tracks' MIDI outputs to router slots. */
    void syncMidiOutSlots();
    void notifyStateManagerForUIUpdate();

    //==============================================================================
    vurn::MacroManager macroManager;
    LfoManager lfoManager;

    std::atomic<SequencerHost*> host { nullptr };
    std::atomic<SequencerStateManager*> stateManager { nullptr };
    std::function<void (int lfoIndex, int setting, float value)> lfoChangedCallback;
    std::atomic<bool> hostSync { false };
    std::atomic<bool> hostIsBitwig { false };
    /** Set by the processor in a plug-in host: free LFOs then run while stopped. */
    std::atomic<bool> runsAsPlugin { false };

    /** Audio path and state save hold the read side; structural edits the write side. */
    mutable juce::ReadWriteLock tracksLock;
    std::vector<std::unique_ptr<SequencerTrack>> tracks;

    /** Stands in for the voices until the engine renders them: called at the
        end of processBlock with the main view and every track's buffer.
        Audio thread; set before playback. */
    std::function<void (juce::AudioBuffer<float>& view,
                        std::vector<juce::AudioBuffer<float>>& trackBuffers)> renderHook;

    /** What reached the engine, for diagnostics and tests of the shell. */
    struct Trace
    {
        std::atomic<int> triggers { 0 };
        std::atomic<int> lastTriggerTrack { -1 };
        std::atomic<int> lastTriggerOffset { -1 };
        std::atomic<float> lastTriggerVelocity { 0.0f };
        std::atomic<int> hostSyncs { 0 };
    };
    Trace trace;

private:
    std::atomic<bool> playing { false }, recording { false }, prepared { false };
    std::atomic<double> tempo { 120.0 };
    std::atomic<int> currentPattern { 0 };
    std::atomic<juce::int64> lastHostPosition { -1 };
    SequencerTrack* trackAt (int index) const noexcept;
    void clearModulationInput (const juce::String& trackId, const juce::String& paramId, int input) noexcept;

    std::atomic<double> samplePosition { 0.0 };

    std::vector<juce::AudioBuffer<float>> trackBuffers;
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sequencer)
};
