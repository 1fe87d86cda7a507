#pragma once

#include <juce_core/juce_core.h>

/** A copy of one of the router's device slots, for the sequencer and the page. */
struct MidiSlotInfo
{
    juce::String identifier;
    juce::String name;
    bool isOpen = false; // the slot has an open, usable device
    int refCount = 0;    // tracks bound to the slot

    bool operator== (const MidiSlotInfo&) const = default;
};
