#pragma once

#include "BridgeReply.h"

class RI909Processor;
class SequencerStateManager;

/** The page's macro and LFO actions. Each reads its keys, checks the macro or
    LFO index and the required texts, brings its values into the range the
    engine keeps (a waveform, sync mode or division that does not exist and a
    rate of 0 Hz or less are refused), calls one operation and replies once,
    with the value the engine now holds, so the reply, the "macroChanged" or
    "lfoChanged" event and the engine agree. An add is refused once the macros
    and LFOs hold 128 mappings together. Message thread, called by the
    dispatcher.
*/
namespace ModulationActions
{
using Handler = void (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);

/** The most mappings the macros and LFOs hold together. */
constexpr int maxModulationMappings = 128;

Handler handleSetMacroValue, handleAddMacroMapping, handleRemoveMacroMapping, handleClearMacroMappings,
    handleSetMacroName, handleSelectMacroParameter, handleSetMacroColor;

Handler handleSetLfoWaveform, handleSetLfoSyncMode, handleSetLfoFreeRate, handleSetLfoDivision, handleSetLfoPhase,
    handleSetLfoMappingBipolar, handleAddLfoMapping, handleRemoveLfoMapping, handleSetLfoMappingDepth,
    handleClearLfoMappings, handleSetLfoColor;
} // namespace ModulationActions
