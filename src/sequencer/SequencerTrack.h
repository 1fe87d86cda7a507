#pragma once

#include <juce_core/juce_core.h>

/** One track of the sequencer. Index 0 of the track list is the master track.

    The engine issue grows this into the full track record; the shell needs
    only its identity.
*/
struct SequencerTrack
{
    juce::String trackId;
    bool isMaster = false;
};
