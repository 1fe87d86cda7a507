/*
 * Checks that a sequencer track runs its effects in the order it was given, by comparing its
 * output sample for sample with the same processors called by hand. Twin tracks built with equal
 * settings get the same seeded noise burst: one goes through processEffects, the others supply
 * processors to reference(), which ends each block with the DC blocker. Processors carry state
 * from block to block, so a comparison needs fresh twins, or resets before a track is used again.
 * Later tests cover switches, step locks, the master track, resets, allocation and names repeated
 * in the order.
 */
#include "SequencerTestHelpers.h"
#include "TrackTestSupport.h"

#include "support/RealtimeGuard.h"

#include "effects/AmplifierProcessor.h"
#include "effects/CompressorProcessor.h"
#include "effects/DCBlockerProcessor.h"
#include "effects/DelayProcessor.h"
#include "effects/DistortionProcessor.h"
#include "effects/EQProcessor.h"
#include "effects/FilterProcessorStereo.h"
#include "effects/ReverbNetwork.h"
#include "effects/ReverbProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <vector>

using quaro::test::makeProbeTrack;

namespace
{
// The values 0 to 6 also index the occurrence counters in reference(), so a new stage needs a
// larger array there as well as a case in both switches. Filter and EQ are separate stages here,
// though the single order name "Filter" runs both.
enum class Stage { filter, eq, amplifier, delay, reverb, distortion, compressor };

constexpr int blockSize = 32; // the engine's sub-block
constexpr int numBlocks = 64;
// Of the 64 blocks the last 16 stay silent: 1536 samples of noise, then 512 samples in which only
// tails can sound.
constexpr int silentBlocks = 16;

const char* switchOf (Stage s)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point at
    // a stage added without its switch.
    switch (s)
    {
        case Stage::filter:      return "filter_enabled";
        case Stage::eq:          return "eq_enabled";
        case Stage::amplifier:   return "amplifier_enabled";
        case Stage::delay:       return "delay_enabled";
        case Stage::reverb:      return "reverb_enabled";
        case Stage::distortion:  return "distortion_enabled";
        case Stage::compressor:  return "compressor_enabled";
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return "";
}

/** A track whose effects all change a short noise burst audibly. */
std::unique_ptr<SequencerTrack> makeChainTrack (std::initializer_list<Stage> enabled, bool master = false)
{
    auto track = makeProbeTrack (nullptr);
    track->isMaster = master;

    // Values far enough from neutral that a stage which runs, is skipped or runs out of place
    // shows up in the samples. With neutral settings a missing stage could pass for a present one.
    const std::pair<const char*, float> settings[] = {
        { "filter_frequency", 900.0f }, { "filter_resonance", 0.6f }, { "eq_band1_gain", 9.0f },
        { "delay_sync", 0.0f }, { "delay_time", 10.0f }, { "delay_mix", 0.5f }, { "delay_feedback", 0.6f },
        { "distortion_mix", 1.0f }, { "distortion_bits", 4.0f }, { "compressor_threshold", -30.0f },
        { "amplifier_gain", 1.7f }, { "amplifier_level", 1.0f }, { "reverb_mix", 0.6f },
    };

    for (const auto& [id, value] : settings)
        track->setParameterValue (id, value);

    // Effects left out of the list keep the switch the track came with. The "switched off runs
    // nothing" row depends on that being off.
    for (auto s : enabled)
        track->setParameterValue (switchOf (s), 1.0f);

    return track;
}

/** Seeded noise, then silent blocks that show the tails. */
juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> input (2, blockSize * numBlocks);
    input.clear();
    // Seeded anew on each call, so every call gives identical samples. The tests rely on it when
    // they compare outputs whose inputs came from separate calls.
    juce::Random random (1234);
    // Both channels draw from the one generator in turn, so left and right carry different noise,
    // from -0.8 up to but not including 0.8.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize * (numBlocks - silentBlocks); ++i)
            input.setSample (ch, i, random.nextFloat() * 1.6f - 0.8f);
    return input;
}

// Takes the buffer by value and hands back that copy, so the caller's input stays as it was. Only
// whole blocks are processed: the 2048 samples of makeInput() give 64 calls, and a remainder
// shorter than 32 samples would come back unprocessed.
template <typename Process>
juce::AudioBuffer<float> runInBlocks (Process&& process, juce::AudioBuffer<float> buffer = makeInput())
{
    for (int b = 0; b < buffer.getNumSamples() / blockSize; ++b)
    {
        // The view refers to the buffer's own samples instead of copying them, so whatever process
        // writes lands in the result.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
        process (view);
    }
    return buffer;
}

/** The processors of twin tracks called by hand in the given order, then the
    DC blocker: a stage's n-th occurrence in a block runs the n-th twin's
    processor, as a name repeated in the order runs an instance of its own. */
juce::AudioBuffer<float> reference (const std::vector<SequencerTrack*>& twins, const std::vector<Stage>& stages,
                                    juce::AudioBuffer<float> input = makeInput())
{
    return runInBlocks ([&] (juce::AudioBuffer<float>& block)
    {
        // Counts afresh for each block, so the n-th occurrence of a stage meets the same twin
        // every time and that twin's state runs on from block to block.
        std::array<size_t, 7> occurrences {};
        for (auto s : stages)
        {
            // Takes the current count as the index, then raises it: for delay, delay the first
            // call uses twins[0] and the second twins[1]. There must be at least as many twins as
            // the most repeated stage has occurrences, as the index is not checked.
            auto& twin = *twins[occurrences[(size_t) s]++];
            switch (s)
            {
                case Stage::filter:      twin.filterProcessor->process (block); break;
                case Stage::eq:          twin.eqProcessor->process (block); break;
                case Stage::amplifier:   twin.amplifierProcessor->process (block); break;
                case Stage::delay:       twin.delayProcessor->process (block); break;
                case Stage::reverb:      twin.reverbProcessor->process (block); break;
                case Stage::distortion:  twin.distortionProcessor->process (block); break;
                case Stage::compressor:  twin.compressorProcessor->process (block); break;
            }
        }
        // Runs once per block after all stages, and always on the first twin, however many twins
        // took part. With an empty stage list this is all that happens to the signal.
        twins.front()->dcBlockerProcessor->processBlock (block);
    }, std::move (input));
}

// For lists that name each stage at most once: a second occurrence would need a second twin.
juce::AudioBuffer<float> reference (SequencerTrack& twin, const std::vector<Stage>& stages)
{
    return reference (std::vector<SequencerTrack*> { &twin }, stages);
}

// Each call feeds the same burst from its start, but the track keeps its delay lines and filter
// states from the call before. A second call on one track matches a fresh twin only after the
// processors involved are reset.
juce::AudioBuffer<float> throughChain (SequencerTrack& track)
{
    return runInBlocks ([&] (juce::AudioBuffer<float>& block) { track.processEffects (block); });
}

// Walks the channels and samples of a, so b must be at least as large.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return largest;
}

// Exact comparison with no tolerance; a NaN in either buffer makes it false, as NaN differs even
// from itself. The size comes from a, so b must not be smaller.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}
} // namespace

// Each row gives an order, the switches that are on, and the stages that should then be heard. A
// stage counts only if its name is in the order and its switch is on.
TEST (SequencerEffectChain, RunsTheSwitchedOnEffectsOfTheOrderThenTheDCBlocker)
{
    using S = Stage;
    struct Row
    {
        const char* what;
        juce::StringArray order;
        std::initializer_list<Stage> enabled;
        std::vector<Stage> expected;
    };

    // Rows switch on more than they expect to hear, so a wrongly run stage would show. In the
    // unknown names row the filter is on, yet "filter" in lower case must not match "Filter",
    // which leaves only the reverb.
    const Row rows[] = {
        { "empty order runs only the DC blocker", {}, { S::filter, S::delay, S::reverb }, {} },
        { "Filter runs the filter, then the EQ", { "Filter" }, { S::filter, S::eq }, { S::filter, S::eq } },
        { "the EQ does not depend on the filter's switch", { "Filter" }, { S::eq }, { S::eq } },
        { "no Filter, no EQ", { "Delay" }, { S::eq, S::delay }, { S::delay } },
        { "unknown names are skipped", { "Reverb", "Chorus", "", "filter" }, { S::reverb, S::filter }, { S::reverb } },
        { "order is kept", { "Distortion", "Filter" }, { S::distortion, S::filter }, { S::distortion, S::filter } },
        { "order is kept, reversed", { "Filter", "Distortion" }, { S::distortion, S::filter }, { S::filter, S::distortion } },
        { "amplifier and compressor", { "Compressor", "Amplifier" }, { S::amplifier, S::compressor }, { S::compressor, S::amplifier } },
        { "switched off runs nothing", SequencerTrack::getDefaultEffectOrder(), {}, {} },
    };

    // The burst through the DC blocker alone, which is what a chain with no running stage must
    // give.
    const auto dry = reference (*makeChainTrack ({}), {});

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto track = makeChainTrack (r.enabled);
        auto twin = makeChainTrack (r.enabled);
        track->setEffectOrder (r.order);

        const auto out = throughChain (*track);
        EXPECT_TRUE (sameSamples (out, reference (*twin, r.expected)));
        // Works in both directions: an empty expectation must equal the dry signal, and any other
        // must differ from it. Without the second half, a stage that did nothing would match its
        // twin and prove nothing.
        EXPECT_EQ (sameSamples (out, dry), r.expected.empty()) << "every stage changes the signal";
    }

    // Control for the two order rows: if both orders sounded the same, those rows could not tell a
    // kept order from a swapped one.
    auto forward = makeChainTrack ({ S::distortion, S::filter });
    auto backward = makeChainTrack ({ S::distortion, S::filter });
    forward->setEffectOrder ({ "Distortion", "Filter" });
    backward->setEffectOrder ({ "Filter", "Distortion" });
    EXPECT_FALSE (sameSamples (throughChain (*forward), throughChain (*backward))) << "the order is audible";
}

TEST (SequencerEffectChain, ASwitchIsOnFromOneHalf)
{
    struct Row { float value; bool on; };
    // 0.5 and 0.49 lie on either side of the threshold; 1 and 0 are the plain on and off values.
    const Row rows[] = { { 0.5f, true }, { 0.49f, false }, { 1.0f, true }, { 0.0f, false } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.value);
        auto track = makeChainTrack ({});
        auto twin = makeChainTrack ({});
        track->setParameterValue ("reverb_enabled", r.value);
        twin->setParameterValue ("reverb_enabled", r.value); // the reverb's own entry follows
        track->setEffectOrder ({ "Reverb" });

        // On expects the reverb before the DC blocker, off expects the DC blocker alone.
        EXPECT_TRUE (sameSamples (throughChain (*track), reference (*twin, r.on ? std::vector<Stage> { Stage::reverb }
                                                                                 : std::vector<Stage> {})));
    }
}

TEST (SequencerEffectChain, TheMasterOrderRunsNoAmplifier)
{
    // Both switches are on and both names are in the order, so only the master flag can account
    // for the amplifier's absence from the expected stages.
    auto master = makeChainTrack ({ Stage::amplifier, Stage::delay }, true);
    auto twin = makeChainTrack ({ Stage::amplifier, Stage::delay }, true);
    master->setEffectOrder ({ "Amplifier", "Delay" });
    EXPECT_TRUE (sameSamples (throughChain (*master), reference (*twin, { Stage::delay })));

    // The counterpart on an ordinary track: the same switch and name do run the amplifier and
    // change the signal, so the master result is not due to an amplifier that is inaudible anyway.
    auto track = makeChainTrack ({ Stage::amplifier });
    auto trackTwin = makeChainTrack ({ Stage::amplifier });
    track->setEffectOrder ({ "Amplifier" });
    const auto out = throughChain (*track);
    EXPECT_TRUE (sameSamples (out, reference (*trackTwin, { Stage::amplifier })));
    EXPECT_FALSE (sameSamples (out, reference (*makeChainTrack ({}), {}))) << "the amplifier is audible";
}

TEST (SequencerEffectChain, AStepLockOnASwitchTurnsTheEffectOffUntilCleared)
{
    auto track = makeChainTrack ({ Stage::reverb });
    auto withReverb = makeChainTrack ({ Stage::reverb });
    // Its reverb switch is on too, but reference() is given no stages, so only its DC blocker
    // runs.
    auto withoutReverb = makeChainTrack ({ Stage::reverb });
    track->setEffectOrder ({ "Reverb" });
    // The flag marks step 1 as locked and the value is what the lock sets, here 0, which is off.
    // The edit alone is not the whole story: applyStepParameters (1) below brings the step into
    // force.
    track->stepAutomation->edit ([] (vurn::StepAutomationData& d)
    {
        d.flags["reverb_enabled"][1] = true;
        d.values["reverb_enabled"][1] = 0.0f;
    });

    track->applyStepParameters (1);
    EXPECT_TRUE (sameSamples (throughChain (*track), reference (*withoutReverb, {})));

    // With the lock gone, the base value of 1 set by makeChainTrack() counts again.
    track->clearStepOverrides (-1);
    // The first pass left the burst in the DC blocker's state, while the twin compared next has
    // not run yet. Both processors start clean so that the samples can match exactly.
    track->reverbProcessor->reset();
    track->dcBlockerProcessor->reset();
    EXPECT_TRUE (sameSamples (throughChain (*track), reference (*withReverb, { Stage::reverb })));
}

TEST (SequencerEffectChain, TheSequencerRunsOnlyTheBlockOfAnExistingTrack)
{
    auto sequencer = quaro::test::makeSequencer (1);
    auto& track = *sequencer->tracks[1];
    track.setParameterValue ("distortion_enabled", 1.0f);
    track.setParameterValue ("distortion_mix", 1.0f);
    track.setParameterValue ("distortion_bits", 3.0f);
    track.setEffectOrder ({ "Distortion" });

    // Two separate calls give equal buffers thanks to the fixed seed; one is processed and the
    // other kept for comparison.
    auto buffer = makeInput();
    const auto input = makeInput();

    // One past the last index and one below the first: both must be ignored without touching a
    // sample.
    sequencer->processTrackEffects (sequencer->getNumTracks(), buffer, 64);
    sequencer->processTrackEffects (-1, buffer, 64);
    EXPECT_TRUE (sameSamples (buffer, input)) << "no such track: untouched";

    // The buffer holds 2048 samples but the block is 64 long, so samples 64 to 2047 must stay
    // equal to the input on both channels.
    sequencer->processTrackEffects (1, buffer, 64);
    bool changed = false;
    for (int i = 0; i < 64; ++i)
        changed = changed || buffer.getSample (0, i) != input.getSample (0, i);
    EXPECT_TRUE (changed);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 64; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i)) << "only the block's samples";
}

TEST (SequencerEffectChain, AResetLeavesNoTailAndKeepsParameters)
{
    auto track = makeChainTrack ({ Stage::delay, Stage::reverb, Stage::filter });
    track->setEffectOrder ({ "Filter", "Delay", "Reverb" });
    // The output is not needed; the pass fills the delay line, the reverb and the filter states so
    // that the resets have something to clear.
    throughChain (*track);

    // Read before the resets, to show afterwards that a reset clears the sound but leaves the base
    // values alone.
    const auto delayMix = track->delayProcessor->getParameter ("delay_mix")->getBaseValue();
    const auto roomSize = track->reverbProcessor->getParameter ("reverb_room_size")->getBaseValue();
    const auto cutoff = track->filterProcessor->getParameter ("filter_frequency")->getBaseValue();

    track->delayProcessor->reset();
    track->reverbProcessor->reset();
    track->filterProcessor->reset();
    track->dcBlockerProcessor->reset();

    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    track->processEffects (silence);
    // Exactly zero, not merely quiet: with silent input, anything left in a processor's state
    // would come out here.
    EXPECT_EQ (silence.getMagnitude (0, blockSize), 0.0f);

    EXPECT_EQ (track->delayProcessor->getParameter ("delay_mix")->getBaseValue(), delayMix);
    EXPECT_EQ (track->reverbProcessor->getParameter ("reverb_room_size")->getBaseValue(), roomSize);
    EXPECT_EQ (track->filterProcessor->getParameter ("filter_frequency")->getBaseValue(), cutoff);
}

TEST (SequencerEffectChain, RunningTheChainAllocatesNothing)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in this build";

    using S = Stage;
    // The instances of repeated names are made with the order, off the audio thread.
    const juce::StringArray orders[] = { SequencerTrack::getDefaultEffectOrder(),
                                         { "Reverb", "Delay", "Reverb", "Filter", "Delay", "Compressor", "Filter", "Amplifier", "Amplifier",
                                           "Distortion", "Distortion", "Compressor" } };

    for (const auto& order : orders)
    {
        SCOPED_TRACE (order.joinIntoString (","));
        // Every switch is on, so the second order runs each repeated instance as well as the first
        // ones.
        auto track = makeChainTrack ({ S::filter, S::eq, S::amplifier, S::delay, S::reverb, S::distortion, S::compressor });
        track->setEffectOrder (order);
        auto buffer = makeInput();
        // Lets any work done only on a first run happen before counting starts.
        track->processEffects (buffer); // warm-up
        // Building a juce::String from a literal allocates, so the id is made before the guard and
        // reused in the loop.
        const juce::String mixId ("reverb_mix");

        // Counting covers this thread's work from here to the end of the scope, so the loop below
        // may hold only what an audio callback would do.
        const quaro::test::ScopedRealtimeThread rt;
        for (int b = 0; b < numBlocks; ++b)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
            track->triggerEnvelopes();
            // The mix moves from 0.2 in the first block to 0.83 in the last, so each block brings
            // a real change and not a repeated value.
            track->setParameterValue (mixId, 0.2f + 0.01f * (float) b); // its hook reaches every reverb
            track->processEffects (view);
        }
        // Read while the guard is still alive; a default RealtimeCounts stands for nothing
        // counted.
        EXPECT_EQ (rt.counts(), quaro::test::RealtimeCounts {});
    }
}

namespace
{
/** A second of silence for every glide to arrive, then makeInput(). */
juce::AudioBuffer<float> makeInputAfterSilence()
{
    // 49152 samples, a whole number of blocks, so the burst starts on a block boundary just as it
    // does in makeInput().
    constexpr int lead = 1536 * blockSize;
    const auto burst = makeInput();
    juce::AudioBuffer<float> input (2, lead + burst.getNumSamples());
    input.clear();
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom (ch, lead, burst, ch, 0, burst.getNumSamples());
    return input;
}

/** The same edits, made after the order is set: a base value the hooks
    carry, a step lock and a macro's offset. */
void editDistortion (SequencerTrack& track)
{
    // Must be called alike on the track and on each twin, or the comparison would measure the
    // settings and not the instances. The lock of 6 differs from the base of 4 set by
    // makeChainTrack(), so an instance that missed it would sound different.
    track.setParameterValue ("distortion_soft_clip_drive", 3.0f);
    track.stepAutomation->edit ([] (vurn::StepAutomationData& d)
    {
        d.flags["distortion_bits"][1] = true;
        d.values["distortion_bits"][1] = 6.0f;
    });
    track.applyStepParameters (1);
    static const juce::String mixId ("distortion_mix");
    track.writeModulation (track.findDestination (mixId, vurn::ModulationTarget::MixerEntries::own),
                           vurn::ModulatedParameter::firstMacroSlot, -0.3f);
}
} // namespace

// A name repeated in the order runs an instance of its own, one after the
// other; with one state advanced twice a block, a stage would hear its own
// output again. Each instance has the first's values, step locks and
// modulation, also those set after the order.
TEST (SequencerEffectChain, ARepeatedNameRunsAnInstanceOfItsOwnWithTheFirstsSettings)
{
    using S = Stage;
    struct Row
    {
        const char* what;
        juce::StringArray order;
        std::initializer_list<Stage> enabled;
        std::vector<Stage> expected;
        bool edits;
    };

    // The rows repeat names side by side and with other stages between them. Only the distortion
    // row is edited after the order is set, when its extra instances already exist and later
    // changes still have to reach them.
    const Row rows[] = {
        { "a delay twice", { "Delay", "Delay" }, { S::delay }, { S::delay, S::delay }, false },
        { "a filter twice runs the filter and the EQ twice", { "Filter", "Reverb", "Filter" }, { S::filter, S::eq, S::reverb },
          { S::filter, S::eq, S::reverb, S::filter, S::eq }, false },
        { "a reverb twice", { "Reverb", "Reverb" }, { S::reverb }, { S::reverb, S::reverb }, false },
        { "a compressor around an amplifier twice", { "Compressor", "Amplifier", "Compressor", "Amplifier" }, { S::compressor, S::amplifier },
          { S::compressor, S::amplifier, S::compressor, S::amplifier }, false },
        { "a distortion three times, edited after the order", { "Distortion", "Distortion", "Distortion" }, { S::distortion },
          { S::distortion, S::distortion, S::distortion }, true },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto track = makeChainTrack (r.enabled);
        std::vector<std::unique_ptr<SequencerTrack>> twins;
        // Three twins cover the longest repeat. In rows with fewer repeats the later ones are
        // built but never run.
        for (int i = 0; i < 3; ++i)
            twins.push_back (makeChainTrack (r.enabled));

        track->setEffectOrder (r.order);
        if (r.edits)
        {
            editDistortion (*track);
            for (auto& twin : twins)
                editDistortion (*twin);
        }

        // Calls runInBlocks directly because throughChain() feeds the plain burst, without the
        // silent lead that lets glides finish.
        const auto out = runInBlocks ([&] (juce::AudioBuffer<float>& block) { track->processEffects (block); }, makeInputAfterSilence());
        const auto expected = reference ({ twins[0].get(), twins[1].get(), twins[2].get() }, r.expected, makeInputAfterSilence());

        // A delay that followed its time from another setting sits a fraction
        // of a sample apart; every other stage gives the same bits.
        EXPECT_LE (largestDifference (out, expected), 0.01f * out.getMagnitude (0, out.getNumSamples()));
        // Rows without a delay must match bit for bit, and the delay row must not. Should the
        // delay ever come to match exactly, this line fails and the expectation has to change with
        // it.
        EXPECT_EQ (sameSamples (out, expected), ! r.order.contains ("Delay"));
        EXPECT_FALSE (sameSamples (out, makeInputAfterSilence())) << "the stages change the signal";
    }
}

namespace
{
// Levels over both channels of a whole run. rms spans all four seconds, lastSecondRms only the
// final second without new input, so their ratio tells how far the tail has died away.
struct ChainLevels
{
    bool finite = true;
    double rms = 0.0, lastSecondRms = 0.0;
    float peak = 0.0f;
};

/** Four seconds at 48 kHz: a hit of noise every quarter second for three
    seconds, then a second for the tails, through the chain. */
ChainLevels levelsThroughChain (SequencerTrack& track)
{
    constexpr int rate = 48000, length = 4 * rate;
    juce::AudioBuffer<float> block (2, blockSize);
    // A fixed seed gives each run the same noise, so differences in level come from the chain
    // alone.
    juce::Random random (99);
    ChainLevels levels;
    double sum = 0.0, lastSum = 0.0;

    for (int start = 0; start < length; start += blockSize)
    {
        block.clear();
        // A quarter second is 12000 samples, or 375 whole blocks, so each hit falls exactly on a
        // block start and this test catches all twelve.
        if (start < 3 * rate && start % (rate / 4) == 0)
            track.triggerEnvelopes();
        // The first 2400 samples of each quarter second carry noise, which is 50 ms; the rest of
        // it and the whole last second are silent input.
        for (int i = 0; i < blockSize; ++i)
            if (const int t = start + i; t < 3 * rate && t % (rate / 4) < 2400)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, random.nextFloat() * 1.2f - 0.6f);

        track.processEffects (block);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto x = block.getSample (ch, i);
                levels.finite = levels.finite && std::isfinite (x);
                levels.peak = juce::jmax (levels.peak, std::abs (x));
                sum += (double) x * x;
                // Second three begins at sample 144000, which is block 4500, so no block straddles
                // the border and testing its start is enough.
                if (start >= 3 * rate)
                    lastSum += (double) x * x;
            }
    }

    // The factor 2 is for the two channels added into each sum.
    levels.rms = std::sqrt (sum / (2.0 * length));
    levels.lastSecondRms = std::sqrt (lastSum / (2.0 * rate));
    return levels;
}

// For amplitude ratios: doubling gives about 6 dB, a quarter about -12 dB. The floor of 1.0e-12
// makes silence read -240 dB instead of minus infinity.
double decibels (double ratio) { return 20.0 * std::log10 (juce::jmax (ratio, 1.0e-12)); }
} // namespace

// Every effect named twice and three times stays finite and near the level
// of the chain that names it once, its tail dying away as that one's does:
// the demo song's reverb named three times once ran away into infinities.
// The reverb is checked in its eight lanes (where the processor has them) and four.
TEST (SequencerEffectChain, RepeatedNamesStayFiniteAndNearTheLevelOfOne)
{
    using S = Stage;
    struct Row
    {
        const char* name;
        std::initializer_list<Stage> enabled;
    };
    // The filter row switches on the EQ too, since the name "Filter" runs both.
    const Row rows[] = { { "Filter", { S::filter, S::eq } }, { "Amplifier", { S::amplifier } }, { "Delay", { S::delay } },
                         { "Reverb", { S::reverb } }, { "Distortion", { S::distortion } }, { "Compressor", { S::compressor } } };

    // The demo song's reverb, and settings that leave a stage's level as it is.
    const std::pair<const char*, float> settings[] = {
        { "reverb_mix", 0.38f }, { "reverb_decay", 3.2f }, { "reverb_width", 1.0f }, { "eq_band1_gain", 0.0f },
        { "amplifier_gain", 1.0f }, { "filter_frequency", 4000.0f }, { "filter_resonance", 0.1f }, { "delay_feedback", 0.5f },
        { "delay_time", 90.0f },
    };

    for (const bool fourLanes : { false, true })
    {
        // A static setting that belongs to no single track, so it is chosen before the tracks of
        // this pass are built.
        ReverbNetwork::limitToFourLanes (fourLanes);

        for (const auto& r : rows)
        {
            ChainLevels once;
            // 1 has to come first: that run fills once, against which all three runs are measured.
            for (const int times : { 1, 2, 3 })
            {
                SCOPED_TRACE (juce::String (r.name) + " x " + juce::String (times) + (fourLanes ? ", four lanes" : ""));
                auto track = makeChainTrack (r.enabled);
                // Overrides the strong settings from makeChainTrack(), which would raise or cut
                // the level again with each repeat and hide a real runaway.
                for (const auto& [id, value] : settings)
                    track->setParameterValue (id, value);

                juce::StringArray order;
                for (int k = 0; k < times; ++k)
                    order.add (r.name);
                track->setEffectOrder (order);

                const auto levels = levelsThroughChain (*track);
                if (times == 1)
                    once = levels;

                // Printed ahead of the checks, so the levels can be seen even when one of them
                // fails.
                std::cout << "[ levels ] " << r.name << " x " << times << (fourLanes ? " (four lanes)" : "") << ": "
                          << decibels (levels.rms / once.rms) << " dB, peak " << decibels (levels.peak / once.peak)
                          << " dB, tail " << decibels (levels.lastSecondRms / levels.rms) << " dB\n";
                ASSERT_TRUE (levels.finite);
                // A silent single run would make the ratios below meaningless.
                ASSERT_GT (once.rms, 0.0);
                // Repeats may at most about double the level of the single run or drop it to about
                // a quarter. For the run with one name the ratio is 1, so 0 dB.
                EXPECT_LT (decibels (levels.rms / once.rms), 6.0);
                EXPECT_GT (decibels (levels.rms / once.rms), -12.0);
                EXPECT_LT (decibels (levels.peak / once.peak), 6.0);
                // The tail falls well below what played.
                EXPECT_LT (decibels (levels.lastSecondRms / levels.rms), -6.0);
            }
        }
    }

    ReverbNetwork::limitToFourLanes (false);
}
