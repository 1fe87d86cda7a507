#pragma once

#include "../sequencer/SequencerListener.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class StateManagerHost;

/** The edit operations, snapshots and change events between the engine, the
    page, the host and undo.

    Owned by the processor, made after the parameter state and the sequencer.
    It reaches the processor through StateManagerHost and hears the engine as
    its SequencerListener. Message thread, except where a member says
    otherwise.

    Only what the plug-in shell and the host bridges call exists so far.
*/
class SequencerStateManager : public SequencerListener,
                              private juce::Timer
{
public:
    explicit SequencerStateManager (StateManagerHost& host);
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

    /** Any thread, lock-free. Makes sure the 50 ms macro timer runs. */
    void ensureMacroTimerRunning() noexcept;

    /** Any thread, lock-free. */
    void notifyRecordingStateChangedAsync (bool recording) noexcept;

    void refreshAndBroadcast() override;

    /** Audio thread, lock-free. A track's step fired; the page hears of it
        from the message thread (takeTriggeredTracks). */
    void notifyTrackTriggered (int trackIndex) noexcept override;
    /** Message thread. The tracks triggered since the last call, one bit each. */
    std::uint32_t takeTriggeredTracks() noexcept { return triggeredTracks.exchange (0); }

    //==============================================================================
    // Change notices. Message thread; listeners run synchronously, on a copy
    // of the list, so a listener may add another.
    void notifyTrackParameterChanged (int trackIndex, const juce::String& paramId, const juce::String& group,
                                      float value, float modulatedValue);
    void notifyLfoChanged (const LfoChangedEvent& event) override;
    void notifyMacroChanged (const MacroChangedEvent& event) override;

    void addTrackParameterChangedListener (std::function<void (const TrackParameterChangedEvent&)> listener);
    void addLfoChangedListener (std::function<void (const LfoChangedEvent&)> listener);
    void addMacroChangedListener (std::function<void (const MacroChangedEvent&)> listener);

    /** Message thread. Renames a macro and renames its host parameter. */
    void setMacroName (int macroIndex, const juce::String& name);

    int getMacroTimerTicks() const noexcept { return macroTimerTicks.load(); }

private:
    void timerCallback() override;

    StateManagerHost& host;
    std::vector<std::function<void (const TrackParameterChangedEvent&)>> trackParameterListeners;
    std::vector<std::function<void (const LfoChangedEvent&)>> lfoListeners;
    std::vector<std::function<void (const MacroChangedEvent&)>> macroListeners;
    std::atomic<int> macroTimerTicks { 0 };
    std::atomic<std::uint32_t> triggeredTracks { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerStateManager)
};
