/*
 * Checks how a track carries parameter values from its map to the effects and the voice, and how
 * step locks override the base values on the way. Tests build a track with makeProbeTrack, whose
 * ProbeVoice records stored values and hook calls, then compare the track's entry with what the
 * receiver holds. Values travel along routes that point at map entries, so the routes must be
 * rebuilt after entries or processors change. A step is played by applyStepParameters, which sets
 * its locks, and then clearStepOverrides, which releases those the step does not flag.
 */
#include "TrackTestSupport.h"

#include "sequencer/TracksLock.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

using quaro::test::makeProbeTrack;
using quaro::test::probeOf;
using quaro::test::ProbeVoice;
using Effect = SequencerTrack::Effect;

namespace
{
// Locks one step of one parameter. Flag and value are written in the same edit, so no published
// snapshot has the flag without its value; a flag with no value row would apply nothing.
void setStepLock (SequencerTrack& track, const juce::String& id, int step, float value)
{
    track.stepAutomation->edit ([&] (vurn::StepAutomationData& d)
    {
        d.flags[id][(size_t) step] = true;
        d.values[id][(size_t) step] = value;
    });
}
} // namespace

TEST (TrackParameterRouting, RebuildCreatesVoiceEffectAndMixerEntries)
{
    auto track = makeProbeTrack (std::make_unique<ProbeVoice>());
    const auto& registry = ParameterRegistry::Registry::getInstance();

    // The ids come from the registry, so a definition added to one of these types is checked here
    // without a change to the test.
    for (const auto* type : { "FilterProcessor", "EQProcessor", "AmplifierProcessor", "DelayProcessor",
                              "ReverbProcessor", "DistortionProcessor", "CompressorProcessor", "DrumVoice" })
        for (const auto& d : registry.getDefinitionsForType (type))
        {
            SCOPED_TRACE (d.id);
            ASSERT_NE (track->findParameter (d.id), nullptr);
        }

    EXPECT_FLOAT_EQ (track->findParameter ("probe_level")->getBaseValue(), 0.25f);
    EXPECT_FLOAT_EQ (track->findParameter ("mixer_volume")->getBaseValue(), 0.5f) << "the track's own volume";
    EXPECT_EQ (track->findParameter ("mixer_volume")->getMaxValue(), 2.0f);
    EXPECT_FLOAT_EQ (probeOf (*track).stored ("probe_mode"), 1.0f);

    // With neither a voice nor an amplifier, the map has no entries for them, while the effect and
    // mixer entries are still made.
    auto master = makeProbeTrack (nullptr, SequencerTrack::WithAmplifier::no);
    EXPECT_EQ (master->findParameter ("amplifier_gain"), nullptr);
    EXPECT_EQ (master->findParameter ("probe_level"), nullptr);
    EXPECT_NE (master->findParameter ("reverb_mix"), nullptr);
    EXPECT_NE (master->findParameter ("mixer_pan"), nullptr);
}

TEST (TrackParameterRouting, RebuildingAgainChangesNoEntryAndPushesBaseValues)
{
    auto track = makeProbeTrack (std::make_unique<ProbeVoice>());
    track->findParameter ("delay_mix")->setInput (vurn::ModulatedParameter::baseSlot, 0.7f);
    // The override and the LFO input make the effective value of reverb_mix differ from its base
    // value, so the last check can tell which of them the rebuild pushed.
    track->findParameter ("reverb_mix")->setOverride (0.9f);
    track->findParameter ("reverb_mix")->setInput (vurn::ModulatedParameter::firstLfoSlot, 0.2f);
    // The delay's own entry is set apart from the track's, 0.1 against 0.7, so the 0.7 found later
    // must have been pushed by the rebuild.
    track->findEffectParameter (Effect::Delay, "delay_mix")->setInput (vurn::ModulatedParameter::baseSlot, 0.1f);
    const auto size = track->parameters.size();

    track->rebuildParameterMap();

    EXPECT_EQ (track->parameters.size(), size);
    EXPECT_FLOAT_EQ (track->findEffectParameter (Effect::Delay, "delay_mix")->getBaseValue(), 0.7f);
    auto* reverb = track->findParameter ("reverb_mix");
    EXPECT_TRUE (reverb->isOverrideActive()) << "inputs are kept";
    EXPECT_FLOAT_EQ (reverb->getInputValue (vurn::ModulatedParameter::firstLfoSlot), 0.2f);
    EXPECT_FLOAT_EQ (track->findEffectParameter (Effect::Reverb, "reverb_mix")->getBaseValue(), reverb->getBaseValue())
        << "the receiver gets the base value, not the locked one";
}

TEST (TrackParameterRouting, ValuesGoToTheProcessorOfTheirPrefixClampedAndSnapped)
{
    struct Row { const char* id; Effect effect; float value; float stored; };
    // The inputs are either out of range or off the step grid: 20000 is clamped to 16000 and -70
    // to -60, while 0.456 snaps to 0.46 and 1.234 to 1.23.
    const Row rows[] = {
        { "delay_mix", Effect::Delay, 0.456f, 0.46f },
        { "filter_frequency", Effect::Filter, 20000.0f, 16000.0f },
        { "eq_band1_gain", Effect::EQ, 20.0f, 15.0f },
        { "reverb_mix", Effect::Reverb, -1.0f, 0.0f },
        { "distortion_mix", Effect::Distortion, 0.333f, 0.33f },
        { "compressor_threshold", Effect::Compressor, -70.0f, -60.0f },
        { "amplifier_gain", Effect::Amplifier, 1.234f, 1.23f },
    };

    auto track = makeProbeTrack (std::make_unique<ProbeVoice>());
    auto& voice = probeOf (*track);

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.id);
        const auto trackBase = track->findParameter (r.id)->getBaseValue();
        // Building the track may already have run hooks, so the record is emptied to leave only
        // those caused by the call below.
        voice.hooks.clear();

        track->applyParameter (r.id, r.value);

        EXPECT_NEAR (track->findEffectParameter (r.effect, r.id)->getBaseValue(), r.stored, 1e-5f);
        EXPECT_EQ (track->findParameter (r.id)->getBaseValue(), trackBase) << "routing leaves the track's map alone";
        EXPECT_TRUE (voice.hooks.empty());
    }
}

TEST (TrackParameterRouting, HooksRunOnlyWhereNoOtherThreadCanRenderTheTrack)
{
    // Each role on a thread of its own: a render thread's mark lasts for the thread's life.
    const auto onThread = [] (auto&& work)
    {
        // The thread is joined before the helper returns, so the roles run one after another and
        // the main thread can read the voice's record without a lock.
        std::thread t (std::forward<decltype (work)> (work));
        t.join();
    };
    const auto hooksFor = [] (const ProbeVoice& voice, const juce::String& id)
    {
        return std::count_if (voice.hooks.begin(), voice.hooks.end(), [&] (const auto& h) { return h.first == id; });
    };

    auto track = makeProbeTrack (std::make_unique<ProbeVoice>());
    auto& voice = probeOf (*track);
    TracksLock lock;
    // Once it has a list lock, the track can tell the calling thread's role: writer, renderer or
    // neither. A null lock stands for a track in no list.
    track->setListLock (&lock);
    voice.hooks.clear();

    onThread ([&]
    {
        track->setParameterValue ("probe_level", 0.75f);
        // Only voice hooks wait for the renderer; the filter's entry takes its clamped value at
        // once, from this thread.
        track->setParameterValue ("filter_frequency", 20000.0f);
    });
    EXPECT_EQ (hooksFor (voice, "probe_level"), 0) << "a thread beside the renderer leaves the hook to it";
    EXPECT_FLOAT_EQ (voice.stored ("probe_level"), 0.75f) << "the store takes the value at once";
    EXPECT_FLOAT_EQ (track->findEffectParameter (Effect::Filter, "filter_frequency")->getBaseValue(), 16000.0f);

    // A routing rebuild between the value and the next block keeps what waits.
    onThread ([&] { lock.enterWrite(); track->rebuildRoutes(); lock.exitWrite(); });

    onThread ([&]
    {
        TracksLock::markRenderThread();
        // Delivery must use up what was waiting: the second call finds nothing left, so the hook
        // count below is 1 and not 2.
        track->deliverPendingValues();
        track->deliverPendingValues();
    });
    EXPECT_EQ (hooksFor (voice, "probe_level"), 1) << "the renderer runs it once";
    EXPECT_FLOAT_EQ (voice.lastHook ("probe_level"), 0.75f);

    struct Row { const char* role; std::function<void (SequencerTrack&)> around; float value; };
    // The row for a track in no list has to stay last, because it removes the lock and later rows
    // would run without one.
    const Row rows[] = {
        { "the list's writer", [&] (SequencerTrack& t) { lock.enterWrite(); t.setParameterValue ("probe_level", 0.5f); lock.exitWrite(); }, 0.5f },
        { "a render thread", [] (SequencerTrack& t) { TracksLock::markRenderThread(); t.setParameterValue ("probe_level", 0.25f); }, 0.25f },
        { "a track in no list", [] (SequencerTrack& t) { t.setListLock (nullptr); t.setParameterValue ("probe_level", 1.0f); }, 1.0f },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.role);
        voice.hooks.clear();
        onThread ([&] { r.around (*track); });
        EXPECT_EQ (hooksFor (voice, "probe_level"), 1) << "runs the hook at once";
        EXPECT_FLOAT_EQ (voice.lastHook ("probe_level"), r.value);
    }
}

TEST (TrackParameterRouting, OtherIdsAndMissingProcessorsEndAtTheVoice)
{
    // The master has no amplifier, so an amplifier id falls through to the voice.
    auto master = makeProbeTrack (std::make_unique<ProbeVoice>(), SequencerTrack::WithAmplifier::no);
    auto& voice = probeOf (*master);

    struct Row { const char* id; float value; };
    // No effect processor takes any of these ids on this track, so the voice's hook receives each
    // value exactly as given.
    const Row rows[] = { { "amplifier_gain", 1.5f }, { "envelope_attack", 3.0f }, { "mixer_volume", 0.4f }, { "probe_mode", 2.0f } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.id);
        master->applyParameter (r.id, r.value);
        EXPECT_EQ (voice.lastHook (r.id), r.value);
    }

    EXPECT_FLOAT_EQ (voice.stored ("probe_mode"), 2.0f);

    auto bare = makeProbeTrack (nullptr, SequencerTrack::WithAmplifier::no);
    // Both calls must return quietly with no receiver at all; the value then reads as 0 because
    // there is neither an entry nor a voice to ask.
    bare->applyParameter ("amplifier_gain", 1.5f); // neither amplifier nor voice: dropped
    bare->applyParameter ("probe_level", 0.5f);
    EXPECT_EQ (bare->getParameterValue ("probe_level"), 0.0f);
}

TEST (TrackParameterRouting, SetValueStoresUnclampedAndTheReceiverClamps)
{
    auto track = makeProbeTrack (std::make_unique<ProbeVoice>());
    auto& voice = probeOf (*track);

    // One write shows up in four ways: the entry's base value keeps 5.0, its effective value is
    // limited to 1.0, the voice stores 1.0, and the hook gets the raw 5.0.
    track->setParameterValue ("probe_level", 5.0f);

    EXPECT_EQ (track->findParameter ("probe_level")->getBaseValue(), 5.0f);
    EXPECT_EQ (track->findParameter ("probe_level")->getValue(), 1.0f);
    EXPECT_EQ (voice.stored ("probe_level"), 1.0f);
    EXPECT_EQ (voice.lastHook ("probe_level"), 5.0f);

    voice.hooks.clear();
    track->setParameterValue ("not_a_parameter", 1.0f);
    EXPECT_TRUE (voice.hooks.empty()) << "an id without an entry routes nothing";
}

TEST (TrackParameterRouting, TriggerProbabilityIsLimitedForTheVoice)
{
    struct Row { float value; float probability; };
    // The voice's probability is held within 0 to 100: 150 becomes 100, -3 becomes 0, and 42.5
    // passes unchanged.
    const Row rows[] = { { 150.0f, 100.0f }, { -3.0f, 0.0f }, { 42.5f, 42.5f } };

    auto track = makeProbeTrack (std::make_unique<ProbeVoice>());

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.value);
        track->setParameterValue ("trigger_probability", r.value);
        EXPECT_EQ (track->voice->getTriggerProbability(), r.probability);

        track->findParameter ("trigger_probability")->setInput (vurn::ModulatedParameter::baseSlot, r.value);
        // The voice is moved to 77, a value in no row, so only a push from the rebuild can bring
        // back the expected probability.
        track->voice->setParameter ("trigger_probability", 77.0f);
        track->rebuildParameterMap();
        EXPECT_EQ (track->voice->getTriggerProbability(), r.probability) << "rebuild pushes the base value";
    }
}

TEST (TrackParameterRouting, ReadingAValueFallsBackToTheVoiceDefaultThenZero)
{
    auto track = makeProbeTrack (std::make_unique<ProbeVoice>());
    track->findParameter ("delay_mix")->setInput (vurn::ModulatedParameter::baseSlot, 0.6f);
    // The entry's route points into the map, so the routes have to be rebuilt after the erase and
    // before the track is used again.
    track->parameters.erase ("probe_mode");
    track->rebuildRoutes();

    // The lookup order is the map entry, then the default in the voice's parameter list, then 0.
    EXPECT_FLOAT_EQ (track->getParameterValue ("delay_mix"), 0.6f);
    EXPECT_FLOAT_EQ (track->getParameterValue ("probe_mode"), 1.0f) << "only the voice's list knows it";
    EXPECT_EQ (track->getParameterValue ("unknown_id"), 0.0f);
}

//==============================================================================
TEST (TrackParameterRouting, AStepAppliesItsLocksAndReleasesTheOthers)
{
    auto track = makeProbeTrack (std::make_unique<ProbeVoice>());
    auto& voice = probeOf (*track);
    setStepLock (*track, "probe_level", 2, 0.9f);
    setStepLock (*track, "delay_mix", 3, 0.2f);
    track->stepAutomation->edit ([] (vurn::StepAutomationData& d) { d.flags["reverb_mix"][2] = true; }); // no value row

    // Applying and then clearing the same step keeps its own locks: probe_level is flagged at step
    // 2 and survives the clear.
    track->applyStepParameters (2);
    track->clearStepOverrides (2);

    EXPECT_TRUE (track->findParameter ("probe_level")->isOverrideActive());
    EXPECT_FLOAT_EQ (voice.stored ("probe_level"), 0.9f);
    EXPECT_FALSE (track->findParameter ("reverb_mix")->isOverrideActive()) << "a flag without a value row applies nothing";
    EXPECT_FALSE (track->findParameter ("delay_mix")->isOverrideActive());

    // Step 3 flags only delay_mix, so the clear releases probe_level and sends its unlocked 0.25
    // back to the voice.
    track->applyStepParameters (3);
    track->clearStepOverrides (3);

    EXPECT_FALSE (track->findParameter ("probe_level")->isOverrideActive());
    EXPECT_FLOAT_EQ (voice.stored ("probe_level"), 0.25f) << "back to the unlocked value";
    EXPECT_FLOAT_EQ (track->findEffectParameter (Effect::Delay, "delay_mix")->getBaseValue(), 0.2f);
}

TEST (TrackParameterRouting, NegativeStepsApplyNothingAndClearEverything)
{
    auto track = makeProbeTrack (std::make_unique<ProbeVoice>());
    setStepLock (*track, "delay_mix", 0, 0.9f);

    // A negative step matches no flag, so nothing is applied even though step 0 holds a lock.
    track->applyStepParameters (-1);
    EXPECT_FALSE (track->findParameter ("delay_mix")->isOverrideActive());

    track->applyStepParameters (0);
    track->findParameter ("probe_level")->setOverride (0.8f); // a lock with no automation row at all
    // Clearing for step 0 keeps delay_mix, which is flagged there, and releases probe_level, for
    // which no flag exists.
    track->clearStepOverrides (0);
    EXPECT_TRUE (track->findParameter ("delay_mix")->isOverrideActive());
    EXPECT_FALSE (track->findParameter ("probe_level")->isOverrideActive());

    // With a negative step no flag can protect an override, so the remaining lock goes too and the
    // delay returns to its base value of 0.3.
    track->clearStepOverrides (-1);
    EXPECT_FALSE (track->findParameter ("delay_mix")->isOverrideActive());
    EXPECT_FLOAT_EQ (track->findEffectParameter (Effect::Delay, "delay_mix")->getBaseValue(), 0.3f);
}

TEST (TrackParameterRouting, AWalkThatClearedEverythingStillSeesLaterOverrides)
{
    // A walk that left nothing active is skipped until an override is set
    // again or the routes change; each row sets one up after such a walk.
    struct Row
    {
        const char* name;
        std::function<void (SequencerTrack&)> setUp;
        // The step given to the final clear. It is chosen so that the row's override is not
        // flagged there and must be released.
        int clearStep;
    };
    // Two rows set the override directly on the entry, which bypasses applyStepParameters. In
    // those, noteStepOverrideSet or rebuildRoutes is what makes the next walk look at the entries
    // again.
    const Row rows[] = {
        { "a step lock applied", [] (SequencerTrack& t) { t.applyStepParameters (0); }, 1 },
        { "a lock the automation no longer holds",
          [] (SequencerTrack& t)
          {
              t.applyStepParameters (0);
              t.clearStepOverrides (0); // the lock stays: its step is flagged
              // Publishing null removes the flag while the override is still active, so the next
              // clear for step 0 has to release a lock that no row mentions any more.
              t.stepAutomation->publish (nullptr);
          },
          0 },
        { "an announced override", [] (SequencerTrack& t) { t.noteStepOverrideSet(); t.findParameter ("delay_mix")->setOverride (0.7f); }, -1 },
        { "routes rebuilt over an override", [] (SequencerTrack& t) { t.findParameter ("delay_mix")->setOverride (0.7f); t.rebuildRoutes(); }, -1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto track = makeProbeTrack (std::make_unique<ProbeVoice>());
        setStepLock (*track, "delay_mix", 0, 0.9f);
        // Applying a lock and clearing everything brings the track to the state in which the next
        // walk may be skipped; without this the rows would not exercise the skip.
        track->applyStepParameters (0);
        track->clearStepOverrides (-1);
        ASSERT_FALSE (track->findParameter ("delay_mix")->isOverrideActive());

        row.setUp (*track);
        // Without an active override at this point, the check after the clear would pass for no
        // reason.
        ASSERT_TRUE (track->findParameter ("delay_mix")->isOverrideActive());
        track->clearStepOverrides (row.clearStep);
        EXPECT_FALSE (track->findParameter ("delay_mix")->isOverrideActive());
        EXPECT_FLOAT_EQ (track->findEffectParameter (Effect::Delay, "delay_mix")->getBaseValue(), 0.3f);
    }
}

TEST (TrackParameterRouting, StepLocksFollowEveryChangeOfTheAutomationOrTheRoutes)
{
    // Step 0 locks probe_level to 0.8 and is applied once; then a change, and
    // step 0 again must apply what the track holds now.
    struct Row
    {
        const char* name;
        // Makes the change under test. The install is passed in from outside so that what it holds
        // outlives the call.
        std::function<void (SequencerTrack&, SequencerTrack::VoiceInstall&)> change;
        float level;      // the voice's probe_level after step 0
        float delayMix;   // the delay's mix after step 0
    };
    const Row rows[] = {
        { "nothing", [] (SequencerTrack&, SequencerTrack::VoiceInstall&) {}, 0.8f, 0.3f },
        { "a value edited", [] (SequencerTrack& t, SequencerTrack::VoiceInstall&) { setStepLock (t, "probe_level", 0, 0.6f); }, 0.6f, 0.3f },
        { "a row added", [] (SequencerTrack& t, SequencerTrack::VoiceInstall&) { setStepLock (t, "delay_mix", 0, 0.9f); }, 0.8f, 0.9f },
        { "the step cleared",
          [] (SequencerTrack& t, SequencerTrack::VoiceInstall&)
          {
              // Only the flag goes; the value row still holds 0.8. No clear follows in this test,
              // so applying the step again must itself drop the lock and return to 0.25.
              t.stepAutomation->edit ([] (vurn::StepAutomationData& d) { d.flags["probe_level"][0] = false; });
          },
          0.25f, 0.3f },
        { "a snapshot of the same rows swapped in",
          [] (SequencerTrack& t, SequencerTrack::VoiceInstall&)
          {
              auto copy = std::make_shared<vurn::StepAutomationData> (*t.stepAutomation->read());
              // The copy has the same rows and flags and differs only in this value, so anything
              // remembered from the earlier snapshot would still give 0.8.
              copy->values["probe_level"][0] = 0.4f;
              t.stepAutomation->exchange (std::move (copy));
          },
          0.4f, 0.3f },
        { "a voice installed",
          [] (SequencerTrack& t, SequencerTrack::VoiceInstall& install)
          {
              install.voice = std::make_unique<ProbeVoice>();
              install.voice->prepare (48000.0);
              install.parameters = t.parameters;
              // With the override removed from the copied entry, the 0.8 expected afterwards can
              // only come from applying the step's lock to the new voice.
              install.parameters.at ("probe_level").clearOverride();
              // The install is prepared once its voice and parameters are complete, and
              // installVoice then puts it into the track.
              t.prepareVoiceInstall (install);
              t.installVoice (install);
          },
          0.8f, 0.3f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto track = makeProbeTrack (std::make_unique<ProbeVoice>());
        setStepLock (*track, "probe_level", 0, 0.8f);
        track->applyStepParameters (0);
        ASSERT_FLOAT_EQ (probeOf (*track).stored ("probe_level"), 0.8f);

        SequencerTrack::VoiceInstall install; // keeps what a voice switch replaced alive
        row.change (*track, install);
        track->applyStepParameters (0);
        EXPECT_FLOAT_EQ (probeOf (*track).stored ("probe_level"), row.level);
        // The track's effective value and the voice's stored value must agree; a lock that reached
        // only one of them would fail here or on the line above.
        EXPECT_FLOAT_EQ (track->findParameter ("probe_level")->getValue(), row.level);
        EXPECT_FLOAT_EQ (track->findEffectParameter (Effect::Delay, "delay_mix")->getBaseValue(), row.delayMix);
    }
}

TEST (TrackParameterRouting, ARebuildKeepsTheRoutesOnlyWhileWhatTheyResolveIsTheSame)
{
    // Built once, then a change and a rebuild of the map: every entry must
    // have its route to its own receiver, and only an unchanged track keeps
    // the routes it had.
    struct Row
    {
        const char* name;
        std::function<void (SequencerTrack&, SequencerTrack::VoiceInstall&)> change;
        // Whether the route for delay_mix must keep its address through the rebuild, which tells a
        // reused table from a new one.
        bool keepsRoutes;
    };
    const Row rows[] = {
        { "nothing", [] (SequencerTrack&, SequencerTrack::VoiceInstall&) {}, true },
        { "values edited", [] (SequencerTrack& t, SequencerTrack::VoiceInstall&)
          { t.findParameter ("delay_mix")->setInput (vurn::ModulatedParameter::baseSlot, 0.6f); }, true },
        { "an entry added", [] (SequencerTrack& t, SequencerTrack::VoiceInstall&)
          { t.parameters.try_emplace ("delay_probe_extra", 1.0f, 0.0f); }, false },
        { "the map refilled with the same ids", [] (SequencerTrack& t, SequencerTrack::VoiceInstall& install)
          {
              // The old entries live on meanwhile, so the new ones cannot
              // take their addresses: the routes' entries have all moved.
              install.parameters = std::move (t.parameters);
              // A moved-from container may hold anything valid, so it is emptied before the same
              // ids are put back.
              t.parameters.clear();
              for (const auto& [id, entry] : install.parameters)
                  t.parameters.emplace (id, entry);
          }, false },
        { "new processors", [] (SequencerTrack& t, SequencerTrack::VoiceInstall&)
          {
              t.createProcessors (nullptr, SequencerTrack::WithAmplifier::yes);
              // The new processors have not been given a sample rate yet, so it is set before the
              // rebuild pushes values to them.
              t.setSampleRate (48000.0);
          }, false },
        { "a voice installed", [] (SequencerTrack& t, SequencerTrack::VoiceInstall& install)
          {
              install.voice = std::make_unique<ProbeVoice>();
              install.voice->prepare (48000.0);
              install.parameters = t.parameters;
              t.prepareVoiceInstall (install);
              t.installVoice (install);
          }, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto track = makeProbeTrack (std::make_unique<ProbeVoice>());
        // This pointer is only compared as an address later and never followed, since the table it
        // points into may have been replaced by then.
        const auto* before = track->findRoute ("delay_mix");

        SequencerTrack::VoiceInstall install; // keeps what a voice switch replaced alive
        row.change (*track, install);
        track->rebuildParameterMap();

        for (const auto& [id, entry] : track->parameters)
        {
            const auto* route = track->findRoute (id);
            ASSERT_NE (route, nullptr) << id;
            // Comparing addresses catches a route that has the right id but still points at an
            // entry from an earlier map.
            EXPECT_EQ (route->trackEntry, &entry) << id;
            EXPECT_EQ (*route->id, id);
        }
        // A table is made anew while the one it replaces still lives, so a
        // new route never has the address of the one before.
        EXPECT_EQ (track->findRoute ("delay_mix") == before, row.keepsRoutes);

        // Sending real values shows that the routes reach the receivers the track holds now, which
        // the pointer checks on the entries cannot show.
        track->applyParameter ("delay_mix", 0.45f);
        EXPECT_FLOAT_EQ (track->findEffectParameter (Effect::Delay, "delay_mix")->getBaseValue(), 0.45f);
        track->applyParameter ("probe_level", 0.65f);
        EXPECT_FLOAT_EQ (probeOf (*track).stored ("probe_level"), 0.65f);
    }
}

TEST (TrackParameterRouting, StepLocksAndRoutesAllocateNothing)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in this build";

    auto track = makeProbeTrack (std::make_unique<ProbeVoice>());
    // Every step from 0 to 15 locks both parameters, so each pass of the guarded loop has a voice
    // value and an effect value to apply.
    for (int s = 0; s < 16; ++s)
    {
        setStepLock (*track, "probe_level", s, 0.05f * (float) s);
        setStepLock (*track, "filter_frequency", s, 100.0f + 50.0f * (float) s);
    }
    // The event is queued before counting starts, so the guarded part covers firing it but not
    // pushing it.
    track->pendingEvents.push ({ 1, 10.0, false, 4 });
    const auto* route = track->findRoute ("delay_mix");
    ASSERT_NE (route, nullptr);
    // Made outside the guarded block because constructing the string allocates.
    const juce::String id ("reverb_mix");

    {
        // The inner block limits how long the thread is treated as a realtime one, so the check
        // after it runs outside the guard.
        const quaro::test::ScopedRealtimeThread rt;
        for (int s = 0; s < 16; ++s)
        {
            track->applyStepParameters (s);
            track->clearStepOverrides (s);
            track->applyRoute (*route, 0.01f * (float) s);
            track->applyParameter (id, 0.5f);
            track->setParameterValue (id, 0.4f);
        }
        track->fireDueEventsSilently (32, 0.0);
        EXPECT_EQ (rt.counts(), quaro::test::RealtimeCounts {});
    }

    // The loop ends on step 15, which leaves the filter at 100 + 50 * 15 = 850. The expected 300
    // is 100 + 50 * 4, so firing the queued event must have applied the locks of step 4, even
    // though it was fired silently.
    EXPECT_FLOAT_EQ (track->findEffectParameter (Effect::Filter, "filter_frequency")->getBaseValue(), 300.0f);
}
