#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** What a bus voice needs of the engine to mix other tracks: the track list's
    ids in order and the buffer each track rendered in the current block. The
    sequencer implements it; tests hand in a fake.

    getSourceTrackBuffer() is called on the audio thread after the tracks it
    reads have rendered, and neither allocates nor locks. The other two are
    called on the message thread while the track list cannot change (the
    caller holds the write side of the tracks lock, or rendering has not
    started).
*/
class TrackBufferSource
{
public:
    virtual ~TrackBufferSource() = default;

    /** Tracks in the list, the master track (index 0) included. */
    virtual int getNumSourceTracks() const noexcept = 0;
    /** The stable id of the track at the index; empty for a bad index. */
    virtual juce::String getSourceTrackId (int trackIndex) const = 0;
    /** This block's buffer of a track, or null. */
    virtual const juce::AudioBuffer<float>* getSourceTrackBuffer (int trackIndex) const noexcept = 0;
};
