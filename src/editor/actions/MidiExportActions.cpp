/*
 * Exports sequencer patterns as MIDI files, one file per pattern, and reports the paths written.
 * The request is first reduced to valid values, then one common length is worked out from the
 * tracks, and each pattern is built in memory before it is staged and published under a free name.
 * Track 0 is left out throughout. The current pattern must be stored before any pattern is read,
 * and a pattern that fails is skipped so that the others still get written.
 */
#include "MidiExportActions.h"

#include "../../sequencer/Sequencer.h"
#include "../../sequencer/bounce/BounceFileName.h"
#include "../../sequencer/bounce/FileFailureReason.h"
#include "../../sequencer/bounce/StagedFile.h"
#include "../../shell/DataFolder.h"
#include "../../shell/RI909Processor.h"
#include "../../state/SequencerStateManager.h"
#include "../PageObject.h"
#include "ActionServices.h"
#include "PayloadFields.h"

#include <map>
#include <optional>

namespace MidiExportActions
{
namespace
{
constexpr int maxNameBytes = 200;
constexpr const char* extension = ".mid";

bool isValidPattern (int index) noexcept { return index >= 0 && index < numPatterns; }

/** The step's "velocity" step automation as MIDI velocity 1..127; full velocity without one. */
int midiVelocity (const vurn::StepAutomationData& automation, int step)
{
    // A step without its flag set keeps 1.0, which gives 127. A flagged step with no value row
    // counts as 0.
    float value = 1.0f;
    if (const auto* flags = vurn::findStepAutomationFlags (automation, "velocity"); flags != nullptr && (*flags)[(size_t) step])
    {
        const auto* values = vurn::findStepAutomationValueRow (automation, "velocity");
        value = values != nullptr ? (*values)[(size_t) step] : 0.0f;
    }
    const auto scaled = (double) value * 127.0;
    // The inner limit keeps the cast to int in range, the outer one sets the result: 0.5 gives
    // 63.5 and so 63, and 0 gives 1, because a note-on with velocity 0 means note-off. Values that
    // are not finite also give 1.
    return std::isfinite (scaled) ? juce::jlimit (1, 127, (int) juce::jlimit (-1.0, 128.0, scaled)) : 1;
}
} // namespace

Request readRequest (const juce::var& payload)
{
    using namespace PayloadFields;
    Request request;
    request.numLoops = juce::jlimit (1, 64, readIntField (payload, "numLoops", 1));
    request.fileName = readStringField (payload, "fileName", defaultFileName);

    // Invalid entries are dropped, while order and repeats are kept: 2, -1, 2 yields pattern 2
    // twice.
    for (const auto& element : readStringArrayField (payload, "patternIndices"))
        if (const int index = coerceToInt (element); isValidPattern (index))
            request.patterns.push_back (index);

    // A list that is missing, empty or wholly invalid means every pattern.
    if (request.patterns.empty())
        for (int p = 0; p < numPatterns; ++p)
            request.patterns.push_back (p);
    return request;
}

juce::String sanitiseFileName (const juce::String& pageName)
{
    // Both separators: the page may send a Windows path, and "\" would otherwise stay in the name.
    auto name = pageName.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);

    // Drops control characters, such as line breaks and DEL, before trimming the ends.
    juce::String kept;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (const auto c = *p; c >= 0x20 && c != 0x7f)
            kept << juce::String::charToString (c);
    name = kept.trim();

    // The comparison is case-sensitive, so "Song.MID" becomes "Song.MID.mid".
    if (! name.endsWith (extension))
        name << extension;
    auto base = name.upToLastOccurrenceOf (extension, false, false);

    // Room for "-8.mid" within the file system's 255 bytes.
    while (base.getNumBytesAsUTF8() > (size_t) maxNameBytes)
        base = base.dropLastCharacters (1);

    // A name of just ".mid" leaves an empty base and falls back to the default.
    if (base.isEmpty() || base == "." || base == "..")
        return defaultFileName;
    return base + extension;
}

juce::String patternFileName (const juce::String& sanitisedName, int patternIndex, int take)
{
    // Takes 0 and 1 get no suffix. For "song.mid" and pattern index 2, take 1 gives "song-3.mid"
    // and take 3 gives "song-3_3.mid".
    const auto takeSuffix = take > 1 ? "_" + juce::String (take) : juce::String();
    return sanitisedName.upToLastOccurrenceOf (extension, false, false) + "-" + juce::String (patternIndex + 1) + takeSuffix + extension;
}

juce::File exportFolder()
{
    return getAppDataFolder().getChildFile (DataLayout::midiFolderName);
}

juce::int64 totalTicks (Sequencer& sequencer, int loops)
{
    // The longest track decides, but never less than minimumTicks. With 2 loops and divider 1,
    // tracks of 16 and 12 steps need 32 and 24 steps, so 32 wins. The cast to 64 bits comes first
    // so the whole product is computed that wide.
    juce::int64 total = minimumTicks;
    for (int t = 1; t < sequencer.getNumTracks(); ++t)
        total = juce::jmax (total, (juce::int64) loops * sequencer.getTrackLength (t) * sequencer.getTrackClockDivider (t) * ticksPerStep);
    return total;
}

juce::MidiFile buildPatternFile (Sequencer& sequencer, int patternIndex, juce::int64 total, int midiBaseNote)
{
    juce::MidiMessageSequence sequence;
    // MIDI tempo is in microseconds per quarter note: 120 beats per minute gives 500000.
    sequence.addEvent (juce::MidiMessage::tempoMetaEvent ((int) (60000000.0 / sequencer.getTempo())), 0.0);

    const auto entries = sequencer.getPatternEntriesByPosition (patternIndex);
    for (int t = 1; t < sequencer.getNumTracks(); ++t)
    {
        const auto stepTicks = (juce::int64) sequencer.getTrackClockDivider (t) * ticksPerStep;
        // Limited to the number of steps an entry holds, since the length bounds the index into
        // its steps below.
        const int length = juce::jlimit (0, vurn::StepAutomationData::numSteps, sequencer.getTrackLength (t));
        const auto patternTicks = (juce::int64) length * stepTicks;
        // A length or divider of zero has nothing to play and would make the division below divide
        // by zero.
        if (patternTicks <= 0)
            continue;
        // Only whole repeats are written. If the total is 32 steps, a 12-step track plays twice
        // and is silent for the last 8.
        const auto repeats = total / patternTicks;
        const auto swing = sequencer.getTrackSwing (t);
        // Tracks take consecutive notes: with base note 36, track 1 plays 36 and track 3 plays 38.
        // Past 127 they all share 127.
        const auto note = juce::jlimit (0, 127, midiBaseNote + t - 1);
        const auto entry = (size_t) t < entries.size() ? entries[(size_t) t] : PatternTrackEntry {};

        for (juce::int64 r = 0; r < repeats; ++r)
            for (int s = 0; s < length; ++s)
            {
                if (! entry.steps[(size_t) s])
                    continue;
                auto tick = (double) (r * patternTicks + s * stepTicks);
                // Swing moves every second step, counted from 0, so steps 1, 3 and so on. A swing
                // of 75 delays them by 25/50, half a step; truncation keeps the shift in whole
                // ticks.
                if (swing != 50.0f && s % 2 == 1)
                    tick += std::trunc ((double) (swing - 50.0f) / 50.0 * (double) stepTicks);

                const auto velocity = (juce::uint8) midiVelocity (entry.getStepAutomation(), s);
                sequence.addEvent (juce::MidiMessage::noteOn (midiChannel, note, velocity), tick);
                // Measured from the swung start, so a note lasts half a step however far it was
                // moved.
                sequence.addEvent (juce::MidiMessage::noteOff (midiChannel, note, (juce::uint8) 0), tick + (double) stepTicks * 0.5);
            }
    }
    sequence.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarterNote);
    file.addTrack (sequence);
    return file;
}

juce::var exportPatterns (const juce::var& payload, Sequencer& sequencer, int midiBaseNote, const juce::File& folder)
{
    const auto failure = [] (const juce::String& error) { return PageObject::make ({ { "success", false }, { "error", error } }); };

    // Track 0 alone is nothing to export.
    if (sequencer.getNumTracks() <= 1)
        return failure ("No tracks to export");

    // Must precede buildPatternFile, which asks the sequencer for pattern entries by position.
    sequencer.storeCurrentPattern();

    const auto request = readRequest (payload);
    const auto name = sanitiseFileName (request.fileName);
    // Worked out once for all patterns, so that each file is built to the same total.
    const auto total = totalTicks (sequencer, request.numLoops);

    constexpr const char* writeFailure = "Failed to write MIDI files";
    if (const auto made = vurn::bounce::createFolder (folder); made.failed())
        return failure (writeFailure + juce::String (": ") + made.getErrorMessage());

    // Keeps the first file error only, and it is reported only if no pattern could be written.
    int firstError = 0;
    juce::Array<juce::var> written;
    std::map<int, juce::File> writtenOfPattern;
    for (const int p : request.patterns)
    {
        juce::MemoryOutputStream bytes;
        if (! buildPatternFile (sequencer, p, total, midiBaseNote).writeTo (bytes, 1))
            continue;

        const auto nameOfTake = [&] (int take) { return patternFileName (name, p, take); };
        vurn::bounce::StagedFile staged (folder.getChildFile (nameOfTake (0)));
        staged.write (bytes.getData(), bytes.getDataSize());

        // A pattern named twice replaces the file this export wrote for it a moment ago.
        std::optional<juce::File> file;
        if (const auto earlier = writtenOfPattern.find (p); earlier != writtenOfPattern.end())
        {
            // If this fails, file stays empty and the repeat counts as a failure; the earlier
            // result remains in the list.
            if (staged.replace (earlier->second))
                file = earlier->second;
        }
        else
        {
            file = vurn::bounce::createFirstFreeTake (folder, nameOfTake,
                                                      [&] (const juce::File& f) { return staged.publishAsNew (f); });
        }
        if (! file.has_value())
        {
            if (firstError == 0)
                firstError = staged.getError();
            continue;
        }

        writtenOfPattern[p] = *file;
        // A pattern named twice is listed twice with the same path.
        written.add (PageObject::make ({ { "patternIndex", p }, { "filePath", file->getFullPathName() } }));
    }

    // One written file is enough for success, so the page has to compare the returned list with
    // its request to notice skipped patterns.
    if (written.isEmpty())
        return failure (firstError != 0 ? writeFailure + juce::String (": ") + vurn::bounce::fileFailureReason (firstError)
                                        : juce::String (writeFailure));
    return PageObject::make ({ { "success", true }, { "folder", folder.getFullPathName() }, { "patterns", juce::var (std::move (written)) } });
}
} // namespace MidiExportActions

//==============================================================================
void ActionFamilies::registerMidiExportActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    setServiceHandler (d, 175, c, [] (const juce::var& payload, SequencerStateManager& manager, RI909Processor& processor,
                                      const BridgeReply& reply)
    {
        // The export runs to its end inside the handler, so the reply already carries the final
        // result.
        reply (MidiExportActions::exportPatterns (payload, manager.getSequencer(), processor.getMidiBaseNote(),
                                                  MidiExportActions::exportFolder()));
    });
}
