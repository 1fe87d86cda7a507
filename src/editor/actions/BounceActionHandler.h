#pragma once

#include "../../sequencer/bounce/BounceJob.h"

#include <juce_core/juce_core.h>

#include <functional>

class RI909Processor;

/** The page's bounce actions: start, cancel and status, and the list of
    actions the dispatcher still runs while a bounce is in progress.

    Stateless; every handler runs on the message thread and calls its reply
    exactly once before it returns. The dispatcher maps the action codes
    below to the handlers and answers any other action with
    "Error: Audio bounce in progress" while the processor's bounce runs and
    isAllowedDuringBounce refuses its code.
*/
class BounceActionHandler
{
public:
    static constexpr int startAudioBounce = 230;
    static constexpr int cancelAudioBounce = 231;
    static constexpr int getAudioBounceStatus = 232;

    static constexpr const char* progressEvent = "audioBounceProgress";
    static constexpr const char* finishedEvent = "audioBounceFinished";

    /** What the editor hands in for each call. Both callbacks may be empty;
        the editor makes them do nothing once it is gone. */
    struct Context
    {
        RI909Processor* processor = nullptr;
        std::function<void (const juce::String& eventName, const juce::var& payload)> emitEvent;
        std::function<void (const juce::File& bounceFolder)> onBounceWritten;
    };

    using Reply = std::function<void (const juce::var&)>;

    /** Replies {"success", "error"}; render failures come later in the finished event. */
    static void handleStart (const juce::var& payload, const Context& context, const Reply& reply);
    /** Replies {"success"}: true whenever there is a processor. */
    static void handleCancel (const Context& context, const Reply& reply);
    /** Replies {"active", "progress"}. */
    static void handleStatus (const Context& context, const Reply& reply);

    static bool isAllowedDuringBounce (int actionCode) noexcept;

    /** The request of a START_AUDIO_BOUNCE payload, with the folder, stamp
        and seed the start chose and the page's block size of 32. */
    static vurn::bounce::Request parseBounceRequest (const juce::var& payload, const juce::File& bounceFolder,
                                                     const juce::String& takeStamp, int renderSeed);

    /** The finished event's payload. */
    static juce::var buildBounceFinishedPayload (const vurn::bounce::Result& result, const juce::File& bounceFolder);
};
