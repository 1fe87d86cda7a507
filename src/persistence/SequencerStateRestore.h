#pragma once

#include "../voices/SampleSlot.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

class Sequencer;
struct WavetableFrameSet;

namespace StateRestore
{
/** The sample audio one track held, by reference: a restore installs it
    again without decoding saved text, and undo keeps a removed track's audio
    this way for as long as its history can bring the track back. */
struct HeldSample
{
    juce::String trackId, processorName;
    SampleSlot::Sample audio;  // shared with the voice that held it, never copied
    juce::String encodedText;  // its saved text when that was made already, else empty
    std::shared_ptr<const WavetableFrameSet> frames; // a wavetable's frames cut from the audio
};

using HeldSamples = std::vector<HeldSample>;

/** Message thread. The audio every sample track holds now; cheap: pointers only. */
HeldSamples holdSamples (const Sequencer& sequencer);

/** What a restore left out. */
struct Outcome
{
    /** Positions of the tracks whose samples would have taken the song's
        samples past the budget (Sequencer::getSampleBudgetBytes). */
    std::vector<int> samplesOverBudget;
    /** Positions of the tracks whose samples the tree names but whose audio
        could not be read: damaged, or its data gone. */
    std::vector<int> samplesNotRead;

    /** The sentences that name every track left out, with why; empty when
        none was. */
    juce::String describe (const Sequencer& sequencer) const;
};

/** Message thread or the host's state thread, never the audio thread.
    Rebuilds the sequencer's whole model from a "Sequencer" tree, migrating
    older state versions first. Everything is parsed and built first; the
    write side of the sequencer's tracksLock is held only to swap the result
    in. An invalid tree, another root type or a tree that cannot be built
    leaves the model as it was.

    A sample track the tree names without audio keeps the audio a track of the
    same id and voice holds now, or else the held audio of that id and voice;
    audio the tree holds that a track of that id and voice holds already is
    shared rather than decoded again. The tracks take their samples in order
    while they fit the sequencer's sample budget, which also counts what a
    voice brings itself (a dub siren its recording); a track whose sample
    would pass it comes back without one (a dub siren with its recording),
    and the outcome names it.

    beforeSwap, when given, runs once the new song is built, just before it
    is swapped in: a caller fades its output out there, so the old song plays
    on while the new one is built. */
Outcome restoreFromValueTree (Sequencer& sequencer, const juce::ValueTree& state, const HeldSamples& held = {},
                              const std::function<void()>& beforeSwap = {});

/** Message thread. The sentence that names the tracks (by position) whose
    samples a restore left out, and why; empty for no tracks. */
juce::String describeSamplesLeftOut (const Sequencer& sequencer, const std::vector<int>& positions, const juce::String& why);

/** Why the samples past the sequencer's sample budget were left out. */
juce::String overSampleBudgetReason (const Sequencer& sequencer);

/** Why samples whose stored audio could not be read were left out. */
juce::String damagedSampleReason();
} // namespace StateRestore
