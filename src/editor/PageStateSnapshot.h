#pragma once

#include "../state/SequencerStateManager.h"

#include <juce_core/juce_core.h>

class Sequencer;

/** The three state objects the page keeps its model from: the full and the
    light "sequencerUpdate" and the "currentStepChanged" playhead.

    Each is built on demand from a private copy of the state manager's
    snapshot, plus what only the live engine holds (the host's track volumes,
    the LFO manager, the pattern bank), and is not kept. Objects keep their
    properties in the order the page protocol lists them; floats are widened
    to doubles unrounded. The web view writes them out as strict JSON.

    Message thread only: the live parts are read through their owners.
*/
struct PageStateSnapshot
{
    using SequencerState = SequencerStateManager::SequencerState;

    /** What only the live engine holds: the processor's sequencer and its
        host parameters (null when the processor has none). */
    struct LiveSources
    {
        Sequencer& sequencer;
        juce::AudioProcessorValueTreeState* hostParameters = nullptr;
    };

    /** The master volume when the host has no "trackVolume_0". */
    static constexpr double defaultMasterVolume = 0.4;

    /** The full object. Stores the live tracks into the current pattern's
        slot first, so the pattern entries show the latest edits. */
    static juce::var buildFullStateJson (const SequencerState& state, const LiveSources& live);

    /** Transport fields and the mixers only; no "tracks". */
    static juce::var buildLightStateJson (const SequencerState& state, const LiveSources& live);

    /** The host's "trackVolume_" values the full object shows, one per
        position that has one: the part of it the host may change with no
        notice from the state manager yet. */
    static std::vector<float> readHostTrackVolumes (const LiveSources& live);

    static juce::var buildPlayheadJson (const SequencerStateManager::CurrentStepChangedEvent& event);

    /** One track; its position picks the host volume parameter it shows. */
    static juce::var buildTrackJson (const vurn::UITrack& track, int position, const LiveSources& live);
    static juce::var buildParameterJson (const vurn::UIParameter& parameter);
};
