#pragma once

/** One pending trigger of a track: computed ahead of time by the step
    triggers, played (or consumed) by the block renderer. A plain value. */
struct TriggerEvent
{
    int trackIndex = 0;
    double timeSamples = 0.0; // on the sequencer's sample clock
    bool fired = false;       // rendered or consumed
    int step = 0;             // the track step whose step parameters the trigger uses
    bool onGrid = false;      // a step's, which moves with the step grid; not a manual one
    bool fadeTried = false;   // the voice was asked to fade out ahead of it
    bool fadedAhead = false;  // and did: that fade's end restarts the sound for it

    bool operator== (const TriggerEvent&) const = default;
};
