/*
 * Checks LfoManager's wave shapes, beat divisions, phase, range checks, saving and loading, and
 * its writes into track parameters. Tests of motion call process with a block length, tempo and
 * transport position, then read phases, values or parameter inputs. A block of zero samples leaves
 * a free phase alone but still writes outputs, which gives exact values at phase 0.
 */
#include "CountingModulationTargets.h"
#include "parameters/LfoManager.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "sequencer/SequencerTestHelpers.h"

#include <gtest/gtest.h>

TEST (LfoManager, WaveformsMatchTheirFormulas)
{
    // x is the place in the cycle. Waveform 2 is already low at exactly 0.5, and 9 and -1 are out
    // of range and give 0. Waveform 8 has fallen from 1 to about -0.914 by 0.5.
    struct Row { int waveform; double x; float expected; };
    const Row rows[] = {
        { 0, 0.25, 1.0f }, { 0, 0.75, -1.0f }, { 1, 0.0, -1.0f }, { 1, 0.5, 1.0f }, { 1, 0.25, 0.0f },
        { 2, 0.49, 1.0f }, { 2, 0.5, -1.0f }, { 3, 0.0, -1.0f }, { 3, 0.75, 0.5f }, { 4, 0.25, 0.5f },
        { 6, 0.75, 0.5f }, { 7, 0.75, -0.5f }, { 8, 0.0, 1.0f }, { 8, 0.5, (float) (2.0 * std::exp (-juce::MathConstants<double>::pi) - 1.0) },
        { 9, 0.3, 0.0f }, { -1, 0.3, 0.0f },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.waveform) + " at " + juce::String (r.x));
        EXPECT_NEAR (LfoManager::evaluateShape (r.waveform, r.x), r.expected, 1e-6f);
    }
}

TEST (LfoManager, DivisionsGiveTheirBeats)
{
    // Indices 8 to 10 are dotted lengths (2 x 1.5 = 3) and 11 to 13 triplets (2 x 2/3 = 4/3). An
    // index outside 0 to 15 gives one beat, as index 4 does.
    const double beats[] = { 16, 8, 4, 2, 1, 0.5, 0.25, 0.125, 3, 1.5, 0.75, 4.0 / 3.0, 2.0 / 3.0, 1.0 / 3.0, 32, 64 };
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_DOUBLE_EQ (LfoManager::getDivisionBeats (i), beats[i]);
    }
    EXPECT_DOUBLE_EQ (LfoManager::getDivisionBeats (16), 1.0);
    EXPECT_DOUBLE_EQ (LfoManager::getDivisionBeats (-1), 1.0);
}

TEST (LfoManager, SyncedPhaseFollowsTheTransportAndStaysContinuousAcrossTempoChanges)
{
    LfoManager lfos;
    lfos.setSyncMode (0, 1);
    lfos.setPhase (0, 0.25f);
    lfos.setSampleRate (44100.0);

    float phases[8], values[8];
    // Division 4, the default, is one beat, so the phase is 11025 / 22050 = 0.5; the block's 512
    // samples add nothing. getPhases leaves out the 0.25 offset, while the value includes it.
    lfos.process (512, 120.0, 11025.0); // period 22050
    lfos.getPhases (phases);
    lfos.getValues (values);
    EXPECT_NEAR (phases[0], 0.5f, 1e-6f);
    EXPECT_NEAR (values[0], -1.0f, 1e-5f); // sin (1.5 pi)

    // Half the tempo at the same position: the phase stays where it was.
    lfos.process (512, 60.0, 11025.0);
    lfos.getPhases (phases);
    EXPECT_NEAR (phases[0], 0.5f, 1e-6f);
    // One beat now lasts 44100 samples, so 11025 more move the phase by 0.25. Position over period
    // alone would give 0.5; the rest was carried over from the tempo change.
    lfos.process (512, 60.0, 11025.0 + 11025.0);
    lfos.getPhases (phases);
    EXPECT_NEAR (phases[0], 0.75f, 1e-6f);
}

TEST (LfoManager, FreePhaseAdvancesByTheBlockAndStandsStillWithoutSamples)
{
    LfoManager lfos;
    lfos.setSampleRate (44100.0);
    float phases[8];
    // At the default 1 Hz, 11025 samples are a quarter cycle; the fourth block wraps to 0.
    for (const float expected : { 0.25f, 0.5f, 0.75f, 0.0f })
    {
        lfos.process (11025, 120.0, 0.0);
        lfos.getPhases (phases);
        EXPECT_NEAR (phases[0], expected, 1e-6f);
    }
    lfos.process (0, 120.0, 0.0);
    lfos.getPhases (phases);
    EXPECT_NEAR (phases[0], 0.0f, 1e-6f);
}

TEST (LfoManager, RefusesOrClampsValuesOutsideTheirRanges)
{
    LfoManager lfos;
    // Waveform, sync mode and division ignore values out of range and keep their defaults. Rates
    // clamp to 0.01 to 100 Hz, and phase and depth to 1 at the top; NaN leaves the rate at 1.
    lfos.setWaveform (0, 9);
    lfos.setWaveform (0, -1);
    lfos.setSyncMode (0, 2);
    lfos.setDivision (0, 16);
    lfos.setFreeRate (0, 0.0f);
    lfos.setPhase (0, 1.5f);
    lfos.setFreeRate (1, 500.0f);
    lfos.setFreeRate (2, std::numeric_limits<float>::quiet_NaN());
    lfos.addMapping (0, "kick", "a", true, 2.0f);
    lfos.addMapping (0, "kick", "a", false, 0.5f); // a duplicate keeps the first
    lfos.setWaveform (8, 1); // no such LFO

    const auto s = lfos.getLfoState (0);
    EXPECT_EQ (s.waveform, 0);
    EXPECT_EQ (s.syncMode, 0);
    EXPECT_EQ (s.division, 4);
    EXPECT_FLOAT_EQ (s.freeRate, 0.01f);
    EXPECT_FLOAT_EQ (s.phase, 1.0f);
    EXPECT_FLOAT_EQ (lfos.getLfoState (1).freeRate, 100.0f);
    EXPECT_FLOAT_EQ (lfos.getLfoState (2).freeRate, 1.0f);
    ASSERT_EQ (s.mappings.size(), 1u);
    // LfoMapping lists depth before bipolar, the reverse of addMapping's arguments.
    EXPECT_EQ (s.mappings[0], (vurn::LfoMapping { "kick", "a", 1.0f, true }));
    EXPECT_EQ (lfos.getLfoState (8), vurn::LfoState {});
}

TEST (LfoManager, MappingsWriteTheScaledOutputIntoTheLfosInput)
{
    ensureBuiltInParameterDefinitions();
    auto seq = quaro::test::makeSequencer (0);
    quaro::test::addTrackWithVoice (*seq, std::make_unique<quaro::test::RecordingVoice>(), "kick");
    auto& tracks = seq->tracks;
    const juce::String voiceId ("trigger_probability");
    ASSERT_NE (tracks[1]->findVoiceParameter (voiceId), nullptr);

    // Unipolar maps -1..1 onto 0..1 by (v + 1) / 2, so the low end lands on 0; bipolar passes the
    // value unchanged.
    struct Row { bool bipolar; int waveform; float expected; };
    for (const auto& r : { Row { false, 3, 0.0f }, Row { true, 3, -1.0f }, Row { false, 4, 1.0f }, Row { true, 4, 1.0f } })
    {
        SCOPED_TRACE (juce::String (r.waveform) + (r.bipolar ? " bipolar" : " unipolar"));
        LfoManager lfos;
        lfos.setTargets (seq.get());
        lfos.setWaveform (2, r.waveform); // at phase 0: saw up is -1, saw down +1
        lfos.addMapping (2, "kick", voiceId, r.bipolar, 1.0f);
        lfos.addMapping (2, "kick", "filter_frequency", r.bipolar, 1.0f);
        // No track has this id; the mapping must not disturb the other two.
        lfos.addMapping (2, "gone", voiceId, r.bipolar, 1.0f);
        lfos.process (0, 120.0, 0.0);
        // LFO 2 writes input 13 and LFO 4, in the last test, input 15: 11 plus the LFO's index.
        EXPECT_FLOAT_EQ (tracks[1]->findParameter (voiceId)->getInputValue (13), r.expected);
        EXPECT_FLOAT_EQ (tracks[1]->findEffectParameter (SequencerTrack::Effect::Filter, "filter_frequency")->getInputValue (13), r.expected);
    }
}

TEST (LfoManager, TreeRoundTripsAndReadsDefaultsSkippingBadChildren)
{
    LfoManager lfos;
    lfos.setWaveform (3, 2);
    lfos.setSyncMode (3, 1);
    lfos.setDivision (3, 14);
    lfos.setFreeRate (3, 7.5f);
    lfos.setPhase (3, 0.125f);
    lfos.setColor (3, "#ff0000");
    lfos.addMapping (3, "kick", "filter_frequency", false, -0.5f);

    LfoManager copy;
    copy.fromValueTree (lfos.toValueTree());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (copy.getLfoState (i), lfos.getLfoState (i)) << i;

    juce::ValueTree tree ("LfoManager");
    // Index 9 names no LFO, so this child is skipped yet still takes up a place: children without
    // an index go by position, and the third lands in LFO 2.
    tree.appendChild (juce::ValueTree ("Lfo", { { "index", 9 }, { "waveform", 3 } }), nullptr);
    tree.appendChild (juce::ValueTree ("Lfo"), nullptr);
    juce::ValueTree third ("Lfo", { { "waveform", 99 }, { "division", 3 }, { "freeRate", 1000.0 } });
    juce::ValueTree bindings ("Bindings");
    // Dropped for want of a trackId. The next one lacks depth and bipolar, which read as 1 and
    // true.
    bindings.appendChild (juce::ValueTree ("Binding", { { "paramId", "x" } }), nullptr);
    bindings.appendChild (juce::ValueTree ("Binding", { { "trackId", "kick" }, { "paramId", "x" } }), nullptr);
    third.appendChild (bindings, nullptr);
    tree.appendChild (third, nullptr);

    LfoManager read;
    read.fromValueTree (tree);
    const auto s = read.getLfoState (2);
    EXPECT_EQ (s.waveform, 0) << "out of range reads as the default";
    EXPECT_EQ (s.division, 3);
    EXPECT_FLOAT_EQ (s.freeRate, 100.0f);
    ASSERT_EQ (s.mappings.size(), 1u);
    EXPECT_TRUE (s.mappings[0].bipolar);
    EXPECT_FLOAT_EQ (s.mappings[0].depth, 1.0f);
    EXPECT_EQ (read.getTotalMappingCount(), 1);
}

// The LFOs write through mappings resolved when they or the tracks change.
// Two tracks with one id: the first one in the list takes the mapping.
TEST (LfoManager, ProcessingLooksNothingUpAndResolvingAgainFollowsTheTracks)
{
    quaro::test::CountingTrack first ("kick"), second ("kick");
    quaro::test::CountingTracks tracks;
    tracks.tracks = { &first, &second };

    LfoManager lfos;
    lfos.setTargets (&tracks);
    lfos.setWaveform (4, vurn::LfoState::SawDown); // +1 at phase 0
    lfos.addMapping (4, "kick", "a", false, 0.5f);
    lfos.addMapping (4, "gone", "a", true, 1.0f);

    // Taken after the mappings are resolved, so the loop must add nothing to it.
    const int lookups = tracks.lookups();
    for (int block = 0; block < 100; ++block)
        lfos.process (0, 120.0, 0.0);
    EXPECT_EQ (tracks.lookups(), lookups) << "no id read or resolved per block";
    EXPECT_FLOAT_EQ (first.entry.getInputValue (15), 0.5f);
    EXPECT_FLOAT_EQ (second.entry.getInputValue (15), 0.0f);

    // The first track leaves; the second now stands where the first stood.
    tracks.tracks = { &second };
    // Changing the waveform does not resolve again. A write to the old target would have left 0.5
    // x 0.5 = 0.25 there.
    lfos.setWaveform (4, vurn::LfoState::Sine); // 0 at phase 0: unipolar 0.5
    lfos.process (0, 120.0, 0.0);
    EXPECT_FLOAT_EQ (first.entry.getInputValue (15), 0.5f) << "a track that left gets nothing";
    EXPECT_FLOAT_EQ (second.entry.getInputValue (15), 0.0f) << "nor does the one in its place before resolving";

    lfos.resolveTargets();
    lfos.process (0, 120.0, 0.0);
    EXPECT_FLOAT_EQ (second.entry.getInputValue (15), 0.25f);
    EXPECT_FLOAT_EQ (first.entry.getInputValue (15), 0.5f);
}
