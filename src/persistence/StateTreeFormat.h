#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <vector>

/** The element names, attribute names, record types and the readers and
    writers of the pattern-level elements of the sequencer's state tree
    (root "Sequencer", stateVersion 8).

    Every reader takes a possibly invalid or hostile tree and never fails: a
    missing element or attribute gives its default, a malformed number 0.
    Every writer returns a new element whose numbers do not depend on the
    process's locale.

    Any thread; no shared state.
*/
namespace StateTree
{
static constexpr int currentVersion = 8;
static constexpr int numSteps = 64;
static constexpr int numPatterns = 8;

namespace ids
{
#define QUARO_STATE_ID(name, text) inline const juce::Identifier name { text };
QUARO_STATE_ID (sequencer, "Sequencer")
QUARO_STATE_ID (stateVersion, "stateVersion")
QUARO_STATE_ID (currentStep, "currentStep")
QUARO_STATE_ID (playing, "playing")
QUARO_STATE_ID (recording, "recording")
QUARO_STATE_ID (tempo, "tempo")
QUARO_STATE_ID (hostSyncMode, "hostSyncMode")
QUARO_STATE_ID (currentPatternIndex, "currentPatternIndex")
QUARO_STATE_ID (track, "Track")
QUARO_STATE_ID (trackId, "trackId")
QUARO_STATE_ID (isMaster, "isMaster")
QUARO_STATE_ID (processorName, "processorName")
QUARO_STATE_ID (type, "type")
QUARO_STATE_ID (customName, "customName")
QUARO_STATE_ID (locked, "locked")
QUARO_STATE_ID (midiOutIdentifier, "midiOutIdentifier")
QUARO_STATE_ID (midiOutName, "midiOutName")
QUARO_STATE_ID (length, "length")
QUARO_STATE_ID (clockDivider, "clockDivider")
QUARO_STATE_ID (swing, "swing")
QUARO_STATE_ID (humanize, "humanize")
QUARO_STATE_ID (chokeGroup, "chokeGroup")
QUARO_STATE_ID (playbackMode, "playbackMode")
QUARO_STATE_ID (stepPosition, "stepPosition")
QUARO_STATE_ID (mixerVolume, "mixerVolume")
QUARO_STATE_ID (mixerPan, "mixerPan")
QUARO_STATE_ID (mixerMute, "mixerMute")
QUARO_STATE_ID (mixerSolo, "mixerSolo")
QUARO_STATE_ID (effectOrder, "effectOrder")
QUARO_STATE_ID (steps, "Steps")
QUARO_STATE_ID (stepAutomation, "StepAutomation")
QUARO_STATE_ID (parameter, "Parameter")
QUARO_STATE_ID (id, "id")
QUARO_STATE_ID (hasSteps, "hasSteps")
QUARO_STATE_ID (values, "values")
QUARO_STATE_ID (baseParameters, "BaseParameters")
QUARO_STATE_ID (busTrackVolumes, "BusTrackVolumes")
QUARO_STATE_ID (sampleData, "SampleData")
QUARO_STATE_ID (filename, "filename")
QUARO_STATE_ID (sampleRate, "sampleRate")
QUARO_STATE_ID (numChannels, "numChannels")
QUARO_STATE_ID (numSamples, "numSamples")
QUARO_STATE_ID (data, "data")
QUARO_STATE_ID (macros, "Macros")
QUARO_STATE_ID (lfoManager, "LfoManager")
QUARO_STATE_ID (patterns, "Patterns")
QUARO_STATE_ID (pattern, "Pattern")
QUARO_STATE_ID (index, "index")
QUARO_STATE_ID (name, "name")
QUARO_STATE_ID (trackPattern, "TrackPattern")
QUARO_STATE_ID (trackIndex, "trackIndex")
#undef QUARO_STATE_ID
} // namespace ids

/** The attribute name of step n in a "Steps" element ("step0" .. "step63"). */
const juce::Identifier& stepAttribute (int step);

//==============================================================================
using StepFlags = std::array<bool, numSteps>;
using StepValues = std::array<float, numSteps>;

struct StepAutomationRecord
{
    juce::String parameterId;
    StepFlags hasSteps {};
    StepValues values {};

    bool operator== (const StepAutomationRecord&) const = default;
};

struct TrackPatternRecord
{
    juce::String trackId;
    StepFlags steps {};
    std::vector<StepAutomationRecord> automations;

    bool operator== (const TrackPatternRecord&) const = default;
};

struct PatternRecord
{
    int index = 0;
    juce::String name;
    std::vector<TrackPatternRecord> tracks;

    bool operator== (const PatternRecord&) const = default;
};

using PatternRecords = std::array<PatternRecord, numPatterns>;

/** The most "TrackPattern" places one pattern may hold (master + 16 tracks).
    A "trackIndex" outside 0..maxTrackPatterns-1 is skipped, so a hostile
    index cannot grow the list without end. */
static constexpr int maxTrackPatterns = 17;

//==============================================================================
StepFlags readStepsElement (const juce::ValueTree& steps);
std::vector<StepAutomationRecord> readStepAutomationElement (const juce::ValueTree& automation);
TrackPatternRecord readTrackPatternElement (const juce::ValueTree& trackPattern);
PatternRecord readPatternElement (const juce::ValueTree& pattern);
PatternRecords readPatternsElement (const juce::ValueTree& patterns);

juce::ValueTree writeStepsElement (const StepFlags& steps);
juce::ValueTree writeStepAutomationElement (const std::vector<StepAutomationRecord>& records);
juce::ValueTree writeTrackPatternElement (const TrackPatternRecord& record, int trackIndex);
juce::ValueTree writePatternElement (const PatternRecord& record);
juce::ValueTree writePatternsTree (const PatternRecords& records);

//==============================================================================
// Locale-free numbers.

/** A double as the tree's text, the same text the container's XML writer
    uses (StateTreeCodec::doubleToText): integral values with one decimal
    place ("140.0"). Never depends on the locale, unlike juce::String (double),
    whose stream takes the global C++ locale. */
juce::String formatDouble (double value);

/** A float as printf's %g writes it in the "C" locale ("0.5", "1e-05"). */
juce::String formatFloatG (float value);

/** Replaces every double property in the tree and its descendants by its
    locale-free text (formatDouble), so turning the tree into XML cannot
    write a decimal comma. Readers convert the text back with juce::var. */
void makeNumbersLocaleFree (juce::ValueTree& tree);

/** The leading base-10 integer of a text: leading white space skipped, an
    optional sign, reading stops at the first non-digit; no digits give 0.
    Saturates instead of overflowing. */
int parseLeadingInt (juce::StringRef text);
} // namespace StateTree
