#pragma once

#include "../parameters/ModulatedParameter.h"
#include "../sequencer/PatternBank.h"
#include "StateTreeFormat.h"

#include <map>

class Sequencer;
class SequencerTrack;

/** Builds the state tree of the live Sequencer: one "Track" element per
    track (through a plain TrackStateRecord), the "Macros" and "LfoManager"
    subtrees and the "Patterns" bank, the current pattern from the live tracks
    and the other seven from the stored bank.

    Runs on the calling thread (message thread, or the host's thread for its
    state save), never the audio thread. It holds the read side of tracksLock
    so the track list cannot change meanwhile, and the bank's access flag
    only while it copies the stored patterns. With samples included,
    SampleVoice::getEncodedData() may wait for a background encoding.
*/
namespace StateWriter
{
enum class IncludeSamples { no, yes };
enum class WriteStepsAndAutomation { no, yes };

struct TrackSampleData
{
    juce::String fileName;
    double sampleRate = 0.0;
    int numChannels = 0;
    int numSamples = 0;
    juce::String data;

    bool isEmpty() const noexcept { return numChannels <= 0 || numSamples <= 0 || data.isEmpty(); }
    bool operator== (const TrackSampleData&) const = default;
};

struct TrackStateRecord
{
    juce::String trackId, processorName, customName, midiOutIdentifier, midiOutName;
    bool isMaster = false;
    bool locked = false;
    int length = 16;
    int clockDivider = 1;
    float swing = 50.0f;
    float humanize = 0.0f;
    int chokeGroup = -1;
    int playbackMode = 0;
    float mixerVolume = 1.0f;
    float mixerPan = 0.0f;
    bool mixerMute = false;
    bool mixerSolo = false;
    juce::StringArray effectOrder;
    StateTree::StepFlags steps {};
    std::map<juce::String, float> baseParameters;
    std::vector<StateTree::StepAutomationRecord> stepAutomation;
    std::map<juce::String, float> busTrackVolumes;
    TrackSampleData sample;
};

/** True for a bus send id: "voice_bus_track_" ... "_volume". */
bool isBusSendParameter (const juce::String& id);

//==============================================================================
TrackStateRecord captureTrackSnapshot (const SequencerTrack& track);
TrackSampleData captureTrackSample (const SequencerTrack& track);
std::vector<StateTree::StepAutomationRecord> buildStepAutomationRecords (const vurn::StepAutomationData& data);
std::map<juce::String, float> collectParameterBaseValues (const std::map<juce::String, vurn::ModulatedParameter>& parameters);
StateTree::TrackPatternRecord makeTrackPatternRecord (const PatternTrackEntry& entry);
StateTree::TrackPatternRecord makeTrackPatternRecordFromTrack (const SequencerTrack& track);

//==============================================================================
juce::ValueTree writeTrackTree (const TrackStateRecord& record, IncludeSamples includeSamples, WriteStepsAndAutomation writeSteps);
void writeMixerProperties (juce::ValueTree& track, const TrackStateRecord& record);
juce::String joinEffectOrder (const juce::StringArray& order);
juce::ValueTree writeBaseParametersElement (const std::map<juce::String, float>& values);
juce::ValueTree writeSampleDataElement (const TrackSampleData& sample);

/** The whole state tree; a bare "Sequencer" root when track 0 is not the master. */
juce::ValueTree writeSequencerStateTree (Sequencer& sequencer, IncludeSamples includeSamples);

/** The same for a caller that already holds the read side of tracksLock. A
    second read on a thread other than the writer's would spin for good once
    a structural edit waits between the two. */
juce::ValueTree writeSequencerStateTreeLocked (Sequencer& sequencer, IncludeSamples includeSamples);
} // namespace StateWriter
