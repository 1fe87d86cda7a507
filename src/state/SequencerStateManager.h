#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

class RI909Processor;
class Sequencer;

/** The edit operations, snapshots and change events between the engine, the
    page, the host and undo.

    Owned by the processor, made after the parameter state and the sequencer.
    Message thread, except where a member says otherwise.

    Only what the plug-in shell calls exists so far; the state issue builds
    the rest.
*/
class SequencerStateManager : private juce::Timer
{
public:
    explicit SequencerStateManager (RI909Processor& processor);
    ~SequencerStateManager() override;

    /** The host parameter list: macros, track volumes and the current pattern. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createStaticParameterLayout (Sequencer& sequencer);

    /** Any thread, lock-free. Makes sure the 50 ms macro timer runs. */
    void ensureMacroTimerRunning() noexcept;

    /** Any thread, lock-free. */
    void notifyRecordingStateChangedAsync (bool recording) noexcept;

    void refreshAndBroadcast();

    int getMacroTimerTicks() const noexcept { return macroTimerTicks.load(); }

private:
    void timerCallback() override;

    RI909Processor& processor;
    std::atomic<int> macroTimerTicks { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerStateManager)
};
