/*
 * Checks one track record on its own, with no sequencer stepping it: the state it starts with,
 * what a move hands over, how its pending events fill up and are pruned, and what a new sample
 * rate prepares again. The tests set its fields directly and use a probe voice to see what reached
 * the voice. Event times are sample positions on one running timeline and a block is given as a
 * length and a start, so firing and pruning come down to comparing those numbers.
 */
#include "TrackTestSupport.h"

#include "effects/AmplifierProcessor.h"
#include "effects/DCBlockerProcessor.h"
#include "effects/DelayProcessor.h"
#include "effects/FilterProcessorStereo.h"

#include <gtest/gtest.h>

using quaro::test::makeProbeTrack;
using quaro::test::ProbeVoice;

TEST (SequencerTrack, ANewRecordHasTheDocumentedDefaults)
{
    const SequencerTrack track;

    EXPECT_EQ (track.length.load(), 16);
    EXPECT_EQ (track.stepPosition.load(), 0);
    EXPECT_EQ (track.clockDivider.load(), 1);
    EXPECT_EQ (track.swing.load(), 50.0f);
    EXPECT_EQ (track.humanize.load(), 0.0f);
    EXPECT_EQ (track.chokeGroup.load(), -1);
    EXPECT_EQ (track.playbackMode.load(), 0);
    EXPECT_EQ (track.mixerVolume.load(), 0.5f);
    EXPECT_EQ (track.mixerPan.load(), 0.0f);
    EXPECT_EQ (track.midiOutSlot.load(), -1);
    // A rate is stored from the start while prepared is still false, so the number alone does not
    // tell that the processors were set up for it.
    EXPECT_EQ (track.sampleRate.load(), 44100.0);
    EXPECT_FALSE (track.prepared.load());
    EXPECT_EQ (track.chokeGain, 1.0f);

    for (const auto& step : track.steps)
        EXPECT_FALSE (step.load());

    ASSERT_NE (track.stepAutomation, nullptr);
    const auto snapshot = track.stepAutomation->read();
    ASSERT_NE (snapshot, nullptr);
    EXPECT_TRUE (snapshot->flags.empty());
    EXPECT_EQ (track.effectOrder, juce::StringArray ({ "Filter", "Delay", "Reverb", "Distortion", "Amplifier", "Compressor" }));
    // The order is held as names and as packed codes, and the two must agree from construction on.
    EXPECT_EQ (track.getEffectOrderCodes(), SequencerTrack::packEffectOrder (track.effectOrder));
}

TEST (SequencerTrack, MoveAssignmentTakesOverEverythingAndLeavesTheSourceEmpty)
{
    auto source = makeProbeTrack (std::make_unique<ProbeVoice>());
    source->trackId = "abc";
    source->customName = "Kick";
    source->midiOutSlot.store (3);
    source->steps[5].store (true);
    source->length.store (12);
    source->mixerVolume.store (1.5f);
    source->parameterLocks["delay_mix"] = true;
    source->pendingEvents.push ({ 1, 100.0, false, 2 });
    source->setEffectOrder ({ "Reverb" });
    source->stepAutomation->edit ([] (vurn::StepAutomationData& d) { d.flags["delay_mix"][1] = true; });

    // Raw pointers taken before the move show afterwards that the target owns the same objects and
    // not copies. The parameter count is saved too, because the move empties the source's map.
    auto* voice = source->voice.get();
    auto* delay = source->delayProcessor.get();
    const auto numParameters = source->parameters.size();

    // Building the target first makes the next line a move assignment over a live record instead
    // of a move construction.
    SequencerTrack target;
    target = std::move (*source);

    EXPECT_EQ (target.trackId, "abc");
    EXPECT_EQ (target.customName, "Kick");
    EXPECT_EQ (target.midiOutSlot.load(), 3);
    EXPECT_TRUE (target.steps[5].load());
    EXPECT_EQ (target.length.load(), 12);
    EXPECT_EQ (target.mixerVolume.load(), 1.5f);
    EXPECT_EQ (target.voice.get(), voice);
    EXPECT_EQ (target.delayProcessor.get(), delay);
    EXPECT_EQ (target.parameters.size(), numParameters);
    EXPECT_TRUE (target.isParameterLocked ("delay_mix"));
    EXPECT_EQ (target.pendingEvents.size(), 1);
    EXPECT_EQ (target.effectOrder, juce::StringArray ({ "Reverb" }));
    EXPECT_EQ (target.getEffectOrderCodes(), SequencerTrack::packEffectOrder ({ "Reverb" }));
    EXPECT_TRUE (target.stepAutomation->read()->flags.at ("delay_mix")[1]);
    EXPECT_TRUE (target.prepared.load());

    EXPECT_TRUE (source->trackId.isEmpty());
    EXPECT_EQ (source->midiOutSlot.load(), -1);
    EXPECT_EQ (source->voice, nullptr);
    EXPECT_EQ (source->delayProcessor, nullptr);
    EXPECT_EQ (source->amplifierProcessor, nullptr);
    EXPECT_TRUE (source->parameters.empty());
    EXPECT_TRUE (source->parameterLocks.empty());
    EXPECT_TRUE (source->pendingEvents.isEmpty());
    EXPECT_TRUE (source->effectOrder.isEmpty());
    // A new record owns an automation object and a full effect order; a moved-from one has
    // neither, so it does not equal a default record.
    EXPECT_EQ (source->stepAutomation, nullptr);
    EXPECT_FALSE (source->prepared.load());

    // The moved routes still reach the moved processors and voice.
    target.applyParameter ("delay_mix", 0.8f);
    EXPECT_FLOAT_EQ (target.findEffectParameter (SequencerTrack::Effect::Delay, "delay_mix")->getBaseValue(), 0.8f);
    target.applyParameter ("probe_level", 0.6f);
    EXPECT_FLOAT_EQ (quaro::test::probeOf (target).stored ("probe_level"), 0.6f);

    target = std::move (target);
    EXPECT_EQ (target.trackId, "abc") << "self-assignment changes nothing";
}

//==============================================================================
TEST (SequencerTrack, PendingEventsHoldAFixedNumberAndPruneInOrder)
{
    TriggerEventList list;
    for (int i = 0; i < TriggerEventList::capacity; ++i)
        ASSERT_TRUE (list.push ({ 1, (double) i, false, i % 64 }));
    // A full list refuses the event through its return value and keeps its size, so a caller has
    // to look at the result to notice a dropped event.
    EXPECT_FALSE (list.push ({ 1, 0.0, false, 0 }));
    EXPECT_EQ (list.size(), TriggerEventList::capacity);

    list.removeIf ([] (const TriggerEvent& e) { return ((int) e.timeSamples) % 3 != 0; });
    // Times 0, 3, 6 and so on survive, which is a third of the capacity rounded up: ten events
    // would leave 0, 3, 6 and 9, and (10 + 2) / 3 is 4.
    ASSERT_EQ (list.size(), (TriggerEventList::capacity + 2) / 3);
    for (int i = 0; i < list.size(); ++i)
        EXPECT_EQ (list[i].timeSamples, 3.0 * i);
}

TEST (SequencerTrack, PruningDropsFiredAndStaleEvents)
{
    // Events at 10 (fired), 600 and 20000; at 50000 with a one-second window
    // everything before 5900 is stale.
    SequencerTrack track;
    track.pendingEvents.push ({ 1, 10.0, true, 0 });
    track.pendingEvents.push ({ 1, 600.0, false, 1 });
    track.pendingEvents.push ({ 1, 20000.0, false, 2 });

    track.pruneOldEvents (50000.0, 44100.0);

    ASSERT_EQ (track.pendingEvents.size(), 1);
    EXPECT_EQ (track.pendingEvents[0].timeSamples, 20000.0);
}

TEST (SequencerTrack, SilentFiringConsumesOnlyEventsBeforeTheBlockEnd)
{
    auto track = makeProbeTrack (std::make_unique<ProbeVoice>());
    track->pendingEvents.push ({ 1, 1063.0, false, 0 });
    track->pendingEvents.push ({ 1, 1064.0, false, 1 });

    // The block covers samples 1000 to 1063. The event at 1063 is its last sample and fires; the
    // one at 1064 belongs to the next block and must stay pending.
    track->fireDueEventsSilently (64, 1000.0);

    ASSERT_EQ (track->pendingEvents.size(), 1) << "the fired event is pruned";
    EXPECT_EQ (track->pendingEvents[0].timeSamples, 1064.0);
    EXPECT_FALSE (track->pendingEvents[0].fired);
}

TEST (SequencerTrack, ARateWithinATenthPreparesOnlyTheAmplifierAndTheVoiceAgain)
{
    auto track = makeProbeTrack (std::make_unique<ProbeVoice>(), SequencerTrack::WithAmplifier::yes, 48000.0);
    auto& voice = quaro::test::probeOf (*track);
    // The voice has a history of its own by now, so the test compares against this count instead
    // of a fixed number.
    const auto prepares = voice.prepares;

    track->setSampleRate (48000.05);

    EXPECT_EQ (track->dcBlockerProcessor->getPreparedSampleRate(), 48000.0f);
    EXPECT_EQ (track->delayProcessor->getSampleRate(), 48000.0f);
    EXPECT_EQ (track->filterProcessor->getSampleRate(), 48000.0f);
    // Floats near 48000 lie about 0.004 apart, so 48000.05 stays distinct from 48000 after the
    // cast and this check can tell the two rates apart.
    EXPECT_EQ (track->amplifierProcessor->getSampleRate(), (float) 48000.05);
    EXPECT_EQ (voice.prepares, prepares + 1);
    EXPECT_EQ (track->sampleRate.load(), 48000.05);
    EXPECT_TRUE (track->prepared.load());

    // A change well past a tenth reaches the processors that kept the old rate above.
    track->setSampleRate (96000.0);
    EXPECT_EQ (track->dcBlockerProcessor->getPreparedSampleRate(), 96000.0f);
    EXPECT_EQ (track->delayProcessor->getSampleRate(), 96000.0f);
}
