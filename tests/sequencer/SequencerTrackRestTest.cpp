// A track's chain rests through silent blocks once every stage is at rest.
// Each row renders the same two hits through a track that may rest and a
// twin that runs every block: the outputs must agree within 100 dB of the
// signal, the resting one must rest soon after its tail has died, give
// exact zeros while it rests and wake on the first sample of the next hit.
#include "TrackTestSupport.h"

#include "support/RealtimeGuard.h"

#include "effects/BaseProcessorCommon.h"
#include "effects/CompressorProcessor.h"
#include "effects/DelayProcessor.h"
#include "effects/FeedbackDelayLine.h"
#include "effects/FilterProcessorStereo.h"
#include "effects/AmplifierProcessor.h"
#include "effects/DCBlockerProcessor.h"
#include "effects/DistortionProcessor.h"
#include "effects/EQProcessor.h"
#include "effects/ReverbProcessor.h"
#include "effects/SidechainSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using quaro::test::makeProbeTrack;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 32;                        // the engine's sub-block
constexpr int hitLength = 2400;                      // 50 ms of decaying noise
constexpr int secondHit = 6 * 48000 + 17;            // mid-block, after the longest line has gone quiet
constexpr int totalSamples = secondHit + 48000;
constexpr int keyStart = 4 * 48000, keyEnd = 6 * 48000 + 9600;   // a keyed row's key plays over the second hit
constexpr float tailLevel = 1.0e-6f;                 // where a tail counts as died away (-120 dBFS)

/** A key for a compressor: the buffer the key track played, set block by block. */
struct KeyTrack final : SidechainSource
{
    const juce::AudioBuffer<float>* getPreviousTrackBuffer (int index) const noexcept override
    {
        return index == 1 ? &block : nullptr;
    }

    juce::AudioBuffer<float> block { 2, blockSize };
};

struct Row
{
    const char* what;
    std::vector<std::pair<const char*, float>> settings;
    double restsWithinSeconds;   // after the twin's output last reached tailLevel; negative: never rests
    bool keyed = false;          // a key plays from keyStart to keyEnd
    // The running reverb keeps a rounding cycle of its lines alive for ever
    // (-124 dBFS out) that a rest ends: over seconds of silence after a
    // 50 ms hit that sums to 95 dB below the hit, at any one sample to 108.
    double renderBoundDb = -100.0;
    juce::StringArray order { "Filter", "Amplifier", "Distortion", "Compressor", "Delay", "Reverb" };
};

/** Seeded noise with a 10 ms decay; the second hit opens with one small sample. */
juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> input (2, totalSamples);
    input.clear();
    std::minstd_rand random (99);
    std::uniform_real_distribution<float> noise (-0.8f, 0.8f);

    for (const auto start : { 0, secondHit })
        for (int i = 0; i < hitLength; ++i)
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (ch, start + i, noise (random) * std::exp (-(float) i / 480.0f));

    input.setSample (0, secondHit, 1.0e-3f);
    input.setSample (1, secondHit, 0.0f);
    return input;
}

bool isPositiveZero (float x)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits == 0;
}

struct Render
{
    juce::AudioBuffer<float> output;
    std::vector<bool> rested;   // per block
    float gainReductionDb = 0.0f, inputLevelDb = 0.0f, outputLevelDb = 0.0f;
};

Render render (const Row& row, bool rests)
{
    auto track = makeProbeTrack (nullptr);
    track->restsWhenSilent = rests;
    track->setEffectOrder (row.order);

    for (const auto& [id, value] : row.settings)
        track->setParameterValue (id, value);

    KeyTrack key;
    key.block.clear();
    track->compressorProcessor->setSidechainSource (&key);

    Render result { makeInput(), {}, 0.0f, 0.0f, 0.0f };
    auto& buffer = result.output;
    const juce::ScopedNoDenormals noDenormals;

    for (int start = 0; start < totalSamples; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, totalSamples - start);

        if (row.keyed)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto t = start + i;
                    const auto playing = t >= keyStart && t < keyEnd;
                    key.block.setSample (ch, i, playing ? 0.7f * (float) std::sin (0.02 * t) : 0.0f);
                }

        // The steps that play the hits restart the envelopes, as the sequencer does.
        if (start == 0 || (start <= secondHit && secondHit < start + n))
        {
            track->triggerEnvelopes();
        }

        const auto before = track->getRestedBlockCount();
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, n);
        track->processEffects (view);
        result.rested.push_back (track->getRestedBlockCount() != before);
    }

    result.gainReductionDb = track->compressorProcessor->getGainReductionDb();
    result.inputLevelDb = track->compressorProcessor->getInputLevelDb();
    result.outputLevelDb = track->compressorProcessor->getOutputLevelDb();
    return result;
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table {
        { "the DC blocker alone", {}, 1.0 },
        { "a resonant low-pass", { { "filter_enabled", 1 }, { "filter_frequency", 700 }, { "filter_resonance", 0.8f } }, 1.0 },
        { "a high-pass swept by its envelope",
          { { "filter_enabled", 1 }, { "filter_type", 1 }, { "filter_frequency", 300 }, { "filter_envelope_amount", 0.6f },
            { "filter_decay_time", 300 } }, 1.0 },
        { "the EQ", { { "eq_enabled", 1 }, { "eq_band1_gain", 9 }, { "eq_band2_gain", -6 }, { "eq_band3_q", 4 } }, 1.0 },
        { "the amplifier's envelope and shelves",
          { { "amplifier_enabled", 1 }, { "amplifier_gain", 1.5f }, { "amplifier_envelope_depth", 1 }, { "amplifier_decay_time", 200 },
            { "amplifier_low_shelf_gain", 6 }, { "amplifier_high_shelf_gain", -4 } }, 1.0 },
        { "a distortion with a sample-and-hold",
          { { "distortion_enabled", 1 }, { "distortion_mix", 0.8f }, { "distortion_bits", 6 },
            { "distortion_sample_rate_reduction", 4.5f }, { "distortion_sample_rate_reduce_mix", 1 } }, 1.0 },
        { "a wavefolder whose offset turns silence into a constant",
          { { "distortion_enabled", 1 }, { "distortion_mix", 1 }, { "distortion_wavefold_mix", 1 },
            { "distortion_wavefold_offset", 0.3f } }, -1.0 },
        { "a compressor on its own input",
          { { "compressor_enabled", 1 }, { "compressor_threshold", -30 }, { "compressor_release", 80 } }, 3.0 },
        { "a compressor ducked by a key that starts while it rests",
          { { "compressor_enabled", 1 }, { "compressor_threshold", -30 }, { "compressor_release", 80 },
            { "compressor_sidechain_source", 1 } }, 3.5, true },
        { "a feedback delay", { { "delay_enabled", 1 }, { "delay_sync", 0 }, { "delay_time", 60 }, { "delay_feedback", 0.3f },
                                { "delay_mix", 0.5f } }, 4.5 },
        { "a reverb", { { "reverb_enabled", 1 }, { "reverb_mix", 0.5f }, { "reverb_decay", 2 } }, 1.0, false, -90.0 },
        { "every effect at once",
          { { "filter_enabled", 1 }, { "filter_frequency", 2000 }, { "eq_enabled", 1 }, { "eq_band1_gain", 6 },
            { "amplifier_enabled", 1 }, { "distortion_enabled", 1 }, { "distortion_bits", 8 }, { "compressor_enabled", 1 },
            { "delay_enabled", 1 }, { "delay_sync", 0 }, { "delay_time", 60 }, { "delay_feedback", 0.3f },
            { "reverb_enabled", 1 }, { "reverb_mix", 0.3f } }, 4.5, false, -90.0 },
        // A repeated name runs an instance of its own that rests and wakes with
        // the chain. Nothing follows the reverb, whose rounding cycles keep any
        // later stage with memories awake, once named or twice.
        { "every effect named twice",
          { { "filter_enabled", 1 }, { "filter_frequency", 12000 }, { "eq_enabled", 1 }, { "eq_band1_gain", 6 },
            { "amplifier_enabled", 1 }, { "distortion_enabled", 1 }, { "distortion_sample_rate_reduction", 4.5f },
            { "distortion_sample_rate_reduce_mix", 0.5f }, { "compressor_enabled", 1 },
            { "delay_enabled", 1 }, { "delay_sync", 0 }, { "delay_time", 60 }, { "delay_feedback", 0.3f },
            { "reverb_enabled", 1 }, { "reverb_mix", 0.3f } }, 4.5, false, -90.0,
          { "Filter", "Amplifier", "Distortion", "Compressor", "Filter", "Amplifier", "Distortion", "Compressor",
            "Delay", "Delay", "Reverb" } },
    };
    return table;
}

double decibels (double ratio)   { return 20.0 * std::log10 (juce::jmax (ratio, 1.0e-30)); }
} // namespace

TEST (SequencerTrackRest, RestsThroughSilenceWithoutChangingTheSound)
{
    for (const auto& row : rows())
    {
        SCOPED_TRACE (row.what);
        const auto resting = render (row, true);
        const auto running = render (row, false);

        // Within 100 dB of the signal, over the whole render and at any one sample.
        double signal = 0.0, error = 0.0, signalPeak = 0.0, errorPeak = 0.0;
        int lastAudible = 0;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < totalSamples; ++i)
            {
                const auto x = (double) running.output.getSample (ch, i);
                const auto e = (double) resting.output.getSample (ch, i) - x;
                signal += x * x;
                error += e * e;
                signalPeak = juce::jmax (signalPeak, std::abs (x));
                errorPeak = juce::jmax (errorPeak, std::abs (e));

                if (i < secondHit && std::abs (x) >= tailLevel)
                    lastAudible = juce::jmax (lastAudible, i);
            }

        EXPECT_GT (signalPeak, 0.05);
        EXPECT_LE (decibels (std::sqrt (error / signal)), row.renderBoundDb);
        EXPECT_LE (decibels (errorPeak / signalPeak), -100.0);
        EXPECT_FALSE (std::any_of (running.rested.begin(), running.rested.end(), [] (bool r) { return r; }));

        const auto hitBlock = secondHit / blockSize;
        const auto firstRest = (int) (std::find (resting.rested.begin(), resting.rested.end(), true) - resting.rested.begin());

        if (row.restsWithinSeconds < 0.0)
        {
            EXPECT_EQ (firstRest, (int) resting.rested.size());
            continue;
        }

        // It rests soon after the tail has died, and stays at rest up to the next hit.
        EXPECT_LT (firstRest, hitBlock);

        if (firstRest >= hitBlock)
            continue;

        EXPECT_LE ((firstRest * blockSize - lastAudible) / rate, row.restsWithinSeconds) << "first rest at " << firstRest * blockSize
                                                                                              << ", last audible at " << lastAudible;
        const auto restEnds = row.keyed ? keyStart / blockSize : hitBlock;
        EXPECT_TRUE (std::all_of (resting.rested.begin() + firstRest, resting.rested.begin() + restEnds, [] (bool r) { return r; }));

        // Zeros while it rests, bit for bit.
        auto zeros = true;
        for (int b = firstRest; b < restEnds; ++b)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    zeros = zeros && isPositiveZero (resting.output.getSample (ch, b * blockSize + i));
        EXPECT_TRUE (zeros);

        // The block that brings the next hit's first sample runs.
        EXPECT_FALSE (resting.rested[(size_t) hitBlock]);
        EXPECT_NE (resting.output.getSample (0, secondHit), 0.0f);

        // A compressor meters a rest as it meters silence.
        EXPECT_NEAR (resting.gainReductionDb, running.gainReductionDb, 1.0e-4f);
        EXPECT_EQ (resting.inputLevelDb, running.inputLevelDb);
        EXPECT_EQ (resting.outputLevelDb, running.outputLevelDb);
    }
}

TEST (SequencerTrackRest, AKeyedCompressorRestsOnlyOnceItsKeyIsSilent)
{
    const auto& keyed = rows()[8];
    ASSERT_TRUE (keyed.keyed);
    const auto resting = render (keyed, true);

    // At rest before the key, awake while it plays: the gain follows it into the second hit.
    EXPECT_TRUE (std::any_of (resting.rested.begin(), resting.rested.begin() + keyStart / blockSize, [] (bool r) { return r; }));
    EXPECT_FALSE (std::any_of (resting.rested.begin() + keyStart / blockSize, resting.rested.begin() + keyEnd / blockSize, [] (bool r) { return r; }));
}

TEST (SequencerTrackRest, RestingAllocatesNothing)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in this build";

    auto track = makeProbeTrack (nullptr);
    for (const auto* id : { "filter_enabled", "eq_enabled", "amplifier_enabled", "delay_enabled", "reverb_enabled",
                            "distortion_enabled", "compressor_enabled" })
        track->setParameterValue (id, 1.0f);

    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    for (int b = 0; b < 1000; ++b)   // past the delay's glide and the reverb's longest line
        track->processEffects (block);

    const quaro::test::ScopedRealtimeThread rt;
    const auto before = track->getRestedBlockCount();
    for (int b = 0; b < 64; ++b)
    {
        block.clear();
        track->processEffects (block);
    }
    EXPECT_EQ (rt.counts(), quaro::test::RealtimeCounts {});
    EXPECT_EQ (track->getRestedBlockCount() - before, 64u);
}
