#pragma once

#include "HostParameterChanges.h"
#include "HostParameterLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class Sequencer;
class SequencerStateManager;

/** Keeps the 40 LFO host parameters ("lfo", index, "_", setting) and the
    sequencer's LfoManager in step: host moves reach the LFOs once per block
    and are queued for the editor; changes made through the sequencer's LFO
    setters reach the host inside one gesture.

    Owned by the processor, bound once in its constructor. pullFromHost() runs
    on the audio thread (or, in its turn, on the thread that saves); the LfoManager's setting setters it calls are single
    atomic stores, so nothing allocates there. The rest runs on the message
    thread.
*/
class LfoHostParameters
{
public:
    static constexpr int numLfos = 8;
    static constexpr int numSettings = 5; // waveform, sync mode, free rate, division, phase
    static constexpr int queueSize = 64;

    struct LfoSettingChange
    {
        int lfoIndex = 0;
        int setting = 0;
        float value = 0.0f;
    };

    /** Message thread, once. */
    void bind (juce::AudioProcessorValueTreeState& state, Sequencer& sequencer);

    /** Audio thread, once per block, after the track parameter routing. */
    void pullFromHost (Sequencer& sequencer) noexcept;

    /** Message thread; the sequencer's LFO-changed callback. */
    void pushToHost (int lfoIndex, int setting, float value);

    /** Message thread. Every setting takes the LFO's own value, after a
        restore that set them without the callback. */
    void pushAllFromSequencer (const Sequencer& sequencer);

    /** Message thread. Posts one "lfoChanged" event per queued notice;
        returns how many there were (each a change the host made). */
    int drainToStateManager (SequencerStateManager& stateManager);

    /** Any thread but the audio thread. Marks, by the processor's parameter
        index, every LFO setting: the song holds all eight LFOs. */
    void markParametersTheSongHolds (std::vector<bool>& byParameterIndex) const;

    void resyncLastValues() noexcept;
    void setSuppressed (bool shouldBeSuppressed) noexcept { suppressed.store (shouldBeSuppressed); }

private:
    struct LfoSettingEntry
    {
        HostParameterLink link;
        int lfoIndex = 0;
        int setting = 0;
    };

    std::array<LfoSettingEntry, numLfos * numSettings> entries;
    HostParameterChanges changes;
    juce::AbstractFifo changeFifo { queueSize };
    std::array<LfoSettingChange, queueSize> changeQueue {};
    std::atomic<bool> bound { false }, suppressed { false };
};
