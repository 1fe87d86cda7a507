/*
 * Fills the dispatcher with the handlers of every family and connects song edits to the
 * processor's modified mark. The bounce handlers are registered here directly; they ask for a new
 * context on each call, so nothing about the editor is frozen at registration.
 */
#include "ActionFamilies.h"

#include "ActionCodes.h"
#include "../../shell/RI909Processor.h"

namespace ActionFamilies
{
juce::String notAvailableReply (int code)
{
    const auto action = ActionCodes::find (code);
    // Gives "Error: UPDATE_AUDIO_CONFIG is not available yet" for 150, and the bare number for a
    // code without a name.
    const auto name = action.has_value() ? juce::String (action->name.data(), action->name.size()) : juce::String (code);
    return "Error: " + name + " is not available yet";
}

void registerBounceActions (ActionDispatcher& d, const ActionHandlerContext& context)
{
    const auto bounceContext = [make = context.makeBounceContext]
    {
        // Calling an empty std::function would throw, so a missing factory yields a default
        // context instead.
        return make ? make() : BounceActionHandler::Context {};
    };

    d.setHandler (BounceActionHandler::startAudioBounce, [bounceContext] (const juce::var& payload, const BridgeReply& reply)
    {
        BounceActionHandler::handleStart (payload, bounceContext(), reply);
    });
    d.setHandler (BounceActionHandler::cancelAudioBounce, [bounceContext] (const juce::var&, const BridgeReply& reply)
    {
        BounceActionHandler::handleCancel (bounceContext(), reply);
    });
    d.setHandler (BounceActionHandler::getAudioBounceStatus, [bounceContext] (const juce::var&, const BridgeReply& reply)
    {
        BounceActionHandler::handleStatus (bounceContext(), reply);
    });
}


void registerAllActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    // setHandler replaces, so if two families registered the same code, the later call here would
    // win.
    registerFileDialogActions (d, c);
    registerUndoAndStateActions (d, c);
    registerDispatcherOwnActions (d, c);
    registerBounceActions (d, c);
    registerTrackActions (d, c);
    registerTrackSettingActions (d, c);
    registerStepActions (d, c);
    registerParameterActions (d, c);
    registerMixerActions (d, c);
    registerPresetActions (d, c);
    registerAudioDeviceActions (d, c);
    registerTransportActions (d, c);
    registerSampleActions (d, c);
    registerPreferenceActions (d, c);
    registerParameterConfigurationActions (d, c);
    registerPatternActions (d, c);
    registerModulationActions (d, c);
    registerRandomSampleActions (d, c);
    registerMidiExportActions (d, c);

    // The listener keeps the raw pointer, so the processor must outlive the dispatcher. Without a
    // processor no listener is set and replies go out unwrapped.
    if (auto* processor = c.processor)
        d.setSongEditListener ([processor] { processor->markPresetModified(); });
}
} // namespace ActionFamilies
