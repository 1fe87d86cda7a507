#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** The host parameter values a saved song does not hold: the slots of tracks
    the song lacks, and the parameters a slot's voice does not use. A host
    reads every parameter back after a restore, so the state carries their
    normalised values beside the song, only those off their defaults, in an
    optional child that older states simply lack.

    Stateless; any thread but the audio thread (they allocate), the restore
    on the thread that restores. `held` marks, by the processor's parameter
    index, the parameters whose values the song holds: those are never
    written, and never set by a restore, whatever the state says.
*/
namespace UnheldHostValues
{
/** The state document's child that carries the values, and each of its
    entries: a parameter id and a normalised value. */
extern const juce::Identifier type, entryType, idProperty, valueProperty;

/** Marks the parameter at its index in held, if held reaches that far. */
void mark (std::vector<bool>& held, const juce::AudioProcessorParameter* parameter);

/** The child for the parameters held does not mark and that are off their
    defaults; invalid when there is none. */
juce::ValueTree write (const juce::AudioProcessorValueTreeState& state, const std::vector<bool>& held);

/** Sets each parameter the child names, once, to its stored value, where the
    parameter exists, held does not mark it and the value is a normalised
    number (0 to 1). Reads no more entries than the processor has
    parameters. Returns how many parameters it moved. */
int restore (const juce::ValueTree& values, juce::AudioProcessorValueTreeState& state, const std::vector<bool>& held);
} // namespace UnheldHostValues
