/*
 * Sets macro values and mappings, lets apply() write value times depth into the mapped parameters'
 * modulation inputs, and reads those inputs back. Macro 1 is read at input slot 4 and macro 2 at
 * slot 5. One test drives a real sequencer track. Another uses counting fakes that show when
 * tracks are looked up, because apply() must work from targets resolved earlier and
 * resolveTargets() has to run after the track list changes. The rest cover clamping, the identity
 * of a mapping and the saved tree.
 */
#include "CountingModulationTargets.h"
#include "parameters/MacroManager.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "sequencer/SequencerTestHelpers.h"

#include <gtest/gtest.h>

TEST (MacroManager, ValuesAreClampedAndBadIndexesIgnored)
{
    vurn::MacroManager macros;
    struct Row { int index; float value; int readIndex; float expected; };
    // The rows share one manager, so order matters: -0.5 has to pull index 3 down from the 1.0
    // stored by the row before, which shows that it is clamped and not ignored. Index 9 does not
    // exist, so its write is dropped and reading it gives 0.
    for (const auto& r : { Row { 3, 1.5f, 3, 1.0f }, Row { 3, -0.5f, 3, 0.0f }, Row { 9, 0.5f, 9, 0.0f }, Row { 2, 0.25f, 2, 0.25f } })
    {
        SCOPED_TRACE (r.index);
        macros.setMacroValue (r.index, r.value);
        EXPECT_FLOAT_EQ (macros.getMacroValue (r.readIndex), r.expected);
    }
}

TEST (MacroManager, AddingTheSameMappingReplacesItsDepthClamped)
{
    vurn::MacroManager macros;
    macros.addMapping (0, "kick", "filter_frequency", 0.3f);
    macros.addMapping (0, "kick", "filter_frequency", -2.0f);
    // A mapping is identified by macro, track and parameter together. The second kick entry
    // therefore overwrote the first, with -2 clamped to -1, while the snare entry is new, giving
    // two mappings and not three.
    macros.addMapping (0, "snare", "filter_frequency", 0.5f);
    ASSERT_EQ (macros.getMappings (0).size(), 2u);
    EXPECT_FLOAT_EQ (macros.getMappings (0)[0].range, -1.0f);
    macros.removeMappingsForTrack ("snare");
    EXPECT_EQ (macros.getTotalMappingCount(), 1);
}

TEST (MacroManager, ApplyReachesVoiceMixerAndFilterButNeverEqOrCompressor)
{
    ensureBuiltInParameterDefinitions();
    auto seq = quaro::test::makeSequencer (0);
    quaro::test::addTrackWithVoice (*seq, std::make_unique<quaro::test::RecordingVoice>(), "kick");
    auto* track = seq->getTrack (1);
    const juce::String voiceId ("trigger_probability"), eqId ("eq_enabled"), compId ("compressor_threshold");
    // These checks keep the zeros expected for EQ and compressor meaningful: the parameters exist
    // on the track, so a zero means that the macro left them alone.
    ASSERT_NE (track->findVoiceParameter (voiceId), nullptr);
    ASSERT_NE (track->findEffectParameter (SequencerTrack::Effect::EQ, eqId), nullptr);
    ASSERT_NE (track->findEffectParameter (SequencerTrack::Effect::Compressor, compId), nullptr);

    vurn::MacroManager macros;
    macros.setTargets (seq.get());
    macros.setMacroValue (1, 0.5f);
    for (const auto& id : { juce::String ("filter_frequency"), juce::String ("mixer_volume"), voiceId, eqId, compId })
        macros.addMapping (1, "kick", id, -0.8f);
    // The pan mapping names a different track id, so the kick's own pan input must stay at 0.
    macros.addMapping (1, "other", "mixer_pan", 1.0f);
    macros.apply();

    // Macro value 0.5 times depth -0.8 gives -0.4.
    EXPECT_FLOAT_EQ (track->findEffectParameter (SequencerTrack::Effect::Filter, "filter_frequency")->getInputValue (4), -0.4f);
    EXPECT_FLOAT_EQ (track->findParameter ("mixer_volume")->getInputValue (4), -0.4f);
    EXPECT_FLOAT_EQ (track->findParameter (voiceId)->getInputValue (4), -0.4f);
    // The voice's own parameter takes the track parameter's combined value as its base, so the two
    // must agree.
    EXPECT_FLOAT_EQ (track->findVoiceParameter (voiceId)->getBaseValue(), track->findParameter (voiceId)->getValue());
    EXPECT_FLOAT_EQ (track->findEffectParameter (SequencerTrack::Effect::EQ, eqId)->getInputValue (4), 0.0f);
    EXPECT_FLOAT_EQ (track->findEffectParameter (SequencerTrack::Effect::Compressor, compId)->getInputValue (4), 0.0f);
    EXPECT_FLOAT_EQ (track->findParameter ("mixer_pan")->getInputValue (4), 0.0f);
}

TEST (MacroManager, TreeWritesOnlyChangedMacrosAndRoundTrips)
{
    vurn::MacroManager macros;
    macros.setMacroValue (0, 0.7f);
    macros.setMacroColor (2, "#00ff00");
    macros.setMacroName (5, "Wobble");
    macros.addMapping (5, "kick", "filter_frequency", -0.25f);

    const auto tree = macros.toValueTree();
    // Macro 0 differs only in its value, which does not earn it a child. The two children are
    // macro 2, for its colour, and macro 5, for its name and mapping.
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_EQ ((int) tree.getChild (0)["id"], 2);
    EXPECT_EQ ((double) tree.getChild (0)["value"], 0.0);
    EXPECT_EQ (tree.getChild (1)["name"].toString(), "Wobble");

    vurn::MacroManager read;
    read.setMacroName (2, "Keep");
    // A ValueTree is a handle to shared data, so the edits need a deep copy to leave the first
    // tree as it was.
    auto edited = tree.createCopy();
    edited.getChild (0).setProperty ("name", "", nullptr);
    // A mapping with an empty track id must not be loaded; the total below stays at one.
    edited.getChild (1).appendChild (juce::ValueTree ("Mapping", { { "trackId", "" }, { "paramId", "x" } }), nullptr);
    edited.appendChild (juce::ValueTree ("Macro", { { "id", 8 }, { "name", "Bad" } }), nullptr);
    read.fromValueTree (edited);

    EXPECT_EQ (read.getMacroName (2), "Keep") << "an empty name leaves the name";
    EXPECT_EQ (read.getMacroColor (2), "#00ff00");
    EXPECT_EQ (read.getMacroName (5), "Wobble");
    EXPECT_EQ (read.getMappings (5), macros.getMappings (5));
    // The 0.7 set on macro 0 was not written to the tree, so the reader still has its initial 0.
    EXPECT_FLOAT_EQ (read.getMacroValue (0), 0.0f);
    EXPECT_EQ (read.getTotalMappingCount(), 1);
}

// Mappings are resolved when they or the tracks change; the per-block step
// only writes. Two tracks, mappings on both and on one that does not exist.
TEST (MacroManager, ApplyingLooksNothingUpAndResolvingAgainFollowsTheTracks)
{
    quaro::test::CountingTrack kick ("kick"), snare ("snare"), hat ("hat");
    quaro::test::CountingTracks tracks;
    tracks.tracks = { &kick, &snare };

    vurn::MacroManager macros;
    macros.setTargets (&tracks);
    macros.addMapping (2, "kick", "a", 0.5f);
    macros.addMapping (2, "snare", "a", -1.0f);
    macros.addMapping (2, "gone", "a", 1.0f);
    macros.setMacroValue (2, 0.5f);

    // The baseline is taken after the setup, so lookups made while the mappings were resolved do
    // not count against apply().
    const int lookups = tracks.lookups();
    for (int block = 0; block < 100; ++block)
        macros.apply();
    EXPECT_EQ (tracks.lookups(), lookups) << "no id read or resolved per block";
    EXPECT_FLOAT_EQ (kick.entry.getInputValue (5), 0.25f);
    EXPECT_FLOAT_EQ (snare.entry.getInputValue (5), -0.5f);

    // The snare leaves, a hat comes first and the kick moves behind it.
    tracks.tracks = { &hat, &kick };
    // Doubling the value makes a stray write visible: the kick would read 0.5 and the snare -1.
    // The hat now stands where the kick was and must not receive the kick's modulation.
    macros.setMacroValue (2, 1.0f);
    macros.apply();
    EXPECT_FLOAT_EQ (kick.entry.getInputValue (5), 0.25f) << "a track that moved waits for resolving";
    EXPECT_FLOAT_EQ (hat.entry.getInputValue (5), 0.0f);
    EXPECT_FLOAT_EQ (snare.entry.getInputValue (5), -0.5f);

    // Resolving finds the kick at its new position, and 1.0 times 0.5 arrives. The snare keeps its
    // last -0.5, since leaving does not clear its input.
    macros.resolveTargets();
    macros.apply();
    EXPECT_FLOAT_EQ (kick.entry.getInputValue (5), 0.5f);
    EXPECT_FLOAT_EQ (snare.entry.getInputValue (5), -0.5f) << "a track that left gets nothing";
}
