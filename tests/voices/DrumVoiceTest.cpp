/*
 * Exercises the drum voice base through a probe whose output is its declick gain times its level
 * parameter, so that fades and restarts can be read straight from the samples. A trigger either
 * starts the probe at once or begins a fade-out, after which the base calls the deferred hook. The
 * fixture registers the probe's parameters once for the suite, and a voice has to be prepared
 * before it is triggered or rendered. Further tests cover parameter storage and its cache, the
 * control tick, equal output for any block size, and rendering without allocation.
 */
#include "voices/DrumVoice.h"
#include "voices/dsp/AnalogSnareModel.h"

#include "parameters/ParameterRegistry.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "support/RealtimeGuard.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <limits>

using ParameterRegistry::ParameterDefinition;

namespace
{
ParameterDefinition definition (const char* id, int category, float minimum, float maximum, float step, float defaultValue,
                                ParameterRegistry::ScalingCurve curve = ParameterRegistry::ScalingCurve::Linear)
{
    ParameterDefinition d (id, id);
    d.category = category;
    d.minValue = minimum;
    d.maxValue = maximum;
    d.step = step;
    d.defaultValue = defaultValue;
    d.scalingCurve = curve;
    return d;
}

// The order matters: these follow the six common trigger parameters and so take positions 6, 7 and
// 8, which tests use as plain numbers. The unregistered one must stay last, because the suite
// setup drops the last entry before registering.
std::vector<ParameterDefinition> testDefinitions()
{
    return { definition ("test_voice_level", 1, 0.0f, 1.0f, 0.5f, 0.5f),
             definition ("test_voice_send", 8, 0.1f, 10.0f, 0.01f, 2.0f, ParameterRegistry::ScalingCurve::Logarithmic),
             definition ("test_voice_unregistered", 2, -1.0f, 1.0f, 0.0f, 0.3f) };
}

/** The least voice that shows the base at work: it outputs its declick gain
    (times a seeded snare when asked) and records the hooks it receives. */
class ProbeVoice : public DrumVoice
{
public:
    // At 48 kHz the default times make a fade-in of 60 samples and a fade-out of 48, the numbers
    // the tests below count with. Passing 0 for both gives a voice without declick.
    explicit ProbeVoice (float fadeIn = 0.00125f, float fadeOut = 0.001f)
    {
        setDeclickFadeTimes (fadeIn, fadeOut);
    }

    void prepare (double rate) override
    {
        // The steps depend on each other: the parameter entries must exist before the cache can
        // point at them, and the cache must be built before its values are pushed to
        // parameterChanged.
        DrumVoice::prepare (rate);
        snare.prepare ({ rate, 512, 1 });
        // A fixed seed gives each prepared probe the same noise, which the comparison of block
        // sizes relies on.
        snare.setSeed (99);
        createModulatedParameters();
        levelPosition = findParameterPosition ("test_voice_level");
        buildParameterCache();
        pushParameterValues();
        deferredAt.reserve (4096); // recording must not allocate while rendering
    }

    void render (juce::AudioBuffer<float>& buffer) noexcept override
    {
        // Runs once per block even when the voice is silent; this is what counts samples for the
        // control tick.
        advance (buffer);
        auto* out = buffer.getWritePointer (0);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            if (! isActive())
            {
                // A silent voice still writes zeros, since the buffers come in uncleared, and it
                // leaves the declick where it is.
                out[i] = 0.0f;
                continue;
            }

            // A true result marks a sample at which a deferred start ran. Adding the samples of
            // earlier blocks makes the recorded position independent of the block size. The
            // declick moves before the gain is read, so the first sample after an immediate start
            // is already one step above 0.
            if (processDeclick())
                deferredAt.push_back (renderedSamples + i);

            const auto source = useSnare ? snare.processSample (false) : 1.0f;
            out[i] = source * getDeclickGain() * getParameterValueAt (levelPosition, 1.0f);
        }

        renderedSamples += buffer.getNumSamples();
    }

    juce::String getName() const override          { return "Probe"; }
    juce::String getDescription() const override   { return "Outputs its declick gain"; }

    std::vector<ParameterDefinition> getParameterDefinitions() const override { return ownDefinitions; }

    void parameterChanged (const juce::String& id, float value) noexcept override
    {
        // Recording can allocate, so the real-time test turns it off.
        if (recordChanges)
            changes.push_back ({ id, value });
    }

    void everyNSamplesCallback() noexcept override  { ++callbacks; }

    /** As a voice does once its sound has ended for good. */
    void restNow() noexcept                         { rest(); }

    std::vector<ParameterDefinition> ownDefinitions = testDefinitions();
    std::vector<std::pair<juce::String, float>> changes;
    bool recordChanges = true;
    std::vector<int> deferredAt;
    int onTriggerCalls = 0, onDeferredCalls = 0, callbacks = 0, renderedSamples = 0;
    bool useSnare = false;
    int levelPosition = -1;
    AnalogSnareModel snare;

protected:
    void onTrigger() noexcept override
    {
        ++onTriggerCalls;

        // While a fade-out runs or a restart is pending, starting here would cut the old sound
        // off; onDeferredTrigger then does the start instead. The call is counted either way.
        if (! isFadingOut() && ! isRetriggerPending())
            start();
    }

    void onDeferredTrigger() noexcept override
    {
        ++onDeferredCalls;
        start();
    }

private:
    // Shared by the immediate and the deferred path, so both strike the snare and begin the
    // fade-in in the same way.
    void start() noexcept
    {
        snare.trigger();
        startDeclickFadeIn();
    }
};

class DrumVoiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ensureBuiltInParameterDefinitions();
        auto registered = testDefinitions();
        registered.pop_back(); // the voice lists one id the registry does not know
        // The registry is one shared instance, so what is registered here stays in place for all
        // tests of the suite.
        ParameterRegistry::Registry::getInstance().registerDefinitions ("ProbeVoice", registered);
    }

    static std::vector<float> render (ProbeVoice& voice, int numSamples)
    {
        // The whole length is rendered as one mono block, and the voice writes each sample of it.
        juce::AudioBuffer<float> buffer (1, numSamples);
        voice.render (buffer);
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples };
    }

    // Sounding steadily: triggered and faded in completely.
    static void makeSounding (ProbeVoice& voice)
    {
        voice.trigger();
        // 200 samples are well over the 60 of the default fade-in at 48 kHz.
        render (voice, 200);
        // The gain must land on exactly 1. A failed ASSERT leaves only this helper, not the test
        // that called it.
        ASSERT_EQ (voice.getDeclickGain(), 1.0f);
    }
};
} // namespace

TEST_F (DrumVoiceTest, PrepareDerivesTheDeclickStepsFromTheRate)
{
    // Each output sample of a fade-in rises by 1 / (fade-in time x rate).
    struct Row { double rate; float expectedStep; };
    // Rates of 0 and below fall back to 44100 for the declick steps, 0.00125 x 44100 = 55.125
    // samples, while getSampleRate still reports the value as given.
    const Row rows[] { { 48000.0, 1.0f / 60.0f }, { 44100.0, 1.0f / 55.125f }, { 0.0, 1.0f / 55.125f }, { -1.0, 1.0f / 55.125f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        ProbeVoice voice;
        voice.prepare (row.rate);
        EXPECT_EQ (voice.getSampleRate(), row.rate);

        voice.trigger();
        const auto out = render (voice, 10);
        EXPECT_EQ (voice.onTriggerCalls, 1);
        // At 48 kHz the first sample is 1/60 x 0.5, about 0.0083: the fade-in has taken its first
        // step before any output is written.
        EXPECT_NEAR (out[0], row.expectedStep * 0.5f, 1.0e-6f) << "the level parameter is 0.5";
        EXPECT_NEAR (out[5] - out[4], row.expectedStep * 0.5f, 1.0e-6f);
    }
}

TEST_F (DrumVoiceTest, WithoutDeclickEveryTriggerActsAtOnce)
{
    ProbeVoice voice (0.0f, 0.0f);
    voice.prepare (48000.0);

    for (int i = 1; i <= 3; ++i)
    {
        voice.trigger();
        // With no fade-out to wait for, each trigger reaches onTrigger directly even though the
        // voice is already sounding, and nothing is queued.
        EXPECT_EQ (voice.onTriggerCalls, i);
        EXPECT_TRUE (voice.isActive());
        render (voice, 16);
    }

    EXPECT_EQ (voice.onDeferredCalls, 0);
    EXPECT_EQ (voice.getQueuedRetriggers(), 0);
}

TEST_F (DrumVoiceTest, WithoutDeclickAFadeOutAheadOfAHitLeavesTheSoundAlone)
{
    // The sequencer fades a sounding voice out one block ahead of a hit. A
    // voice without a fade-out must not restart there, a block early: its
    // hit restarts it at once when it comes.
    ProbeVoice voice (0.0f, 0.0f);
    voice.prepare (48000.0);
    voice.trigger();
    render (voice, 64);

    voice.beginFadeOut (64);
    EXPECT_FALSE (voice.isFadingOut());
    EXPECT_FALSE (voice.isRetriggerPending());
    const auto block = render (voice, 64);

    EXPECT_EQ (voice.onDeferredCalls, 0);
    // Gain 1 times the default level 0.5. Exact equality shows that the fade-out request did not
    // touch a single sample.
    EXPECT_EQ (block, std::vector<float> (64, 0.5f)) << "sounding on at full gain";

    voice.trigger();
    EXPECT_EQ (voice.onTriggerCalls, 2);
}

TEST_F (DrumVoiceTest, SilentVoiceStartsAtOnce)
{
    ProbeVoice voice;
    voice.prepare (48000.0);
    voice.trigger();

    EXPECT_EQ (voice.onTriggerCalls, 1);
    EXPECT_TRUE (voice.isActive());
    EXPECT_TRUE (voice.isFadingIn());
    EXPECT_EQ (voice.getQueuedRetriggers(), 0);
}

TEST_F (DrumVoiceTest, SoundingVoiceFadesOutThenRestartsTwice)
{
    // Fade-out of 1 ms at 48 kHz: the gain falls by 1/48 per sample; where it
    // would reach 0 the deferred trigger runs, and once more at the next
    // sample for the queued trigger; then the fade-in runs.
    ProbeVoice voice;
    voice.prepare (48000.0);
    makeSounding (voice);

    voice.trigger();
    // The one call counted is the trigger inside makeSounding; the new one went into the queue.
    EXPECT_EQ (voice.onTriggerCalls, 1) << "no immediate restart";
    EXPECT_EQ (voice.getQueuedRetriggers(), 1);
    EXPECT_TRUE (voice.isFadingOut());

    const auto start = voice.renderedSamples;
    const auto out = render (voice, 120);

    // Stops at 40 to stay clear of the end of the fade, which rounding can move by a sample.
    for (int i = 1; i < 40; ++i)
        ASSERT_NEAR (out[(size_t) i - 1] - out[(size_t) i], 0.5f / 48.0f, 1.0e-5f) << i;

    ASSERT_EQ (voice.deferredAt.size(), 2u);
    // 48 steps of 1/48 end at index 47, counted from 0. The tolerance of 1 allows for rounding in
    // the repeated subtraction.
    EXPECT_NEAR (voice.deferredAt[0] - start, 47, 1);
    EXPECT_EQ (voice.deferredAt[1], voice.deferredAt[0] + 1);
    EXPECT_EQ (voice.onDeferredCalls, 2);
    EXPECT_EQ (voice.getQueuedRetriggers(), 0);

    // The second deferred start is the one that lasts, as it begins the fade-in afresh. Its own
    // sample is still at gain 0, unlike an immediate start, so ten samples later the gain is 10/60
    // and the output about 0.083.
    const auto restart = (size_t) (voice.deferredAt[1] - start);
    EXPECT_EQ (out[restart], 0.0f);
    EXPECT_NEAR (out[restart + 10], 10.0f / 60.0f * 0.5f, 1.0e-5f) << "fading in again";
}

TEST_F (DrumVoiceTest, TriggersDuringOneFadeOutStillGiveTwoDeferredStarts)
{
    ProbeVoice voice;
    voice.prepare (48000.0);
    makeSounding (voice);

    voice.trigger();
    render (voice, 5);
    // Five samples into the 48-sample fade-out, so this trigger meets a voice that is already
    // fading.
    voice.trigger();
    EXPECT_EQ (voice.getQueuedRetriggers(), 2);

    render (voice, 200);
    // The queue held two triggers, yet there are two deferred starts and not three: one where the
    // fade ends and one at the sample after it.
    EXPECT_EQ (voice.onDeferredCalls, 2);
    EXPECT_EQ (voice.onTriggerCalls, 1);
}

TEST_F (DrumVoiceTest, NearlySilentVoiceRestartsWithoutFadeOut)
{
    // At the first sample of a fade-in the gain is 1/60: just above 0.01 after
    // the first step, 0 before it.
    ProbeVoice voice;
    voice.prepare (48000.0);
    // Nothing is rendered between the two triggers, so the gain is still 0 at the second one.
    // There is nothing to fade, and it starts at once through onTrigger.
    voice.trigger();
    voice.trigger();

    EXPECT_EQ (voice.onTriggerCalls, 2);
    EXPECT_FALSE (voice.isFadingOut());
    EXPECT_EQ (voice.getQueuedRetriggers(), 0);
}

TEST_F (DrumVoiceTest, FadeOutWithoutTriggerStillRestarts)
{
    ProbeVoice voice;
    voice.prepare (48000.0);
    makeSounding (voice);

    // The request alone marks a restart as pending. With no trigger in the queue, the restart at
    // the end of the fade is the only one, where a triggered fade-out gives two.
    voice.beginFadeOut (12);
    EXPECT_TRUE (voice.isRetriggerPending());
    render (voice, 100);

    EXPECT_EQ (voice.onDeferredCalls, 1);
    EXPECT_EQ (voice.deferredAt.size(), 1u);
}

TEST_F (DrumVoiceTest, StaleFadeOutOfASilentVoiceIsClearedByTrigger)
{
    ProbeVoice voice;
    voice.prepare (48000.0);
    makeSounding (voice);
    voice.beginFadeOut (0);
    voice.setParameterAt (-1, 0.0f);

    // The sound ended before the fade-out did.
    voice.reset();
    voice.trigger();

    // The calls are the one in makeSounding and the one after the reset. The second shows that the
    // old fade-out did not turn the new hit into a deferred one.
    EXPECT_EQ (voice.onTriggerCalls, 2);
    EXPECT_FALSE (voice.isFadingOut());
    EXPECT_TRUE (voice.isFadingIn());
}

TEST_F (DrumVoiceTest, RestingVoiceStartsItsNextHitAsASoundingOneDoes)
{
    // The same hit, with and without the sequencer's fade-out ahead of it, on
    // a sounding voice and on one that rests: the same restarts at the same
    // samples and the same output.
    for (const auto announced : { false, true })
    {
        SCOPED_TRACE (announced ? "faded out ahead" : "plain trigger");
        ProbeVoice sounding, resting;

        for (auto* voice : { &sounding, &resting })
        {
            voice->prepare (48000.0);
            makeSounding (*voice);
        }

        // Resting makes the voice inactive but keeps its gain at 1. That gain lets the next hit
        // run the same fade-out and deferred restart as on a sounding voice; at gain 0 it would
        // start at once, with different timing.
        resting.restNow();
        EXPECT_FALSE (resting.isActive());
        EXPECT_TRUE (resting.isResting());
        EXPECT_EQ (resting.getDeclickGain(), 1.0f);

        for (auto* voice : { &sounding, &resting })
        {
            if (announced)
                voice->beginFadeOut (12);

            voice->trigger();
        }

        EXPECT_FALSE (resting.isResting());
        // Both voices output their bare gain here, so the comparison covers the samples of the
        // fade-out as well as the new fade-in.
        EXPECT_EQ (render (resting, 200), render (sounding, 200));
        EXPECT_EQ (resting.deferredAt, sounding.deferredAt);
        EXPECT_EQ (resting.onTriggerCalls, sounding.onTriggerCalls);
        // Announced or not, the hit restarts twice: at the end of the fade and again for the
        // queued trigger.
        EXPECT_EQ (resting.onDeferredCalls, 2);
    }
}

TEST_F (DrumVoiceTest, RestEndsWithResetOrANewStartAndNeedsAFadeOutToWake)
{
    // Without a declick a fade-out ahead of a hit has nothing to fade: a
    // resting voice stays at rest, and the trigger starts it at once.
    ProbeVoice plain (0.0f, 0.0f);
    plain.prepare (48000.0);
    plain.trigger();
    plain.restNow();
    // Leaves the rest untouched; only the trigger that follows ends it.
    plain.beginFadeOut (12);
    EXPECT_TRUE (plain.isResting());
    EXPECT_FALSE (plain.isFadingOut());
    plain.trigger();
    EXPECT_FALSE (plain.isResting());
    EXPECT_EQ (plain.onTriggerCalls, 2);

    // A reset voice is silent, not resting: its next hit starts at once.
    ProbeVoice voice;
    voice.prepare (48000.0);
    makeSounding (voice);
    voice.restNow();
    voice.reset();
    EXPECT_FALSE (voice.isResting());
    voice.trigger();
    EXPECT_EQ (voice.onTriggerCalls, 2);
    EXPECT_FALSE (voice.isFadingOut());

    // A prepare keeps the rest, as it keeps a voice sounding.
    voice.restNow();
    voice.prepare (44100.0);
    EXPECT_TRUE (voice.isResting());
    voice.trigger();
    // A fade-out instead of an immediate start shows that the rest survived the change of rate.
    EXPECT_TRUE (voice.isFadingOut());
}

TEST_F (DrumVoiceTest, ResetAndPrepareReturnToASteadyDeclick)
{
    ProbeVoice voice;
    voice.prepare (48000.0);
    makeSounding (voice);
    voice.trigger();

    // Prepares in the middle of a fade-out. The fade is dropped and the gain goes back to 1, but
    // the voice stays active and its queued trigger stays counted; only the reset clears those
    // two.
    voice.prepare (96000.0);
    EXPECT_EQ (voice.getDeclickGain(), 1.0f);
    EXPECT_FALSE (voice.isFadingOut() || voice.isFadingIn() || voice.isRetriggerPending());
    EXPECT_EQ (voice.getQueuedRetriggers(), 1) << "prepare keeps the queued count";
    EXPECT_TRUE (voice.isActive());

    voice.reset();
    EXPECT_FALSE (voice.isActive());
    EXPECT_EQ (voice.getQueuedRetriggers(), 0);
    EXPECT_EQ (voice.getDeclickGain(), 1.0f);
}

TEST_F (DrumVoiceTest, SetParameterClampsAndSnapsButTheHookSeesTheRawValue)
{
    struct Row { float value, stored; };
    // The level runs from 0 to 1 in steps of 0.5. 0.74 is 1.48 steps and snaps to 0.5, 0.75 is 1.5
    // steps and rounds up to 1.0, 0.2 is 0.4 steps and falls to 0; -3 and 7 end at the limits.
    const Row rows[] { { 0.74f, 0.5f }, { 0.75f, 1.0f }, { -3.0f, 0.0f }, { 7.0f, 1.0f }, { 0.2f, 0.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.value);
        ProbeVoice voice;
        voice.prepare (48000.0);
        // Drops the values that prepare pushed, so the size check below counts this one call.
        voice.changes.clear();

        voice.setParameter ("test_voice_level", row.value);
        EXPECT_EQ (voice.getParameters().at ("test_voice_level").getBaseValue(), row.stored);
        ASSERT_EQ (voice.changes.size(), 1u);
        EXPECT_EQ (voice.changes[0].second, row.value);

        // The positional path stores the same.
        ProbeVoice positional;
        positional.prepare (48000.0);
        positional.setParameterAt (positional.levelPosition, row.value);
        EXPECT_EQ (positional.getParameters().at ("test_voice_level").getBaseValue(), row.stored);
        // The list still holds what prepare pushed, so only its last entry belongs to this call.
        EXPECT_EQ (positional.changes.back().first, "test_voice_level");
        EXPECT_EQ (positional.changes.back().second, row.value);
    }
}

TEST_F (DrumVoiceTest, TriggerProbabilityIsLimitedToPercent)
{
    struct Row { float value, stored; };
    // 42.5 is kept as it is: the value is limited to 0 to 100 but not rounded to a whole number.
    const Row rows[] { { 150.0f, 100.0f }, { -3.0f, 0.0f }, { 42.5f, 42.5f } };

    for (const auto& row : rows)
    {
        ProbeVoice voice;
        voice.prepare (48000.0);
        voice.setParameter ("trigger_probability", row.value);
        EXPECT_EQ (voice.getTriggerProbability(), row.stored) << row.value;

        // setParameter has already stored the expected value. Going back to 100 first means that
        // in the last two rows the positional write has to change it for the check to pass.
        voice.setParameterAt (voice.findParameterPosition ("trigger_probability"), 100.0f);
        voice.setParameterAt (voice.findParameterPosition ("trigger_probability"), row.value);
        EXPECT_EQ (voice.getTriggerProbability(), row.stored) << row.value;
    }
}

TEST_F (DrumVoiceTest, UnregisteredIdsStoreNothingButReachTheHook)
{
    ProbeVoice voice;
    voice.prepare (48000.0);
    const auto entries = voice.getParameters().size();
    voice.changes.clear();

    voice.setParameter ("no_such_parameter", 3.5f);
    // The voice lists this id, so it has a position, but there is no parameter entry behind it.
    // The hook gets -7 although the definition's range ends at -1, as nothing is clamped.
    voice.setParameterAt (voice.findParameterPosition ("test_voice_unregistered"), -7.0f);

    EXPECT_EQ (voice.getParameters().size(), entries);
    ASSERT_EQ (voice.changes.size(), 2u);
    EXPECT_EQ (voice.changes[0], std::make_pair (juce::String ("no_such_parameter"), 3.5f));
    EXPECT_EQ (voice.changes[1], std::make_pair (juce::String ("test_voice_unregistered"), -7.0f));
}

TEST_F (DrumVoiceTest, ListsTheTriggerDefinitionsFirstWithTheirGroups)
{
    const auto common = ParameterRegistry::Registry::getInstance().getDefinitionsForType ("DrumVoice");
    ASSERT_EQ (common.size(), 6u);

    ProbeVoice bare;
    // No prepare is needed for the list. With no definitions of its own, the voice lists just the
    // common ones, in registry order.
    bare.ownDefinitions.clear();
    const auto bareInfos = bare.getParameterInfos();
    ASSERT_EQ (bareInfos.size(), common.size());

    for (size_t i = 0; i < common.size(); ++i)
        EXPECT_EQ (bareInfos[i].id, common[i].id);

    ProbeVoice voice;
    const auto infos = voice.getParameterInfos();
    ASSERT_EQ (infos.size(), 9u);

    struct Row { size_t position; const char* id; const char* group; float minimum, maximum, step, defaultValue; int curve; };
    // A null group skips the group check for that row. The last column is the scaling curve as a
    // number: 0 for linear, 1 for logarithmic.
    const Row rows[] { { 0, "trigger_ratchets", nullptr, 1.0f, 8.0f, 1.0f, 1.0f, 0 },
                       { 6, "test_voice_level", "Voice", 0.0f, 1.0f, 0.5f, 0.5f, 0 },
                       { 7, "test_voice_send", "Unknown", 0.1f, 10.0f, 0.01f, 2.0f, 1 },
                       { 8, "test_voice_unregistered", "Filter", -1.0f, 1.0f, 0.0f, 0.3f, 0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        const auto& info = infos[row.position];
        EXPECT_EQ (info.id, row.id);
        if (row.group != nullptr)
        {
            EXPECT_EQ (info.group, row.group);
        }
        EXPECT_EQ (info.minValue, row.minimum);
        EXPECT_EQ (info.maxValue, row.maximum);
        EXPECT_EQ (info.step, row.step);
        EXPECT_EQ (info.defaultValue, row.defaultValue);
        EXPECT_EQ (info.scalingCurve, row.curve);
    }
}

TEST_F (DrumVoiceTest, GroupNamesComeFromTheCategory)
{
    // Only seven categories have a group here; the rest, even ones the page
    // names, list as "Unknown".
    struct Row { int category; const char* group; };
    const Row rows[] { { 0, "Trigger" }, { 1, "Voice" }, { 2, "Filter" }, { 3, "Amplifier" }, { 4, "Unknown" },
                       { 7, "Delay" }, { 8, "Unknown" }, { 9, "Distortion" }, { 10, "Unknown" }, { 12, "Mixer" },
                       { 35, "Unknown" }, { -1, "Unknown" } };

    ProbeVoice voice;
    voice.ownDefinitions.clear();

    // The rows share one id, and the list must still hold an entry for each of them.
    for (const auto& row : rows)
        voice.ownDefinitions.push_back (definition ("test_voice_group", row.category, 0.0f, 1.0f, 0.1f, 0.0f));

    const auto infos = voice.getParameterInfos();
    // The voice's own definitions come last, so counting back from the end finds the first one
    // without relying on the number of common ones.
    const auto first = infos.size() - std::size (rows);

    for (size_t i = 0; i < std::size (rows); ++i)
        EXPECT_EQ (infos[first + i].group, rows[i].group) << rows[i].category;
}

TEST_F (DrumVoiceTest, PrepareCreatesEntriesCachesPositionsAndPushesValues)
{
    ProbeVoice voice;
    // The id is registered, so setting it creates the entry before prepare does; prepare must
    // leave the 9 alone and not put the default of 2 back.
    voice.setParameter ("test_voice_send", 9.0f); // made before prepare: kept, not replaced
    voice.changes.clear();
    voice.prepare (48000.0);

    const auto& map = voice.getParameters();
    EXPECT_EQ (map.size(), 8u) << "six trigger parameters and two registered ones of the voice";
    EXPECT_EQ (map.count ("test_voice_unregistered"), 0u);
    EXPECT_EQ (map.at ("test_voice_send").getBaseValue(), 9.0f);
    EXPECT_EQ (map.at ("test_voice_send").getScalingCurve(), ParameterRegistry::ScalingCurve::Logarithmic);
    EXPECT_EQ (map.at ("test_voice_level").getBaseValue(), 0.5f);

    const auto& cache = voice.getParameterCache();
    // The cache has a slot for each listed definition, nine in all, against eight entries in the
    // map. The unregistered one keeps its slot with a null pointer, so positions stay in step with
    // the definitions.
    ASSERT_EQ (cache.size(), 9u);
    // The slot points at the map's own entry, not at a copy.
    EXPECT_EQ (cache[6].parameter, &map.at ("test_voice_level"));
    EXPECT_EQ (cache[8].parameter, nullptr);
    // NaN compares unequal to any number, so no real value can match a slot that has not been read
    // yet.
    EXPECT_TRUE (std::isnan (cache[6].lastValue));

    ASSERT_EQ (voice.changes.size(), 9u);
    EXPECT_EQ (voice.changes[3], std::make_pair (juce::String ("trigger_probability"), 100.0f));
    EXPECT_FLOAT_EQ (voice.changes[7].second, 9.0f);
    EXPECT_EQ (voice.changes[8], std::make_pair (juce::String ("test_voice_unregistered"), 0.0f)) << "unregistered ids push 0";

    EXPECT_EQ (voice.getParameterValueAt (6, -1.0f), 0.5f);
    EXPECT_EQ (voice.getParameterValueAt (8, -1.0f), -1.0f) << "an empty slot reads the fallback";
    // Position 99 lies past the end of the cache and reads the fallback too.
    EXPECT_EQ (voice.getParameterValueAt (99, -1.0f), -1.0f);
}

TEST_F (DrumVoiceTest, CacheIsBuiltOnceAndLaterEntriesGetNoSlot)
{
    // Registered only after the voice built its cache, as an id outside its
    // list that the registry learns later.
    ProbeVoice voice;
    voice.prepare (48000.0);
    ParameterRegistry::Registry::getInstance().registerDefinitions ("ProbeVoiceLate", { definition ("test_voice_late", 1, 0.0f, 4.0f, 1.0f, 2.0f) });

    voice.setParameter ("test_voice_late", 3.3f);
    // 3.3 snaps to 3.0 with a step of 1: an id outside the voice's list gets an entry with the
    // registered limits, though no cache slot.
    EXPECT_EQ (voice.getParameters().at ("test_voice_late").getBaseValue(), 3.0f);

    // The second prepare must not rebuild the cache: it keeps its nine slots, and none of them
    // points at the late entry.
    voice.prepare (44100.0);
    EXPECT_EQ (voice.getParameterCache().size(), 9u);
    for (const auto& slot : voice.getParameterCache())
        EXPECT_NE (slot.parameter, &voice.getParameters().at ("test_voice_late"));
}

TEST_F (DrumVoiceTest, ControlTickCallsBackEveryNSamplesAcrossBlocks)
{
    ProbeVoice voice;
    voice.prepare (48000.0);

    voice.setCallbackInterval (4);
    // Ten samples at an interval of 4 give callbacks for the fourth and eighth, with two samples
    // left over. The two blocks of one sample below complete the third group, so the count carries
    // across blocks.
    render (voice, 10);
    EXPECT_EQ (voice.callbacks, 2);
    EXPECT_EQ (voice.getSampleCounter(), 2);

    render (voice, 1);
    render (voice, 1);
    EXPECT_EQ (voice.callbacks, 3);
    EXPECT_EQ (voice.getSampleCounter(), 0);

    // An interval of 0 turns the callbacks off and leaves the counter at 0.
    voice.setCallbackInterval (0);
    render (voice, 100);
    EXPECT_EQ (voice.callbacks, 3);
    EXPECT_EQ (voice.getSampleCounter(), 0);
}

TEST_F (DrumVoiceTest, MidiHooksDoNothingInTheBase)
{
    ProbeVoice voice;
    std::uint16_t notes[4] {};
    EXPECT_FALSE (voice.producesMidi());
    EXPECT_EQ (voice.getHeldNotes (notes, 4), 0);
    EXPECT_EQ (voice.takeHeldNotes (notes, 4), 0);
    EXPECT_STREQ (DrumVoice::defaultVoiceName, "[UNNAMED DRUM VOICE]");
}

TEST_F (DrumVoiceTest, OutputIsTheSameInAnyChunking)
{
    // Triggers at fixed samples; a chunk that spans one is split there, as
    // the sequencer renders up to each due event.
    const int triggerAt[] { 0, 3000, 3020, 9000, 9001 };

    // The positions cover different cases: 3000 begins a 48-sample fade-out, 3020 falls inside it,
    // and 9001 follows 9000 by a single sample. Each call builds a new voice, so no state passes
    // from one chunk size to the next.
    auto renderChunks = [&triggerAt] (int chunk)
    {
        ProbeVoice voice;
        voice.useSnare = true;
        voice.prepare (48000.0);
        voice.setParameterAt (voice.levelPosition, 1.0f);

        std::vector<float> out;
        int position = 0;

        while (position < 16000)
        {
            auto end = std::min (position + chunk, 16000);

            // The comparison with position is strict: a trigger due right there fires below, and
            // cutting at it would give an empty chunk that never moves on. With chunks of 32, the
            // one from 2976 is cut at 3000 and the next runs to 3020.
            for (auto t : triggerAt)
                if (t > position && t < end)
                    end = std::min (end, t);

            if (std::find (std::begin (triggerAt), std::end (triggerAt), position) != std::end (triggerAt))
                voice.trigger();

            juce::AudioBuffer<float> buffer (1, end - position);
            voice.render (buffer);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
            position = end;
        }

        return out;
    };

    const auto reference = renderChunks (1);
    // Guards against comparing silence with silence.
    EXPECT_GT (*std::max_element (reference.begin(), reference.end()), 0.05f);

    // Size 1 is rendered again to show that the result repeats at all. The match must be exact,
    // sample for sample.
    for (auto chunk : { 1, 7, 32, 512 })
        EXPECT_EQ (renderChunks (chunk), reference) << chunk;
}

TEST_F (DrumVoiceTest, AudioThreadPathsNeitherAllocateNorLock)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    ProbeVoice voice;
    voice.useSnare = true;
    voice.recordChanges = false;
    // All setup that may allocate, such as prepare, the buffer and the position lookup, is done
    // before the real-time scope opens.
    voice.prepare (48000.0);
    voice.setCallbackInterval (16);
    juce::AudioBuffer<float> buffer (1, 32);
    const auto probability = voice.findParameterPosition ("trigger_probability");

    // Counts from here to the end of the test, so the loop and the reset after it are both
    // covered.
    quaro::test::ScopedRealtimeThread realtime;

    for (int block = 0; block < 200; ++block)
    {
        if (block % 20 == 0)
            voice.trigger();

        // The intervals of 7 and 20 blocks drift against each other, so fade-outs meet the voice
        // in different states, and at blocks 0 and 140 one directly follows a trigger.
        if (block % 7 == 0)
            voice.beginFadeOut (5);

        voice.setParameterAt (voice.levelPosition, (float) (block % 3) * 0.5f);
        voice.setParameterAt (probability, 50.0f);
        voice.render (buffer);
    }

    voice.reset();
    EXPECT_EQ (realtime.counts(), quaro::test::RealtimeCounts {});
}
