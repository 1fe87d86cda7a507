#pragma once

#include "ActionDispatcher.h"
#include "BounceActionHandler.h"
#include "DispatcherOwnActions.h"

#include <functional>
#include <optional>

class FileDialogs;
class RI909Processor;
class SampleBrowserManager;
class SequencerStateManager;

/** What the editor hands the action families: the objects their handlers
    work on. Pointers may be null in a partial editor; handlers check. */
struct ActionHandlerContext
{
    RI909Processor* processor = nullptr;
    SequencerStateManager* stateManager = nullptr;
    /** Made fresh for every bounce call, so its callbacks can follow the editor's life. */
    std::function<BounceActionHandler::Context()> makeBounceContext;

    // The editor's side of the file and sample actions. Callbacks that may
    // run after the editor has gone (a background load's completion) hold
    // copies of these functions, which check the editor's alive token.

    /** Sends a page event while the editor lives. */
    std::function<void (const juce::Identifier&, const juce::var&)> emitEvent;
    /** Whether the editor is still there. */
    std::function<bool()> isEditorAlive;
    FileDialogs* fileDialogs = nullptr;
    SampleBrowserManager* sampleBrowser = nullptr;
    /** The page is done with these temporary files of the editor. */
    std::function<void (const juce::StringArray&)> releaseOwnedTempFiles;
    /** Shows a folder, or a file's folder, in the system's file manager. */
    std::function<void (const juce::File&)> revealToUser;
    /** Where a sample sent as data gets its private folder; the system's temporary folder when unset. */
    juce::File temporaryRoot;
    /** The editor's side of the actions the dispatcher answers itself. */
    DispatcherOwnActions::EditorSide editorSide;
    /** The full state object written ahead, when it still holds (taken once); else nothing. */
    std::function<std::optional<juce::var>()> takePreparedFullState;
};

/** The registration of every action family with the dispatcher, one
    function per family. A handler whose objects are missing from the
    context answers that it is not available, so every valid code is
    answered.

    Message thread. The context's objects must outlive the dispatcher.
*/
namespace ActionFamilies
{
void registerFileDialogActions (ActionDispatcher&, const ActionHandlerContext&);
void registerUndoAndStateActions (ActionDispatcher&, const ActionHandlerContext&);
void registerDispatcherOwnActions (ActionDispatcher&, const ActionHandlerContext&);
void registerBounceActions (ActionDispatcher&, const ActionHandlerContext&);
void registerTrackActions (ActionDispatcher&, const ActionHandlerContext&);
void registerTrackSettingActions (ActionDispatcher&, const ActionHandlerContext&);
void registerStepActions (ActionDispatcher&, const ActionHandlerContext&);
void registerParameterActions (ActionDispatcher&, const ActionHandlerContext&);
void registerMixerActions (ActionDispatcher&, const ActionHandlerContext&);
void registerPresetActions (ActionDispatcher&, const ActionHandlerContext&);
void registerAudioDeviceActions (ActionDispatcher&, const ActionHandlerContext&);
void registerTransportActions (ActionDispatcher&, const ActionHandlerContext&);
void registerSampleActions (ActionDispatcher&, const ActionHandlerContext&);
void registerPreferenceActions (ActionDispatcher&, const ActionHandlerContext&);
void registerParameterConfigurationActions (ActionDispatcher&, const ActionHandlerContext&);
void registerPatternActions (ActionDispatcher&, const ActionHandlerContext&);
void registerModulationActions (ActionDispatcher&, const ActionHandlerContext&);
void registerRandomSampleActions (ActionDispatcher&, const ActionHandlerContext&);
void registerMidiExportActions (ActionDispatcher&, const ActionHandlerContext&);

/** Every family above. */
void registerAllActions (ActionDispatcher&, const ActionHandlerContext&);

/** The reply of an action whose family is not built yet. */
juce::String notAvailableReply (int code);
} // namespace ActionFamilies
