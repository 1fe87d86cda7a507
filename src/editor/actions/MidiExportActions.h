#pragma once

#include "BridgeReply.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

class Sequencer;

/** The page's export of the trigger patterns as standard MIDI files: one
    type-1 file per chosen pattern, every track but the master on its own drum
    note on channel 10.

    The files are the user's to keep: they go into the data folder's "MIDI"
    folder, beside "Bounces", and stay there when the editor closes. Each
    takes the first free take of its name ("beat-1.mid", then "beat-1_2.mid"
    and on, as bounces do), created exclusively and never through a link, so
    no file already there is overwritten; the page's name is cut down to a
    plain file name, so nothing it sends reaches outside the folder. Message
    thread.
*/
namespace MidiExportActions
{
static constexpr int ticksPerQuarterNote = 480;
/** One step at clock divider 1. */
static constexpr int ticksPerStep = 120;
/** Four bars of 4/4: the shortest export. */
static constexpr int minimumTicks = 7680;
static constexpr int midiChannel = 10;
static constexpr int numPatterns = 8;
static constexpr const char* defaultFileName = "quaro_export.mid";

/** What the page asked for. */
struct Request
{
    int numLoops = 1;
    juce::String fileName = defaultFileName;
    /** In the page's order, duplicates kept; all patterns when it named none. */
    std::vector<int> patterns;
};

Request readRequest (const juce::var& payload);

/** The page's name as a plain file name ending in ".mid": the part after the
    last separator, without control characters, at most 200 bytes; the default
    name when nothing usable is left. */
juce::String sanitiseFileName (const juce::String& pageName);

/** "beat.mid" and pattern 2 give "beat-3.mid", or "beat-3_2.mid" as take 2. */
juce::String patternFileName (const juce::String& sanitisedName, int patternIndex, int take = 0);

/** The data folder's "MIDI" folder, where exports are kept. */
juce::File exportFolder();

/** The ticks every pattern's file spans: the longest track's pattern times
    the loops, at least minimumTicks. */
juce::int64 totalTicks (Sequencer& sequencer, int loops);

/** The stored pattern as a one-track MIDI file: the tempo at tick 0, then each
    track's on steps repeated over the total, swung, with their velocities. */
juce::MidiFile buildPatternFile (Sequencer& sequencer, int patternIndex, juce::int64 total, int midiBaseNote);

/** The reply object of one export into the folder (made when missing):
    {"success", "folder", "patterns": [{"patternIndex", "filePath"}]}. */
juce::var exportPatterns (const juce::var& payload, Sequencer& sequencer, int midiBaseNote, const juce::File& folder);
} // namespace MidiExportActions
