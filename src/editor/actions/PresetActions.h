#pragma once

#include "BridgeReply.h"

class Presets;
class SequencerStateManager;

/** The page's song and voice preset actions. Each reads and checks its
    payload, calls one operation of the preset files, answers a failure of it
    ("Error: …") as "ERROR: " and the failure, and after a load has the state
    manager rebuild and broadcast the page's snapshot. Paths from the page are
    kept inside the preset tree by the preset files. Message thread, called by
    the dispatcher.
*/
namespace PresetActions
{
using Handler = void (const juce::var& payload, Presets&, SequencerStateManager&, const BridgeReply&);

Handler handleLoadPresetDirect, handleLoadPresetFromData, handleDeletePreset, handleSaveVoicePreset,
    handleListVoicePresets, handleLoadVoicePreset;
} // namespace PresetActions
