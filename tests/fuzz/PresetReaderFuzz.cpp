#include "persistence/StateTreeIds.h"
#include "persistence/presets/PresetReader.h"

#include <cmath>

// Feeds file text to both preset readers, as a load, an import or the page
// would hand it over. The first byte picks the reader, so one corpus covers
// both; whatever is read must be in the shape the engine is handed.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto* text = reinterpret_cast<const char*> (data + 1);
    const auto length = size - 1;

    if ((data[0] & 1) == 0)
    {
        (void) PresetReader::isGitLfsPointer (text, length);

        if (const auto state = PresetReader::readSongPreset (text, length))
            if (! state->isValid() || ! state->hasType (StateTreeIds::sequencer))
                __builtin_trap();

        return 0;
    }

    const auto reading = PresetReader::readVoicePreset (text, length);

    for (const auto& [id, value] : reading.preset.baseParameters)
        if (id.isEmpty() || ! std::isfinite (value))
            __builtin_trap();

    for (const auto& row : reading.preset.automation)
    {
        if (row.parameterId.isEmpty())
            __builtin_trap();

        for (size_t k = 0; k < row.actions.size(); ++k)
            if (row.actions[k] == PresetReader::VoicePresetAutomation::StepAction::set && ! std::isfinite (row.values[k]))
                __builtin_trap();
    }

    return 0;
}
