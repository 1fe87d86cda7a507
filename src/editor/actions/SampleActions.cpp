/*
 * Answers the page's requests about track samples, the preview player, the sample browser and
 * sample files on disk. Most handlers get just the service they need: the sequencer or the preview
 * manager by way of the processor, or the browser from the context. Track queries pass a shared
 * index check first, and preview requests run in a wrapper that turns exceptions into replies.
 * Loading a sample into a track is also started here; its reply only confirms the start, and the
 * outcome follows as a page event.
 */
#include "SampleActions.h"

#include "../../persistence/StrictJson.h"
#include "../../samples/SamplePreviewManager.h"
#include "../../samples/browser/SampleBrowserManager.h"
#include "../../sequencer/Sequencer.h"
#include "../../shell/DataFolder.h"
#include "../../shell/RI909Processor.h"
#include "../PageEvents.h"
#include "ActionServices.h"
#include "PayloadFields.h"

#include <charconv>

namespace SampleActions
{
namespace
{
using namespace PayloadFields;
using BridgeReplies::replyError;

void emit (const ActionHandlerContext& context, const juce::Identifier& id, const juce::var& payload)
{
    // Calling an empty std::function would throw, so a context without an event sink sends
    // nothing.
    if (context.emitEvent)
        context.emitEvent (id, payload);
}

/** Like printf's "%.6f", but never with a comma: hosts set LC_NUMERIC. */
juce::String sixDecimals (double value)
{
    // to_chars writes no terminating zero, hence the explicit length below. 0.5 becomes
    // "0.500000"; a value too long for the buffer, such as 1e300, reports an error and is answered
    // as "0.000000".
    char digits[64];
    const auto r = std::to_chars (digits, digits + sizeof (digits), value, std::chars_format::fixed, 6);
    return r.ec == std::errc() ? juce::String (digits, (size_t) (r.ptr - digits)) : juce::String ("0.000000");
}

juce::String successText() { return "{\"success\":true}"; }

juce::String failureText (const juce::String& message)
{
    // The var made from this pointer shares ownership by reference count and frees the object.
    // Writing it as JSON, rather than joining strings, keeps quotes in the message from breaking
    // the reply.
    auto* object = new juce::DynamicObject();
    object->setProperty ("success", false);
    object->setProperty ("error", message);
    return vurn::StrictJson::toString (juce::var (object));
}

/** Runs the body; an exception becomes the reply that failure makes of its message. */
template <typename Body, typename Failure>
void guarded (const BridgeReply& reply, Failure failure, Body&& body)
{
    // Covers only what the body throws while it runs, not work it leaves to another thread. A
    // return inside a body leaves just that lambda, so each path through a body has to give its
    // own reply.
    try
    {
        body();
    }
    catch (const std::exception& e)
    {
        failure (reply, juce::String (e.what()));
    }
}

// These two are the failure forms handed to guarded: an error text, or JSON with success set to
// false. An action uses the same form for its own refusals as for exceptions, so the page has one
// shape to read.
void answerError (const BridgeReply& reply, const juce::String& message) { replyError (reply, message); }
void answerFailure (const BridgeReply& reply, const juce::String& message) { reply (failureText (message)); }

/** The index of a track query, or none after refusing it. */
std::optional<int> queriedTrack (const juce::var& payload, Sequencer& sequencer, const BridgeReply& reply)
{
    const int index = readTrackIndex (payload);
    // With 8 tracks, 0 to 7 pass while -1 and 8 are refused. The refusal already replies, so a
    // caller that gets nothing must return without a reply of its own.
    if (index < 0 || index >= sequencer.getNumTracks())
    {
        replyError (reply, "Invalid track index");
        return std::nullopt;
    }
    return index;
}

/** A key of a browser payload, whatever its kind, as text; empty when missing. */
std::string browserField (const juce::var& payload, const juce::Identifier& key)
{
    const auto* object = payload.getDynamicObject();
    // A payload that is not an object, bare text included, counts as one without the key.
    return object != nullptr && object->hasProperty (key) ? object->getProperty (key).toString().toStdString() : std::string();
}

/** The payload itself, or what it holds as JSON text. */
juce::var parsedPayload (const juce::var& payload)
{
    // Lets a handler test one shape whether the page sent a structure or its JSON text. The text
    // may hold JSON of another kind, so the caller still checks what it got.
    return payload.isString() ? vurn::StrictJson::parse (payload.toString()) : payload;
}

std::vector<juce::String> textsOf (const juce::Array<juce::var>& values)
{
    std::vector<juce::String> texts;
    texts.reserve ((size_t) values.size());
    // Keeps the order and the count: an element that is not text is converted, not dropped.
    for (const auto& value : values)
        texts.push_back (value.toString());
    return texts;
}

//==============================================================================
// What a track holds.

void handleGetSampleWaveformData (const juce::var& payload, RI909Processor& processor, const BridgeReply& reply)
{
    auto& sequencer = processor.getSequencer();
    const auto track = queriedTrack (payload, sequencer, reply);
    if (! track.has_value())
        return;

    const int bars = readIntField (payload, "barCount", 32);
    // Caps how much work and how long a reply one request can ask for. A payload without a bar
    // count gets 32.
    if (bars > maxWaveformBars)
        return replyError (reply, "Invalid bar count");

    juce::StringArray values;
    // The array is put together by hand, so 0.5 and 1 give [0.500000,1.000000]. A decimal comma
    // here would split one value into two, which is why the values go through sixDecimals.
    for (const auto value : sequencer.getTrackSampleWaveform (*track, bars))
        values.add (sixDecimals (value));
    reply ("[" + values.joinIntoString (",") + "]");
}

void handleGetSampleFilename (const juce::var& payload, RI909Processor& processor, const BridgeReply& reply)
{
    // No else is needed: when there is no track, queriedTrack has already sent the refusal.
    if (const auto track = queriedTrack (payload, processor.getSequencer(), reply))
        reply (processor.getSequencer().getTrackSampleFileName (*track));
}

void handleGetSampleDuration (const juce::var& payload, RI909Processor& processor, const BridgeReply& reply)
{
    if (const auto track = queriedTrack (payload, processor.getSequencer(), reply))
        reply (sixDecimals (processor.getSequencer().getTrackSampleDuration (*track)));
}

void handleGetWavetableFrameData (const juce::var& payload, RI909Processor& processor, const BridgeReply& reply)
{
    if (const auto track = queriedTrack (payload, processor.getSequencer(), reply))
        reply (processor.getSequencer().getWavetableFrameData (*track));
}

//==============================================================================
// The preview player.

void handlePreviewAudioSample (const juce::var&, RI909Processor& processor, const BridgeReply& reply)
{
    guarded (reply, answerError, [&]
    {
        if (processor.getSamplePreviewManager().startPreview())
            return reply (successText());
        replyError (reply, "Failed to start preview playback");
    });
}

void handleLoadSampleToPreview (const juce::var& payload, RI909Processor& processor, const BridgeReply& reply)
{
    guarded (reply, answerError, [&]
    {
        // An empty path and a relative one both give no file and get the same refusal.
        const auto file = fileFromPagePath (readStringField (payload, "filePath", {}));
        if (! file.has_value())
            return replyError (reply, "No file path provided");

        const auto* object = payload.getDynamicObject();
        // Playing is the default: a payload without the key plays, and only a value that converts
        // to false turns it off.
        const bool autoPlay = object == nullptr || ! object->hasProperty ("autoPlay") || (bool) object->getProperty ("autoPlay");
        reply (processor.getSamplePreviewManager().loadSampleToPreview (*file, autoPlay));
    });
}

void handlePreloadSamplesBatch (const juce::var& payload, RI909Processor& processor, const BridgeReply& reply)
{
    guarded (reply, answerFailure, [&]
    {
        const auto paths = parsedPayload (payload);
        if (! paths.isArray())
            return reply (failureText ("Payload must be an array of file paths"));

        // The success reply below says that this call returned without an exception, not how each
        // path fared.
        processor.getSamplePreviewManager().preloadSamplesBatch (textsOf (*paths.getArray()));
        reply (successText());
    });
}

void handlePreloadNeighboringSamples (const juce::var& payload, RI909Processor& processor, const BridgeReply& reply)
{
    guarded (reply, answerFailure, [&]
    {
        const auto request = parsedPayload (payload);
        // The object and its list are checked in turn, so the reply tells a wrong payload from a
        // wrong allFiles.
        if (request.getDynamicObject() == nullptr)
            return reply (failureText ("Payload must be an object with currentPath and allFiles"));

        const auto allFiles = request.getProperty ("allFiles", {});
        if (! allFiles.isArray())
            return reply (failureText ("allFiles must be an array"));

        processor.getSamplePreviewManager().emptyPreloadHook (request.getProperty ("currentPath", {}).toString(),
                                                              textsOf (*allFiles.getArray()));
        reply (successText());
    });
}

void handlePreloadSampleImmediate (const juce::var& payload, RI909Processor& processor, const BridgeReply& reply)
{
    guarded (reply, answerFailure, [&]
    {
        // The page sends the path as the bare payload.
        const auto path = payload.isString() ? payload.toString() : juce::String();
        // Any payload that is not text was turned into an empty string above, so an object holding
        // a path is refused here as well.
        if (path.isEmpty())
            return reply (failureText ("File path is required"));

        processor.getSamplePreviewManager().preloadSampleImmediate (path);
        reply (successText());
    });
}

void handleGetSamplePreviewVolume (const juce::var&, RI909Processor& processor, const BridgeReply& reply)
{
    guarded (reply, answerError, [&]
    {
        // This reply is the object itself, not JSON text as in the preload actions, so the page
        // must not parse it as a string.
        auto* object = new juce::DynamicObject();
        object->setProperty ("volume", (double) processor.getSamplePreviewVolume());
        reply (juce::var (object));
    });
}

void handleSetSamplePreviewVolume (const juce::var& payload, RI909Processor& processor, const BridgeReply& reply)
{
    guarded (reply, answerError, [&]
    {
        // A request without a volume sets 0.85; it does not leave the current value as it was.
        processor.setSamplePreviewVolume ((float) readDoubleField (payload, "volume", 0.85));
        reply ("Volume set");
    });
}

//==============================================================================
// The sample browser and the page's files.

void handleBrowseFolder (const juce::var& payload, SampleBrowserManager& browser)
{
    // A missing path is passed on as empty text. Action 104 relies on this when it calls here with
    // an empty payload.
    browser.browseFolder (browserField (payload, "path"));
}

void handleToggleFavourite (const juce::var& payload, SampleBrowserManager& browser)
{
    // The flag is false only for the exact text "file", so a missing kind gives true. A payload
    // that is not an object changes nothing, though the page still hears "ok".
    if (payload.getDynamicObject() != nullptr)
        browser.toggleFavourite (browserField (payload, "path"), browserField (payload, "kind") != "file");
}

void handleGetFavourites (const juce::var&, SampleBrowserManager& browser)
{
    // The handler has no access to the reply, so the list cannot travel in it: the browser sends
    // the favourites itself, and the request is answered with a plain "ok".
    browser.sendFavourites();
}

void handleRemoveDirectory (const juce::var& payload, SampleBrowserManager& browser)
{
    // Without this test a payload of the wrong kind would ask the browser to remove an empty path.
    if (payload.getDynamicObject() != nullptr)
        browser.removeUserDirectory (browserField (payload, "path"));
}

void handleSearch (const juce::var& payload, SampleBrowserManager& browser)
{
    browser.searchSamples (browserField (payload, "query"));
}

void handleRevealSamplesFolder (const juce::var& payload, const ActionHandlerContext& context, const BridgeReply& reply)
{
    const auto path = juce::String (browserField (payload, "path"));
    auto folder = fileFromPagePath (path);
    // An empty path stands for the default folder. It is created first so that there is something
    // to show; creating one that exists does no harm.
    if (path.isEmpty())
    {
        folder = getAppDataFolder().getChildFile ("Samples");
        folder->createDirectory();
    }

    // A relative path names nothing to show; the page hears "ok" regardless.
    if (folder.has_value() && context.revealToUser)
        context.revealToUser (*folder);
    reply ("ok");
}

void handleExternalFileDragFinished (const juce::var& payload, const ActionHandlerContext& context, const BridgeReply& reply)
{
    juce::StringArray paths;
    for (const auto& value : readStringArrayField (payload, "filePaths"))
        paths.add (value.toString());

    // The hook is optional, and it is called even when the payload held no paths.
    if (context.releaseOwnedTempFiles)
        context.releaseOwnedTempFiles (paths);
    reply ("ok");
}
} // namespace

//==============================================================================
std::optional<juce::File> fileFromPagePath (const juce::String& path)
{
    // juce::File expects an absolute path, so only text with a leading slash gets that far:
    // "/kicks/a.wav" gives a file, while "a.wav" and empty text give none.
    if (! path.startsWithChar ('/'))
        return std::nullopt;
    return juce::File (path);
}

std::function<void (int, bool, const juce::String&)>
    reportLoadOutcome (std::function<void (const juce::Identifier&, const juce::var&)> emitEvent, const juce::String& name,
                       std::function<void()> cleanUp)
{
    // The callback owns copies of all it needs, because it may run long after the request that
    // started the load has returned.
    return [emitEvent = std::move (emitEvent), name, cleanUp = std::move (cleanUp)] (int index, bool success, const juce::String& message)
    {
        // Comes before the test of the event sink and on both outcomes, so the clean-up also
        // happens when the load failed or nobody listens.
        if (cleanUp)
            cleanUp();
        if (! emitEvent)
            return;
        if (success)
            emitEvent (PageEvents::sampleLoaded, PageEvents::buildSampleLoaded (index, name));
        else
            emitEvent (PageEvents::sampleLoadingFailed, PageEvents::buildSampleLoadingFailed (index, message));
    };
}

void startSampleLoadFromFile (int trackIndex, const juce::File& file, const ActionHandlerContext& context,
                              const BridgeReply& reply)
{
    try
    {
        auto& sequencer = context.processor->getSequencer();
        // The null test must come first, as isMaster is read through the pointer. The refusal
        // comes before the started event, so the page sees no load begin on the master track.
        if (const auto* track = sequencer.getTrack (trackIndex); track != nullptr && track->isMaster)
            return reply ("Error: Cannot load sample on master track");

        const auto name = file.getFileName();
        // Sent before the load is started, so the page hears of the start before the outcome, even
        // if the callback were to come at once.
        emit (context, PageEvents::sampleLoadingStarted, PageEvents::buildSampleLoadingStarted (trackIndex, name));

        sequencer.loadSampleFromFileAsync (trackIndex, file, reportLoadOutcome (context.emitEvent, name));
        reply ("Loading sample in background...");
    }
    catch (const std::exception& e)
    {
        reply ("Error: " + juce::String (e.what()));
    }
}
} // namespace SampleActions

//==============================================================================
void ActionFamilies::registerSampleActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace SampleActions;
    using ProcessorHandler = void (const juce::var&, RI909Processor&, const BridgeReply&);
    const std::pair<int, ProcessorHandler*> processorHandlers[] = {
        { 101, handleGetSampleWaveformData },     { 102, handleGetSampleFilename },         { 103, handleGetSampleDuration },
        { 216, handleGetWavetableFrameData },     { 106, handlePreviewAudioSample },        { 108, handleLoadSampleToPreview },
        { 110, handlePreloadSamplesBatch },       { 111, handlePreloadNeighboringSamples }, { 115, handlePreloadSampleImmediate },
        { 210, handleGetSamplePreviewVolume },    { 211, handleSetSamplePreviewVolume },
    };
    // Each lambda copies its function pointer, since the table is gone when registration returns.
    // The state manager is dropped here because none of these handlers takes one.
    for (const auto& [code, handler] : processorHandlers)
        setServiceHandler (d, code, c, [handler] (const juce::var& payload, SequencerStateManager&, RI909Processor& processor,
                                                  const BridgeReply& reply)
        {
            handler (payload, processor, reply);
        });

    using BrowserHandler = void (const juce::var&, SampleBrowserManager&);
    const std::pair<int, BrowserHandler*> browserHandlers[] = {
        { 200, handleBrowseFolder }, { 201, handleToggleFavourite }, { 202, handleGetFavourites },
        { 204, handleRemoveDirectory }, { 205, handleSearch },
    };
    // The browser pointer is copied at registration, so a browser that is set must outlive the
    // handlers. These actions go straight to the dispatcher, as they need the browser and not the
    // processor.
    const auto setBrowserHandler = [&d, browser = c.sampleBrowser] (int code, auto handler)
    {
        d.setHandler (code, [code, browser, handler] (const juce::var& payload, const BridgeReply& reply)
        {
            // Tested at each call, so the action is registered even without a browser and the page
            // gets an answer naming its code.
            if (browser == nullptr)
                return reply (notAvailableReply (code));
            handler (payload, *browser, reply);
        });
    };
    // The common "ok" is added here, after the browser call has returned, which keeps the five
    // handlers free of reply handling.
    for (const auto& [code, handler] : browserHandlers)
        setBrowserHandler (code, [handler] (const juce::var& payload, SampleBrowserManager& browser, const BridgeReply& reply)
        {
            handler (payload, browser);
            reply ("ok");
        });
    setBrowserHandler (104, [] (const juce::var&, SampleBrowserManager& browser, const BridgeReply& reply)
    {
        handleBrowseFolder ({}, browser);
        reply ("ok");
    });
    // Registered apart from the table because its reply has to wait. The inner lambda copies the
    // reply, as the reference may be gone by the time the dialog closes.
    setBrowserHandler (203, [] (const juce::var&, SampleBrowserManager& browser, const BridgeReply& reply)
    {
        // Answered when the folder dialog closes, chosen or cancelled.
        browser.addUserDirectory ([reply] { reply ("ok"); });
    });

    // Both lambdas copy the whole context, since they run after registration has returned.
    // Whatever the context points to must still exist at that time.
    d.setHandler (160, [c] (const juce::var& payload, const BridgeReply& reply) { handleRevealSamplesFolder (payload, c, reply); });
    d.setHandler (179, [c] (const juce::var& payload, const BridgeReply& reply) { handleExternalFileDragFinished (payload, c, reply); });
}
