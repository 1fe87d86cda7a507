#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class RI909Processor;

/** One beat of the editor's 33 ms timer: hands the host-automation notices
    the audio thread queued to the state manager, reports tracks whose
    options the host changed, and builds the four live-value events from
    what the engine holds at this moment.

    Owned by the editor, whose timer calls tick(); a test calls it directly
    in place of the timer. An event whose values have not changed since it
    was last sent is left out, so a page standing still does no work, but
    every event goes out at least once a second, for a page that has just
    (re)loaded. Only the events of the values the page says it shows are
    sent; until it says, all are. Message thread.
*/
class LiveValueTicker
{
public:
    using EmitEvent = std::function<void (const juce::Identifier& eventId, const juce::var& payload)>;

    /** emitMetadata sends "trackMetadataUpdate" for one track. */
    LiveValueTicker (RI909Processor& processor, std::function<void (int trackIndex)> emitMetadata);

    /** Message thread. The queues and the dirty mask are drained whether or
        not there is a page; with an emitter the live values are sent. */
    void tick (const EmitEvent& emitLiveValue);

    /** The live values the page shows, by the page's names ("meters",
        "compressor", "lfo", "wavetable"): the others are no longer built or
        sent, and one shown again goes out at the next tick. Unknown names
        are ignored. */
    void showOnly (const juce::StringArray& topics);

    /** What a track without a compressor reports. */
    static constexpr double meterFloorDb = -100.0;
    /** Ticks after which an unchanged event is sent again. */
    static constexpr int resendTicks = 30;

    //==============================================================================
    // The live-value payloads, built from the engine as it is now.
    juce::var buildLfoPositions() const;
    juce::var buildRmsLevels() const;
    juce::var buildCompressorLevels() const;
    juce::var buildWavetablePositions() const;

private:
    RI909Processor& processor;
    std::function<void (int)> emitTrackMetadata;
    juce::String lastSent[4];
    bool shown[4] { true, true, true, true };
    int ticksSinceResend = 0;

    JUCE_DECLARE_NON_COPYABLE (LiveValueTicker)
};
