/*
 * Drives a state manager's parameter, step and track option edits and checks that the sequencer
 * engine, the manager's cache, the pushes to the host and the events for the page agree
 * afterwards. Most cases are rows of name, optional setup, act and check, handed to runRows. The
 * checks read the engine first and hold the cache and events to what it kept, so a refused or
 * clamped edit must show the kept value, not the requested one. Events land in heard and pushes in
 * host, which the checks compare exactly, so one extra notification fails a row.
 */
#include "StateManagerFixture.h"

using namespace quaro::test;

//==============================================================================
TEST_F (StateManagerOperationsTest, TrackParameterEditsReachEngineCacheHostAndPage)
{
    // The four fields are name, setup, act and check, with nullptr where no setup is needed. The
    // expected counts cover the act alone: toggling a lock sends a notification of its own, yet
    // rows that lock during setup don't count it.
    runRows ({
        { "setTrackParameter", nullptr, [this] { manager->setTrackParameter (1, resonance, 0.6f); }, [this]
          {
              EXPECT_NEAR (sequencer().getTrackParameterValue (1, resonance), 0.6f, 1.0e-6f);
              EXPECT_NEAR (cachedValue (1, resonance), 0.6f, 1.0e-6f);
              // One entry in the form "track id value" means a single push. A second push of the
              // same value would fail here too.
              EXPECT_EQ (parameterPushes(), (std::vector<juce::String> { "1 filter_resonance 0.6" }));
              // The four slots are quick state notifications, full broadcasts, parameter events
              // and step parameter events. This stops the check on failure, which keeps the index
              // 0 below from reading an empty list.
              ASSERT_EQ (counts(), (Counts { 0, 0, 1, 0 }));
              const auto& e = heard.parameters[0];
              EXPECT_EQ (e.trackIndex, 1);
              EXPECT_EQ (e.paramId, resonance);
              EXPECT_FLOAT_EQ (e.value, 0.6f);
              // The event carries two numbers: value is what was set, while modulatedValue is what
              // the cached parameter currently plays.
              EXPECT_FLOAT_EQ (e.modulatedValue, cachedParameter (1, resonance).value.getValue());
              EXPECT_EQ (e.category, "filter");
          } },
        { "setTrackParameter while recording and playing writes the current step too",
          [this] { manager->startPlayback(); manager->setRecording (true); },
          [this] { manager->setTrackParameter (1, resonance, 0.6f); }, [this]
          {
              // The position is read after the edit, so the row depends on nothing advancing track
              // 1 between the write and this line.
              const auto position = sequencer().getTrackStepPosition (1);
              EXPECT_TRUE (sequencer().hasStepParameter (1, position, resonance));
              // Flag and value are stored in separate arrays, so a step could hold the right
              // number and still be marked as having none. Both are checked.
              EXPECT_TRUE (cachedParameter (1, resonance).stepHasValue[(size_t) position]);
              EXPECT_NEAR (cachedParameter (1, resonance).stepValues[(size_t) position], 0.6f, 1.0e-6f);
          } },
        { "setTrackParameter on a locked track changes nothing and pushes nothing",
          [this] { manager->toggleTrackLock (1); }, [this] { manager->setTrackParameter (1, resonance, 0.6f); }, [this]
          {
              EXPECT_NEAR (sequencer().getTrackParameterValue (1, resonance), defaultResonance, 1.0e-6f);
              EXPECT_NEAR (cachedValue (1, resonance), defaultResonance, 1.0e-6f);
              // The push is skipped along with the store. Pushing 0.6 here would leave the host
              // showing a value the engine had refused.
              EXPECT_TRUE (host->parameterPushes.empty());
              // A refused edit still sends one parameter event, because the page may already show
              // 0.6 and needs the kept value to correct itself.
              ASSERT_EQ (counts(), (Counts { 0, 0, 1, 0 }));
              EXPECT_NEAR (heard.parameters[0].value, defaultResonance, 1.0e-6f) << "the control goes back";
          } },
        { "setTrackParameter on a locked parameter changes nothing and pushes nothing",
          [this] { manager->toggleParameterLock (1, resonance); },
          [this] { manager->setTrackParameter (1, resonance, 0.6f); }, [this]
          {
              EXPECT_NEAR (sequencer().getTrackParameterValue (1, resonance), defaultResonance, 1.0e-6f);
              EXPECT_NEAR (cachedValue (1, resonance), defaultResonance, 1.0e-6f);
              EXPECT_TRUE (host->parameterPushes.empty());
              ASSERT_EQ (counts(), (Counts { 0, 0, 1, 0 }));
              // The event carries the kept default and not the requested 0.6, the same answer a
              // locked track gives.
              EXPECT_NEAR (heard.parameters[0].value, defaultResonance, 1.0e-6f);
          } },
        { "setTrackParameter past the range: the page hears the engine's clamp", nullptr,
          [this] { manager->setTrackParameter (1, resonance, 5.0f); }, [this]
          {
              // The engine keeps the base input and plays it clamped.
              const auto base = sequencer().findTrackParameter (1, resonance)->getBaseValue();
              // Two readings are taken because they differ past the range: base is the stored
              // input and plays is the value after the clamp, 1.0 for an input of 5.0.
              const auto plays = sequencer().getTrackParameterValue (1, resonance);
              EXPECT_FLOAT_EQ (plays, 1.0f);
              // The cached value follows the stored base, while getValue() below follows the
              // clamped result. Swapping the two would pass for in-range values and fail here.
              EXPECT_FLOAT_EQ (cachedValue (1, resonance), base);
              EXPECT_FLOAT_EQ (cachedParameter (1, resonance).value.getValue(), plays);
              ASSERT_EQ (counts(), (Counts { 0, 0, 1, 0 }));
              EXPECT_FLOAT_EQ (heard.parameters[0].value, base);
              EXPECT_FLOAT_EQ (heard.parameters[0].modulatedValue, plays);
          } },
        { "setTrackParameter with an empty id does nothing", nullptr,
          [this] { manager->setTrackParameter (1, {}, 0.6f); }, [this] { expectSilence(); } },
        { "toggleParameterLock", nullptr, [this] { manager->toggleParameterLock (1, resonance); }, [this]
          {
              EXPECT_TRUE (sequencer().isParameterLocked (1, resonance));
              EXPECT_TRUE (cachedParameter (1, resonance).locked);
              // A lock change goes out as a quick state notification and sends no parameter event,
              // since the value itself did not move.
              EXPECT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
          } },
        { "setParameterLocks, one quick copy for the list", nullptr,
          [this] { manager->setParameterLocks (2, { resonance, delayMix }, true); }, [this]
          {
              for (const auto& id : { resonance, delayMix })
              {
                  EXPECT_TRUE (sequencer().isParameterLocked (2, id)) << id;
                  EXPECT_TRUE (cachedParameter (2, id).locked) << id;
              }
              // Two ids are locked but the count is 1, so the notification belongs after the loop
              // over the ids and not inside it.
              EXPECT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
          } },
    });
}

TEST_F (StateManagerOperationsTest, TheParameterEventsCategoryIsTheIdUpToItsFirstUnderscore)
{
    // The category is the text before the first underscore: "voice_fmkick_pitch_a" gives "voice",
    // not "voice_fmkick". "_x" has nothing before its underscore, and "masterVolume" has no
    // underscore at all; both give an empty category, not the whole id.
    const struct
    {
        const char* id;
        const char* category;
    } cases[] = {
        { "filter_frequency", "filter" },
        { "voice_fmkick_pitch_a", "voice" },
        { "_x", "" },
        { "masterVolume", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // The same manager serves all four cases, so the events of the previous case must be
        // dropped or the size check below would see 2 on the second pass.
        forget();
        manager->setTrackParameter (1, c.id, 0.5f);
        ASSERT_EQ (heard.parameters.size(), 1u);
        EXPECT_EQ (heard.parameters[0].category, c.category);
        EXPECT_EQ (heard.parameters[0].paramId, c.id);
    }
}

//==============================================================================
TEST_F (StateManagerOperationsTest, StepParameterEditsReadTheEngineBack)
{
    // Expects exactly one step event and no other notification, then compares its fields. A failed
    // ASSERT leaves only this lambda, so the calling row carries on with its remaining checks.
    // Rows capture it by reference and must therefore run before the test body returns.
    const auto expectStepEvent = [this] (int track, int step, const juce::String& id, float value, bool has)
    {
        ASSERT_EQ (counts(), (Counts { 0, 0, 0, 1 }));
        const auto& e = heard.stepParameters[0];
        EXPECT_EQ (e.trackIndex, track);
        EXPECT_EQ (e.stepIndex, step);
        EXPECT_EQ (e.paramId, id);
        EXPECT_NEAR (e.value, value, 1.0e-6f);
        // The flag separates a step without automation from one automated to 0.0, since both carry
        // the value 0.0.
        EXPECT_EQ (e.hasAutomation, has);
    };

    runRows ({
        { "setStepParameter", nullptr, [this] { manager->setStepParameter (1, 5, resonance, 0.8f); }, [&]
          {
              EXPECT_NEAR (sequencer().getStepParameter (1, 5, resonance), 0.8f, 1.0e-6f);
              EXPECT_TRUE (cachedParameter (1, resonance).stepHasValue[5]);
              EXPECT_NEAR (cachedParameter (1, resonance).stepValues[5], 0.8f, 1.0e-6f);
              expectStepEvent (1, 5, resonance, 0.8f, true);
          } },
        { "setStepParameter with track -1 or the track count does nothing", nullptr, [this]
          {
              // Tracks run from 0 to 3, so -1 and 4 are the nearest bad indexes on either side.
              // Both calls share one act, and silence afterwards covers them together. Clearing on
              // track -1 differs: a later row expects an event for it.
              manager->setStepParameter (-1, 5, resonance, 0.8f);
              manager->setStepParameter (4, 5, resonance, 0.8f);
          },
          [this] { expectSilence(); } },
        { "setStepParameter on a locked parameter: nothing stored, the page hears so",
          [this] { manager->toggleParameterLock (1, resonance); },
          [this] { manager->setStepParameter (1, 5, resonance, 0.8f); }, [&]
          {
              EXPECT_FALSE (sequencer().hasStepParameter (1, 5, resonance));
              EXPECT_FALSE (cachedParameter (1, resonance).stepHasValue[5]);
              // The event reports the engine's state, no automation and 0.0, so a page that
              // already drew 0.8 can take it back.
              expectStepEvent (1, 5, resonance, 0.0f, false);
          } },
        { "setStepParameter on a locked track: nothing stored, the page hears so", [this] { manager->toggleTrackLock (1); },
          [this] { manager->setStepParameter (1, 5, resonance, 0.8f); }, [&]
          {
              EXPECT_FALSE (sequencer().hasStepParameter (1, 5, resonance));
              EXPECT_FALSE (cachedParameter (1, resonance).stepHasValue[5]);
              EXPECT_TRUE (host->parameterPushes.empty());
              expectStepEvent (1, 5, resonance, 0.0f, false);
          } },
        { "clearStepParameter", [this] { manager->setStepParameter (1, 5, resonance, 0.8f); },
          [this] { manager->clearStepParameter (1, 5, resonance); }, [&]
          {
              EXPECT_FALSE (sequencer().hasStepParameter (1, 5, resonance));
              EXPECT_FALSE (cachedParameter (1, resonance).stepHasValue[5]);
              // Clearing also resets the stored number to 0.0 and does not merely drop the flag,
              // so no stale 0.8 stays in the cache.
              EXPECT_EQ (cachedParameter (1, resonance).stepValues[5], 0.0f);
              expectStepEvent (1, 5, resonance, 0.0f, false);
          } },
        { "clearStepParameter on a locked parameter keeps the value, and the page hears so",
          [this]
          {
              // The value has to be stored before the lock goes on, because a locked parameter
              // refuses step edits and there would be nothing left to protect.
              manager->setStepParameter (1, 5, resonance, 0.8f);
              manager->toggleParameterLock (1, resonance);
          },
          [this] { manager->clearStepParameter (1, 5, resonance); }, [&]
          {
              EXPECT_TRUE (sequencer().hasStepParameter (1, 5, resonance));
              EXPECT_TRUE (cachedParameter (1, resonance).stepHasValue[5]);
              // The clear was refused, so the event says 0.8 with automation present, the opposite
              // of what the caller asked for.
              expectStepEvent (1, 5, resonance, 0.8f, true);
          } },
        { "clearStepParameter with track -1 still sends its event", nullptr,
          [this] { manager->clearStepParameter (-1, 5, resonance); },
          [&] { expectStepEvent (-1, 5, resonance, 0.0f, false); } },
        { "clearTrackStepAutomation on length 16: one event for step 3; a locked parameter keeps its values",
          [this]
          {
              manager->setStepParameter (1, 3, resonance, 0.7f);
              // Step 20 lies past the track length of 16, whose playable steps are 0 to 15. It
              // holds automation that must be cleared but should not be announced.
              manager->setStepParameter (1, 20, resonance, 0.8f);
              manager->setStepParameter (1, 5, delayMix, 0.4f);
              manager->toggleParameterLock (1, delayMix);
              // The single event expected below depends on this length. With a length above 20,
              // step 20 would count as playable too and the row's premise would be gone.
              ASSERT_EQ (sequencer().getTrackLength (1), 16);
          },
          [this] { manager->clearTrackStepAutomation (1); }, [&]
          {
              // Two values are removed but one event is expected: step 3 is below 16 and step 20
              // is not. The locked delayMix adds none.
              expectStepEvent (1, 3, resonance, 0.0f, false);
              for (const int step : { 3, 20 })
              {
                  EXPECT_FALSE (sequencer().hasStepParameter (1, step, resonance)) << step;
                  EXPECT_FALSE (cachedParameter (1, resonance).stepHasValue[(size_t) step]) << step;
                  EXPECT_EQ (cachedParameter (1, resonance).stepValues[(size_t) step], 0.0f) << step;
              }
              // The lock protects a single parameter even when the whole track is cleared, so
              // delayMix keeps 0.4 while resonance loses both of its values.
              EXPECT_NEAR (sequencer().getStepParameter (1, 5, delayMix), 0.4f, 1.0e-6f);
              EXPECT_TRUE (cachedParameter (1, delayMix).stepHasValue[5]);
              EXPECT_NEAR (cachedParameter (1, delayMix).stepValues[5], 0.4f, 1.0e-6f);
          } },
        { "clearTrackStepAutomation sends its events parameter by parameter, step by step",
          [this]
          {
              // The steps are written as 9, 2, 7 on purpose of order: events sent in the order of
              // writing would give 9 before 2 for delayMix and fail the comparison.
              manager->setStepParameter (1, 9, delayMix, 0.1f);
              manager->setStepParameter (1, 2, delayMix, 0.2f);
              manager->setStepParameter (1, 7, resonance, 0.3f);
          },
          [this] { manager->clearTrackStepAutomation (1); }, [this]
          {
              // The cached parameters come in the engine's list order.
              std::vector<juce::String> expected;
              // Builds the expected list by walking the cached parameters, so it holds whichever
              // of the two comes first. delayMix contributes steps 2 then 9, resonance contributes
              // 7, and other parameters contribute nothing.
              for (const auto& p : cachedTrack (1).parameters)
                  for (const int step : p.id == delayMix ? std::vector<int> { 2, 9 } : p.id == resonance ? std::vector<int> { 7 } : std::vector<int> {})
                      expected.push_back (p.id + " " + juce::String (step));
              std::vector<juce::String> sent;
              for (const auto& e : heard.stepParameters)
                  sent.push_back (e.paramId + " " + juce::String (e.stepIndex));
              EXPECT_EQ (sent, expected);
          } },
        { "clearTrackParameterAutomation on length 16: one event for step 2, the other parameter kept",
          [this]
          {
              manager->setStepParameter (1, 2, resonance, 0.7f);
              // Step 30 is past the length of 16, so its value must go without an event, leaving
              // step 2 as the one announced.
              manager->setStepParameter (1, 30, resonance, 0.8f);
              manager->setStepParameter (1, 2, delayMix, 0.4f);
          },
          [this] { manager->clearTrackParameterAutomation (1, resonance); }, [&]
          {
              expectStepEvent (1, 2, resonance, 0.0f, false);
              for (const int step : { 2, 30 })
              {
                  EXPECT_FALSE (sequencer().hasStepParameter (1, step, resonance)) << step;
                  EXPECT_FALSE (cachedParameter (1, resonance).stepHasValue[(size_t) step]) << step;
              }
              // delayMix sits on the same step 2, which would expose a clear that works by step
              // instead of by parameter.
              EXPECT_TRUE (sequencer().hasStepParameter (1, 2, delayMix));
              EXPECT_TRUE (cachedParameter (1, delayMix).stepHasValue[2]);
          } },
        { "clearTrackParameterAutomation of a locked parameter does nothing",
          [this]
          {
              manager->setStepParameter (1, 2, resonance, 0.7f);
              manager->toggleParameterLock (1, resonance);
          },
          [this] { manager->clearTrackParameterAutomation (1, resonance); }, [this]
          {
              EXPECT_TRUE (sequencer().hasStepParameter (1, 2, resonance));
              EXPECT_TRUE (cachedParameter (1, resonance).stepHasValue[2]);
              // The bulk clear stays silent when refused, unlike clearStepParameter on a locked
              // parameter, which still sends the kept value.
              expectSilence();
          } },
        { "clearTrackParameterAutomation and clearTrackStepAutomation on a locked track do nothing",
          [this]
          {
              manager->setStepParameter (1, 2, resonance, 0.7f);
              manager->toggleTrackLock (1);
          },
          [this]
          {
              // Both calls run in one act on the same stored value, so the surviving 0.7 and the
              // silence prove that neither got past the track lock.
              manager->clearTrackParameterAutomation (1, resonance);
              manager->clearTrackStepAutomation (1);
          },
          [this]
          {
              EXPECT_TRUE (sequencer().hasStepParameter (1, 2, resonance));
              EXPECT_TRUE (cachedParameter (1, resonance).stepHasValue[2]);
              EXPECT_NEAR (cachedParameter (1, resonance).stepValues[2], 0.7f, 1.0e-6f);
              expectSilence();
          } },
    });
}

//==============================================================================
TEST_F (StateManagerOperationsTest, StepEditsChangeOnlyWhatTheEngineTakesAndTellNobody)
{
    runRows ({
        { "setStep", nullptr, [this] { manager->setStep (1, 4, true); }, [this]
          {
              EXPECT_TRUE (sequencer().getStep (1, 4));
              EXPECT_TRUE (cachedTrack (1).steps[4]);
              // Step edits update the engine and the cache but send no notification, so a caller
              // that needs the page to know must tell it separately.
              expectSilence();
          } },
        { "setStep on the master does nothing", nullptr, [this] { manager->setStep (0, 4, true); }, [this]
          {
              EXPECT_FALSE (sequencer().getStep (0, 4));
              EXPECT_FALSE (cachedTrack (0).steps[4]);
              expectSilence();
          } },
        { "setStep on a locked track keeps the step everywhere", [this] { manager->toggleTrackLock (1); },
          [this] { manager->setStep (1, 4, true); }, [this]
          {
              EXPECT_FALSE (sequencer().getStep (1, 4));
              EXPECT_FALSE (cachedTrack (1).steps[4]);
              expectSilence();
          } },
        { "setStep past the last step does nothing", nullptr, [this] { manager->setStep (1, 64, true); }, [this]
          {
              EXPECT_FALSE (sequencer().getStep (1, 64));
              // Steps are indexed 0 to 63, so 64 is the first one out of range. Comparing the
              // whole array also catches a write that landed on another index, such as 64 wrapping
              // round to 0.
              EXPECT_EQ (cachedTrack (1).steps, (std::array<bool, 64> {}));
              expectSilence();
          } },
        { "setPatternStep on a locked track: the cache shows what the engine holds", [this] { manager->toggleTrackLock (2); },
          [this] { manager->setPatternStep (2, 7, 0, true); }, [this]
          {
              // Compares the cache with the engine instead of with a fixed value, so the row
              // demands agreement without deciding whether a track lock blocks pattern edits.
              EXPECT_EQ (cachedTrack (2).steps[7], sequencer().getStep (2, 7));
              expectSilence();
          } },
        { "setPatternStepParameter and clearPatternStepParameter reach the stored pattern only", nullptr, [this]
          {
              // The arguments are track, step, pattern, id and value. Pattern 2 is not the current
              // one, so these edits must not show in the live steps or the cache.
              manager->setPatternStepParameter (1, 6, 2, resonance, 0.9f);
              manager->setPatternStepParameter (1, 8, 2, resonance, 0.5f);
              manager->clearPatternStepParameter (1, 8, 2, resonance);
          },
          [this]
          {
              EXPECT_FALSE (cachedParameter (1, resonance).stepHasValue[6]);
              expectSilence();
              // Switching patterns makes the stored values readable through the live step calls.
              // It comes after the cache and silence checks, which describe the state before the
              // switch.
              sequencer().setCurrentPattern (2);
              EXPECT_NEAR (sequencer().getStepParameter (1, 6, resonance), 0.9f, 1.0e-6f);
              EXPECT_FALSE (sequencer().hasStepParameter (1, 8, resonance));
          } },
        { "the step queries answer what the engine holds",
          [this]
          {
              manager->setStep (3, 11, true);
              manager->setStepParameter (3, 11, delayMix, 0.6f);
          },
          [] {}, [this]
          {
              // The act is empty because the setup already made the state; what is tested is the
              // manager's answers. Step 64 is out of range and reads as inactive, and a step
              // without a value reads as 0.0.
              EXPECT_TRUE (manager->isStepActive (3, 11));
              EXPECT_FALSE (manager->isStepActive (3, 12));
              EXPECT_FALSE (manager->isStepActive (3, 64));
              EXPECT_TRUE (manager->hasStepParameter (3, 11, delayMix));
              EXPECT_FALSE (manager->hasStepParameter (3, 11, resonance));
              EXPECT_NEAR (manager->getStepParameterValue (3, 11, delayMix), 0.6f, 1.0e-6f);
              EXPECT_EQ (manager->getStepParameterValue (3, 12, delayMix), 0.0f);
          } },
        { "setPatternStep on the current pattern", nullptr, [this] { manager->setPatternStep (2, 7, 0, true); }, [this]
          {
              EXPECT_TRUE (sequencer().getStep (2, 7));
              EXPECT_TRUE (cachedTrack (2).steps[7]);
              expectSilence();
          } },
        { "setPatternStep on another pattern leaves the live steps", nullptr,
          [this] { manager->setPatternStep (2, 7, 3, true); }, [this]
          {
              // The third argument is the pattern: 3 here and 0 in the row above. Only an edit to
              // the current pattern, 0, may change the live steps.
              EXPECT_FALSE (sequencer().getStep (2, 7));
              EXPECT_FALSE (cachedTrack (2).steps[7]);
              expectSilence();
          } },
    });
}

//==============================================================================
TEST_F (StateManagerOperationsTest, TrackOptionsCacheAndPushTheEnginesValueQuietly)
{
    // Indexed by the option type the host push carries.
    const struct
    {
        // Each entry gives one option's setter, its cached field and its engine getter. All use
        // float so that whole-number and fractional options share one loop; the integers used here
        // are small enough to convert exactly.
        std::function<void (Manager&, float)> set;
        std::function<float (const vurn::UITrack&)> cached;
        std::function<float (Sequencer&)> engine;
    } options[] = {
        { [] (Manager& m, float v) { m.setTrackLength (1, (int) v); }, [] (const auto& t) { return (float) t.length; },
          [] (Sequencer& s) { return (float) s.getTrackLength (1); } },
        { [] (Manager& m, float v) { m.setTrackClockDivider (1, (int) v); }, [] (const auto& t) { return (float) t.clockDivider; },
          [] (Sequencer& s) { return (float) s.getTrackClockDivider (1); } },
        { [] (Manager& m, float v) { m.setTrackSwing (1, v); }, [] (const auto& t) { return t.swing; },
          [] (Sequencer& s) { return s.getTrackSwing (1); } },
        { [] (Manager& m, float v) { m.setTrackHumanize (1, v); }, [] (const auto& t) { return t.humanize; },
          [] (Sequencer& s) { return s.getTrackHumanize (1); } },
        { [] (Manager& m, float v) { m.setTrackChokeGroup (1, (int) v); }, [] (const auto& t) { return (float) t.chokeGroup; },
          [] (Sequencer& s) { return (float) s.getTrackChokeGroup (1); } },
        { [] (Manager& m, float v) { m.setTrackPlaybackMode (1, (int) v); }, [] (const auto& t) { return (float) t.playbackMode; },
          [] (Sequencer& s) { return (float) s.getTrackPlaybackMode (1); } },
    };

    const struct
    {
        int option;
        // The expected number is what the engine keeps: swing 80 becomes 75 and humanize 70
        // becomes 50. Track length is the one option also tried below its range, where 0 becomes
        // 1.
        float input, expected;
    } cases[] = {
        { 0, 32, 32 }, { 0, 0, 1 },  { 0, 100, 64 }, // length 0 stores 1, 100 stores 64
        { 1, 3, 3 },   { 1, 12, 8 },                 // clock divider
        { 2, 60, 60 }, { 2, 80, 75 },                // swing
        { 3, 10, 10 }, { 3, 70, 50 },                // humanize
        { 4, 3, 3 },   { 4, 9, 7 },                  // choke group
        { 5, 2, 2 },   { 5, 9, 5 },                  // playback mode 9 stores, pushes and caches 5
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("option " + juce::String (c.option) + " set to " + juce::String (c.input));
        const auto& option = options[c.option];
        // Starting afresh keeps one case's stored option from satisfying the next. Forgetting
        // comes second, so anything recorded while rebuilding is dropped as well.
        rebuild (3);
        forget();
        option.set (*manager, c.input);
        EXPECT_FLOAT_EQ (option.engine (sequencer()), c.expected);
        EXPECT_FLOAT_EQ (option.cached (cachedTrack (1)), c.expected);
        // The push carries the kept value: setting length 100 must tell the host 64. One entry
        // also rules out a first push of the raw input followed by a correction.
        EXPECT_EQ (optionPushes(), (std::vector<juce::String> { "1 " + juce::String (c.option) + " " + juce::String (c.expected) }));
        EXPECT_EQ (counts(), Counts {}) << "no state notification";
        EXPECT_TRUE (heard.currentSteps.empty()) << "no listener runs inside the engine's edit";
        // The step positions wait until this call delivers them. The empty check has to come
        // before it, and the check for one delivery after it.
        manager->drainAudioNotices();
        EXPECT_EQ (heard.currentSteps.size(), 1u) << "the engine publishes the step positions";
    }
}

TEST_F (StateManagerOperationsTest, StepPositionMidiOutputAndEffectOrderShowTheEngine)
{
    const juce::StringArray reversed { "Compressor", "Amplifier", "Distortion", "Reverb", "Delay", "Filter" };

    runRows ({
        { "setTrackStepPosition notifies quickly", nullptr, [this] { manager->setTrackStepPosition (1, 5); }, [this]
          {
              EXPECT_EQ (sequencer().getTrackStepPosition (1), 5);
              EXPECT_EQ (cachedTrack (1).stepPosition, 5);
              // The edit itself sends one quick notification. The step position message is
              // separate and arrives only once the audio notices are drained below.
              EXPECT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
              manager->drainAudioNotices();
              ASSERT_EQ (heard.currentSteps.size(), 1u);
              EXPECT_EQ (heard.currentSteps[0].trackStepPositions.at (1), 5);
          } },
        { "setTrackStepPosition past the length shows the engine's clamp", nullptr,
          [this] { manager->setTrackStepPosition (1, 40); }, [this]
          {
              // A track of length 16 has positions 0 to 15, so 40 is held at 15. Wrapping round
              // the length would have given 8 instead.
              EXPECT_EQ (sequencer().getTrackStepPosition (1), 15);
              EXPECT_EQ (cachedTrack (1).stepPosition, 15);
          } },
        { "setTrackMidiOutput tells nobody", nullptr, [this] { manager->setTrackMidiOutput (2, "device-a", "Device A"); },
          [this]
          {
              const auto t = cachedTrack (2);
              EXPECT_EQ (sequencer().getTrackMidiOutIdentifier (2), "device-a");
              // The name and the connected flag are compared with the engine rather than with
              // fixed values, so the row doesn't depend on a device called "device-a" being
              // present.
              EXPECT_EQ (t.midiOutIdentifier, sequencer().getTrackMidiOutIdentifier (2));
              EXPECT_EQ (t.midiOutName, sequencer().getTrackMidiOutName (2));
              EXPECT_EQ (t.midiOutConnected, sequencer().isTrackMidiOutputConnected (2));
              expectSilence();
              // Draining first makes the empty check meaningful: it shows that no step position
              // message was waiting, whereas the option edits above do leave one.
              manager->drainAudioNotices();
              EXPECT_TRUE (heard.currentSteps.empty());
          } },
        { "setEffectOrder", nullptr, [&] { manager->setEffectOrder (1, reversed); }, [&]
          {
              // The comparison includes the order of the six names, so a list with the right
              // effects in another order fails.
              EXPECT_EQ (sequencer().getEffectOrder (1), reversed);
              EXPECT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
          } },
        { "refreshAndBroadcast", [this] { sequencer().setTrackMuted (2, true); },
          [this] { manager->refreshAndBroadcast(); }, [this]
          {
              // The setup mutes track 2 directly on the sequencer, bypassing the manager, so the
              // cache learns of it through the refresh.
              EXPECT_TRUE (cachedTrack (2).mute);
              // The second slot counts full broadcasts, and this is the row that expects one; no
              // quick notification may come with it.
              EXPECT_EQ (counts(), (Counts { 0, 1, 0, 0 }));
          } },
    });
}
