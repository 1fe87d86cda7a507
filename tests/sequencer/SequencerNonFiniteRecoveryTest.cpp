// A value that is no finite number inside one track's voice or chain, or
// inside the master's chain, silences that voice or chain for the block it
// shows in: the engine clears it and it plays on from silence, while every
// other track keeps playing and nothing that is no finite number reaches
// the output. The message thread names it once. Most stages let no such
// value into their state; the voice and the DC blocker keep it.
//
//   track 1: drone -> [stage under test]  --+
//   track 2: drone -> (dry)               --+--> master -> output
#include "SequencerTestHelpers.h"

#include "effects/AmplifierProcessor.h"
#include "effects/CompressorProcessor.h"
#include "effects/DCBlockerProcessor.h"
#include "effects/DelayProcessor.h"
#include "effects/DistortionProcessor.h"
#include "effects/EQProcessor.h"
#include "effects/FilterProcessorStereo.h"
#include "effects/ReverbProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
constexpr int blockSize = 32;

/** A steady sine in every channel from the start, no trigger needed; its
    phase is its audio state, which poison() makes NaN and reset() clears. */
class DroneVoice : public quaro::test::SignalVoice
{
public:
    DroneVoice() : SignalVoice (nullptr) {}

    void prepare (double rate) override
    {
        SignalVoice::prepare (rate);
        increment = (float) (juce::MathConstants<double>::twoPi * 220.0 / rate);
    }

    void reset() noexcept override
    {
        SignalVoice::reset();
        phase = 0.0f;
    }

    void render (juce::AudioBuffer<float>& buffer) noexcept override
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.addSample (ch, i, 0.3f * std::sin (phase));
            phase = std::fmod (phase + increment, juce::MathConstants<float>::twoPi);
        }
    }

    void poison() noexcept { phase = std::numeric_limits<float>::quiet_NaN(); }

private:
    float phase = 0.0f, increment = 0.0f;
};

/** Runs a block with a NaN in it through the processor, outside the chain. */
template <typename Processor>
void feedNaN (Processor& processor)
{
    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    block.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    block.setSample (1, 3, std::numeric_limits<float>::infinity());
    processor.process (block);
}

bool sounds (const juce::AudioBuffer<float>& b)
{
    return b.getMagnitude (0, 0, b.getNumSamples()) > 1.0e-3f;
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}
} // namespace

TEST (SequencerNonFiniteRecovery, AClearedVoiceOrChainPlaysOnWithinABlockAndTheOtherTracksNeverStop)
{
    struct Row
    {
        const char* what;
        int track;                      // whose chain the stage is in: 1, or 0 for the master
        const char* order;              // that chain's effect order
        const char* switchId;           // switched on for the stage
        std::function<void (SequencerTrack&)> poison;
        bool keepsIt;                   // the value stays in the state (most stages never let it in)
    };

    const auto drone = [] (SequencerTrack& t) { static_cast<DroneVoice&> (*t.voice).poison(); };
    const Row rows[] = {
        { "the voice", 1, "", "filter_enabled", drone, true },
        { "the filter", 1, "Filter", "filter_enabled", [] (SequencerTrack& t) { feedNaN (*t.filterProcessor); }, false },
        { "the EQ", 1, "Filter", "eq_enabled", [] (SequencerTrack& t) { feedNaN (*t.eqProcessor); }, false },
        { "the amplifier", 1, "Amplifier", "amplifier_enabled", [] (SequencerTrack& t) { feedNaN (*t.amplifierProcessor); }, false },
        { "the delay", 1, "Delay", "delay_enabled", [] (SequencerTrack& t) { feedNaN (*t.delayProcessor); }, false },
        { "the reverb", 1, "Reverb", "reverb_enabled", [] (SequencerTrack& t) { feedNaN (*t.reverbProcessor); }, false },
        { "the distortion", 1, "Distortion", "distortion_enabled", [] (SequencerTrack& t) { feedNaN (*t.distortionProcessor); }, false },
        { "the compressor", 1, "Compressor", "compressor_enabled", [] (SequencerTrack& t) { feedNaN (*t.compressorProcessor); }, false },
        { "the DC blocker", 1, "", "filter_enabled", [] (SequencerTrack& t) { feedNaN (*t.dcBlockerProcessor); }, true },
        { "the master's reverb", 0, "Reverb", "reverb_enabled", [] (SequencerTrack& t) { feedNaN (*t.reverbProcessor); }, false },
        { "the master's DC blocker", 0, "Reverb", "reverb_enabled", [] (SequencerTrack& t) { feedNaN (*t.dcBlockerProcessor); }, true },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto sequencer = quaro::test::makeSequencer (0);
        for (int k = 1; k <= 2; ++k)
            ASSERT_EQ (quaro::test::addTrackWithVoice (*sequencer, std::make_unique<DroneVoice>(), "drone" + juce::String (k)), k);

        auto& target = *sequencer->tracks[(size_t) r.track];
        target.setEffectOrder (juce::StringArray::fromTokens (r.order, ",", ""));
        sequencer->setTrackParameter (r.track, "filter_frequency", 8000.0f);
        sequencer->setTrackParameter (r.track, "amplifier_level", 1.0f); // the amplifier open without a hit
        sequencer->setTrackParameter (r.track, r.switchId, 1.0f);
        sequencer->tracks[2]->setEffectOrder ({});

        juce::AudioBuffer<float> output (2, blockSize);
        const auto render = [&]
        {
            output.clear();
            sequencer->processBlock (output);
        };

        for (int b = 0; b < 64; ++b)
            render();
        ASSERT_TRUE (sounds (output));
        ASSERT_TRUE (sounds (*sequencer->getTrackBuffer (1)));
        EXPECT_EQ (sequencer->reportNonFiniteResets(), 0);

        r.poison (target);

        // The block that meets it goes silent where it lies; the next one plays.
        for (int b = 0; b < 4; ++b)
        {
            SCOPED_TRACE ("block " + juce::String (b) + " after");
            render();
            ASSERT_TRUE (allFinite (output));
            ASSERT_TRUE (allFinite (*sequencer->getTrackBuffer (1)));
            if (r.track != 0)
            {
                EXPECT_TRUE (sounds (*sequencer->getTrackBuffer (2))) << "the other track plays on";
            }
            if (b >= 1)
            {
                EXPECT_TRUE (sounds (*sequencer->getTrackBuffer (1)));
                EXPECT_TRUE (sounds (output));
            }
        }

        EXPECT_EQ (sequencer->reportNonFiniteResets(), r.keepsIt ? 1 : 0) << "named once";
        render();
        EXPECT_EQ (sequencer->reportNonFiniteResets(), 0);
    }
}

// A chain cleared of such a value clears the further instances of its
// repeated names too, and so does a reset of the engine's audio state:
// neither leaves a tail in them.
TEST (SequencerNonFiniteRecovery, ClearingAChainOrTheAudioStateLeavesNoTailInARepeatedInstance)
{
    for (const bool wholeEngine : { false, true })
    {
        SCOPED_TRACE (wholeEngine ? "the engine's audio state" : "the chain");
        auto sequencer = quaro::test::makeSequencer (0);
        ASSERT_EQ (quaro::test::addTrackWithVoice (*sequencer, std::make_unique<DroneVoice>(), "drone"), 1);
        auto& track = *sequencer->tracks[1];
        track.setEffectOrder ({ "Reverb", "Reverb" });
        sequencer->setTrackParameter (1, "reverb_enabled", 1.0f);
        sequencer->setTrackParameter (1, "reverb_mix", 1.0f);
        ASSERT_EQ (track.getRepeatCount (SequencerTrack::EffectCode::reverb), 1);

        juce::AudioBuffer<float> block (2, blockSize);
        for (int b = 0; b < 64; ++b)
        {
            block.clear();
            sequencer->processBlock (block);
        }

        // Only the instances' memories can sound now: the voice is gone.
        track.voice.reset();
        block.clear();
        track.processEffects (block);
        ASSERT_GT (block.getMagnitude (0, 0, blockSize), 1.0e-4f) << "the reverbs ring on";

        if (wholeEngine)
            sequencer->resetAudioState();
        else
            track.clearEffectChain();

        for (int b = 0; b < 4; ++b)
        {
            block.clear();
            track.processEffects (block);
            EXPECT_EQ (block.getMagnitude (0, 0, blockSize), 0.0f);
        }
    }
}
