#include "RI909Processor.h"

#include "DataFolder.h"

#include "../host/DynamicTrackVolumeParameter.h"
#include "../host/UnheldHostValues.h"

#include "../persistence/SequencerStateRestore.h"
#include "../persistence/SequencerStateWriter.h"
#include "../persistence/StateChunk.h"
#include "../persistence/StateTreeCodec.h"
#include "../state/SequencerStateManager.h"
#include "../voices/SampleVoice.h"
#include "../voices/tonal/WavetableSynthVoice.h"

#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sched.h>
#include <utility>

namespace
{
const juce::Identifier editorBoundsType { "EditorBounds" };
const juce::Identifier presetType { "Preset" };
const juce::Identifier sequencerType { "Sequencer" };
const juce::Identifier stateManagerType { "SequencerStateManager" };
const juce::Identifier trackType { "Track" };
const juce::String legacyIndexPrefix { "__legacy_index_" };

/** Runs its action however the scope leaves. */
struct ScopeExit
{
    explicit ScopeExit (std::function<void()> f) : action (std::move (f)) {}
    ~ScopeExit() { action(); }
    std::function<void()> action;
};

/** Clears the bridges' suppression however the restore leaves. */
struct SuppressionGuard
{
    explicit SuppressionGuard (std::function<void (bool)> f) : set (std::move (f)) {}
    ~SuppressionGuard() { set (false); }
    std::function<void (bool)> set;
};

juce::ValueTree findSequencerState (const juce::ValueTree& tree)
{
    auto state = tree.getChildWithName (sequencerType);
    if (! state.isValid())
        state = tree.getChildWithName (stateManagerType).getChildWithName (sequencerType);
    return state;
}

/** Whether a saved document is one of ours with a song in it. Without the
    song it cannot be restored: its host values alone would reset every
    parameter it leaves out, the track volumes among them, under the song
    that keeps playing. A song without a single track (a saved one has its
    master at least) is none either: read, it would take every track away. */
bool holdsSong (const juce::ValueTree& document, const juce::Identifier& documentType)
{
    const auto song = findSequencerState (document);
    return document.hasType (documentType) && song.hasType (sequencerType) && song.getChildWithName (trackType).isValid();
}

/** The value of the "PARAM" child with that id, or nothing without one. */
std::optional<float> findLegacyParam (const juce::ValueTree& tree, const juce::String& id, float fallback)
{
    for (const auto& child : tree)
        if (child.hasType ("PARAM") && child.getProperty ("id").toString() == id)
            return (float) (double) child.getProperty ("value", fallback);
    return std::nullopt;
}

/** A host value that is no number is dropped: its parameter keeps the value
    it has (the default, in a new instance) and the rest of the state stays. */
void dropNonFiniteHostValues (juce::ValueTree& tree)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (const auto child = tree.getChild (i); child.hasType ("PARAM") && ! std::isfinite ((double) child.getProperty ("value", 0.0)))
            tree.removeChild (i, nullptr);
}

/** Older sessions stored the delay's filter as a high and a low cut. */
void convertLegacyDelayFilter (juce::ValueTree& tree)
{
    const auto foundHp = findLegacyParam (tree, "delay_high_pass", 20.0f);
    const auto foundLp = findLegacyParam (tree, "delay_low_pass", 16000.0f);
    const float hp = foundHp.value_or (0.0f);
    const float lp = foundLp.value_or (0.0f);

    if (! (foundHp || foundLp) || ! (hp > 0.0f && lp > 0.0f))
        return;

    const float centre = std::sqrt (hp * lp);
    const float width = juce::jlimit (0.0f, 100.0f,
                                      ((1.0f - (hp - 20.0f) / (centre - 20.0f)) + (lp - centre) / (20000.0f - centre)) * 0.5f * 100.0f);

    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        const auto id = child.getProperty ("id").toString();
        if (child.hasType ("PARAM") && (id == "delay_high_pass" || id == "delay_low_pass"))
            tree.removeChild (i, nullptr);
    }

    tree.appendChild (juce::ValueTree ("PARAM", { { "id", "delay_filter_frequency" }, { "value", centre } }), nullptr);
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", "delay_filter_width" }, { "value", width } }), nullptr);
}

/** Older sessions stored a sample's end instead of its length. */
void convertLegacySampleLength (juce::ValueTree& tree)
{
    for (auto track : tree.getChildWithName (sequencerType))
    {
        if (! track.hasType ("Track"))
            continue;

        auto base = track.getChildWithName ("BaseParameters");
        if (! base.isValid() || ! base.hasProperty ("voice_sample_end") || base.hasProperty ("voice_sample_length"))
            continue;

        const float start = (float) (double) base.getProperty ("voice_sample_start", 0.0);
        const float end = (float) (double) base.getProperty ("voice_sample_end", 1.0);
        base.removeProperty ("voice_sample_end", nullptr);
        base.setProperty ("voice_sample_length", juce::jlimit (0.01f, 1.0f, end - start), nullptr);
    }
}

/** The sample a track's voice holds, as its own 16-bit data, taken from the
    installed sample itself rather than through its saved text; no id when
    it has none. */
StateSampleSnapshot snapshotTrackSample (const SequencerTrack& track)
{
    SampleVoice::Sample held;
    if (const auto* wavetable = dynamic_cast<const WavetableSynthVoice*> (track.voice.get()))
        held = wavetable->getSharedSource().sample;
    else if (const auto* voice = dynamic_cast<const SampleVoice*> (track.voice.get()))
        held = voice->getSharedSample();

    StateSampleSnapshot snapshot;
    if (held == nullptr || held->numChannels <= 0 || held->numSamples <= 0
        || (juce::int64) held->data.getSize() != (juce::int64) held->numChannels * held->numSamples * 2)
        return snapshot;

    snapshot.id = track.trackId;
    snapshot.fileName = held->name;
    snapshot.sampleRate = held->sampleRate > 0.0 ? held->sampleRate : 44100.0;
    snapshot.numChannels = held->numChannels;
    snapshot.numSamples = held->numSamples;
    snapshot.pcm16 = held->data;
    return snapshot;
}

/** Whether a stored sample holds whole 16-bit data. */
bool hasWholePcm (const StateSampleSnapshot& sample)
{
    return sample.numChannels > 0 && sample.numSamples > 0
        && (juce::int64) sample.pcm16.getSize() == (juce::int64) sample.numChannels * sample.numSamples * 2;
}

/** Installs a stored sample's 16-bit data unchanged, moved into the voice. */
bool installSample (SampleVoice& voice, StateSampleSnapshot& sample)
{
    return hasWholePcm (sample)
        && voice.loadFromPcm16 (std::move (sample.pcm16), sample.numChannels, sample.numSamples,
                                sample.fileName, sample.sampleRate);
}

/** Installs a wavetable source's 16-bit data. */
bool installWavetablePcm (WavetableSynthVoice& voice, const StateSampleSnapshot& sample)
{
    return hasWholePcm (sample)
        && voice.restoreSampleFromState (sample.pcm16.toBase64Encoding(), sample.numChannels, sample.numSamples,
                                         sample.fileName, sample.sampleRate);
}

/** The tracks whose samples a restore left out, gathered by why. */
class LeftOutSamples
{
public:
    enum class Why { overBudget, badCounts, badData, notInstalled };

    void add (Why why, int trackIndex) { tracks[(size_t) why].push_back (trackIndex); }

    /** One sentence per reason, or empty when every sample was placed. */
    juce::String describe (const Sequencer& sequencer) const
    {
        juce::StringArray sentences;
        for (size_t w = 0; w < tracks.size(); ++w)
            sentences.add (StateRestore::describeSamplesLeftOut (sequencer, tracks[w], reasonOf ((Why) w, sequencer)));
        sentences.removeEmptyStrings();
        return sentences.joinIntoString (" ");
    }

private:
    static juce::String reasonOf (Why why, const Sequencer& sequencer)
    {
        switch (why)
        {
            case Why::overBudget:   return StateRestore::overSampleBudgetReason (sequencer);
            case Why::badCounts:    return "their channel or frame counts are more than a sample may hold";
            case Why::badData:      return StateRestore::damagedSampleReason();
            case Why::notInstalled: return "their tracks' voices could not take their audio";
        }
        return {};
    }

    std::array<std::vector<int>, 4> tracks;
};
} // namespace

//==============================================================================
bool RI909Processor::getSavedEditorBounds (juce::Rectangle<int>& bounds) const noexcept
{
    if (! hasEditorBounds.load (std::memory_order_acquire))
        return false;

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto before = editorBoundsSequence.load (std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;

        const juce::Rectangle<int> read { editorBounds[0].load(), editorBounds[1].load(),
                                          editorBounds[2].load(), editorBounds[3].load() };

        if (editorBoundsSequence.load (std::memory_order_acquire) != before)
            continue;

        if (read.getWidth() <= 0 || read.getHeight() <= 0)
            return false;

        bounds = read;
        return true;
    }

    return false;
}

void RI909Processor::setSavedEditorBounds (juce::Rectangle<int> bounds) noexcept
{
    auto value = editorBoundsSequence.load (std::memory_order_acquire);

    for (;;)
    {
        if ((value & 1u) != 0)
        {
            sched_yield();
            value = editorBoundsSequence.load (std::memory_order_acquire);
            continue;
        }

        if (editorBoundsSequence.compare_exchange_weak (value, value + 1, std::memory_order_acq_rel))
            break;
    }

    editorBounds[0].store (bounds.getX());
    editorBounds[1].store (bounds.getY());
    editorBounds[2].store (bounds.getWidth());
    editorBounds[3].store (bounds.getHeight());
    editorBoundsSequence.store (value + 2, std::memory_order_release);
    hasEditorBounds.store (true, std::memory_order_release);
}

juce::String RI909Processor::getCurrentPresetPath()
{
    const std::lock_guard<std::mutex> lock (presetMutex);
    return currentPresetPath;
}

void RI909Processor::setCurrentPresetPath (const juce::String& path)
{
    const std::lock_guard<std::mutex> lock (presetMutex);
    currentPresetPath = path;
}

juce::File RI909Processor::getDataFolder()
{
    return getAppDataFolder();
}

void RI909Processor::songStateRestored()
{
    tempo.store ((float) sequencer->getTempo());

    if (stateManager != nullptr)
    {
        for (int m = 0; m < 8; ++m)
            stateManager->setMacroName (m, sequencer->macroManager.getMacroName (m));

        // Another song: undo must not bring back part of the one before.
        stateManager->forgetHistory();
        stateManager->markStateDirty();
    }

    pushSongValuesToHost();
    sequencer->jumpToMixVolumes();
    // Another song, other tracks: every name the host shows follows it.
    refreshSongParameterNames();
}

juce::ValueTree RI909Processor::createPresetStateTree()
{
    return juce::ValueTree (presetType, { { "path", getCurrentPresetPath() },
                                          { "modified", presetModified.load() } });
}

void RI909Processor::restorePresetState (const juce::ValueTree& tree)
{
    if (! pluginMode)
        return;

    const auto preset = tree.getChildWithName (presetType);
    if (! preset.isValid())
        return;

    setCurrentPresetPath (preset.getProperty ("path", juce::String()).toString());
    presetModified.store ((bool) preset.getProperty ("modified", false));
}

void RI909Processor::getStateAsXmlText (juce::MemoryBlock& destData)
{
    takePendingHostValues();
    auto state = parameters->copyState();

    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).hasType (sequencerType) || state.getChild (i).hasType (stateManagerType))
            state.removeChild (i, nullptr);

    state.appendChild (StateWriter::writeSequencerStateTree (*sequencer, StateWriter::IncludeSamples::yes), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

//==============================================================================
// The host's blob: the "QUAR" container of the "Parameters" document (editor
// bounds, preset, song without sample audio) and the tracks' samples.
void RI909Processor::getStateInformation (juce::MemoryBlock& destData)
{
    try
    {
        takePendingHostValues();
        StateChunkContents contents;
        juce::ValueTree document (parameters->state.getType());

        if (juce::Rectangle<int> bounds; getSavedEditorBounds (bounds))
            document.appendChild (juce::ValueTree (editorBoundsType, { { "x", bounds.getX() }, { "y", bounds.getY() },
                                                                       { "w", bounds.getWidth() }, { "h", bounds.getHeight() } }),
                                  nullptr);

        document.appendChild (createPresetStateTree(), nullptr);

        {
            // The tree and the samples describe the same tracks: one read
            // side for both, taken once.
            const TracksLock::ScopedRead read (sequencer->tracksLock);
            document.appendChild (StateWriter::writeSequencerStateTreeLocked (*sequencer, StateWriter::IncludeSamples::no), nullptr);

            for (int t = 0; t < sequencer->getNumTracks(); ++t)
            {
                const auto* track = sequencer->getTrack (t);
                if (track == nullptr || track->isMaster || track->voice == nullptr)
                    continue;

                auto sample = snapshotTrackSample (*track);
                if (sample.id.isNotEmpty())
                    contents.samples.push_back (std::move (sample));
            }

            // What the host set where the song has no value of its own, so
            // the host reads every parameter back after a restore.
            if (auto unheld = UnheldHostValues::write (*parameters, findHostParametersTheSongHolds()); unheld.isValid())
                document.appendChild (unheld, nullptr);
        }

        // The song's tree does not hold the macros' values: they travel as
        // the macros' host values, so a restore hands them back to the host.
        for (int m = 0; m < 8; ++m)
            if (auto* parameter = macroParameters[(size_t) m])
                document.appendChild (juce::ValueTree ("PARAM", { { "id", parameter->getParameterID() },
                                                                  { "value", sequencer->getMacroValue (m) } }),
                                      nullptr);

        contents.document = document;
        writeStateChunk (contents, destData);
    }
    catch (...)
    {
        destData.reset();
    }
}

void RI909Processor::setStateInformation (const void* data, int sizeInBytes)
{
    try
    {
        cancelBounceAndWait (true);

        // Nothing at all is no saved state, not a damaged one.
        if (data == nullptr || sizeInBytes <= 0)
            return;

        const bool read = sizeInBytes > 3
                       && (stateChunkHasMagic (data, sizeInBytes) ? restoreFromStateChunk (data, sizeInBytes)
                                                                  : restoreFromLegacyXml (data, sizeInBytes));
        if (! read)
            noteUnreadableState ("The host's saved state of " + juce::String (sizeInBytes)
                                 + " bytes could not be read; the song stays as it was.");
    }
    catch (...)
    {
        noteUnreadableState ("The host's saved state could not be restored.");
    }
}

void RI909Processor::noteUnreadableState (const juce::String& why)
{
    std::cerr << "Quaro Drum Machine: " << why << std::endl;
    const std::lock_guard<std::mutex> lock (presetMutex);
    stateReadNotice = why;
}

juce::String RI909Processor::takeStateReadNotice()
{
    const std::lock_guard<std::mutex> lock (presetMutex);
    return std::exchange (stateReadNotice, {});
}

bool RI909Processor::restoreFromStateChunk (const void* data, int sizeInBytes)
{
    // The document first; the samples once the tracks that hold them are back.
    auto contents = readStateChunk (data, sizeInBytes, [] (const juce::String&) { return false; });
    auto tree = contents.document;

    if (! holdsSong (tree, parameters->state.getType()))
        return false;

    dropNonFiniteHostValues (tree);

    if (const auto bounds = tree.getChildWithName (editorBoundsType); bounds.isValid())
    {
        const juce::Rectangle<int> r { (int) bounds.getProperty ("x", 0), (int) bounds.getProperty ("y", 0),
                                       (int) bounds.getProperty ("w", 0), (int) bounds.getProperty ("h", 0) };
        if (r.getWidth() > 0 && r.getHeight() > 0)
            setSavedEditorBounds (r);
    }

    // Kept apart from the host values the parameter tree binds to.
    const auto unheld = tree.getChildWithName (UnheldHostValues::type);
    tree.removeChild (unheld, nullptr);

    restorePresetState (tree);
    restoreCommon (tree, [data, sizeInBytes] (const StateSampleFilter& takesSample, const StateSampleBudget& budget)
    {
        return readStateChunk (data, sizeInBytes, takesSample, ReadDocument::no, budget);
    }, unheld);
    return true;
}

bool RI909Processor::restoreFromLegacyXml (const void* data, int sizeInBytes)
{
    // The checks of the current layout: nesting bounded and no document type
    // before the recursive parse, base-64 sizes bounded by their text.
    auto tree = StateTreeCodec::readWrappedDocument (data, (size_t) sizeInBytes);
    if (! holdsSong (tree, parameters->state.getType()))
        return false;

    dropNonFiniteHostValues (tree);
    restorePresetState (tree);
    convertLegacyDelayFilter (tree);
    convertLegacySampleLength (tree);
    restoreCommon (tree, {});
    return true;
}

void RI909Processor::restoreCommon (const juce::ValueTree& tree, const EmbeddedSampleReader& readSamples,
                                    const juce::ValueTree& unheldHostValues)
{
    for (int m = 0; m < 8; ++m)
        sequencer->macroManager.setMacroName (m, "Macro " + juce::String (m + 1));

    const auto sequencerState = findSequencerState (tree);
    const SuppressionGuard guard ([this] (bool s) { setBridgesSuppressed (s); });
    // Whatever fades out below fades back in, also when the restore fails.
    const ScopeExit fadeIn ([this] { beginOutputFadeInOnSound(); });

    if (pluginMode)
    {
        for (const auto& macro : sequencerState.getChildWithName ("Macros"))
        {
            if (! macro.hasType ("Macro"))
                continue;

            const int id = macro.getProperty ("id", -1);
            const auto name = macro.getProperty ("name").toString();
            if (juce::isPositiveAndBelow (id, 8) && name.isNotEmpty())
                sequencer->macroManager.setMacroName (id, name);
        }

        setBridgesSuppressed (true);
        parameterStateReplacer->replace (tree);
    }

    forgetHostMacroMoves();

    if (sequencerState.isValid() && pluginMode)
    {
        // The old song plays on while the new one is built, then fades out
        // for the swap; the new one fades in once it is whole, below. A
        // restore while the host plays costs the output its hand-over alone.
        StateRestore::restoreFromValueTree (*sequencer, sequencerState, {}, [this] { fadeOutputOutForHandOver(); });
        sequencer->syncMidiOutSlots();
        tempo.store ((float) sequencer->getTempo());

        // The host mixes by its volumes: they follow the song before its
        // samples are placed, and the mix takes them at once.
        if (stateManager != nullptr)
            stateManager->syncTrackVolumeParameters();
        sequencer->jumpToMixVolumes();

        // The engine has the song's macro names and the host's names follow
        // below: the page's snapshot is rebuilt once, not once per macro.
        if (stateManager != nullptr)
        {
            stateManager->refreshStateFromSequencer();
            stateManager->notifyQuickStateListeners();
        }

        resyncMacrosFromHost();
        placeEmbeddedSamples (sequencerState, readSamples);
    }

    if (sequencerState.isValid() && pluginMode)
        sequencer->finishSongLoad();
    else
        sequencer->resetAllTracksForLoad();
    // The song is whole: it fades in now, not after the host hears its values
    // or reads its names.
    beginOutputFadeInOnSound();

    // After the tracks are back: the host's names follow the restored song's tracks.
    if (! isBareShell())
        refreshSongParameterNames();

    // Only where the restored song holds no value: it keeps every one it holds.
    if (sequencerState.isValid() && pluginMode && unheldHostValues.isValid())
    {
        const auto held = [this]
        {
            const TracksLock::ScopedRead read (sequencer->tracksLock);
            return findHostParametersTheSongHolds();
        }();
        UnheldHostValues::restore (unheldHostValues, *parameters, held);
    }

    routeTable.resyncLastValues();
    lfoHostParameters.resyncLastValues();
    trackOptionParameters.resyncLastValues();
    setBridgesSuppressed (false);
    if (sequencerState.isValid() && pluginMode)
    {
        pushSongValuesToHost();
        // Another song: undo must not bring back part of the one before.
        if (stateManager != nullptr)
            stateManager->forgetHistory();
    }
}

std::vector<bool> RI909Processor::findHostParametersTheSongHolds() const
{
    std::vector<bool> held ((size_t) getParameters().size(), false);
    const auto mark = [&held] (const juce::AudioProcessorParameter* parameter) { UnheldHostValues::mark (held, parameter); };

    for (const auto* macro : macroParameters)
        mark (macro);
    mark (parameters->getParameter ("currentPattern"));
    for (const auto* volume : trackVolumeNameParameters)
        if (volume->getTrackIndex() < sequencer->getNumTracks())
            mark (volume);

    lfoHostParameters.markParametersTheSongHolds (held);
    trackOptionParameters.markParametersTheSongHolds (*sequencer, held);
    routeTable.markParametersTheSongHolds (*sequencer, held);
    return held;
}

void RI909Processor::pushSongValuesToHost()
{
    // Every host parameter agrees with the song, so the next block changes
    // nothing back and a host that reads the values back keeps the song.
    const auto setHostValue = [] (juce::RangedAudioParameter* parameter, float value)
    {
        if (parameter != nullptr)
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    setHostValue (parameters->getParameter ("currentPattern"), (float) sequencer->getCurrentPattern());

    // The song keeps the macros as host values; a restore clears the engine's copy.
    for (size_t m = 0; m < macroValues.size(); ++m)
        if (auto* raw = macroValues[m])
            sequencer->setMacroValue ((int) m, raw->load());

    if (stateManager != nullptr)
        stateManager->syncTrackVolumeParameters();
    else // a bare shell still mixes by the host's values
        for (int t = 0; t < juce::jmin (sequencer->getNumTracks(), (int) trackVolumeValues.size()); ++t)
            setHostValue (parameters->getParameter ("trackVolume_" + juce::String (t)), sequencer->getTrackVolume (t));

    routeTable.pushAllFromSequencer (*sequencer);
    lfoHostParameters.pushAllFromSequencer (*sequencer);
    trackOptionParameters.pushAllFromSequencer (*sequencer);
}

void RI909Processor::placeEmbeddedSamples (const juce::ValueTree& sequencerState, const EmbeddedSampleReader& readSamples)
{
    if (! readSamples)
        return;

    const auto indexMap = buildTrackIdIndexMap (sequencerState);
    const auto trackIndexOf = [&indexMap] (const juce::String& id)
    {
        if (id.startsWith (legacyIndexPrefix))
        {
            const auto digits = id.substring (legacyIndexPrefix.length());
            return digits.isNotEmpty() && digits.containsOnly ("0123456789") && digits.length() <= 2 ? digits.getIntValue() : -1;
        }
        const auto found = indexMap.find (id);
        return found != indexMap.end() ? found->second : -1;
    };

    // The tracks' voices are read under the lock, as every restore reads
    // them: a structural edit on another thread could free one meanwhile.
    const auto holdsSample = [this] (int index)
    {
        const TracksLock::ScopedRead sl (sequencer->tracksLock);
        const auto* track = sequencer->getTrack (index);
        return track != nullptr && ! track->isMaster
            && (dynamic_cast<SampleVoice*> (track->voice.get()) != nullptr
                || dynamic_cast<WavetableSynthVoice*> (track->voice.get()) != nullptr);
    };

    // Only samples a track can hold are read, one a track, so nothing else
    // takes room in the budget. What the tracks hold now (a dub siren its
    // own recording) stays where no sample replaces it, and a save stores
    // it: the budget counts it, and a sample taken gives its track's back.
    std::set<int> taken;
    StateSampleBudget budget;
    {
        const TracksLock::ScopedRead sl (sequencer->tracksLock);
        budget.bytes = StateChunk::maxTotalPcmBytes - sequencer->getSampleBytesHeldExcept ({});
    }
    budget.givenBack = [&] (const juce::String& id)
    {
        const TracksLock::ScopedRead sl (sequencer->tracksLock);
        const auto* track = sequencer->getTrack (trackIndexOf (id));
        return track != nullptr ? Sequencer::getHeldSampleBytes (*track) : (juce::int64) 0;
    };
    auto contents = readSamples ([&] (const juce::String& id)
    {
        const int index = trackIndexOf (id);
        return holdsSample (index) && taken.insert (index).second;
    }, budget);

    LeftOutSamples leftOut;
    using Why = LeftOutSamples::Why;
    using Loss = StateSampleSnapshot::Loss;

    for (auto& sample : contents.samples)
    {
        if (sample.loss == Loss::notTaken)
            continue;

        const int index = trackIndexOf (sample.id);
        const TracksLock::ScopedRead sl (sequencer->tracksLock);
        const auto* track = sequencer->getTrack (index);
        if (track == nullptr || track->isMaster || track->voice == nullptr)
            continue;

        auto* voice = dynamic_cast<SampleVoice*> (track->voice.get());
        auto* wavetable = dynamic_cast<WavetableSynthVoice*> (track->voice.get());
        if (voice == nullptr && wavetable == nullptr)
            continue;

        if (sample.loss == Loss::overBudget)
            leftOut.add (Why::overBudget, index);
        else if (sample.loss == Loss::badCounts)
            leftOut.add (Why::badCounts, index);
        else if (sample.loss == Loss::badData)
            leftOut.add (Why::badData, index);
        else if (! (voice != nullptr ? installSample (*voice, sample) : installWavetablePcm (*wavetable, sample)))
            leftOut.add (Why::notInstalled, index);
    }

    auto notice = leftOut.describe (*sequencer);
    if (contents.numSamplesCutOff > 0)
    {
        const int cutIndex = trackIndexOf (contents.cutOffId);
        notice << (notice.isEmpty() ? "" : " ") << "The state ends before " << juce::String (contents.numSamplesCutOff)
               << " of its samples"
               << (holdsSample (cutIndex) ? ", the first of them that of track " + juce::String (cutIndex) + " (" + sequencer->getTrackName (cutIndex) + ")"
                                          : juce::String())
               << "; they were left out.";
    }

    if (notice.isNotEmpty())
        noteUnreadableState (notice);
}
