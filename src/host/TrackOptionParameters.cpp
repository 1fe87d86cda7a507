/*
 * Moves six options of up to 17 tracks between the host's parameters and the sequencer. bind()
 * lays the entries out track by track and gives each link and its place in the change list the
 * same index. After that pullFromHost() carries marked host changes into the sequencer, and
 * pushToHost() carries page edits the other way. Both do nothing until bind() has finished or
 * while suppression is on.
 */
#include "TrackOptionParameters.h"

#include "../sequencer/Sequencer.h"

#include <cmath>

namespace
{
// The position here is the option number used by both switches below and in the entry index, so
// reordering the names would tie a parameter to another option's value.
constexpr const char* optionIds[] = { "length", "clock_divider", "swing", "humanize", "choke_group", "playback_mode" };
constexpr int chokeGroupOption = 4;

// Host values halfway between two integers go to the even one.
int nearest (float v) noexcept { return (int) std::nearbyint (v); }
} // namespace

// Shifts the choke group alone: a sequencer value of -1 becomes 0 for the host, and 3 becomes 4.
// applyToSequencer() takes the one off again.
float TrackOptionParameters::toHostValue (int option, float sequencerValue) noexcept
{
    return option == chokeGroupOption ? sequencerValue + 1.0f : sequencerValue;
}

float TrackOptionParameters::getSequencerValue (const Sequencer& s, int track, int option) noexcept
{
    switch (option)
    {
        case 0:  return (float) s.getTrackLength (track);
        case 1:  return (float) s.getTrackClockDivider (track);
        case 2:  return s.getTrackSwing (track);
        case 3:  return s.getTrackHumanize (track);
        case 4:  return (float) s.getTrackChokeGroup (track);
        case 5:  return (float) s.getTrackPlaybackMode (track);
        default: return 0.0f;
    }
}

// Whole-number options are rounded first, so a host value of 2.6 sets 3. An unknown option reports
// true, as if taken, so it does not stay pending in pullFromHost().
bool TrackOptionParameters::applyToSequencer (Sequencer& s, int track, int option, float v) noexcept
{
    constexpr bool notify = false;
    switch (option)
    {
        case 0: return s.setTrackLength (track, nearest (v), notify);
        case 1: return s.setTrackClockDivider (track, nearest (v), notify);
        case 2: return s.setTrackSwing (track, v, notify);
        case 3: return s.setTrackHumanize (track, v, notify);
        case 4: return s.setTrackChokeGroup (track, nearest (v) - 1, notify);
        case 5: return s.setTrackPlaybackMode (track, nearest (v), notify);
        default: return true;
    }
}

void TrackOptionParameters::bind (juce::AudioProcessorValueTreeState& state, Sequencer& sequencer)
{
    changes.prepare ((int) entries.size());
    for (int n = 0; n < numTracks; ++n)
    {
        for (int o = 0; o < numOptions; ++o)
        {
            // Track 2, option 3 lands at 2 * 6 + 3 = 15. pushToHost() and the index passed to
            // watch() use the same formula, so the three must change together.
            auto& e = entries[(size_t) (n * numOptions + o)];
            e.trackIndex = n;
            e.option = o;
            e.link.bind (state, "t" + juce::String (n) + "_opt_" + optionIds[o],
                         toHostValue (o, getSequencerValue (sequencer, n, o)));
            changes.watch (e.link.getParameter(), n * numOptions + o);
        }
    }
    // Set last, so the audio thread's pullFromHost() does not walk entries that are still being
    // filled.
    bound.store (true);
}

void TrackOptionParameters::pullFromHost (Sequencer& sequencer) noexcept
{
    if (! bound.load() || suppressed.load())
        return;

    // As the route table does: the count under the list's lock, or the
    // changes wait for the next block.
    const TracksLock::ScopedTryRead sl (sequencer.tracksLock);
    if (! sl.isLocked())
        return;

    // Going from 4 tracks to 6 marks the ranges 24 to 30 and 30 to 36. The count is stored even
    // when it falls, so a track that is removed and later comes back has its options looked at
    // again.
    const int tracks = sequencer.getNumTracks();
    for (int n = tracksSeen; n < juce::jmin (tracks, numTracks); ++n)
        changes.markRange (n * numOptions, (n + 1) * numOptions);
    tracksSeen = tracks;

    changes.takeMarked ([&] (int index)
    {
        auto& e = entries[(size_t) index];
        // A slot without a track is looked at again when its track appears.
        if (e.trackIndex >= tracks)
            return true;

        // A value the sequencer could not take now stays pending, unreported.
        return e.link.takeHostChange ([&] (float v)
        {
            return applyToSequencer (sequencer, e.trackIndex, e.option, v);
        },
        [&] (float)
        {
            // One bit per track: track 5 sets 32, and 17 tracks fit in the 32 bits. The atomic OR
            // keeps a bit set while takeDirtyTrackMask() swaps the mask for zero.
            dirtyTracks.fetch_or (1u << (unsigned) e.trackIndex);
        });
    });
}

void TrackOptionParameters::pushToHost (int trackIndex, int option, float value)
{
    if (! bound.load() || suppressed.load())
        return;
    if (trackIndex < 0 || option < 0 || option >= numOptions || trackIndex >= numTracks)
        return;

    entries[(size_t) (trackIndex * numOptions + option)].link.push (toHostValue (option, value));
}

void TrackOptionParameters::pushAllFromSequencer (Sequencer& sequencer)
{
    const int tracks = juce::jmin (sequencer.getNumTracks(), numTracks);
    for (int n = 0; n < tracks; ++n)
        for (int o = 0; o < numOptions; ++o)
            pushToHost (n, o, getSequencerValue (sequencer, n, o));
}

// Options of tracks the song lacks stay unmarked, which is what lets UnheldHostValues::write()
// store their values.
void TrackOptionParameters::markParametersTheSongHolds (const Sequencer& sequencer, std::vector<bool>& byParameterIndex) const
{
    const int tracks = juce::jmin (sequencer.getNumTracks(), numTracks);
    for (const auto& e : entries)
        if (e.trackIndex < tracks)
            e.link.markIn (byParameterIndex);
}

void TrackOptionParameters::resyncLastValues() noexcept
{
    for (auto& e : entries)
        e.link.resync();
}
