#pragma once

#include <juce_core/juce_core.h>

/** What the sequencer tells the layer that keeps the page and undo in step
    with the engine: a track fired, the model changed, an LFO or a macro was
    edited. The state manager implements it; the sequencer holds it through
    an atomic pointer that its owner sets and clears, and engine tests hand in
    a recording fake or none.

    notifyTrackTriggered() is called on the audio thread, stepPositionsChanged()
    on the audio thread or the message thread; the others on the message thread.
*/
class SequencerListener
{
public:
    /** An LFO's settings or mappings changed; changeType says which. */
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

    /** A macro's value, name, colour or mappings changed; changeType says which. */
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

    virtual ~SequencerListener() = default;

    /** Audio thread: no allocation, no lock. A track's step fired. */
    virtual void notifyTrackTriggered (int trackIndex) noexcept = 0;

    /** Audio thread (the step advanced, the host moved the position) or
        message thread (a track was moved, duplicated or given a new voice):
        no allocation, no lock. The current step and the tracks' step
        positions are new. */
    virtual void stepPositionsChanged (int currentStep) noexcept = 0;

    /** Message thread. The model changed; the page's snapshot follows it. */
    virtual void refreshAndBroadcast() = 0;

    /** Message thread. */
    virtual void notifyLfoChanged (const LfoChangedEvent& event) = 0;
    virtual void notifyMacroChanged (const MacroChangedEvent& event) = 0;
};
