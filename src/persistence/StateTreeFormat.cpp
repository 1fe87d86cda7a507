/*
 * Converts the pattern part of the sequencer's state between juce::ValueTree elements and plain
 * records. Reading goes down from the pattern bank to a pattern, its track patterns, their step
 * flags and their automation; writing builds the same nesting. Step flags are stored as 64
 * separate attributes, while automation packs its flags and values into two comma-separated texts.
 * Children of another type are passed over, and indexes are checked before they are used as
 * positions. Values become text without the locale, so a decimal comma can never be mistaken for a
 * separator.
 */
#include "StateTreeFormat.h"

#include "StateTreeCodec.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace StateTree
{
namespace
{
// Creating an Identifier looks its text up in a shared string pool, so the 64 names are made once,
// on the first call. The language makes that initialisation of a local static thread-safe, and the
// table is const afterwards.
const std::array<juce::Identifier, numSteps>& stepAttributes()
{
    static const auto names = []
    {
        std::array<juce::Identifier, numSteps> result;
        for (int i = 0; i < numSteps; ++i)
            result[(size_t) i] = juce::Identifier ("step" + juce::String (i));
        return result;
    }();
    return names;
}

/** A step flag as the framework's bool conversion reads it; the text the
    writer stores takes no trimming and no search for "true" or "yes". */
bool readFlag (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString();
        if (text == "1")
            return true;
        if (text == "0")
            return false;
    }
    // Other text and other types go through var's own conversion, so "2" or "true" also count as
    // set.
    return (bool) value;
}

// The end pointer is exclusive. std::to_chars writes no terminator, so the text has to be built
// from both pointers.
juce::String toText (const char* begin, const char* end)
{
    return juce::String (juce::CharPointer_UTF8 (begin), juce::CharPointer_UTF8 (end));
}

/** Splits at every ","; empty text gives no pieces, an empty piece between two commas is one. */
juce::StringArray splitAtCommas (const juce::String& text)
{
    juce::StringArray pieces;
    if (text.isEmpty())
        return pieces;

    auto start = text.getCharPointer();
    for (auto p = start;; ++p)
    {
        const auto c = *p;
        // The terminator closes the last piece just as a comma does, so "1,,0" gives "1", "" and
        // "0", and "1," gives "1" and "".
        if (c == ',' || c == 0)
        {
            pieces.add (juce::String (start, p));
            if (c == 0)
                break;
            start = p + 1;
        }
    }
    return pieces;
}

juce::String joinFlags (const StepFlags& flags)
{
    juce::String text;
    // 64 digits and 63 commas make 127 bytes, so the text is built without growing.
    text.preallocateBytes ((size_t) numSteps * 2);
    for (int i = 0; i < numSteps; ++i)
    {
        if (i > 0)
            text << ",";
        text << (flags[(size_t) i] ? "1" : "0");
    }
    return text;
}

juce::String joinValues (const StepValues& values)
{
    juce::String text;
    // An estimate, not a limit: a value such as -1.23457e-05 takes 12 characters, and the string
    // grows when it has to.
    text.preallocateBytes ((size_t) numSteps * 8);
    for (int i = 0; i < numSteps; ++i)
    {
        if (i > 0)
            text << ",";
        text << formatFloatG (values[(size_t) i]);
    }
    return text;
}
} // namespace

// A step outside the range is clamped, so 70 gives "step63" and -1 gives "step0".
const juce::Identifier& stepAttribute (int step)
{
    return stepAttributes()[(size_t) juce::jlimit (0, numSteps - 1, step)];
}

//==============================================================================
juce::String formatDouble (double value)
{
    return StateTreeCodec::doubleToText (value);
}

juce::String formatFloatG (float value)
{
    char buffer[64];
    // Six significant digits are kept, so 0.1234567f is stored as 0.123457 and does not read back
    // as exactly the same float.
    const auto r = std::to_chars (buffer, buffer + sizeof (buffer), (double) value, std::chars_format::general, 6);
    return r.ec == std::errc() ? toText (buffer, r.ptr) : juce::String ("0");
}

void makeNumbersLocaleFree (juce::ValueTree& tree)
{
    if (! tree.isValid())
        return;

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);
        // Replacing the value of an existing property leaves the number and order of properties
        // alone, so the index loop stays valid. No undo manager is passed, so the change cannot be
        // undone.
        if (value.isDouble())
            tree.setProperty (name, formatDouble ((double) value), nullptr);
    }

    // A copied ValueTree refers to the same node, so the recursion changes the caller's tree
    // although child is a copy.
    for (auto child : tree)
        makeNumbersLocaleFree (child);
}

int parseLeadingInt (juce::StringRef text)
{
    return StateTreeCodec::parseLeadingInt (juce::String (text));
}

//==============================================================================
StepFlags readStepsElement (const juce::ValueTree& steps)
{
    StepFlags flags {};
    if (! steps.isValid())
        return flags;

    for (int i = 0; i < numSteps; ++i)
        flags[(size_t) i] = readFlag (steps.getProperty (stepAttribute (i), false));
    return flags;
}

std::vector<StepAutomationRecord> readStepAutomationElement (const juce::ValueTree& automation)
{
    std::vector<StepAutomationRecord> records;

    for (const auto& child : automation)
    {
        if (! child.hasType (ids::parameter))
            continue;

        StepAutomationRecord record;
        record.parameterId = child[ids::id].toString();
        // Automation without a parameter id is dropped. Two elements with the same id stay two
        // records.
        if (record.parameterId.isEmpty())
            continue;

        const auto flags = splitAtCommas (child[ids::hasSteps].toString());
        const auto values = splitAtCommas (child[ids::values].toString());
        // The shorter list decides: flags "1,0,1" with values "0.5,0.2" fill steps 0 and 1, and
        // the rest stay off at 0. Missing attributes read as empty text, which gives a record with
        // no step set.
        const int count = juce::jmin (flags.size(), values.size(), numSteps);

        for (int s = 0; s < count; ++s)
        {
            // A value that is no number leaves its step without automation.
            const auto value = values[s].getFloatValue();
            const bool finite = std::isfinite (value);
            // A finite value is kept even where its flag is 0, so switched-off steps do not lose
            // their values.
            record.hasSteps[(size_t) s] = finite && parseLeadingInt (flags[s]) != 0;
            record.values[(size_t) s] = finite ? value : 0.0f;
        }

        records.push_back (std::move (record));
    }

    return records;
}

TrackPatternRecord readTrackPatternElement (const juce::ValueTree& trackPattern)
{
    TrackPatternRecord record;
    record.trackId = trackPattern[ids::trackId].toString();
    // A missing child comes back as an invalid tree, which the two readers turn into all steps off
    // and an empty list.
    record.steps = readStepsElement (trackPattern.getChildWithName (ids::steps));
    record.automations = readStepAutomationElement (trackPattern.getChildWithName (ids::stepAutomation));
    return record;
}

PatternRecord readPatternElement (const juce::ValueTree& pattern)
{
    PatternRecord record;
    record.index = (int) pattern.getProperty (ids::index, 0);
    record.name = pattern[ids::name].toString();

    for (const auto& child : pattern)
    {
        if (! child.hasType (ids::trackPattern))
            continue;

        // Without an index the element goes after the highest place used so far: after indexes 0
        // and 3 the list has four places, so the next one gets 4.
        const int t = (int) child.getProperty (ids::trackIndex, (int) record.tracks.size());

        // Hostile indexes would grow the list without end; no sequencer has more places.
        if (! juce::isPositiveAndBelow (t, maxTrackPatterns))
            continue;

        // Grows the list just far enough; places skipped on the way hold default records. A
        // repeated index replaces the earlier record.
        if ((int) record.tracks.size() <= t)
            record.tracks.resize ((size_t) t + 1);
        record.tracks[(size_t) t] = readTrackPatternElement (child);
    }

    return record;
}

PatternRecords readPatternsElement (const juce::ValueTree& patterns)
{
    PatternRecords records {};

    for (int p = 0; p < patterns.getNumChildren(); ++p)
    {
        const auto child = patterns.getChild (p);
        if (! child.hasType (ids::pattern))
            continue;

        // The fallback is the position among all children, so a child of another type in front
        // shifts it by one.
        const int i = (int) child.getProperty (ids::index, p);
        if (! juce::isPositiveAndBelow (i, numPatterns))
            continue;

        records[(size_t) i] = readPatternElement (child);
        // Without an index attribute readPatternElement gives 0, so the place actually used is
        // stored over it.
        records[(size_t) i].index = i;
    }

    return records;
}

//==============================================================================
juce::ValueTree writeStepsElement (const StepFlags& steps)
{
    return StateTreeCodec::writeStepsElement (steps);
}

juce::ValueTree writeStepAutomationElement (const std::vector<StepAutomationRecord>& records)
{
    juce::ValueTree element (ids::stepAutomation);
    for (const auto& r : records)
    {
        juce::ValueTree parameter (ids::parameter);
        parameter.setProperty (ids::id, r.parameterId, nullptr);
        parameter.setProperty (ids::hasSteps, joinFlags (r.hasSteps), nullptr);
        parameter.setProperty (ids::values, joinValues (r.values), nullptr);
        element.appendChild (parameter, nullptr);
    }
    return element;
}

juce::ValueTree writeTrackPatternElement (const TrackPatternRecord& record, int trackIndex)
{
    juce::ValueTree element (ids::trackPattern);
    element.setProperty (ids::trackIndex, trackIndex, nullptr);
    // An absent attribute reads back as empty text, so leaving out an empty id loses nothing.
    if (record.trackId.isNotEmpty())
        element.setProperty (ids::trackId, record.trackId, nullptr);
    element.appendChild (writeStepsElement (record.steps), nullptr);
    element.appendChild (writeStepAutomationElement (record.automations), nullptr);
    return element;
}

juce::ValueTree writePatternElement (const PatternRecord& record)
{
    juce::ValueTree element (ids::pattern);
    element.setProperty (ids::index, record.index, nullptr);
    element.setProperty (ids::name, record.name, nullptr);
    // The position in the list becomes the trackIndex, so default records in gaps are written too
    // and the tracks behind them keep their places.
    for (size_t k = 0; k < record.tracks.size(); ++k)
        element.appendChild (writeTrackPatternElement (record.tracks[k], (int) k), nullptr);
    return element;
}

juce::ValueTree writePatternsTree (const PatternRecords& records)
{
    juce::ValueTree element (ids::patterns);
    for (const auto& r : records)
        element.appendChild (writePatternElement (r), nullptr);
    return element;
}
} // namespace StateTree
