#pragma once

#include <juce_data_structures/juce_data_structures.h>

class Sequencer;

namespace StateRestore
{
/** Message thread or the host's state thread, never the audio thread.
    Rebuilds the sequencer's whole model from a "Sequencer" tree, migrating
    older state versions first. Everything is parsed and built first; the
    write side of the sequencer's tracksLock is held only to swap the result
    in. An invalid tree, another root type or a tree that cannot be built
    leaves the model as it was. */
void restoreFromValueTree (Sequencer& sequencer, const juce::ValueTree& state);
} // namespace StateRestore
