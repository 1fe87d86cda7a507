#pragma once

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

    The clock, triggers and voices are not here yet: a block renders silence,
    and each track's buffer is marked silent.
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

    void setMacroValue (int index, float value) noexcept;
    float getMacroValue (int index) const noexcept;

    //==============================================================================
    int getNumTracks() const noexcept { return (int) tracks.size(); }
    bool isPrepared() const noexcept { return prepared.load(); }

    /** Message thread. Note-offs for every note a voice still holds. */
    void releaseAllHeldNotes();
    /** Any thread. Re-binds tracks' MIDI outputs to router slots. */
    void syncMidiOutSlots();
    void notifyStateManagerForUIUpdate();

    //==============================================================================
    std::atomic<SequencerHost*> host { nullptr };
    std::atomic<SequencerStateManager*> stateManager { nullptr };
    std::function<void (int lfoIndex, int setting, float value)> lfoChangedCallback;
    std::atomic<bool> hostSync { false };
    std::atomic<bool> hostIsBitwig { false };

    /** Audio path and state save hold the read side; structural edits the write side. */
    juce::ReadWriteLock tracksLock;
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
    std::array<std::atomic<float>, 8> macroValues {};

    std::vector<juce::AudioBuffer<float>> trackBuffers;
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sequencer)
};
