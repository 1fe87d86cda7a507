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
#include "effects/ReverbProcessor.h"

#include <gtest/gtest.h>

#include <vector>

using quaro::test::makeProbeTrack;

namespace
{
enum class Stage { filter, eq, amplifier, delay, reverb, distortion, compressor };

constexpr int blockSize = 32; // the engine's sub-block
constexpr int numBlocks = 64;
constexpr int silentBlocks = 16;

const char* switchOf (Stage s)
{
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
    return "";
}

/** A track whose effects all change a short noise burst audibly. */
std::unique_ptr<SequencerTrack> makeChainTrack (std::initializer_list<Stage> enabled, bool master = false)
{
    auto track = makeProbeTrack (nullptr);
    track->isMaster = master;

    const std::pair<const char*, float> settings[] = {
        { "filter_frequency", 900.0f }, { "filter_resonance", 0.6f }, { "eq_band1_gain", 9.0f },
        { "delay_sync", 0.0f }, { "delay_time", 10.0f }, { "delay_mix", 0.5f }, { "delay_feedback", 0.6f },
        { "distortion_mix", 1.0f }, { "distortion_bits", 4.0f }, { "compressor_threshold", -30.0f },
        { "amplifier_gain", 1.7f }, { "reverb_mix", 0.6f },
    };

    for (const auto& [id, value] : settings)
        track->setParameterValue (id, value);

    for (auto s : enabled)
        track->setParameterValue (switchOf (s), 1.0f);

    return track;
}

/** Seeded noise, then silent blocks that show the tails. */
juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> input (2, blockSize * numBlocks);
    input.clear();
    juce::Random random (1234);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize * (numBlocks - silentBlocks); ++i)
            input.setSample (ch, i, random.nextFloat() * 1.6f - 0.8f);
    return input;
}

template <typename Process>
juce::AudioBuffer<float> runInBlocks (Process&& process)
{
    auto buffer = makeInput();
    for (int b = 0; b < numBlocks; ++b)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
        process (view);
    }
    return buffer;
}

/** The processors of a twin track called by hand in the given order, then the DC blocker. */
juce::AudioBuffer<float> reference (SequencerTrack& twin, const std::vector<Stage>& stages)
{
    return runInBlocks ([&] (juce::AudioBuffer<float>& block)
    {
        for (auto s : stages)
        {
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
        twin.dcBlockerProcessor->processBlock (block);
    });
}

juce::AudioBuffer<float> throughChain (SequencerTrack& track)
{
    return runInBlocks ([&] (juce::AudioBuffer<float>& block) { track.processEffects (block); });
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}
} // namespace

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

    const Row rows[] = {
        { "empty order runs only the DC blocker", {}, { S::filter, S::delay, S::reverb }, {} },
        { "Filter runs the filter, then the EQ", { "Filter" }, { S::filter, S::eq }, { S::filter, S::eq } },
        { "the EQ does not depend on the filter's switch", { "Filter" }, { S::eq }, { S::eq } },
        { "no Filter, no EQ", { "Delay" }, { S::eq, S::delay }, { S::delay } },
        { "a name twice runs twice", { "Delay", "Delay" }, { S::delay }, { S::delay, S::delay } },
        { "unknown names are skipped", { "Reverb", "Chorus", "", "filter" }, { S::reverb, S::filter }, { S::reverb } },
        { "order is kept", { "Distortion", "Filter" }, { S::distortion, S::filter }, { S::distortion, S::filter } },
        { "order is kept, reversed", { "Filter", "Distortion" }, { S::distortion, S::filter }, { S::filter, S::distortion } },
        { "amplifier and compressor", { "Compressor", "Amplifier" }, { S::amplifier, S::compressor }, { S::compressor, S::amplifier } },
        { "switched off runs nothing", SequencerTrack::getDefaultEffectOrder(), {}, {} },
    };

    const auto dry = reference (*makeChainTrack ({}), {});

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto track = makeChainTrack (r.enabled);
        auto twin = makeChainTrack (r.enabled);
        track->setEffectOrder (r.order);

        const auto out = throughChain (*track);
        EXPECT_TRUE (sameSamples (out, reference (*twin, r.expected)));
        EXPECT_EQ (sameSamples (out, dry), r.expected.empty()) << "every stage changes the signal";
    }

    auto forward = makeChainTrack ({ S::distortion, S::filter });
    auto backward = makeChainTrack ({ S::distortion, S::filter });
    forward->setEffectOrder ({ "Distortion", "Filter" });
    backward->setEffectOrder ({ "Filter", "Distortion" });
    EXPECT_FALSE (sameSamples (throughChain (*forward), throughChain (*backward))) << "the order is audible";
}

TEST (SequencerEffectChain, ASwitchIsOnFromOneHalf)
{
    struct Row { float value; bool on; };
    const Row rows[] = { { 0.5f, true }, { 0.49f, false }, { 1.0f, true }, { 0.0f, false } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.value);
        auto track = makeChainTrack ({});
        auto twin = makeChainTrack ({});
        track->setParameterValue ("reverb_enabled", r.value);
        twin->setParameterValue ("reverb_enabled", r.value); // the reverb's own entry follows
        track->setEffectOrder ({ "Reverb" });

        EXPECT_TRUE (sameSamples (throughChain (*track), reference (*twin, r.on ? std::vector<Stage> { Stage::reverb }
                                                                                 : std::vector<Stage> {})));
    }
}

TEST (SequencerEffectChain, TheMasterOrderRunsNoAmplifier)
{
    auto master = makeChainTrack ({ Stage::amplifier, Stage::delay }, true);
    auto twin = makeChainTrack ({ Stage::amplifier, Stage::delay }, true);
    master->setEffectOrder ({ "Amplifier", "Delay" });
    EXPECT_TRUE (sameSamples (throughChain (*master), reference (*twin, { Stage::delay })));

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
    auto withoutReverb = makeChainTrack ({ Stage::reverb });
    track->setEffectOrder ({ "Reverb" });
    track->stepAutomation->edit ([] (vurn::StepAutomationData& d)
    {
        d.flags["reverb_enabled"][1] = true;
        d.values["reverb_enabled"][1] = 0.0f;
    });

    track->applyStepParameters (1);
    EXPECT_TRUE (sameSamples (throughChain (*track), reference (*withoutReverb, {})));

    track->clearStepOverrides (-1);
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

    auto buffer = makeInput();
    const auto input = makeInput();

    sequencer->processTrackEffects (sequencer->getNumTracks(), buffer, 64);
    sequencer->processTrackEffects (-1, buffer, 64);
    EXPECT_TRUE (sameSamples (buffer, input)) << "no such track: untouched";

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
    throughChain (*track);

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
    auto track = makeChainTrack ({ S::filter, S::eq, S::amplifier, S::delay, S::reverb, S::distortion, S::compressor });
    auto buffer = makeInput();
    track->processEffects (buffer); // warm-up

    const quaro::test::ScopedRealtimeThread rt;
    for (int b = 0; b < numBlocks; ++b)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
        track->processEffects (view);
    }
    EXPECT_EQ (rt.counts(), quaro::test::RealtimeCounts {});
}
