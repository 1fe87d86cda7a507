/*
 * Exercises the edits that change a sequencer's track list (add, remove, duplicate, switch voice,
 * move buses) and checks what must follow them: patterns, macro and LFO mappings, bus sends, step
 * automation, effect settings and delay memory. Sequencers come from makeSequencer, whose count is
 * the number of test tracks placed after the master at index 0. Tests then edit and read the track
 * objects directly, often comparing id lists taken before and after. Bus levels are set by track
 * id but read by slot, so a connect pass must run between the two. The last tests render audio to
 * see when a delay's store becomes resident.
 */
#include "SequencerTestHelpers.h"
#include "TrackTestSupport.h"

#include "effects/FilterProcessorStereo.h"
#include "voices/SampleVoice.h"
#include "voices/VoiceFactory.h"
#include "voices/tonal/BusVoice.h"

#include <gtest/gtest.h>

#include <cmath>

using quaro::test::addTrackWithVoice;
using quaro::test::makeSequencer;
using quaro::test::RecordingVoice;

namespace
{
constexpr const char* bus = "BusVoice";

// Collects the ids in track order, master included, so comparing two results reveals an insertion,
// a removal or a reorder, not just a changed count.
juce::StringArray trackIds (const Sequencer& s)
{
    juce::StringArray ids;
    for (const auto& t : s.tracks)
        ids.add (t->trackId);
    return ids;
}

juce::StringArray processorNames (const Sequencer& s)
{
    juce::StringArray names;
    for (const auto& t : s.tracks)
        names.add (t->processorName);
    return names;
}

// Sets the flag and the value in one edit, so a reader of the automation does not meet one without
// the other. Indexing by id creates a missing row, which lets a test add rows for ids the track
// has no parameter for. The step is not range-checked here.
void setStepValue (SequencerTrack& track, const juce::String& id, int step, float value)
{
    track.stepAutomation->edit ([&] (vurn::StepAutomationData& d)
    {
        d.flags[id][(size_t) step] = true;
        d.values[id][(size_t) step] = value;
    });
}

bool hasFlagRow (const SequencerTrack& track, const juce::String& id)
{
    // Looks for the row itself, not for a set step: a row whose flags are all false still counts
    // as present.
    return vurn::findStepAutomationFlags (*track.stepAutomation->read(), id) != nullptr;
}

float sendOf (const SequencerTrack& busTrack, int slot)
{
    // Reads the track's own parameter entry, not the voice. A slot without a send parameter makes
    // at() throw, which fails the test instead of returning a misleading 0.
    return busTrack.parameters.at (BusVoice::getSendParameterId (slot)).getBaseValue();
}

/** Runs a connect pass as the structural edits do, under the write side. */
void connect (Sequencer& s)
{
    const TracksLock::ScopedWrite sl (s.tracksLock);
    s.connectBusVoices();
}
} // namespace

//==============================================================================
TEST (SequencerTrackConstruction, AFullSequencerAddsAndDuplicatesNothing)
{
    auto sequencer = makeSequencer (16);
    // The master and sixteen test tracks reach the limit exactly, so either edit below would need
    // one track too many.
    ASSERT_EQ (sequencer->getNumTracks(), Sequencer::maxTracks);
    const auto before = trackIds (*sequencer);

    EXPECT_EQ (sequencer->addTrack (bus), -1);
    EXPECT_EQ (sequencer->duplicateTrack (1), -1);
    EXPECT_EQ (trackIds (*sequencer), before);
}

TEST (SequencerTrackConstruction, ANewTrackIsCompleteBeforeItIsPlaced)
{
    auto sequencer = makeSequencer (2);
    const auto index = sequencer->addTrack (bus);
    // The bus goes in front of both test tracks: with no other bus present, the first place after
    // the master is index 1.
    ASSERT_EQ (index, 1);
    const auto& track = *sequencer->tracks[(size_t) index];

    EXPECT_EQ (track.processorName, bus);
    EXPECT_NE (dynamic_cast<BusVoice*> (track.voice.get()), nullptr);
    EXPECT_NE (track.delayProcessor, nullptr);
    EXPECT_NE (track.filterProcessor, nullptr);
    EXPECT_NE (track.eqProcessor, nullptr);
    EXPECT_NE (track.reverbProcessor, nullptr);
    EXPECT_NE (track.distortionProcessor, nullptr);
    EXPECT_NE (track.compressorProcessor, nullptr);
    EXPECT_NE (track.dcBlockerProcessor, nullptr);
    EXPECT_NE (track.amplifierProcessor, nullptr);
    // Only addTrack has run since the sequencer was built, so it must have prepared the track
    // itself, at the sequencer's own rate.
    EXPECT_TRUE (track.prepared.load());
    EXPECT_EQ (track.sampleRate.load(), sequencer->getSampleRate());
    EXPECT_NE (track.findParameter ("voice_bus_volume"), nullptr);
    EXPECT_NE (track.findParameter ("filter_frequency"), nullptr);

    EXPECT_EQ (track.trackId.length(), 32);
    EXPECT_TRUE (track.trackId.containsOnly ("0123456789abcdef"));
    auto others = trackIds (*sequencer);
    others.removeString (track.trackId);
    EXPECT_FALSE (others.contains (track.trackId)) << "a fresh id";
    // A pattern answers null for an id it does not hold, so the loop proves that adding a track
    // creates an entry in the whole bank and not just in one pattern.
    for (int p = 0; p < PatternBank::numPatterns; ++p)
        EXPECT_NE (sequencer->patternBank.find (p, track.trackId), nullptr) << p;
}

TEST (SequencerTrackConstruction, BusTracksGoRightAfterTheLeadingBuses)
{
    // [master] + bus -> 1; [master, bus A, kick] + bus -> 2.
    auto sequencer = makeSequencer (0);
    EXPECT_EQ (sequencer->addTrack (bus), 1);
    addTrackWithVoice (*sequencer, std::make_unique<RecordingVoice>(), "kick");
    EXPECT_EQ (sequencer->addTrack (bus), 2);
    // "kick" is only the track's id; its type name is "TestVoice", the one the helper uses when no
    // type is passed. The second bus took index 2 and pushed this track to 3.
    EXPECT_EQ (processorNames (*sequencer), juce::StringArray ({ "MasterFX", bus, bus, "TestVoice" }));
}

// An unknown name falls back to ZibKick1Voice when that factory is registered, and the track must
// then store the name of the voice it really has. Without that factory the add is refused. Both
// outcomes are covered because the result depends on what is registered.
TEST (SequencerTrackConstruction, AnUnknownTypeIsStoredAsTheVoiceActuallyMade)
{
    auto sequencer = makeSequencer (1);
    const auto index = sequencer->addTrack ("NoSuchVoice");

    if (getVoiceFactories().count ("ZibKick1Voice") == 0)
    {
        EXPECT_EQ (index, -1) << "nothing to make: refused";
        EXPECT_EQ (sequencer->getNumTracks(), 2);
    }
    else
    {
        ASSERT_EQ (index, 2);
        EXPECT_EQ (sequencer->tracks[2]->processorName, "ZibKick1Voice");
    }

    // Switching has no such fallback: an unknown type returns false and the existing track keeps
    // its type name.
    EXPECT_FALSE (sequencer->switchTrackVoice (1, "NoSuchVoice"));
    EXPECT_EQ (sequencer->tracks[1]->processorName, "TestVoice");
}

TEST (SequencerTrackConstruction, ANewTrackStartsInPhaseWithTheRest)
{
    auto sequencer = makeSequencer (1);
    // Rounding up picks the first whole sample at or after the start of step 37. Rounding down
    // could land just before the boundary, still in step 36.
    sequencer->seekToSample ((juce::int64) std::ceil (37.0 * sequencer->getSamplesPerStep()));
    ASSERT_EQ (sequencer->getCurrentStep(), 37);

    const auto index = sequencer->addTrack (bus);
    // The new track has to join where a 16-step track running from the start would be: 37 % 16 =
    // 5, not step 0.
    EXPECT_EQ (sequencer->tracks[(size_t) index]->stepPosition.load(), 37 % 16);
}

//==============================================================================
TEST (SequencerTrackConstruction, RemovingRefusesTheMasterAndBadIndexes)
{
    auto sequencer = makeSequencer (2);
    const auto before = trackIds (*sequencer);

    // With the master and two test tracks only indexes 1 and 2 can be removed. 0 is the master, 3
    // is the first index past the end, and -1 and 17 lie well outside.
    for (int index : { 0, -1, 3, 17 })
    {
        SCOPED_TRACE (index);
        sequencer->removeTrack (index);
        EXPECT_EQ (trackIds (*sequencer), before);
    }
}

TEST (SequencerTrackConstruction, RemovingDropsMappingsAndPatternsAndRenumbersSends)
{
    // [master, bus, a, b, c]: the bus sends from slot 1 (itself) to slot 4 (c).
    auto sequencer = makeSequencer (0);
    sequencer->addTrack (bus);
    for (const auto* id : { "a", "b", "c" })
        addTrackWithVoice (*sequencer, std::make_unique<RecordingVoice>(), id);

    auto& busTrack = *sequencer->tracks[1];
    auto* busVoice = dynamic_cast<BusVoice*> (busTrack.voice.get());
    ASSERT_NE (busVoice, nullptr);
    // The level is given by track id, while the send is read by slot. Once the connect pass has
    // run, "c" at index 4 must show its 80 in slot 4.
    busVoice->setTrackVolume ("c", 80.0f);
    connect (*sequencer);
    EXPECT_EQ (sendOf (busTrack, 4), 80.0f);

    // Both mappings point at track "a", the one about to go, so the lists must be empty
    // afterwards. A leftover entry would name a track that no longer exists.
    sequencer->macroManager.addMapping (0, "a", "filter_frequency", 1.0f);
    sequencer->lfoManager.addMapping (0, "a", "filter_frequency", false, 1.0f);

    sequencer->removeTrack (2);

    // The master and the bus did not get their ids from this test, so they are read from the
    // tracks; only "b" and "c" can be written out.
    juce::StringArray expected { sequencer->tracks[0]->trackId, busTrack.trackId };
    expected.addArray (juce::StringArray { "b", "c" });
    EXPECT_EQ (trackIds (*sequencer), expected);
    EXPECT_TRUE (sequencer->macroManager.getMappings (0).empty());
    EXPECT_TRUE (sequencer->lfoManager.getMappings (0).empty());
    for (int p = 0; p < PatternBank::numPatterns; ++p)
        EXPECT_EQ (sequencer->patternBank.find (p, "a"), nullptr) << p;

    // No connect call follows the removal, so removeTrack has to renumber the sends itself. Track
    // "c" went from index 4 to 3 and its 80 must follow it, while slot 4, now without a track,
    // falls back to 0 and index -1.
    EXPECT_EQ (sendOf (busTrack, 3), 80.0f) << "c moved down a slot";
    EXPECT_EQ (sendOf (busTrack, 4), 0.0f);
    EXPECT_EQ (busVoice->getSlotTrackIndex (3), 3);
    EXPECT_EQ (busVoice->getSlotTrackIndex (4), -1);
}

//==============================================================================
TEST (SequencerTrackConstruction, SwitchingAVoiceKeepsTheTrackAndDropsTheVoice)
{
    auto sequencer = makeSequencer (1);
    // This reference is used again after the switch, so the switch must keep the same track object
    // and replace only what is inside it.
    auto& track = *sequencer->tracks[1];
    const auto trackId = track.trackId;

    struct Edit { const char* id; float value; };
    const Edit edits[] = { { "filter_frequency", 900.0f }, { "delay_mix", 0.7f }, { "mixer_volume", 1.4f },
                           { "trigger_probability", 40.0f }, { "compressor_threshold", -30.0f }, { "eq_band2_gain", 6.0f } };
    for (const auto& e : edits)
        track.setParameterValue (e.id, e.value);

    track.parameterLocks["delay_mix"] = true;
    // The id "voice_old_tone" plays the part of a row left by the former voice. It needs no
    // matching parameter, since automation rows are keyed by id alone.
    for (const auto* id : { "filter_frequency", "trigger_probability", "compressor_threshold", "voice_old_tone" })
        setStepValue (track, id, 3, 1.0f);

    // A stored pattern with an effect row, a trigger row and a voice row.
    {
        auto stored = std::make_shared<vurn::StepAutomationData>();
        for (const auto* id : { "delay_mix", "trigger_ratchets", "voice_old_tone" })
            stored->flags[id][0] = true;
        // Pattern 2 gets automation of its own, apart from the live track's, so the checks below
        // can tell how the switch treats each of them.
        sequencer->patternBank.find (2, trackId)->stepAutomation = stored;
    }

    ASSERT_TRUE (sequencer->switchTrackVoice (1, bus));

    struct Row { const char* id; float expected; bool automationKept; };
    // Effect and mixer values survive the switch, but the trigger probability returns from 40 to
    // 100. The last column is true only where a row was written above and kept: delay_mix,
    // mixer_volume and eq_band2_gain never had a live row, whereas the row of trigger_probability
    // was dropped.
    const Row rows[] = {
        { "filter_frequency", 900.0f, true },  { "delay_mix", 0.7f, false },  { "mixer_volume", 1.4f, false },
        { "trigger_probability", 100.0f, false }, { "compressor_threshold", -30.0f, true }, { "eq_band2_gain", 6.0f, false },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.id);
        ASSERT_NE (track.findParameter (r.id), nullptr);
        EXPECT_FLOAT_EQ (track.findParameter (r.id)->getBaseValue(), r.expected);
        EXPECT_EQ (hasFlagRow (track, r.id), r.automationKept);
    }

    EXPECT_FALSE (hasFlagRow (track, "voice_old_tone"));
    // The locks are cleared as a whole, even the one on delay_mix, whose value was kept.
    EXPECT_TRUE (track.parameterLocks.empty());
    EXPECT_EQ (track.processorName, bus);
    EXPECT_NE (dynamic_cast<BusVoice*> (track.voice.get()), nullptr);
    EXPECT_EQ (track.trackId, trackId);
    EXPECT_TRUE (track.prepared.load());
    EXPECT_EQ (track.findParameter ("filter_frequency")->getScalingCurve(),
               ParameterRegistry::Registry::getInstance().findDefinition ("filter_frequency")->scalingCurve)
        << "kept entries keep their definition's curve";

    // The stored pattern follows a different rule from the live track: its trigger row stays along
    // with the effect row, and only the voice row is removed.
    const auto& stored = *sequencer->patternBank.find (2, trackId)->stepAutomation;
    EXPECT_EQ (stored.flags.count ("delay_mix"), 1u);
    EXPECT_EQ (stored.flags.count ("trigger_ratchets"), 1u);
    EXPECT_EQ (stored.flags.count ("voice_old_tone"), 0u);

    // The new voice hears its own parameters through the rebuilt routes.
    track.setParameterValue ("voice_bus_volume", 40.0f);
    EXPECT_FLOAT_EQ (track.voice->getParameters().at ("voice_bus_volume").getBaseValue(), 40.0f);
}

TEST (SequencerTrackConstruction, SwitchingToTheSameTypeChangesNothing)
{
    auto sequencer = makeSequencer (0);
    const auto index = sequencer->addTrack (bus);
    auto& track = *sequencer->tracks[(size_t) index];
    track.setParameterValue ("voice_bus_volume", 30.0f);
    track.parameterLocks["voice_bus_volume"] = true;
    setStepValue (track, "voice_bus_volume", 1, 10.0f);
    // Keeps the snapshot itself, so the later comparison is by identity. An edit that published a
    // new snapshot with equal contents would still be noticed.
    const auto automation = track.stepAutomation->read();
    auto* voice = track.voice.get();

    // Asking for the type the track already has counts as success, yet must not rebuild anything:
    // same voice object, same automation, and the voice's lock and value still in place. A real
    // switch would have cleared the lock.
    EXPECT_TRUE (sequencer->switchTrackVoice (index, bus));

    EXPECT_EQ (track.voice.get(), voice);
    EXPECT_EQ (track.stepAutomation->read(), automation);
    EXPECT_TRUE (track.parameterLocks.at ("voice_bus_volume"));
    EXPECT_FLOAT_EQ (track.findParameter ("voice_bus_volume")->getBaseValue(), 30.0f);
}

//==============================================================================
TEST (SequencerTrackConstruction, ADuplicateCopiesTheTrackRightAfterIt)
{
    // [master, bus (source), a, b] -> [master, bus, bus copy, a, b].
    auto sequencer = makeSequencer (0);
    sequencer->addTrack (bus);
    addTrackWithVoice (*sequencer, std::make_unique<RecordingVoice>(), "a");
    addTrackWithVoice (*sequencer, std::make_unique<RecordingVoice>(), "b");

    // Stays valid across the duplication below, because the list holds pointers: inserting a track
    // shifts those, not the track objects.
    auto& source = *sequencer->tracks[1];
    source.customName = "Sends";
    source.steps[4].store (true);
    source.length.store (12);
    source.swing.store (60.0f);
    source.chokeGroup.store (3);
    source.mixerPan.store (-0.5f);
    source.mixerMute.store (true);
    source.setParameterValue ("filter_frequency", 1200.0f);
    source.setParameterValue ("voice_bus_volume", 55.0f);
    source.parameterLocks["filter_frequency"] = true;
    setStepValue (source, "delay_mix", 5, 0.9f);
    source.setEffectOrder ({ "Reverb", "Filter" });
    // Fills a macro's input slot, which is separate from the base value. It is there to show that
    // duplication copies the base but not a momentary modulation.
    source.findParameter ("delay_mix")->setInput (vurn::ModulatedParameter::firstMacroSlot, 0.3f);
    // Goes into pattern 1 of the bank instead of the live steps, so the copy must also receive the
    // source's stored patterns under its new id.
    sequencer->patternBank.find (1, source.trackId)->steps[9] = true;

    const auto index = sequencer->duplicateTrack (1);
    ASSERT_EQ (index, 2);

    const auto& copy = *sequencer->tracks[2];
    EXPECT_EQ (copy.customName, "Sends (copy)");
    EXPECT_NE (copy.trackId, source.trackId);
    EXPECT_EQ (copy.trackId.length(), 32);
    EXPECT_EQ (copy.processorName, bus);
    EXPECT_TRUE (copy.steps[4].load());
    EXPECT_EQ (copy.length.load(), 12);
    EXPECT_EQ (copy.swing.load(), 60.0f);
    EXPECT_EQ (copy.chokeGroup.load(), 3);
    EXPECT_EQ (copy.mixerPan.load(), -0.5f);
    EXPECT_TRUE (copy.mixerMute.load());
    EXPECT_EQ (copy.effectOrder, source.effectOrder);
    EXPECT_EQ (copy.getEffectOrderCodes(), source.getEffectOrderCodes());
    EXPECT_EQ (copy.parameterLocks, source.parameterLocks);
    // Compares contents, while the next line compares the snapshot pointers. Together they demand
    // equal automation that is not shared between the two tracks.
    EXPECT_EQ (*copy.stepAutomation->read(), *source.stepAutomation->read());
    EXPECT_NE (copy.stepAutomation->read(), source.stepAutomation->read()) << "a snapshot of its own";
    EXPECT_TRUE (sequencer->patternBank.find (1, copy.trackId)->steps[9]);
    EXPECT_TRUE (copy.prepared.load());

    // Walks the source's whole parameter map, so an entry missing from the copy is reported under
    // its id. Only base values are compared, since inputs are meant to differ.
    for (const auto& [id, entry] : source.parameters)
    {
        SCOPED_TRACE (id);
        ASSERT_EQ (copy.parameters.count (id), 1u);
        EXPECT_EQ (copy.parameters.at (id).getBaseValue(), entry.getBaseValue());
    }
    EXPECT_EQ (copy.parameters.at ("delay_mix").getInputValue (vurn::ModulatedParameter::firstMacroSlot), 0.0f)
        << "the source's macro offset is not frozen into the copy";
    // Filter and voice keep parameters of their own besides the track's map. Copying the map alone
    // would leave the copy sounding with other settings than it shows.
    EXPECT_FLOAT_EQ (copy.filterProcessor->getParameter ("filter_frequency")->getBaseValue(), 1200.0f) << "values are pushed";
    EXPECT_FLOAT_EQ (copy.voice->getParameters().at ("voice_bus_volume").getBaseValue(), 55.0f);
    EXPECT_EQ (copy.voice.get() != source.voice.get(), true);

    EXPECT_EQ (sequencer->tracks[3]->trackId, "a");
    EXPECT_EQ (sequencer->tracks[4]->trackId, "b");
}

TEST (SequencerTrackConstruction, ADuplicatedSamplerKeepsItsSampleBitForBit)
{
    auto sequencer = makeSequencer (0, 48000.0);
    const auto source = sequencer->addTrack ("UserSampler");
    ASSERT_GT (source, 0);

    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    juce::Random random (31);
    auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, 3000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3000; ++i)
            buffer->setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    // The sample is declared at 44100 Hz in a sequencer running at 48000 Hz. A duplicate that
    // resampled it would hold about 3265 samples instead of 3000 and its encoded data would
    // differ.
    ASSERT_TRUE (sequencer->loadSampleFromBuffer (source, std::move (buffer), "noise", nullptr, 44100.0));

    const auto copy = sequencer->duplicateTrack (source);
    ASSERT_EQ (copy, source + 1);

    auto* from = dynamic_cast<SampleVoice*> (sequencer->tracks[(size_t) source]->voice.get());
    auto* to = dynamic_cast<SampleVoice*> (sequencer->tracks[(size_t) copy]->voice.get());
    ASSERT_NE (from, nullptr);
    ASSERT_NE (to, nullptr);
    ASSERT_TRUE (to->hasSample());
    EXPECT_NE (to, from);
    EXPECT_EQ (to->getSampleName(), "noise");
    EXPECT_EQ (to->getNumChannels(), 2);
    EXPECT_EQ (to->getNumSamples(), 3000);
    EXPECT_EQ (to->getEncodedData(), from->getEncodedData());
}

TEST (SequencerTrackConstruction, DuplicatingRefusesWhatItCannotCopy)
{
    auto sequencer = makeSequencer (1); // a test voice: no registered type to make
    const auto before = trackIds (*sequencer);

    // Index 0 is the master; -1 and 2 are out of range. Index 1 is a real track, but its type has
    // no factory, so no second voice can be made for it.
    for (int index : { 0, 1, -1, 2 })
    {
        SCOPED_TRACE (index);
        EXPECT_EQ (sequencer->duplicateTrack (index), -1);
        EXPECT_EQ (trackIds (*sequencer), before);
    }
}

//==============================================================================
TEST (SequencerTrackConstruction, BusTracksMoveToTheFrontInTheirOrder)
{
    // [master, A, bus 1, C, bus 2] -> [master, bus 1, bus 2, A, C].
    auto sequencer = makeSequencer (0);
    // All four tracks hold a RecordingVoice, even the two called buses, so the type name passed
    // here is what marks a track as a bus for the move, not the class of its voice.
    for (const auto& [id, type] : { std::pair ("A", "TestVoice"), std::pair ("bus1", bus), std::pair ("C", "TestVoice"),
                                    std::pair ("bus2", bus) })
        addTrackWithVoice (*sequencer, std::make_unique<RecordingVoice>(), id, type);

    {
        // moveBusTracksFirst is called with the write lock already held, because it reorders the
        // list that other threads may be reading.
        const TracksLock::ScopedWrite sl (sequencer->tracksLock);
        sequencer->moveBusTracksFirst();
    }

    auto ids = trackIds (*sequencer);
    // The master's id is not chosen by this test, so it is dropped before comparing.
    ids.remove (0);
    EXPECT_EQ (ids, juce::StringArray ({ "bus1", "bus2", "A", "C" }));
}

TEST (SequencerTrackConstruction, TracksWithoutAnIdTakeNoSendSlot)
{
    auto sequencer = makeSequencer (0);
    sequencer->addTrack (bus);
    addTrackWithVoice (*sequencer, std::make_unique<RecordingVoice>(), "");
    addTrackWithVoice (*sequencer, std::make_unique<RecordingVoice>(), "d");

    auto& busTrack = *sequencer->tracks[1];
    auto* busVoice = dynamic_cast<BusVoice*> (busTrack.voice.get());
    busVoice->setTrackVolume ("d", 25.0f);
    connect (*sequencer);

    EXPECT_EQ (busVoice->getSlotTrackIndex (1), 1) << "the bus itself";
    // Slots are counted over tracks that have an id, so slot and track index can part ways: "d"
    // sits at index 3 but takes slot 2.
    EXPECT_EQ (busVoice->getSlotTrackIndex (2), 3) << "the track without an id is skipped";
    EXPECT_EQ (sendOf (busTrack, 2), 25.0f);
    EXPECT_EQ (sendOf (busTrack, 3), 0.0f);

    // The new bus lands at index 2 and takes slot 2, which until now carried the 25 of "d".
    // Reading 0 there shows that the old level moved on with its track and did not stay with the
    // slot.
    const auto added = sequencer->addTrack (bus);
    EXPECT_EQ (sendOf (busTrack, added), 0.0f) << "a new track's send starts at 0";

    // The copy lands at index 3 and takes slot 3, again one that "d" was using. It must read 0,
    // neither the 25 of "d" nor the 90 of the track it was copied from.
    busVoice->setTrackVolume (sequencer->tracks[(size_t) added]->trackId, 90.0f);
    connect (*sequencer);
    const auto copy = sequencer->duplicateTrack (added);
    ASSERT_EQ (copy, added + 1);
    EXPECT_EQ (sendOf (busTrack, added), 90.0f);
    EXPECT_EQ (sendOf (busTrack, copy), 0.0f) << "so does a duplicate's";
}

TEST (SequencerTrackConstruction, EveryStructuralEditRecordsItsLockHoldTime)
{
    auto sequencer = makeSequencer (1);
    using Edit = Sequencer::StructuralEdit;

    // The list grows to [master, bus, copy, test track]. The first switch meets a track that is
    // already a bus and changes nothing; the one at index 3 replaces the test voice, so a real
    // switch is timed as well.
    const auto added = sequencer->addTrack (bus);
    sequencer->duplicateTrack (added);
    sequencer->switchTrackVoice (added + 1, bus);
    sequencer->switchTrackVoice (3, bus);
    sequencer->removeTrack (added);

    for (auto edit : { Edit::add, Edit::remove, Edit::switchVoice, Edit::duplicate })
    {
        SCOPED_TRACE ((int) edit);
        // Above zero means that a time was recorded for this kind of edit; the upper bound of 50
        // ms keeps slow work from creeping in under the write lock.
        EXPECT_GT (sequencer->getLastWriteHoldSeconds (edit), 0.0);
        EXPECT_LT (sequencer->getLastWriteHoldSeconds (edit), 0.05);
    }
}

//==============================================================================
namespace
{
using quaro::test::delayPages;
using quaro::test::residentDelayPages;

/** Renders from the start in 32-sample blocks into a stereo buffer. */
juce::AudioBuffer<float> renderFromStart (Sequencer& sequencer, int numSamples)
{
    juce::AudioBuffer<float> out (2, numSamples);
    // A new AudioBuffer has undefined contents, so it is cleared before the engine sees it.
    out.clear();
    sequencer.start();
    for (int done = 0; done < numSamples; done += 32)
    {
        // The view refers to memory inside the output buffer, starting at the current offset, so
        // each block is rendered in place. The last one is shortened when the length is not a
        // multiple of 32.
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, done, juce::jmin (32, numSamples - done));
        sequencer.processBlock (view);
    }
    return out;
}
} // namespace

TEST (SequencerTrackConstruction, ADelaySwitchedOnAsTheEngineRendersSoundsAtOnceAndIsMadeResidentAfter)
{
    // Track 1 clicks at step 0 into its delay (100 ms, repeats only), which is
    // off until a step value or the host's automation switches it on on the
    // rendering thread; nothing runs on the message thread meanwhile, as in
    // an offline render. Track 2's delay stays off. A twin whose delay stores
    // were made resident first renders the very same samples.
    enum class Switch { stepValue, hostAutomation };
    for (const auto how : { Switch::stepValue, Switch::hostAutomation })
    {
        SCOPED_TRACE (how == Switch::stepValue ? "step value" : "host automation");
        // Both sequencers come from this one recipe, so residency of the delay store is the only
        // difference between them.
        const auto makeSong = [how]
        {
            auto seq = makeSequencer (2);
            seq->setTempo (120.0);
            quaro::test::recordingVoice (*seq, 1)->burstLength = 64;
            seq->setStep (1, 0, true);
            for (const auto& [id, value] : { std::pair { "delay_sync", 0.0f }, { "delay_time", 100.0f },
                                             { "delay_mix", 1.0f }, { "delay_feedback", 0.0f } })
                seq->setTrackParameter (1, id, value);
            if (how == Switch::stepValue)
                seq->setStepParameter (1, 0, "delay_enabled", 1.0f);
            return seq;
        };

        auto faulted = makeSong(), backed = makeSong();
        for (auto& t : backed->tracks)
            t->delayProcessor->makeStoreResident();
        // Confirms the starting point: building the song must not have touched the store, or the
        // page counts after the render would prove nothing.
        EXPECT_EQ (residentDelayPages (*faulted->getTrack (1)), 0);

        if (how == Switch::hostAutomation)
        {
            for (auto* seq : { faulted.get(), backed.get() })
                EXPECT_TRUE (seq->applyHostTrackParameter (1, "delay_enabled", 1.0f));
        }

        const auto a = renderFromStart (*faulted, 24000), b = renderFromStart (*backed, 24000);
        // The comparison is exact, without tolerance, and the assertion stops at the first
        // difference instead of reporting thousands of them.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << c << " " << i;
        // At 48000 Hz, 100 ms is 4800 samples. The click lasts 64 samples and feedback is 0, so a
        // window from 4800 to 9599 catches its single repeat and excludes the start.
        EXPECT_GT (a.getMagnitude (0, 4800, 4800), 0.05f) << "its repeat sounds after 100 ms";

        // The run faulted some of the store's pages in; the message thread backs the rest.
        const auto& ran = *faulted->getTrack (1);
        EXPECT_GT (residentDelayPages (ran), 0);
        EXPECT_LT (residentDelayPages (ran), delayPages (ran));
        faulted->makeUsedDelayStoresResident();
        EXPECT_EQ (residentDelayPages (ran), delayPages (ran));
        EXPECT_EQ (residentDelayPages (*faulted->getTrack (2)), 0) << "a delay that never ran takes no memory";
        EXPECT_EQ (residentDelayPages (*faulted->getTrack (0)), 0);
    }
}

TEST (SequencerTrackConstruction, ADuplicateOfATrackWithItsDelayOnHasItsStoreResident)
{
    auto sequencer = makeSequencer (0);
    sequencer->addTrack ("ClapVoice");
    sequencer->addTrack ("ClapVoice");
    sequencer->setTrackParameter (1, "delay_enabled", 1.0f);

    const auto withDelay = sequencer->duplicateTrack (1);
    // The first copy pushed the second clap from index 2 to 3, hence the 3. This copy goes in at
    // 4, behind the first one, so withDelay still points at the right track.
    const auto withoutDelay = sequencer->duplicateTrack (3);
    ASSERT_GT (withDelay, 0);
    ASSERT_GT (withoutDelay, 0);

    EXPECT_EQ (residentDelayPages (*sequencer->getTrack (withDelay)), delayPages (*sequencer->getTrack (withDelay)));
    EXPECT_EQ (residentDelayPages (*sequencer->getTrack (withoutDelay)), 0);
}
