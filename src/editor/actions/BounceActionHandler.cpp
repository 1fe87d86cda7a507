/*
 * Turns the page's bounce calls into calls on the processor and packs the results into objects for
 * the page. A start reads the payload into a request, checks its pattern and tracks, then hands it
 * over with two callbacks. The reply only tells whether the bounce started; progress and the final
 * result follow as events through the context's emitEvent. Cancel and status ask the processor
 * directly, and no state is kept here between calls.
 */
#include "BounceActionHandler.h"

#include "../../shell/DataFolder.h"
#include "../../shell/RI909Processor.h"
#include "../PageObject.h"
#include "PayloadFields.h"

#include <algorithm>
#include <array>

namespace
{
constexpr auto makeObject = PageObject::make;

// Gives a refused start the same two fields as the normal start reply, so the page reads both the
// same way.
void replyStartFailed (const BounceActionHandler::Reply& reply, const juce::String& error)
{
    reply (makeObject ({ { "success", false }, { "error", error } }));
}

// Reads and the page's own focus and key plumbing stay open during a bounce;
// a second start is refused by the processor itself.
constexpr std::array<int, 25> actionsAllowedDuringBounce {
    60,  // GET_SEQUENCER_STATE
    61,  // GET_CURRENT_MODE
    63,  // GET_PARAMETER_CONFIGURATION_JSON
    64,  // GET_PROCESSOR_PARAMETER_CONFIGURATION
    65,  // GET_TRACK_EFFECT_ORDER
    66,  // GET_MINIMAL_STATE
    73,  // GET_CURRENT_PRESET_PATH
    94,  // GET_UNDO_STATE
    113, // GET_THEME_PREFERENCES
    116, // GET_UPDATE_PREFERENCES
    140, // RELEASE_KEYBOARD_FOCUS
    152, // GET_INTERNAL_BLOCK_SIZE
    171, // GET_CURRENT_PATTERN
    202, // GET_SAMPLE_FAVOURITES
    210, // GET_SAMPLE_PREVIEW_VOLUME
    212, // GET_MIDI_BASE_NOTE
    215, // GET_PRIVACY_SETTINGS
    217, // SET_TEXT_INPUT_FOCUSED
    218, // FORWARD_SPACE_KEY_TO_HOST
    222, // GET_MIDI_OUTPUT_DEVICES
    225, // GET_DRUM_TRACK_MIDI_OUTPUT
    BounceActionHandler::startAudioBounce,
    BounceActionHandler::cancelAudioBounce,
    BounceActionHandler::getAudioBounceStatus,
    233, // RESOLVE_QUIT_PROMPT
};
} // namespace

// A code that is not in the list is refused, so a new action stays blocked during a bounce until
// it is added: 61 passes, 77 does not. The array's size is written out and must match the list;
// too large a number would fill up with zeros and let code 0 through.
bool BounceActionHandler::isAllowedDuringBounce (int actionCode) noexcept
{
    return std::find (actionsAllowedDuringBounce.begin(), actionsAllowedDuringBounce.end(), actionCode)
           != actionsAllowedDuringBounce.end();
}

vurn::bounce::Request BounceActionHandler::parseBounceRequest (const juce::var& payload, const juce::File& bounceFolder,
                                                               const juce::String& takeStamp, int renderSeed)
{
    using namespace PayloadFields;
    vurn::bounce::Request r;
    // Not range-checked here; handleStart refuses values outside 0 to 7 after parsing.
    r.patternIndex = readIntField (payload, "patternIndex", 0);
    // Held to 1 to 64 bars: 0 becomes 1 and 100 becomes 64.
    r.numBars = juce::jlimit (1, 64, readIntField (payload, "numBars", 16));
    r.exportName = readStringField (payload, "exportName", {});
    // Letter case does not matter, and any other mode gives a mix.
    r.stems = readStringField (payload, "mode", "mix").equalsIgnoreCase ("stems");
    // Elements without an integer value are skipped silently, so a list made only of those ends up
    // empty and handleStart refuses it. Order and repeats are kept.
    for (const auto& element : readStringArrayField (payload, "trackIndices"))
        if (const auto index = numberAsInt (element))
            r.trackIndices.push_back (*index);
    r.outputDir = bounceFolder;
    r.takeStamp = takeStamp;
    r.renderSeed = renderSeed;
    r.blockSize = 32;
    return r;
}

juce::var BounceActionHandler::buildBounceFinishedPayload (const vurn::bounce::Result& result, const juce::File& bounceFolder)
{
    juce::Array<juce::var> files;
    for (const auto& f : result.files)
        files.add (makeObject ({ { "trackIndex", f.trackIndex },
                                 { "trackName", f.trackName },
                                 { "filePath", f.filePath },
                                 { "fileName", juce::File (f.filePath).getFileName() },
                                 { "seamPeakDb", f.seamPeakDb },
                                 { "seamDriftDb", f.seamDriftDb } }));

    juce::Array<juce::var> warnings;
    for (const auto& w : result.warnings)
        warnings.add (w);

    // The rate is tested before the division, so a result without one reports 0 seconds; 96000
    // samples at 48000 Hz give 2.0.
    return makeObject ({ { "success", result.success },
                         { "cancelled", result.cancelled },
                         { "error", result.error },
                         { "numSamples", (juce::int64) result.numSamples },
                         { "sampleRate", result.sampleRate },
                         { "tempo", result.tempo },
                         { "durationSeconds", result.sampleRate > 0.0 ? (double) result.numSamples / result.sampleRate : 0.0 },
                         { "outputDir", bounceFolder.getFullPathName() },
                         { "files", files },
                         { "warnings", warnings } });
}

void BounceActionHandler::handleStart (const juce::var& payload, const Context& context, const Reply& reply)
{
    try
    {
        if (context.processor == nullptr)
            return replyStartFailed (reply, "No processor");

        const auto bounceFolder = getAppDataFolder().getChildFile (DataLayout::bouncesFolderName);
        // A folder that cannot be made is reported by the render.
        bounceFolder.createDirectory();

        // The stamp goes down to the minute, so two starts within one minute share it.
        const auto takeStamp = juce::Time::getCurrentTime().formatted ("%y%m%d%H%M");
        const int renderSeed = juce::Random::getSystemRandom().nextInt();
        auto request = parseBounceRequest (payload, bounceFolder, takeStamp, renderSeed);

        // The cast folds both limits into one test: -1 turns into a huge unsigned number and fails
        // just as 8 does.
        if ((unsigned) request.patternIndex > 7u)
            return replyStartFailed (reply, "Invalid pattern");
        if (request.trackIndices.empty())
            return replyStartFailed (reply, "Select at least one track");

        // Both callbacks copy the functions they need, because the context is only a reference and
        // they can run after this call has returned.
        auto onProgress = [emit = context.emitEvent] (float p)
        {
            if (emit)
                emit (progressEvent, makeObject ({ { "progress", p } }));
        };
        // A failed or cancelled bounce also sends the finished event, but only a successful one
        // reports the folder, and does so before the event.
        auto onComplete = [emit = context.emitEvent, written = context.onBounceWritten, bounceFolder] (const vurn::bounce::Result& r)
        {
            if (r.success && written)
                written (bounceFolder);
            if (emit)
                emit (finishedEvent, buildBounceFinishedPayload (r, bounceFolder));
        };

        juce::String error;
        // The request and callbacks are moved away here, so every check on the request has to come
        // before this line.
        const bool ok = context.processor->startBounce (std::move (request), std::move (onProgress), std::move (onComplete), &error);
        reply (makeObject ({ { "success", ok }, { "error", ok ? juce::String() : error } }));
    }
    catch (const std::exception& e)
    {
        replyStartFailed (reply, juce::String ("Error: ") + e.what());
    }
}

void BounceActionHandler::handleCancel (const Context& context, const Reply& reply)
{
    // Only passes the request on; the reply does not wait for the bounce to end.
    if (context.processor != nullptr)
        context.processor->requestBounceCancel();
    reply (makeObject ({ { "success", context.processor != nullptr } }));
}

void BounceActionHandler::handleStatus (const Context& context, const Reply& reply)
{
    // Progress is read only while a bounce runs, so an idle processor, or none, reports 0.
    const bool active = context.processor != nullptr && context.processor->isBounceRunning();
    const float progress = active ? context.processor->getBounceProgress() : 0.0f;
    reply (makeObject ({ { "active", active }, { "progress", progress } }));
}
