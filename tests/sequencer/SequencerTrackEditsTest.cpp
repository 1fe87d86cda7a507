/*
 * Checks the edits that work on existing tracks: mixer and timing setters, solo and mute, moving,
 * locks and step flags. Each test builds a small sequencer, makes its edits through the
 * sequencer's calls by track index and reads the result back the same way. Refusals matter as much
 * as effects: an edit that is out of range, locked or aimed at the master must leave the state as
 * it was. Some tests also count calls of stateChangeCallback to see which edits notify.
 */
#include "SequencerTestHelpers.h"

#include <gtest/gtest.h>

using namespace quaro::test;

TEST (SequencerTrackEdits, SettersClampAndBadIndexesAnswerNeutrally)
{
    auto seq = makeSequencer (2);

    struct Row
    {
        const char* name;
        std::function<void (Sequencer&)> set;
        std::function<float (Sequencer&)> get;
        float expected;
    };
    // The first rows set a value beyond the limit and expect the nearest allowed one, such as
    // swing 80 giving 75. The last four set nothing: they ask about tracks that do not exist,
    // since only indexes 0 to 2 do, and expect a fixed neutral answer.
    const Row rows[] = {
        { "volume 2.5", [] (Sequencer& s) { s.setTrackVolume (1, 2.5f); }, [] (Sequencer& s) { return s.getTrackVolume (1); }, 2.0f },
        { "volume -0.1", [] (Sequencer& s) { s.setTrackVolume (1, -0.1f); }, [] (Sequencer& s) { return s.getTrackVolume (1); }, 0.0f },
        { "pan -3", [] (Sequencer& s) { s.setTrackPan (1, -3.0f); }, [] (Sequencer& s) { return s.getTrackPan (1); }, -1.0f },
        { "choke -5", [] (Sequencer& s) { s.setTrackChokeGroup (1, -5, false); }, [] (Sequencer& s) { return (float) s.getTrackChokeGroup (1); }, -1.0f },
        { "choke 9", [] (Sequencer& s) { s.setTrackChokeGroup (1, 9, false); }, [] (Sequencer& s) { return (float) s.getTrackChokeGroup (1); }, 7.0f },
        { "mode -1", [] (Sequencer& s) { s.setTrackPlaybackMode (1, -1, false); }, [] (Sequencer& s) { return (float) s.getTrackPlaybackMode (1); }, 0.0f },
        { "mode 6", [] (Sequencer& s) { s.setTrackPlaybackMode (1, 6, false); }, [] (Sequencer& s) { return (float) s.getTrackPlaybackMode (1); }, 5.0f },
        { "divider 0", [] (Sequencer& s) { s.setTrackClockDivider (1, 0, false); }, [] (Sequencer& s) { return (float) s.getTrackClockDivider (1); }, 1.0f },
        { "swing 40", [] (Sequencer& s) { s.setTrackSwing (1, 40.0f, false); }, [] (Sequencer& s) { return s.getTrackSwing (1); }, 50.0f },
        { "swing 80", [] (Sequencer& s) { s.setTrackSwing (1, 80.0f, false); }, [] (Sequencer& s) { return s.getTrackSwing (1); }, 75.0f },
        { "humanize 60", [] (Sequencer& s) { s.setTrackHumanize (1, 60.0f, false); }, [] (Sequencer& s) { return s.getTrackHumanize (1); }, 50.0f },
        { "length 0", [] (Sequencer& s) { s.setTrackLength (1, 0, false); }, [] (Sequencer& s) { return (float) s.getTrackLength (1); }, 1.0f },
        { "length 100", [] (Sequencer& s) { s.setTrackLength (1, 100, false); }, [] (Sequencer& s) { return (float) s.getTrackLength (1); }, 64.0f },
        { "volume of a bad index", [] (Sequencer&) {}, [] (Sequencer& s) { return s.getTrackVolume (3); }, 1.0f },
        { "swing of -1", [] (Sequencer&) {}, [] (Sequencer& s) { return s.getTrackSwing (-1); }, 50.0f },
        { "choke of a bad index", [] (Sequencer&) {}, [] (Sequencer& s) { return (float) s.getTrackChokeGroup (9); }, -1.0f },
        { "length of a bad index", [] (Sequencer&) {}, [] (Sequencer& s) { return (float) s.getTrackLength (9); }, 16.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        row.set (*seq);
        EXPECT_FLOAT_EQ (row.get (*seq), row.expected);
    }
}

TEST (SequencerTrackEdits, LengthAndStepPositionKeepThePositionInRangeAndNotify)
{
    auto seq = makeSequencer (1);
    int notices = 0;
    seq->stateChangeCallback = [&] { ++notices; };

    seq->setTrackStepPosition (1, 12);
    EXPECT_EQ (notices, 1); // always notifies
    // Shortening the track to 8 steps pulls its position from 12 back to 7, the last step left.
    // The false argument keeps this edit silent, so the count stays at 1.
    seq->setTrackLength (1, 8, false);
    EXPECT_EQ (seq->getTrackStepPosition (1), 7);
    EXPECT_EQ (notices, 1);
    // The position is clamped, not wrapped: 20 gives 7, where 20 % 8 would have given 4.
    seq->setTrackStepPosition (1, 20);
    EXPECT_EQ (seq->getTrackStepPosition (1), 7);
    // Length 0 is raised to 1, which leaves only step 0 to stand on. This call asks for a notice;
    // with the two position changes that makes three.
    seq->setTrackLength (1, 0, true);
    EXPECT_EQ (seq->getTrackStepPosition (1), 0);
    EXPECT_EQ (notices, 3);
    // A refused call notifies nothing.
    seq->setTrackLength (5, 3, true);
    EXPECT_EQ (notices, 3);
}

TEST (SequencerTrackEdits, SoloIsExclusiveOnlyWhenAskedAndDecidesWhoMayTrigger)
{
    auto seq = makeSequencer (3);
    seq->setTrackSolo (1, true, false);
    seq->setTrackSolo (2, true, false);
    // The last argument makes the solo exclusive, which clears tracks 1 and 2. The two calls
    // before pass false and may stand side by side.
    seq->setTrackSolo (3, true, true);
    EXPECT_FALSE (seq->isTrackSoloed (1));
    EXPECT_FALSE (seq->isTrackSoloed (2));
    EXPECT_TRUE (seq->isTrackSoloed (3));
    seq->setTrackSolo (3, false, true);
    EXPECT_FALSE (seq->isTrackSoloed (3));

    struct Row
    {
        const char* name;
        bool soloMaster, solo2, mute2;
        bool can1, can2;
    };
    // Solo outranks mute: once a track other than the master is soloed, the soloed track may
    // trigger even when muted and track 1 may not. Without such a solo, mute alone decides.
    const Row rows[] = {
        { "nothing soloed", false, false, false, true, true },
        { "only the master soloed counts as none", true, false, false, true, true },
        { "track 2 soloed and muted still triggers", false, true, true, false, true },
        { "muted without solo", false, false, true, true, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Solo and mute are written afresh for every row, so no row depends on what the one before
        // it left behind.
        seq->setTrackSolo (0, row.soloMaster, false);
        seq->setTrackSolo (2, row.solo2, false);
        seq->setTrackMuted (2, row.mute2);
        EXPECT_EQ (seq->trackCanTrigger (1), row.can1);
        EXPECT_EQ (seq->trackCanTrigger (2), row.can2);
    }
    EXPECT_FALSE (seq->trackCanTrigger (0)); // the master has no voice
}

TEST (SequencerTrackEdits, MoveKeepsTrackIdsAndTheirMappings)
{
    auto seq = makeSequencer (3);
    const auto idA = seq->getTrack (1)->trackId, idB = seq->getTrack (2)->trackId, idC = seq->getTrack (3)->trackId;
    seq->addMacroMapping (0, idA, "filter_frequency", 1.0f);
    seq->setMacroValue (0, 1.0f);
    int notices = 0;
    seq->stateChangeCallback = [&] { ++notices; };

    struct Row
    {
        int from, to;
        bool moves;
    };
    // Refused moves: from the master's place, into it, onto the same index and past the end. None
    // may change the order or send a notice.
    for (const auto& row : { Row { 0, 2, false }, Row { 2, 0, false }, Row { 2, 2, false }, Row { 1, 9, false } })
    {
        seq->moveTrack (row.from, row.to);
        EXPECT_EQ (seq->getTrack (1)->trackId, idA);
    }
    EXPECT_EQ (notices, 0);

    // Taking A out and putting it in at index 3 turns A, B, C into B, C, A, with the tracks
    // between sliding down by one.
    seq->moveTrack (1, 3);
    EXPECT_EQ (notices, 1);
    EXPECT_EQ (seq->getTrack (1)->trackId, idB);
    EXPECT_EQ (seq->getTrack (2)->trackId, idC);
    EXPECT_EQ (seq->getTrack (3)->trackId, idA);
    EXPECT_TRUE (seq->getTrack (0)->isMaster);

    // The macro still reaches the moved track, and only it.
    seq->applyMacros();
    // The mapping was made with A's id while A was at index 1. If it followed the index, the
    // macro's offset would now show up on B instead.
    auto* moved = seq->getTrack (3)->findEffectParameter (SequencerTrack::Effect::Filter, "filter_frequency");
    auto* other = seq->getTrack (1)->findEffectParameter (SequencerTrack::Effect::Filter, "filter_frequency");
    ASSERT_NE (moved, nullptr);
    EXPECT_NE (moved->getInputValue (vurn::ModulatedParameter::firstMacroSlot), 0.0f);
    EXPECT_EQ (other->getInputValue (vurn::ModulatedParameter::firstMacroSlot), 0.0f);

    // The moved track's voice is triggered under its new index.
    seq->triggerTrack (3, 0, -1);
    renderSamples (*seq, 64);
    EXPECT_EQ (recordingVoice (*seq, 3)->getNumTriggers(), 1);
    EXPECT_EQ (recordingVoice (*seq, 1)->getNumTriggers(), 0);
}

TEST (SequencerTrackEdits, LockedTracksAndParametersRefuseEditsEvenWhileRecording)
{
    auto seq = makeSequencer (1);
    seq->setTempo (120.0);
    seq->start();
    // Recording while playing makes a parameter edit write a step as well, so a refusal has to
    // hold back both the base value and the step.
    seq->setRecording (true);
    const juce::String id ("filter_frequency");
    ASSERT_NE (seq->findTrackParameter (1, id), nullptr);
    const float before = seq->getTrackParameterValue (1, id);

    seq->setParameterLock (1, id, true);
    seq->setTrackParameter (1, id, before + 100.0f);
    EXPECT_FLOAT_EQ (seq->getTrackParameterValue (1, id), before);
    EXPECT_FALSE (seq->hasStepParameter (1, 0, id));

    // Releases the parameter's own lock, so that the refusals which follow can only come from the
    // lock on the whole track.
    seq->toggleParameterLock (1, id);
    EXPECT_FALSE (seq->isParameterLocked (1, id));
    seq->setTrackLocked (1, true);
    seq->setTrackParameter (1, id, before + 100.0f);
    seq->setStep (1, 3, true);
    EXPECT_FLOAT_EQ (seq->getTrackParameterValue (1, id), before);
    EXPECT_FALSE (seq->getStep (1, 3));

    // Unlocked, a recorded edit also writes the step the track plays.
    seq->setTrackLocked (1, false);
    // Puts the track on a known step, so the test can tell where the recorded value must appear.
    seq->setTrackStepPosition (1, 5);
    seq->setTrackParameter (1, id, before + 100.0f);
    EXPECT_TRUE (seq->hasStepParameter (1, 5, id));
    EXPECT_FLOAT_EQ (seq->getStepParameter (1, 5, id), before + 100.0f);

    // The host's automation ignores every lock.
    seq->setTrackLocked (1, true);
    seq->applyHostTrackParameter (1, id, before + 50.0f);
    EXPECT_FLOAT_EQ (seq->findTrackParameter (1, id)->getBaseValue(), before + 50.0f);
}

TEST (SequencerTrackEdits, StepFlagsRefuseTheMasterAndOutOfRangeSteps)
{
    auto seq = makeSequencer (2);
    seq->setStep (0, 1, true);
    seq->setStep (1, 64, true);
    seq->setStep (1, -1, true);
    // 63 is the last valid step. The calls with 64 and -1 must be ignored, not clamped or wrapped
    // onto a real step.
    seq->setStep (1, 63, true);
    EXPECT_FALSE (seq->getStep (0, 1));
    EXPECT_FALSE (seq->getStep (1, 64));
    EXPECT_TRUE (seq->getStep (1, 63));

    // Clearing every step leaves a locked track (and the master) as they are.
    seq->setStep (2, 7, true);
    // Written straight into the track because setStep refuses the master. Without a set step
    // there, the final check could not show that clearing skips it.
    seq->getTrack (0)->steps[3].store (true);
    // The lock comes after step 63 was set, since a locked track would have refused that edit.
    seq->setTrackLocked (1, true);
    seq->clearAllSteps();
    EXPECT_TRUE (seq->getStep (1, 63));
    EXPECT_FALSE (seq->getStep (2, 7));
    EXPECT_TRUE (seq->getStep (0, 3));
}
