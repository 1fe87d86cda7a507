#pragma once

#include "HostParameterChanges.h"
#include "HostParameterLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

class Sequencer;

/** Keeps the 102 track option host parameters ("t", track, "_opt_", option)
    and the sequencer's track options in step: host moves reach the sequencer
    once per block and mark the track for the editor; page edits reach the
    host inside one gesture.

    Owned by the processor, bound once in its constructor. pullFromHost() runs
    on the audio thread (or, in its turn, on the thread that saves) and
    allocates nothing; the rest on the message thread.
    The host's choke group is the sequencer's plus one (0 means none).
*/
class TrackOptionParameters
{
public:
    static constexpr int numTracks = 17;
    static constexpr int numOptions = 6; // length, clock divider, swing, humanize, choke group, playback mode

    /** Message thread, once. */
    void bind (juce::AudioProcessorValueTreeState& state, Sequencer& sequencer);

    /** Audio thread, once per block. */
    void pullFromHost (Sequencer& sequencer) noexcept;

    /** Message thread. A page edit of an option, in the sequencer's terms. */
    void pushToHost (int trackIndex, int option, float value);

    /** Message thread. Pushes tracks 0..min(tracks, 17)-1 from the sequencer. */
    void pushAllFromSequencer (Sequencer& sequencer);

    /** Any thread but the audio thread, holding the tracks' read side on
        another than the message thread. Marks, by the processor's parameter
        index, the options of the tracks the song has. */
    void markParametersTheSongHolds (const Sequencer& sequencer, std::vector<bool>& byParameterIndex) const;

    void resyncLastValues() noexcept;

    /** Message thread. The tracks the host changed since the last call. */
    std::uint32_t takeDirtyTrackMask() noexcept { return dirtyTracks.exchange (0); }

    void setSuppressed (bool shouldBeSuppressed) noexcept { suppressed.store (shouldBeSuppressed); }

    /** An option's value as the host holds it. */
    static float toHostValue (int option, float sequencerValue) noexcept;
    static float getSequencerValue (const Sequencer& sequencer, int trackIndex, int option) noexcept;

private:
    struct TrackOptionEntry
    {
        HostParameterLink link;
        int trackIndex = 0;
        int option = 0;
    };

    /** False when the sequencer could not take the value now. */
    static bool applyToSequencer (Sequencer& sequencer, int trackIndex, int option, float hostValue) noexcept;

    std::array<TrackOptionEntry, numTracks * numOptions> entries;
    HostParameterChanges changes;
    int tracksSeen = 0; // a track that appears has its options looked at
    std::atomic<std::uint32_t> dirtyTracks { 0 };
    std::atomic<bool> bound { false }, suppressed { false };
};
