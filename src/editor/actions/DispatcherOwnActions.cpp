/*
 * Answers a mixed set of page actions: short state queries, loading the previewed sample into a
 * track, keyboard and text focus, the update check and the quit prompt. The registration at the
 * end ties each action code to its handler; handlers that use the sequencer or processor go
 * through setServiceHandler, the others are set on the dispatcher directly. The editor is reached
 * only through the functions in EditorSide, which are tested before use because they can be empty.
 * Both sample actions first go through takePreviewedSample, and no track is changed until it has
 * delivered a sample.
 */
#include "DispatcherOwnActions.h"

#include "../../persistence/StrictJson.h"
#include "../../persistence/presets/Presets.h"
#include "../../shell/QuitPromptResponder.h"
#include "../../shell/RI909Processor.h"
#include "../../shell/UpdateCheck.h"
#include "../../state/SequencerStateManager.h"
#include "../../voices/AudioSampleImporter.h"
#include "../PageEvents.h"
#include "../PageObject.h"
#include "ActionServices.h"
#include "PayloadFields.h"

#include <memory>

namespace DispatcherOwnActions
{
namespace
{
using namespace PayloadFields;

constexpr const char* samplerVoiceType = "UserSampler";

// The page receives these answers as words, not as a boolean value.
const char* trueOrFalse (bool value) { return value ? "true" : "false"; }

void emit (const EditorSide& editor, const juce::Identifier& eventId, const juce::var& payload)
{
    if (editor.emitEvent)
        editor.emitEvent (eventId, payload);
}

/** The previewed sample, decoded into the cache; or the reply that refuses it
    (steps shared by both preview-to-track actions). Leaves the preview stopped. */
struct PreviewedSample
{
    // When set, its buffer is not null, so callers dereference it without another test.
    std::optional<SamplePreviewManager::CachedSampleInfo> sample;
    // Complete reply text, sent to the page as it is; empty when there is a sample.
    juce::String refusal;
};

PreviewedSample takePreviewedSample (SamplePreviewManager& preview)
{
    const auto path = preview.getCurrentFilePath();
    if (path.isEmpty())
        return { {}, "Error: No sample loaded in preview" };

    preview.stopPreview();
    if (! preview.ensureSampleCached (juce::File (path)))
        return { {}, "Error: Failed to load sample" };

    // Looked up again even though the caching succeeded, since the entry itself is what the
    // callers need; a missing entry and one without a buffer are refused alike.
    auto cached = preview.getCachedSample (path);
    if (! cached.has_value() || cached->buffer == nullptr)
        return { {}, "Error: Sample not in cache" };
    return { std::move (cached), {} };
}

/** A track's name for a file name: cut before its last ".". */
juce::String trackNameFor (const juce::String& fileName)
{
    // "kick.long.wav" gives "kick.long" and "kick" stays as it is, while ".wav" gives an empty
    // name.
    return fileName.containsChar ('.') ? fileName.upToLastOccurrenceOf (".", false, false) : fileName;
}

/** A flag read by the framework's value rules: numbers are true when non-zero. */
bool readFlag (const juce::var& payload, const juce::Identifier& key, bool defaultValue)
{
    // A payload that is no object, or lacks the key, gives a void value and so the default. A
    // value that is present wins even when it is 0 or false.
    const auto value = vurn::StrictJson::isObject (payload) ? payload[key] : juce::var();
    return value.isVoid() ? defaultValue : (bool) value;
}
} // namespace

//==============================================================================
void handleGetCurrentMode (const juce::var&, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    reply (processor.isPluginMode() ? "plugin" : "standalone");
}

void handleIsPlaying (const juce::var&, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    reply (trueOrFalse (manager.getSequencer().isPlaying()));
}

void handleListPresets (const juce::var&, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    // Each preset query makes its own Presets on the processor's host and drops it after the
    // reply, so nothing is carried from one call to the next.
    Presets presets (processor.getPresetHost());
    reply (juce::var (presets.listPresets()));
}

void handleGetCurrentPresetPath (const juce::var&, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    Presets presets (processor.getPresetHost());
    reply (presets.getCurrentPresetPath());
}

void handleIsPresetModified (const juce::var&, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    Presets presets (processor.getPresetHost());
    reply (trueOrFalse (presets.isModified()));
}

void handleSetPattern (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply& reply)
{
    reply ("Pattern set to " + juce::String (readIntField (payload, "patternIndex", 0)));
}

void handleStopAudioPreview (const juce::var&, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    processor.getSamplePreviewManager().stopPreview();
    // Goes out as JSON text, unlike the bounce replies, which pass the object itself.
    reply (vurn::StrictJson::toString (PageObject::make ({ { "success", true } })));
}

void handleGetThemePreferences (const juce::var&, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    reply (vurn::StrictJson::toString (processor.getThemePreferences()));
}

void handleGetInternalBlockSize (const juce::var&, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    reply (juce::String (processor.getInternalBlockSize()));
}

void handleGetCurrentPattern (const juce::var&, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    reply (vurn::StrictJson::toString (PageObject::make ({ { "patternIndex", manager.getSequencer().getCurrentPattern() } })));
}

//==============================================================================
void handleCreateSamplerWithPreview (SequencerStateManager& manager, RI909Processor& processor, const EditorSide& editor,
                                     const BridgeReply& reply)
{
    const auto previewed = takePreviewedSample (processor.getSamplePreviewManager());
    if (! previewed.sample.has_value())
        return reply (previewed.refusal);
    // Refers into previewed, which therefore has to stay in scope until the last use below.
    const auto& cached = *previewed.sample;

    // A full sequencer gives no new track; nothing may then land on one that exists.
    if (manager.getSequencer().getNumTracks() >= Sequencer::maxTracks)
        return reply ("Error: No track added: all " + juce::String (Sequencer::maxTracks) + " tracks are in use");

    // The add runs inside the output fade.
    const int index = manager.addTrack (samplerVoiceType);
    // Nothing was added in this case, so there is no track to take back.
    if (index < 0)
        return reply ("Error: Failed to add sampler track");

    auto sample = AudioSampleImporter::fromFloatBuffer (*cached.buffer, cached.sampleRate, cached.fileName);
    juce::String why;
    // The null test comes first, so a failed conversion never reaches the sequencer. The reason
    // then stays empty and the general text below is sent instead.
    if (sample == nullptr || ! manager.getSequencer().installImportedSample (index, sample, &why))
    {
        // Takes back the track added above, so a failed load does not leave an empty sampler
        // behind.
        manager.removeTrack (index);
        return reply ("Error: " + (why.isNotEmpty() ? why : juce::String ("Failed to load sample into track")));
    }

    // The name and the event come only after the sample is installed, so the page does not hear of
    // a track that is removed again.
    manager.setTrackName (index, trackNameFor (cached.fileName));
    emit (editor, PageEvents::sampleLoaded, PageEvents::buildSampleLoaded (index, cached.fileName));
    // The text counts tracks from 1 while the event carries the index from 0: index 3 reads as
    // "index 4" here.
    reply ("Sampler track created at index " + juce::String (index + 1) + " with sample: " + cached.fileName);
}

void handleLoadPreviewSampleToTrack (const juce::var& payload, SequencerStateManager& manager, RI909Processor& processor,
                                     const EditorSide& editor, const BridgeReply& reply)
{
    // With 8 tracks, 0 to 7 pass and -1 or 8 are refused. The check stands before the preview is
    // touched, so a wrong index does not stop the preview.
    const int index = readTrackIndex (payload);
    if (! juce::isPositiveAndBelow (index, manager.getSequencer().getNumTracks()))
        return reply ("Error: Invalid track index " + juce::String (index));

    const auto previewed = takePreviewedSample (processor.getSamplePreviewManager());
    if (! previewed.sample.has_value())
        return reply (previewed.refusal);
    const auto& cached = *previewed.sample;

    // Sent before the load is started, so the page gets it ahead of the loaded or failed event.
    emit (editor, PageEvents::sampleLoadingStarted, PageEvents::buildSampleLoadingStarted (index, cached.fileName));
    // Says only that the load was accepted; its outcome reaches the page as an event. The load
    // below gets its own copy of the samples, so it does not depend on the cached buffer while it
    // works.
    reply ("Loading sample from cache in background...");

    // The completion runs on the message thread; the editor's emit does
    // nothing once the editor is gone.
    manager.getSequencer().loadSampleFromBufferAsync (
        index, std::make_unique<juce::AudioBuffer<float>> (*cached.buffer), cached.fileName,
        [emitEvent = editor.emitEvent, name = cached.fileName] (int track, bool success, const juce::String& message)
        {
            // Uses the function and name copied into the lambda, because the handler's locals and
            // its editor reference can be gone by now.
            if (! emitEvent)
                return;
            if (success)
                emitEvent (PageEvents::sampleLoaded, PageEvents::buildSampleLoaded (track, name));
            else
                emitEvent (PageEvents::sampleLoadingFailed, PageEvents::buildSampleLoadingFailed (track, message));
        },
        cached.sampleRate);
}

//==============================================================================
void handleReleaseKeyboardFocus (const EditorSide& editor, const BridgeReply& reply)
{
    // Later, so the page's own focus handling has finished first.
    if (editor.postWhileAlive && editor.releaseKeyboardFocus)
        editor.postWhileAlive ([release = editor.releaseKeyboardFocus] { release(); });
    // Answers at once, before the posted release has run, and also when there was nothing to post
    // to.
    reply ("ok");
}

void handleSetTextInputFocused (const juce::var& payload, const EditorSide& editor, const BridgeReply& reply)
{
    // Without the field, the text input counts as not focused.
    const bool focused = readFlag (payload, "focused", false);
    if (editor.setTextInputFocused)
        editor.setTextInputFocused (focused);
    reply ("ok");
}

void handleSetLiveValuesShown (const juce::var& payload, const EditorSide& editor, const BridgeReply& reply)
{
    // Elements that are not strings are dropped; an empty list is still passed on.
    juce::StringArray topics;
    for (const auto& topic : readStringArrayField (payload, "topics"))
        if (topic.isString())
            topics.add (topic.toString());
    if (editor.showLiveValues)
        editor.showLiveValues (topics);
    reply ("ok");
}

void handleForwardSpaceKeyToHost (const juce::var& payload, const EditorSide& editor, const BridgeReply& reply)
{
    // Defaults to true, so a payload without the field counts as a key press, not a release.
    const bool down = readFlag (payload, "down", true);
    if (editor.forwardSpaceKeyToHost)
        editor.forwardSpaceKeyToHost (down);
    reply ("ok");
}

//==============================================================================
void handleCheckForUpdates (RI909Processor& processor, const EditorSide& editor, const UpdateChecker& check,
                            const BridgeReply& reply)
{
    // Without a way back to the page while the editor lives there is no one to answer.
    if (! editor.postWhileAlive || ! check)
        return reply (juce::var());

    // There may be no settings file; the check then gets an empty address, just as when the key is
    // not stored.
    auto* settings = processor.getSettingsFile();
    const auto baseAddress = settings != nullptr ? settings->getValue (UpdateCheck::baseAddressSettingKey) : juce::String();

    // The check can finish after this function has returned, so the reply and the post function
    // are copied into the callback. The result arrives from a worker, so the reply is not called
    // there but handed to post, which runs it only while the editor lives.
    check (baseAddress, [post = editor.postWhileAlive, reply] (const juce::var& result)
    {
        post ([reply, result] { reply (result); });
    });
}

//==============================================================================
int quitPromptChoice (const juce::String& text)
{
    using Responder = vurn::standalone::QuitPromptResponder;
    // The match is exact, letter case included: "Save" is not taken as a save.
    if (text == "save")
        return Responder::save;
    if (text == "dontSave")
        return Responder::dontSave;
    // Unknown or empty text counts as cancel, so an unclear answer is never taken as a choice to
    // save or to discard.
    return Responder::cancel;
}

void handleResolveQuitPrompt (const juce::var& payload, vurn::standalone::QuitPromptResponder* responder,
                              const BridgeReply& reply)
{
    // The responder is null when findQuitPromptResponder found none, for example inside a plug-in
    // host.
    if (responder == nullptr)
        return reply ("Error: No quit prompt to resolve");

    responder->resolveQuitPrompt (quitPromptChoice (readStringField (payload, "choice", {})));
    reply ("ok");
}

vurn::standalone::QuitPromptResponder* findQuitPromptResponder()
{
    // The cast gives null both when there is no application object and when the application does
    // not implement the responder, so callers have one case to test.
    return dynamic_cast<vurn::standalone::QuitPromptResponder*> (juce::JUCEApplicationBase::getInstance());
}
} // namespace DispatcherOwnActions

//==============================================================================
void ActionFamilies::registerDispatcherOwnActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace DispatcherOwnActions;
    using Handler = void (const juce::var&, SequencerStateManager&, RI909Processor&, const BridgeReply&);
    // These handlers share one signature, so plain function pointers are enough; each leaves the
    // parameters it does not need unnamed.
    const std::pair<int, Handler*> queries[] = {
        { 61, handleGetCurrentMode },       // GET_CURRENT_MODE
        { 62, handleIsPlaying },            // IS_PLAYING
        { 69, handleListPresets },          // LIST_PRESETS
        { 73, handleGetCurrentPresetPath }, // GET_CURRENT_PRESET_PATH
        { 75, handleIsPresetModified },     // IS_PRESET_MODIFIED
        { 77, handleSetPattern },           // SET_PATTERN
        { 107, handleStopAudioPreview },    // STOP_AUDIO_PREVIEW
        { 113, handleGetThemePreferences }, // GET_THEME_PREFERENCES
        { 152, handleGetInternalBlockSize }, // GET_INTERNAL_BLOCK_SIZE
        { 171, handleGetCurrentPattern },   // GET_CURRENT_PATTERN
    };
    for (const auto& [code, handler] : queries)
        setServiceHandler (d, code, c, handler);

    // Copied because the handlers below stay in the dispatcher after this call, while c is only a
    // reference. Each lambda then holds its own copy.
    const auto editor = c.editorSide;
    // The shared signature has no place for the editor, so this handler and the next two are
    // wrapped in lambdas that add it.
    setServiceHandler (d, 109, c, [editor] (const juce::var&, SequencerStateManager& m, RI909Processor& p, const BridgeReply& r)
    {
        handleCreateSamplerWithPreview (m, p, editor, r); // CREATE_SAMPLER_WITH_PREVIEW
    });
    setServiceHandler (d, 112, c, [editor] (const juce::var& v, SequencerStateManager& m, RI909Processor& p, const BridgeReply& r)
    {
        handleLoadPreviewSampleToTrack (v, m, p, editor, r); // LOAD_PREVIEW_SAMPLE_TO_TRACK
    });
    setServiceHandler (d, 146, c, [editor] (const juce::var&, SequencerStateManager&, RI909Processor& p, const BridgeReply& r)
    {
        // The launcher is passed in as a function, so handleCheckForUpdates can run with any other
        // check that takes an address and a callback.
        handleCheckForUpdates (p, editor, [] (const juce::String& address, auto onWorkerResult)
        {
            launchUpdateCheckOnWorker (address, std::move (onWorkerResult));
        }, r); // CHECK_FOR_UPDATES
    });

    // This handler and those below need neither sequencer nor processor, so they bypass
    // setServiceHandler.
    d.setHandler (140, [editor] (const juce::var&, const BridgeReply& r) { handleReleaseKeyboardFocus (editor, r); });
    d.setHandler (217, [editor] (const juce::var& v, const BridgeReply& r) { handleSetTextInputFocused (v, editor, r); });
    d.setHandler (218, [editor] (const juce::var& v, const BridgeReply& r) { handleForwardSpaceKeyToHost (v, editor, r); });
    d.setHandler (236, [editor] (const juce::var& v, const BridgeReply& r) { handleSetLiveValuesShown (v, editor, r); });
    d.setHandler (233, [] (const juce::var& v, const BridgeReply& r) // RESOLVE_QUIT_PROMPT
    {
        // Looked up when the action runs, not at registration, so the application object does not
        // have to exist earlier.
        handleResolveQuitPrompt (v, findQuitPromptResponder(), r);
    });
}
