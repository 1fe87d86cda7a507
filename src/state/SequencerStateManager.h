#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class RI909Processor;
class Sequencer;

namespace vurn
{
class MacroManager;
}

/** The edit operations, snapshots and change events between the engine, the
    page, the host and undo.

    Owned by the processor, made after the parameter state and the sequencer.
    Message thread, except where a member says otherwise.

    Only what the plug-in shell and the parameter bridges call exists so
    far; the state issue builds the rest.
*/
class SequencerStateManager : private juce::Timer
{
public:
    explicit SequencerStateManager (RI909Processor& processor);
    ~SequencerStateManager() override;

    /** A track parameter moved (host automation or an edit). */
    struct TrackParameterChangedEvent
    {
        int trackIndex = -1;
        juce::String paramId;
        float value = 0.0f;
        float modulatedValue = 0.0f;
        juce::String group;
    };

    struct LfoChangedEvent
    {
        int lfoIndex = -1;
        juce::String changeType;
        int waveform = 0;
        int syncMode = 0;
        float freeRate = 1.0f;
        int division = 4;
        float phase = 0.0f;
        juce::String color;
        juce::String trackId;
        juce::String paramId;
        float depth = 1.0f;
        bool bipolar = false;
    };

    struct MacroChangedEvent
    {
        int macroIndex = -1;
        juce::String changeType;
        float value = 0.0f;
        juce::String name;
        juce::String color;
        juce::String trackId;
        juce::String paramId;
        float range = 1.0f;
    };

    /** The whole host parameter list in its fixed order. The macro manager and
        the sequencer feed the dynamic names and must outlive the parameters. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createStaticParameterLayout (vurn::MacroManager& macroManager,
                                                                                            Sequencer& sequencer);

    /** Any thread, lock-free. Makes sure the 50 ms macro timer runs. */
    void ensureMacroTimerRunning() noexcept;

    /** Any thread, lock-free. */
    void notifyRecordingStateChangedAsync (bool recording) noexcept;

    void refreshAndBroadcast();

    /** Audio thread, lock-free. A track's step fired; the page hears of it
        from the message thread (takeTriggeredTracks). */
    void notifyTrackTriggered (int trackIndex) noexcept;
    /** Message thread. The tracks triggered since the last call, one bit each. */
    std::uint32_t takeTriggeredTracks() noexcept { return triggeredTracks.exchange (0); }

    //==============================================================================
    // Change notices. Message thread; listeners run synchronously, on a copy
    // of the list, so a listener may add another.
    void notifyTrackParameterChanged (int trackIndex, const juce::String& paramId, const juce::String& group,
                                      float value, float modulatedValue);
    void notifyLfoChanged (const LfoChangedEvent& event);
    void notifyMacroChanged (const MacroChangedEvent& event);

    void addTrackParameterChangedListener (std::function<void (const TrackParameterChangedEvent&)> listener);
    void addLfoChangedListener (std::function<void (const LfoChangedEvent&)> listener);
    void addMacroChangedListener (std::function<void (const MacroChangedEvent&)> listener);

    /** Message thread. Renames a macro and renames its host parameter. */
    void setMacroName (int macroIndex, const juce::String& name);

    int getMacroTimerTicks() const noexcept { return macroTimerTicks.load(); }

private:
    void timerCallback() override;

    RI909Processor& processor;
    std::vector<std::function<void (const TrackParameterChangedEvent&)>> trackParameterListeners;
    std::vector<std::function<void (const LfoChangedEvent&)>> lfoListeners;
    std::vector<std::function<void (const MacroChangedEvent&)>> macroListeners;
    std::atomic<int> macroTimerTicks { 0 };
    std::atomic<std::uint32_t> triggeredTracks { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerStateManager)
};
