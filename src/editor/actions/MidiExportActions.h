#pragma once

#include "BridgeReply.h"
#include "TempFileOwner.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

class Sequencer;

/** The page's export of the trigger patterns as standard MIDI files: one
    type-1 file per chosen pattern, every track but the master on its own drum
    note on channel 10, for the page to offer (to drag into the host).

    The files go into a fresh private folder (mode 0700, made by mkdtemp in
    the system's temporary folder) under a name cut down to a plain file
    name, so nothing the page sends can write or delete anything outside it.
    They join the editor's temporary files, which go with the next export,
    when the page is done with them, or with the editor. Message thread.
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

/** "beat.mid" and pattern 2 give "beat-3.mid". */
juce::String patternFileName (const juce::String& sanitisedName, int patternIndex);

/** The ticks every pattern's file spans: the longest track's pattern times
    the loops, at least minimumTicks. */
juce::int64 totalTicks (Sequencer& sequencer, int loops);

/** The stored pattern as a one-track MIDI file: the tempo at tick 0, then each
    track's on steps repeated over the total, swung, with their velocities. */
juce::MidiFile buildPatternFile (Sequencer& sequencer, int patternIndex, juce::int64 total, int midiBaseNote);

/** The reply object of one export; the files it wrote are listed with the owner. */
juce::var exportPatterns (const juce::var& payload, Sequencer& sequencer, int midiBaseNote, TempFileOwner& owner,
                          const juce::File& temporaryFolder = juce::File::getSpecialLocation (juce::File::tempDirectory));
} // namespace MidiExportActions
