#pragma once

#include "BridgeReply.h"

#include <functional>

class RI909Processor;
class SequencerStateManager;

namespace vurn::standalone
{
class QuitPromptResponder;
}

/** The actions the dispatcher answers itself: small queries of the processor,
    the presets and the sequencer; stopping the preview and turning the
    previewed sample into a track's sample; the keyboard focus and the space
    key of the host's window; the update check; and the page's answer to the
    standalone application's quit prompt.

    Message thread, called by the dispatcher; stateless. Every handler
    replies once: at once, except the update check, which replies when its
    worker is done, and only while the editor lives.
*/
namespace DispatcherOwnActions
{
/** What these actions need of the editor. The editor makes every call do
    nothing once it is gone; any of them may be empty in a partial editor. */
struct EditorSide
{
    /** Message thread. Sends an event to the page. */
    std::function<void (const juce::Identifier& eventId, const juce::var& payload)> emitEvent;
    /** Any thread. Runs the call later on the message thread, unless the editor is gone by then. */
    std::function<void (std::function<void()> call)> postWhileAlive;
    /** Message thread. The web view, then every component, gives the keyboard focus away. */
    std::function<void()> releaseKeyboardFocus;
    /** Message thread. Tells the host window's key fix whether the page edits text. */
    std::function<void (bool focused)> setTextInputFocused;
    /** Message thread. Sends a space key press (down) or release to the host's window. */
    std::function<void (bool down)> forwardSpaceKeyToHost;
    /** Message thread. The live values the page shows now, by its names for them. */
    std::function<void (const juce::StringArray& topics)> showLiveValues;
};

/** Runs the update check on a worker and gives its result (an update record
    or void) to the callback on that worker. */
using UpdateChecker = std::function<void (const juce::String& baseAddress, std::function<void (const juce::var&)> onWorkerResult)>;

void handleGetCurrentMode (const juce::var&, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleIsPlaying (const juce::var&, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleListPresets (const juce::var&, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleGetCurrentPresetPath (const juce::var&, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleIsPresetModified (const juce::var&, SequencerStateManager&, RI909Processor&, const BridgeReply&);
/** Only answers; the pattern switch is SET_CURRENT_PATTERN. */
void handleSetPattern (const juce::var&, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleStopAudioPreview (const juce::var&, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleGetThemePreferences (const juce::var&, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleGetInternalBlockSize (const juce::var&, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleGetCurrentPattern (const juce::var&, SequencerStateManager&, RI909Processor&, const BridgeReply&);

/** Adds a sampler track holding the previewed sample, inside the output fade;
    a full sequencer is refused and no existing track is touched. */
void handleCreateSamplerWithPreview (SequencerStateManager&, RI909Processor&, const EditorSide&, const BridgeReply&);
/** Replies at once and loads the previewed sample into the track in the background. */
void handleLoadPreviewSampleToTrack (const juce::var&, SequencerStateManager&, RI909Processor&, const EditorSide&, const BridgeReply&);

void handleReleaseKeyboardFocus (const EditorSide&, const BridgeReply&);
void handleSetTextInputFocused (const juce::var&, const EditorSide&, const BridgeReply&);
void handleForwardSpaceKeyToHost (const juce::var&, const EditorSide&, const BridgeReply&);

/** Replies later, through the editor's post, with the check's result. */
void handleCheckForUpdates (RI909Processor&, const EditorSide&, const UpdateChecker&, const BridgeReply&);

/** The quit prompt's choice of the page's text: "save" 0, "dontSave" 1, anything else 2. */
int quitPromptChoice (const juce::String& text);
/** responder is null when the application does not ask (always so inside a plug-in host). */
void handleResolveQuitPrompt (const juce::var&, vurn::standalone::QuitPromptResponder* responder, const BridgeReply&);
/** The running application object when it implements the responder, else null. */
vurn::standalone::QuitPromptResponder* findQuitPromptResponder();
} // namespace DispatcherOwnActions
