#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** What the compressor needs of the engine to key from another track: the
    buffer a track produced in the engine's previous block. The sequencer
    implements it; tests hand in a fake.

    Called on the rendering thread, between the engine's buffer swaps.
*/
class SidechainSource
{
public:
    virtual ~SidechainSource() = default;

    /** Track index 0 is the master track, 1..16 the sequencer's tracks; null
        when the engine keeps no buffer for that index. */
    virtual const juce::AudioBuffer<float>* getPreviousTrackBuffer (int index) const noexcept = 0;
};
