#include "SampleVoiceTestSupport.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using quaro::test::encodedTextOf;
using quaro::test::makeSample;

namespace
{
constexpr float toPcm = 32768.0f;

/** A voice over one sample, rendered one output sample per block so the
    sample at which a note stops is exact. Parameters are set before prepare,
    so the smoothers start on them. */
struct Player
{
    Player (std::unique_ptr<AudioSampleImporter::ImportedSample> sample, const std::map<juce::String, float>& parameters,
            double rate = 44100.0, int channels = 1)
        : buffer (channels, 1)
    {
        quaro::test::useBuiltInDefinitions();
        voice.setParameter ("voice_sample_attack", 0.01f); // shortest attack: full level after the fades
        for (const auto& [id, value] : parameters)
            voice.setParameter (id, value);

        EXPECT_TRUE (voice.setSample (sample));
        voice.setRandomSeed (1234);
        voice.prepare (rate);
        voice.trigger();
    }

    /** Renders n samples of channel c; stopAt becomes the index of the sample
        after which the voice went silent (-1 while it plays). */
    std::vector<float> render (int n, int channel = 0)
    {
        std::vector<float> out;
        for (int i = 0; i < n; ++i)
        {
            buffer.clear();
            voice.render (buffer);
            out.push_back (buffer.getSample (channel, 0));
            if (stopAt < 0 && ! voice.isActive())
                stopAt = i;
        }
        return out;
    }

    UserSamplerVoice voice;
    juce::AudioBuffer<float> buffer;
    int stopAt = -1;
};

/** Frame f holds f + 1, so the output (times 32768) names the frame read. */
std::unique_ptr<AudioSampleImporter::ImportedSample> ramp (int frames, double rate = 44100.0)
{
    return makeSample (1, frames, [] (int f, int) { return f + 1; }, rate);
}

constexpr int settled = 64; // declick, click guard and attack are over by here at 44.1 kHz
} // namespace

//==============================================================================
TEST (SampleVoicePlayback, ReadsTheRegionLayersAndDirectionItIsGiven)
{
    struct Row
    {
        const char* name;
        std::map<juce::String, float> parameters;
        // output x 32768 at output sample s, given the region length in frames
        // (the voice's own float value of the length times the frame count)
        std::function<float (int, double)> expected;
        int stopAt;                          // -1: still playing after 2000 samples
    };

    const auto frame = [] (double p) { return p >= 0.0 && p < 1000.0 ? (float) (p + 1.0) : 0.0f; };

    const Row rows[] = {
        { "whole sample forwards", {}, [=] (int s, double) { return frame (s); }, 999 },
        // the second half, then half a sample of silence before the note ends
        { "start 0.5", { { "voice_sample_start", 0.5f } }, [=] (int s, double) { return frame (s + 500); }, 999 },
        { "length 0.25", { { "voice_sample_length", 0.25f } }, [=] (int s, double) { return frame (s); }, 249 },
        { "loop of 100 frames", { { "voice_sample_length", 0.1f }, { "voice_sample_loop", 1.0f } },
          [=] (int s, double len) { return frame (std::fmod (s, len)); }, -1 },
        // backwards from the end: the first read lies at the frame count itself
        { "reverse", { { "voice_sample_reverse", 1.0f } }, [=] (int s, double) { return frame (1000 - s); }, 999 },
        { "reverse from 0.5", { { "voice_sample_reverse", 1.0f }, { "voice_sample_start", 0.5f } },
          [=] (int s, double) { return frame (500 - s); }, 999 },
        { "reverse loop", { { "voice_sample_reverse", 1.0f }, { "voice_sample_loop", 1.0f }, { "voice_sample_length", 0.2f } },
          [=] (int s, double len) { return frame (1000 - std::fmod (s, len)); }, -1 },
        { "pitch +12 doubles the rate", { { "voice_sample_pitch", 12.0f } }, [=] (int s, double) { return frame (2 * s); }, 499 },
        { "transpose -12 with pitch +12", { { "voice_sample_pitch", 12.0f }, { "voice_sample_transpose", -12.0f } },
          [=] (int s, double) { return frame (s); }, 999 },
        { "poly 1 an octave up", { { "voice_sample_poly1", 12.0f } }, [=] (int s, double) { return frame (s) + frame (2 * s); }, 999 },
        { "three poly layers", { { "voice_sample_poly1", 12.0f }, { "voice_sample_poly2", -12.0f }, { "voice_sample_poly3", 12.0f } },
          [=] (int s, double) { return frame (s) + 2.0f * frame (2 * s) + frame (0.5 * s); }, 999 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Player player (ramp (1000), row.parameters);
        const auto length = (double) player.voice.getParameterValueAt (player.voice.findParameterPosition ("voice_sample_length"), 0.0f);
        const auto out = player.render (2000);

        for (int s = settled; s < 2000; ++s)
        {
            if (row.stopAt >= 0 && s > row.stopAt)
            {
                EXPECT_EQ (out[(size_t) s], 0.0f) << "after the stop, sample " << s;
                continue;
            }

            const auto expected = row.expected (s, length * 1000.0);
            EXPECT_NEAR (out[(size_t) s] * toPcm, expected, 0.02f + expected * 1.0e-5f) << "sample " << s;

            if (std::abs (out[(size_t) s] * toPcm - expected) > 0.5f)
                break; // one message per row is enough
        }

        EXPECT_EQ (player.stopAt, row.stopAt);
    }
}

TEST (SampleVoicePlayback, RegionOfOneFrameStopsAfterOneSample)
{
    Player player (ramp (50), { { "voice_sample_length", 0.01f } });
    player.render (4);
    EXPECT_EQ (player.stopAt, 0);
}

TEST (SampleVoicePlayback, SampleRateOfTheSampleSetsTheSpeed)
{
    // A 16-bit sample restored at 48 kHz plays on a 44.1 kHz voice at 48000 / 44100.
    const auto text = encodedTextOf (*ramp (4000));
    Player player (ramp (10), {});
    ASSERT_TRUE (player.voice.loadFromEncodedData (text, 1, 4000, "fast", 48000.0));
    player.render (1); // takes the new sample over, which ends the note
    ASSERT_FALSE (player.voice.isActive());
    player.voice.trigger();

    const auto out = player.render (2000);
    const auto ratio = 48000.0 / 44100.0;
    for (int s = settled; s < 2000; s += 37)
        EXPECT_NEAR (out[(size_t) s] * toPcm, (float) (s * ratio + 1.0), 0.05f) << s;
}

struct ChannelRow { const char* name; int sampleChannels; int outputChannels; std::vector<float> expected; };
const ChannelRow channelRows[] = {
    { "mono into stereo", 1, 2, { 0.25f, 0.25f } },
    { "stereo into stereo", 2, 2, { 0.25f, -0.5f } },
    { "stereo into mono", 2, 1, { 0.25f } },
    { "stereo into three channels", 2, 3, { 0.25f, -0.5f, -0.5f } },
};

TEST (SampleVoicePlayback, MonoFeedsEveryChannelAndStereoKeepsItsChannels)
{
    for (const auto& row : channelRows)
    {
        SCOPED_TRACE (row.name);
        auto sample = makeSample (row.sampleChannels, 1000, [] (int, int c) { return c == 0 ? 8192 : -16384; });
        Player player (std::move (sample), {}, 44100.0, row.outputChannels);
        player.render (settled);

        player.buffer.clear();
        player.voice.render (player.buffer);
        for (int c = 0; c < row.outputChannels; ++c)
            EXPECT_EQ (player.buffer.getSample (c, 0), row.expected[(size_t) c]) << "channel " << c;
    }
}

// Grains weight every channel alike, so each output channel keeps the ratio
// to the first that direct playback gives it, for any channel layout.
TEST (SampleVoicePlayback, GrainsFeedTheChannelsAsDirectPlaybackDoes)
{
    for (const auto& row : channelRows)
    {
        SCOPED_TRACE (row.name);
        auto sample = makeSample (row.sampleChannels, 1000, [] (int, int c) { return c == 0 ? 8192 : -16384; });
        Player player (std::move (sample), { { "voice_sample_granular", 1.0f }, { "voice_sample_poly1", 7.0f },
                                             { "voice_sample_loop", 1.0f } },
                       44100.0, row.outputChannels);
        player.render (800); // grains overlap by then

        player.buffer.clear();
        player.voice.render (player.buffer);
        const auto first = player.buffer.getSample (0, 0);
        ASSERT_GT (first, 0.01f);

        for (int c = 1; c < row.outputChannels; ++c)
            EXPECT_NEAR (player.buffer.getSample (c, 0) / first, row.expected[(size_t) c] / row.expected[0], 1.0e-5f)
                << "channel " << c;
    }
}

TEST (SampleVoicePlayback, PolyLayerSwitchedOnMidNoteStartsAtTheRootPosition)
{
    Player player (ramp (2000), {});
    player.render (300);

    player.voice.setParameter ("voice_sample_poly1", 7.0f);
    const auto out = player.render (200);
    const auto up = std::pow (2.0, 7.0 / 12.0);

    for (int i = 0; i < 200; i += 19)
    {
        const auto root = 300.0 + i;
        const auto copy = 300.0 + i * up;
        EXPECT_NEAR (out[(size_t) i] * toPcm, (float) (root + 1.0 + copy + 1.0), 0.05f) << i;
    }
}

TEST (SampleVoicePlayback, EnvelopeRisesOverTheAttackAndEndsTheNoteEvenWhenLooping)
{
    auto dc = makeSample (1, 1000, [] (int, int) { return 16384; });
    Player player (std::move (dc), { { "voice_sample_attack", 10.0f }, { "voice_sample_hold", 0.1f },
                                     { "voice_sample_decay", 0.1f }, { "voice_sample_loop", 1.0f },
                                     { "voice_sample_curve", 0.0f } }, 48000.0);

    const auto out = player.render (600);
    EXPECT_EQ (out[0], 0.0f); // the attack and the click guard both start at 0

    for (int s = 61; s < 480; ++s)
        ASSERT_GT (out[(size_t) s], out[(size_t) s - 1]) << "rising at " << s;

    EXPECT_NEAR (out[470], 0.5f * 470.0f / 480.0f, 1.0e-3f);
    EXPECT_GE (player.stopAt, 480);
    EXPECT_LE (player.stopAt, 480 + 16); // plus hold and decay of 0.1 ms each
}

TEST (SampleVoicePlayback, RetriggerOfASoundingNoteFadesOutThenRestarts)
{
    Player player (ramp (4000), {}, 48000.0);
    player.render (500);

    player.voice.trigger();
    const auto out = player.render (300);

    // 0.5 ms declick fade-out (24 samples at 48 kHz), then the note restarts
    // from frame 0 while the guard fades out and in again.
    EXPECT_GT (out[0], out[20]);
    const auto minimum = *std::min_element (out.begin(), out.begin() + 150);
    EXPECT_LT (minimum * toPcm, 50.0f);
    const auto tail = out[299] * toPcm;
    EXPECT_GT (tail, 100.0f);
    EXPECT_LT (tail, 300.0f); // reading near the start again, not near frame 800
}

// Played directly, a block runs the steady stretches (a hold, the attack and
// decay sample by sample) to its end or the note's: every block size must give
// the same samples, and a note the region ends mid-block must leave the
// envelope where its last sample had it (a retrigger fades out or not by it).
TEST (SampleVoicePlayback, DirectPlaybackSoundsTheSameForEveryBlockSize)
{
    struct Row { const char* name; int channels; std::map<juce::String, float> parameters; };
    const Row rows[] = {
        { "mono, bent decay ending the note", 1, { { "voice_sample_hold", 2.0f }, { "voice_sample_decay", 20.0f },
                                                   { "voice_sample_curve", 0.6f }, { "voice_sample_loop", 1.0f } } },
        { "mono, the region ending mid-decay", 1, { { "voice_sample_hold", 0.1f }, { "voice_sample_decay", 60.0f },
                                                    { "voice_sample_curve", -0.7f }, { "voice_sample_length", 0.31f } } },
        { "stereo, reversed, slow bent attack", 2, { { "voice_sample_attack", 15.0f }, { "voice_sample_hold", 0.1f },
                                                     { "voice_sample_decay", 9.0f }, { "voice_sample_curve", -0.4f },
                                                     { "voice_sample_reverse", 1.0f }, { "voice_sample_loop", 1.0f } } },
        { "two layers, pitched, decaying", 2, { { "voice_sample_poly1", 7.0f }, { "voice_sample_pitch", 3.0f },
                                                { "voice_sample_hold", 1.0f }, { "voice_sample_decay", 30.0f },
                                                { "voice_sample_curve", 0.9f }, { "voice_sample_loop", 1.0f } } },
    };
    constexpr int frames = 4800;
    constexpr int retriggerAt = 2000;

    const auto render = [] (const Row& row, int blockSize)
    {
        auto sample = makeSample (row.channels, 4000, [] (int f, int c) { return (f * 53 + c * 7000) % 24000 - 12000; });
        Player player (std::move (sample), row.parameters, 48000.0, 2);

        std::vector<float> out; // the two channels interleaved
        for (int done = 0; done < frames;)
        {
            // The retrigger lands on its own sample whatever the block.
            if (done == retriggerAt)
                player.voice.trigger();
            auto length = std::min (blockSize, frames - done);
            if (done < retriggerAt && retriggerAt < done + length)
                length = retriggerAt - done;

            juce::AudioBuffer<float> block (2, length);
            block.clear();
            player.voice.render (block);
            for (int i = 0; i < length; ++i)
                for (int c = 0; c < 2; ++c)
                    out.push_back (block.getSample (c, i));
            done += length;
        }
        return out;
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto bySample = render (row, 1);
        double energy = 0.0;
        for (const auto v : bySample)
            energy += (double) v * v;
        EXPECT_GT (energy / (double) bySample.size(), 1.0e-3);

        for (const auto blockSize : { 7, 32, 500 })
        {
            SCOPED_TRACE (blockSize);
            const auto byBlock = render (row, blockSize);
            for (size_t i = 0; i < bySample.size(); ++i)
                ASSERT_NEAR (byBlock[i], bySample[i], 1.0e-6f) << "sample " << i / 2 << ", channel " << i % 2;
        }
    }
}

// A single forward layer plays eight samples at a time where the processor
// can; up to the region's and the sample's ends, through loops and at any
// speed, it must give what one at a time gives, to the bit.
TEST (SampleVoicePlayback, ForwardPlaybackSoundsTheSameEightAtATime)
{
    struct Row { const char* name; int sampleChannels; int outputChannels; double sampleRate; std::map<juce::String, float> parameters; };
    const Row rows[] = {
        { "mono into stereo, 44.1 kHz at 48 kHz, to the last frame", 1, 2, 44100.0, {} },
        { "mono into mono, faster, decaying", 1, 1, 96000.0, { { "voice_sample_hold", 5.0f }, { "voice_sample_decay", 40.0f } } },
        { "stereo into stereo, pitched down, looped region", 2, 2, 32000.0, { { "voice_sample_pitch", -5.0f }, { "voice_sample_loop", 1.0f },
                                                                              { "voice_sample_start", 0.3f }, { "voice_sample_length", 0.11f } } },
        { "stereo into mono, region ending mid-block", 2, 1, 44100.0, { { "voice_sample_start", 0.52f }, { "voice_sample_length", 0.2f } } },
        { "mono, slow, region running past the sample's end", 1, 2, 44100.0, { { "voice_sample_pitch", -19.0f }, { "voice_sample_start", 0.9f },
                                                                                { "voice_sample_length", 0.5f } } },
    };

    const auto render = [] (const Row& row, bool oneAtATime)
    {
        SampleVoice::playSteadyRunsOneSampleAtATime (oneAtATime);
        auto sample = makeSample (row.sampleChannels, 3001, [] (int f, int c)
                                  { return (int) std::lround (14000.0 * std::sin (f * (0.031 + 0.013 * c)) + 9000.0 * std::sin (f * 0.77)); },
                                  row.sampleRate);
        Player player (std::move (sample), row.parameters, 48000.0, row.outputChannels);
        std::vector<float> out;
        for (int done = 0; done < 9000; done += 37) // blocks that start anywhere in an eight
        {
            if (done == 37 * 120) // again, over a note still sounding or after one the region ended
                player.voice.trigger();
            juce::AudioBuffer<float> block (row.outputChannels, 37);
            block.clear();
            player.voice.render (block);
            for (int c = 0; c < row.outputChannels; ++c)
                out.insert (out.end(), block.getReadPointer (c), block.getReadPointer (c) + 37);
        }
        SampleVoice::playSteadyRunsOneSampleAtATime (false);
        return out;
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto one = render (row, true);
        const auto eight = render (row, false);
        EXPECT_GT (std::abs (*std::max_element (one.begin(), one.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); })), 0.3f);
        EXPECT_EQ (eight, one);
    }
}

//==============================================================================
TEST (SampleVoicePlayback, GrainsOverlapByCountAndSpawnOnTheirInterval)
{
    // A constant sample of 0.5: once grains overlap fully, the Hann windows sum
    // to count / 2, so the output is count / 4; before the first spawn it is 0.
    struct Row { const char* name; float sizeMs; float count; int firstSound; float steady; int steadyFrom; };
    const Row rows[] = {
        { "10 ms, count 4",  10.0f,  4.0f, 120, 1.0f, 800 },
        { "10 ms, count 1 acts as 2", 10.0f, 1.0f, 240, 0.5f, 800 },
        { "10 ms, count 8",  10.0f,  8.0f, 60,  2.0f, 800 },
        { "100 ms, count 4", 100.0f, 4.0f, 1200, 1.0f, 6100 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto dc = makeSample (1, 48000, [] (int, int) { return 16384; });
        Player player (std::move (dc), { { "voice_sample_granular", 1.0f }, { "voice_sample_grain_size", row.sizeMs },
                                         { "voice_sample_grain_count", row.count } }, 48000.0);
        const auto out = player.render (row.steadyFrom + 2000);

        for (int s = 0; s < row.firstSound; ++s)
            ASSERT_EQ (out[(size_t) s], 0.0f) << "before the first grain, " << s;

        EXPECT_GT (out[(size_t) row.firstSound], 0.0f);

        for (int s = row.steadyFrom; s < row.steadyFrom + 2000; s += 7)
            ASSERT_NEAR (out[(size_t) s], row.steady, 1.0e-3f) << s;
    }
}

TEST (SampleVoicePlayback, SprayScattersGrainsReproduciblyForASeed)
{
    const auto render = [] (float spray, std::uint32_t seed)
    {
        Player player (ramp (20000), { { "voice_sample_granular", 1.0f }, { "voice_sample_spray", spray } });
        player.voice.setRandomSeed (seed);
        player.voice.trigger();
        return player.render (3000);
    };

    // Without spray every grain starts where the note is (frame s), so no output
    // exceeds two windows' worth of frame s + one grain length.
    const auto plain = render (0.0f, 1);
    for (int s = 0; s < 3000; ++s)
        ASSERT_LE (plain[(size_t) s] * toPcm, 2.0f * (float) (s + 441 + 1)) << s;

    const auto sprayed = render (1.0f, 1);
    int far = 0;
    for (int s = 0; s < 3000; ++s)
        if (sprayed[(size_t) s] * toPcm > 2.0f * (float) (s + 441 + 1))
            ++far;
    EXPECT_GT (far, 1000);

    EXPECT_EQ (render (1.0f, 1), sprayed);
    EXPECT_NE (render (1.0f, 2), sprayed);
}

// Grains carry on from block to block, so the host's block size changes
// nothing but rounding: not where grains start, end or read, nor where a
// retrigger cuts them off, also while the note plays directly.
TEST (SampleVoicePlayback, GrainsSoundTheSameForEveryBlockSize)
{
    struct Row { const char* name; std::map<juce::String, float> parameters; bool directAroundRetrigger = false; };
    const Row rows[] = {
        { "looped, four layers, sprayed", { { "voice_sample_loop", 1.0f }, { "voice_sample_poly1", 7.0f },
                                            { "voice_sample_poly2", 12.0f }, { "voice_sample_poly3", -5.0f },
                                            { "voice_sample_spray", 0.3f }, { "voice_sample_grain_size", 25.0f },
                                            { "voice_sample_grain_count", 6.0f } } },
        { "played directly around the retrigger", { { "voice_sample_loop", 1.0f }, { "voice_sample_poly1", 7.0f },
                                                    { "voice_sample_grain_size", 25.0f } }, true },
        { "reversed, ending mid-block", { { "voice_sample_reverse", 1.0f }, { "voice_sample_poly1", -12.0f },
                                          { "voice_sample_length", 0.3f }, { "voice_sample_grain_size", 8.0f },
                                          { "voice_sample_grain_count", 8.0f } } },
        { "reading past the last frame", { { "voice_sample_start", 0.9f }, { "voice_sample_pitch", 12.0f },
                                           { "voice_sample_loop", 1.0f }, { "voice_sample_grain_size", 40.0f } } },
    };
    constexpr int frames = 6000;
    constexpr int retriggerAt = 3000; // a whole number of blocks of either size

    const auto render = [] (const Row& row, int blockSize)
    {
        const auto& parameters = row.parameters;
        auto sample = makeSample (2, 4000, [] (int f, int c) { return (f * 37 + c * 5000) % 20000 - 10000; });
        auto withGrains = parameters;
        withGrains["voice_sample_granular"] = 1.0f;
        Player player (std::move (sample), withGrains, 48000.0, 2);

        juce::AudioBuffer<float> block (2, blockSize);
        std::vector<float> out; // the two channels interleaved
        for (int done = 0; done < frames; done += blockSize)
        {
            if (row.directAroundRetrigger && (done == retriggerAt - 500 || done == retriggerAt + 500))
                player.voice.setParameter ("voice_sample_granular", done < retriggerAt ? 0.0f : 1.0f);

            if (done == retriggerAt)
                player.voice.trigger(); // the fade-out ahead of it ends mid-block

            block.clear();
            player.voice.render (block);
            for (int i = 0; i < blockSize && done + i < frames; ++i)
                for (int c = 0; c < 2; ++c)
                    out.push_back (block.getSample (c, i));
        }
        return out;
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto bySample = render (row, 1);
        const auto byLargeBlock = render (row, 500);
        ASSERT_EQ (bySample.size(), byLargeBlock.size());

        double energy = 0.0;
        for (size_t i = 0; i < bySample.size(); ++i)
        {
            energy += (double) bySample[i] * bySample[i];
            ASSERT_NEAR (byLargeBlock[i], bySample[i], 1.0e-5f) << "sample " << i / 2 << ", channel " << i % 2;
        }

        EXPECT_GT (energy / (double) bySample.size(), 1.0e-3);
    }
}

// However many channels the sample and the buffer have, grains read the same
// frames with the same weights: every channel here carries the same wave.
TEST (SampleVoicePlayback, GrainsReadTheSameForEveryChannelLayout)
{
    struct Row { const char* name; int sampleChannels; int outputChannels; };
    const Row rows[] = {
        { "stereo into mono", 2, 1 },
        { "mono into mono", 1, 1 },
        { "mono into stereo", 1, 2 },
        { "stereo into stereo", 2, 2 },
        { "stereo into three channels", 2, 3 },
    };
    constexpr int frames = 4000, blockSize = 100;

    std::vector<float> first; // channel 0 of the first row
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto sample = makeSample (row.sampleChannels, 3000, [] (int f, int)
                                  { return (int) std::lround (12000.0 * std::sin (f * 0.07) + 3000.0 * std::sin (f * 0.61)); });
        Player player (std::move (sample), { { "voice_sample_granular", 1.0f }, { "voice_sample_poly1", 7.0f },
                                             { "voice_sample_loop", 1.0f }, { "voice_sample_spray", 0.2f },
                                             { "voice_sample_grain_size", 15.0f } },
                       48000.0, row.outputChannels);

        juce::AudioBuffer<float> block (row.outputChannels, blockSize);
        std::vector<std::vector<float>> out ((size_t) row.outputChannels);
        for (int done = 0; done < frames; done += blockSize)
        {
            block.clear();
            player.voice.render (block);
            for (int c = 0; c < row.outputChannels; ++c)
                out[(size_t) c].insert (out[(size_t) c].end(), block.getReadPointer (c), block.getReadPointer (c) + blockSize);
        }

        if (first.empty())
        {
            first = out[0];
            double energy = 0.0;
            for (const auto x : first)
                energy += (double) x * x;
            ASSERT_GT (energy / frames, 1.0e-3);
            continue;
        }

        for (int c = 0; c < row.outputChannels; ++c)
            for (size_t i = 0; i < first.size(); ++i)
                ASSERT_NEAR (out[(size_t) c][i], first[i], 1.0e-5f) << "channel " << c << ", sample " << i;
    }
}

// Where the processor takes eight samples per vector step, the grains sum
// the same as with four, bit for bit.
TEST (SampleVoicePlayback, GrainsSumTheSameForEveryVectorWidth)
{
    for (const auto channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        const auto render = [channels] (bool fourLanes)
        {
            SampleVoice::limitGrainVectorsToFourLanes (fourLanes);
            auto sample = makeSample (channels, 3000, [] (int f, int c)
                                      { return (int) std::lround (12000.0 * std::sin (f * (0.07 + 0.01 * c)) + 3000.0 * std::sin (f * 0.61)); });
            Player player (std::move (sample), { { "voice_sample_granular", 1.0f }, { "voice_sample_poly1", 7.0f },
                                                 { "voice_sample_poly2", -5.0f }, { "voice_sample_loop", 1.0f },
                                                 { "voice_sample_spray", 0.2f }, { "voice_sample_grain_size", 15.0f } },
                           48000.0, 2);
            juce::AudioBuffer<float> block (2, 100);
            std::vector<float> out;
            for (int done = 0; done < 4000; done += 100)
            {
                block.clear();
                player.voice.render (block);
                for (int c = 0; c < 2; ++c)
                    out.insert (out.end(), block.getReadPointer (c), block.getReadPointer (c) + 100);
            }
            SampleVoice::limitGrainVectorsToFourLanes (false);
            return out;
        };

        const auto four = render (true);
        const auto widest = render (false);
        EXPECT_GT (std::abs (*std::max_element (four.begin(), four.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); })), 0.1f);
        EXPECT_EQ (widest, four);
    }
}

//==============================================================================
TEST (SampleVoicePlayback, RendersAndTakesOverNewSamplesWithoutAllocating)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in this build";

    quaro::test::useBuiltInDefinitions();
    UserSamplerVoice voice;
    for (auto [id, value] : { std::pair { "voice_sample_granular", 1.0f }, { "voice_sample_poly1", 7.0f },
                              { "voice_sample_poly2", 12.0f }, { "voice_sample_poly3", -5.0f },
                              { "voice_sample_spray", 0.3f }, { "voice_sample_loop", 1.0f } })
        voice.setParameter (id, value);

    auto first = makeSample (2, 44100, [] (int f, int c) { return (f * 13 + c * 7) % 20000 - 10000; });
    ASSERT_TRUE (voice.setSample (first));
    voice.prepare (48000.0);
    voice.trigger();

    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    voice.render (buffer); // warm-up

    auto second = makeSample (2, 1000, [] (int f, int) { return f; });
    ASSERT_TRUE (voice.setSample (second));

    const auto reversePosition = voice.findParameterPosition ("voice_sample_reverse");
    double sumOfRms = 0.0;
    {
        quaro::test::ScopedRealtimeThread realtime;

        for (int block = 0; block < 400; ++block)
        {
            if (block % 100 == 0)
                voice.trigger();

            buffer.clear();
            voice.render (buffer); // the first block takes the second sample over
            sumOfRms += buffer.getRMSLevel (0, 0, 32);

            if (block == 200)
                voice.setParameterAt (reversePosition, 1.0f);
        }

        EXPECT_EQ (realtime.counts(), quaro::test::RealtimeCounts {});
    }

    EXPECT_GT (sumOfRms, 0.0);
    EXPECT_EQ (voice.getNumSamples(), 1000);
}
