/*
 * Turns a live sequencer into a "Sequencer" ValueTree that can be stored and restored later. Track
 * state is first copied out of atomics, parameters and voices into plain records, and the tree is
 * then built from those records, so the element writers never touch a live track. Patterns merge
 * two sources: the live tracks for the selected pattern and the pattern bank for the others. The
 * whole write runs under the sequencer's tracksLock, while the pattern bank's own flag is held
 * only for the pattern copy. Sample audio is optional and is read with a retry, because another
 * thread may replace it during the read.
 */
#include "SequencerStateWriter.h"

#include "../sequencer/Sequencer.h"
#include "../voices/SampleVoice.h"
#include "../voices/tonal/BusVoice.h"
#include "../voices/tonal/WavetableSynthVoice.h"

namespace StateWriter
{
namespace ids = StateTree::ids;

namespace
{
// Each flag is loaded atomically, but the row as a whole is not: an edit made during the loop can
// show up in later steps and not in earlier ones.
void copyFlags (const std::array<std::atomic<bool>, StateTree::numSteps>& from, StateTree::StepFlags& to) noexcept
{
    for (size_t s = 0; s < to.size(); ++s)
        to[s] = from[s].load();
}

/** The byte count at the head of memory-block base-64 text ("123.xyz"). */
juce::int64 encodedByteCount (const juce::String& text)
{
    // Text without a dot is parsed whole, and empty text gives 0, so a missing encoding fails the
    // size comparison for any sample with a nonzero length.
    return text.upToFirstOccurrenceOf (".", false, false).getLargeIntValue();
}
} // namespace

// Matches ids such as "voice_bus_track_7_volume". Both ends must match, so another parameter that
// merely shares the prefix is kept as an ordinary base parameter.
bool isBusSendParameter (const juce::String& id)
{
    return id.startsWith ("voice_bus_track_") && id.endsWith ("_volume");
}

//==============================================================================
std::vector<StateTree::StepAutomationRecord> buildStepAutomationRecords (const vurn::StepAutomationData& data)
{
    std::vector<StateTree::StepAutomationRecord> records;
    // A parameter that has flags but no value row is skipped, so each record carries both halves.
    for (const auto& [id, flags] : data.flags)
        if (const auto* values = vurn::findStepAutomationValueRow (data, id))
            records.push_back ({ id, flags, *values });
    return records;
}

// Takes base values rather than whatever modulation makes of them at the moment of saving. Bus
// sends are left out here because captureTrackSnapshot gets them from the BusVoice, keyed by track
// id.
std::map<juce::String, float> collectParameterBaseValues (const std::map<juce::String, vurn::ModulatedParameter>& parameters)
{
    std::map<juce::String, float> values;
    for (const auto& [id, parameter] : parameters)
        if (! isBusSendParameter (id))
            values.emplace (id, parameter.getBaseValue());
    return values;
}

// Fills everything except the sample, which the caller adds from captureTrackSample when it wants
// audio. The atomics are loaded one by one, so the record is not a single instant of the track.
TrackStateRecord captureTrackSnapshot (const SequencerTrack& track)
{
    TrackStateRecord r;
    r.trackId = track.trackId;
    r.processorName = track.processorName;
    r.customName = track.customName;
    r.midiOutIdentifier = track.midiOutIdentifier;
    r.midiOutName = track.midiOutName;
    r.isMaster = track.isMaster;
    r.locked = track.locked.load();
    r.length = track.length.load();
    r.clockDivider = track.clockDivider.load();
    r.swing = track.swing.load();
    r.humanize = track.humanize.load();
    r.chokeGroup = track.chokeGroup.load();
    r.playbackMode = track.playbackMode.load();
    r.mixerVolume = track.mixerVolume.load();
    r.mixerPan = track.mixerPan.load();
    r.mixerMute = track.mixerMute.load();
    r.mixerSolo = track.mixerSolo.load();
    r.effectOrder = track.getEffectOrder();
    copyFlags (track.steps, r.steps);
    r.baseParameters = collectParameterBaseValues (track.parameters);

    // For any other voice busTrackVolumes stays empty, and writeTrackTree then writes no element
    // for it. The cast also covers a track without a voice, since casting a null pointer gives
    // null.
    if (track.processorName == "BusVoice")
        if (const auto* bus = dynamic_cast<const BusVoice*> (track.voice.get()))
            r.busTrackVolumes = bus->getTrackVolumes();

    // The spin lock covers the pointer copy only; the snapshot is immutable.
    const auto snapshot = track.stepAutomation->read();
    r.stepAutomation = buildStepAutomationRecords (*snapshot);
    return r;
}

namespace
{
// Reads the counts, then the text, then the counts again, and accepts the result only when all
// three agree. Gives an empty record when the voice has no sample or when three attempts in a row
// disagree.
TrackSampleData captureWavetableSample (const WavetableSynthVoice& voice)
{
    // An install may run meanwhile: keep only a text whose size matches the
    // counts read around it.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto info = voice.getSampleInfo();
        if (! info.has_value())
            return {};

        TrackSampleData s;
        s.fileName = info->name;
        // A rate of zero or below is replaced with 44100, so the saved rate is positive.
        s.sampleRate = info->sampleRate > 0.0 ? info->sampleRate : 44100.0;
        s.numChannels = info->numChannels;
        s.numSamples = info->numSamples;
        s.data = voice.getSampleDataBase64();

        const auto after = voice.getSampleInfo();
        // Two bytes are expected per sample and channel: 2 channels of 1000 samples need text that
        // begins "4000.". The cast comes first so that the product is computed in 64 bits and long
        // audio cannot overflow an int.
        if (after.has_value() && after->numChannels == s.numChannels && after->numSamples == s.numSamples
            && encodedByteCount (s.data) == (juce::int64) s.numChannels * s.numSamples * 2)
            return s;
    }

    return {};
}
} // namespace

// Master tracks, tracks without a voice and voices that hold no sample all give an empty record,
// which the tree writer leaves out. Wavetable voices report name, rate and counts in one call and
// so have their own path.
TrackSampleData captureTrackSample (const SequencerTrack& track)
{
    if (track.isMaster || track.voice == nullptr)
        return {};

    if (const auto* wavetable = dynamic_cast<const WavetableSynthVoice*> (track.voice.get()))
        return captureWavetableSample (*wavetable);

    auto* sampleVoice = dynamic_cast<SampleVoice*> (track.voice.get());
    if (sampleVoice == nullptr)
        return {};

    // A loader thread may install another sample meanwhile: keep only a text
    // whose size matches the counts read around it.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        // Asked again on every attempt, because the sample may have gone since the previous one.
        if (! sampleVoice->hasSample())
            return {};

        TrackSampleData s;
        s.numChannels = sampleVoice->getNumChannels();
        s.numSamples = sampleVoice->getNumSamples();
        s.sampleRate = sampleVoice->getSampleRate();
        s.fileName = sampleVoice->getSampleName();
        s.data = sampleVoice->getEncodedData();

        // Here the counts come from separate calls, so they could belong to different samples.
        // Comparing them again after the encoding, and against the byte count in the text, rejects
        // such a mix.
        const bool consistent = s.numChannels == sampleVoice->getNumChannels()
                             && s.numSamples == sampleVoice->getNumSamples()
                             && encodedByteCount (s.data) == (juce::int64) s.numChannels * s.numSamples * 2;
        if (consistent)
            return s;
    }

    return {};
}

// Leaves trackId blank; the caller must set it, as the entry is looked up by id and the record is
// not given one here.
StateTree::TrackPatternRecord makeTrackPatternRecord (const PatternTrackEntry& entry)
{
    StateTree::TrackPatternRecord r;
    r.steps = entry.steps;
    r.automations = buildStepAutomationRecords (entry.getStepAutomation());
    return r;
}

// The live counterpart of makeTrackPatternRecord, used for the selected pattern. It also leaves
// trackId blank.
StateTree::TrackPatternRecord makeTrackPatternRecordFromTrack (const SequencerTrack& track)
{
    StateTree::TrackPatternRecord r;
    copyFlags (track.steps, r.steps);
    const auto snapshot = track.stepAutomation->read();
    r.automations = buildStepAutomationRecords (*snapshot);
    return r;
}

//==============================================================================
juce::String joinEffectOrder (const juce::StringArray& order)
{
    return order.joinIntoString (",");
}

// Volume and pan are widened to double because a juce::var has no float type. The null undo
// manager, here and in the other writers, keeps these writes out of any undo history.
void writeMixerProperties (juce::ValueTree& track, const TrackStateRecord& record)
{
    track.setProperty (ids::mixerVolume, (double) record.mixerVolume, nullptr);
    track.setProperty (ids::mixerPan, (double) record.mixerPan, nullptr);
    track.setProperty (ids::mixerMute, record.mixerMute, nullptr);
    track.setProperty (ids::mixerSolo, record.mixerSolo, nullptr);
}

// Parameter ids become property names, and a juce::Identifier must not be empty, hence the check.
// With no values the element is still returned, just without properties.
juce::ValueTree writeBaseParametersElement (const std::map<juce::String, float>& values)
{
    juce::ValueTree element (ids::baseParameters);
    for (const auto& [id, value] : values)
        if (id.isNotEmpty())
            element.setProperty (id, (double) value, nullptr);
    return element;
}

juce::ValueTree writeSampleDataElement (const TrackSampleData& sample)
{
    juce::ValueTree element (ids::sampleData);
    element.setProperty (ids::filename, sample.fileName, nullptr);
    element.setProperty (ids::sampleRate, sample.sampleRate, nullptr);
    element.setProperty (ids::numChannels, sample.numChannels, nullptr);
    element.setProperty (ids::numSamples, sample.numSamples, nullptr);
    element.setProperty (ids::data, sample.data, nullptr);
    return element;
}

// Works from the record alone, so it needs no lock. Samples and steps can each be left out by the
// caller; the base parameters are always written.
juce::ValueTree writeTrackTree (const TrackStateRecord& record, IncludeSamples includeSamples, WriteStepsAndAutomation writeSteps)
{
    juce::ValueTree t (ids::track);
    t.setProperty (ids::trackId, record.trackId, nullptr);
    t.setProperty (ids::isMaster, record.isMaster, nullptr);
    t.setProperty (ids::processorName, record.processorName, nullptr);
    t.setProperty (ids::customName, record.customName, nullptr);
    t.setProperty (ids::locked, record.locked, nullptr);

    // The name is saved only together with an identifier; without one, both properties are absent
    // rather than empty.
    if (record.midiOutIdentifier.isNotEmpty())
    {
        t.setProperty (ids::midiOutIdentifier, record.midiOutIdentifier, nullptr);
        t.setProperty (ids::midiOutName, record.midiOutName, nullptr);
    }

    t.setProperty (ids::length, record.length, nullptr);
    t.setProperty (ids::clockDivider, record.clockDivider, nullptr);
    t.setProperty (ids::swing, (double) record.swing, nullptr);
    t.setProperty (ids::humanize, (double) record.humanize, nullptr);
    t.setProperty (ids::chokeGroup, record.chokeGroup, nullptr);
    t.setProperty (ids::playbackMode, record.playbackMode, nullptr);
    writeMixerProperties (t, record);
    t.setProperty (ids::effectOrder, joinEffectOrder (record.effectOrder), nullptr);

    if (writeSteps == WriteStepsAndAutomation::yes)
    {
        t.appendChild (StateTree::writeStepsElement (record.steps), nullptr);
        t.appendChild (StateTree::writeStepAutomationElement (record.stepAutomation), nullptr);
    }

    t.appendChild (writeBaseParametersElement (record.baseParameters), nullptr);

    if (! record.busTrackVolumes.empty())
    {
        juce::ValueTree volumes (ids::busTrackVolumes);
        for (const auto& [trackId, volume] : record.busTrackVolumes)
            if (trackId.isNotEmpty())
                volumes.setProperty (trackId, (double) volume, nullptr);
        t.appendChild (volumes, nullptr);
    }

    // Audio needs both the caller's request and a captured sample, so a failed capture simply
    // leaves the track without this element.
    if (includeSamples == IncludeSamples::yes && ! record.sample.isEmpty())
        t.appendChild (writeSampleDataElement (record.sample), nullptr);

    return t;
}

//==============================================================================
juce::ValueTree writeSequencerStateTree (Sequencer& sequencer, IncludeSamples includeSamples)
{
    // Held until the tree is complete, so the track list cannot change while the loops below index
    // into it.
    const TracksLock::ScopedRead sl (sequencer.tracksLock);
    return writeSequencerStateTreeLocked (sequencer, includeSamples);
}

// Takes no tracksLock itself. A caller that comes here directly must hold it for the whole call,
// since references to tracks are used throughout.
juce::ValueTree writeSequencerStateTreeLocked (Sequencer& sequencer, IncludeSamples includeSamples)
{
    juce::ValueTree root (ids::sequencer);

    // Track 0 has to be the master. Otherwise the result is a bare root with no version,
    // properties or children.
    if (sequencer.getNumTracks() == 0 || ! sequencer.getTrack (0)->isMaster)
        return root;

    // The selected pattern comes from the live tracks, the others from the
    // bank, copied under its flag so no switch runs in between.
    StateTree::PatternRecords patterns {};
    int current = 0;
    {
        // The block ends this access before the tracks and their samples are captured, so pattern
        // switches are held up only for the copy.
        const PatternBank::ScopedAccess access (sequencer.patternBank);
        current = sequencer.patternBank.getCurrentPattern();

        for (int j = 0; j < StateTree::numPatterns; ++j)
        {
            auto& pattern = patterns[(size_t) j];
            pattern.index = j;

            // Every pattern gets one record per live track, in track order. A track the bank has
            // no entry for still gets a default record with its id.
            for (int k = 0; k < sequencer.getNumTracks(); ++k)
            {
                const auto& track = *sequencer.getTrack (k);
                StateTree::TrackPatternRecord record;
                // With current at 2, pattern 2 is read from the tracks and the rest from the bank;
                // the bank's own copy of pattern 2 is not consulted.
                if (j == current)
                    record = makeTrackPatternRecordFromTrack (track);
                else if (const auto* entry = sequencer.patternBank.find (j, track.trackId))
                    record = makeTrackPatternRecord (*entry);
                // Must follow the assignments above, which replace the whole record and would wipe
                // an id set earlier.
                record.trackId = track.trackId;
                pattern.tracks.push_back (std::move (record));
            }
        }
    }

    root.setProperty (ids::stateVersion, StateTree::currentVersion, nullptr);
    root.setProperty (ids::currentStep, sequencer.getCurrentStep(), nullptr);
    root.setProperty (ids::playing, sequencer.isPlaying(), nullptr);
    root.setProperty (ids::recording, sequencer.isRecording(), nullptr);
    root.setProperty (ids::tempo, sequencer.getTempo(), nullptr);
    root.setProperty (ids::hostSyncMode, sequencer.hostSyncMode.load(), nullptr);
    root.setProperty (ids::currentPatternIndex, current, nullptr);

    for (int k = 0; k < sequencer.getNumTracks(); ++k)
    {
        const auto& track = *sequencer.getTrack (k);
        auto record = captureTrackSnapshot (track);
        if (includeSamples == IncludeSamples::yes)
            record.sample = captureTrackSample (track);
        root.appendChild (writeTrackTree (record, includeSamples, WriteStepsAndAutomation::yes), nullptr);
    }

    root.appendChild (sequencer.macroManager.toValueTree(), nullptr);
    root.appendChild (sequencer.lfoManager.toValueTree(), nullptr);
    root.appendChild (StateTree::writePatternsTree (patterns), nullptr);

    // Every double of the tree, the managers' included, as locale-free text.
    StateTree::makeNumbersLocaleFree (root);
    return root;
}
} // namespace StateWriter
