/*
 * Checks how sample PCM is cut into wavetable frames, how a set is read by phase and position, and
 * how it is written out as preview JSON. The helpers build samples and sets whose values are known
 * in advance, and most expected results come from separate arithmetic here. The cutting tests go
 * from a sample through createWavetableFramesFromSample() to the stored points, while the reading
 * tests fill a set by hand. The tests share no state and can run in any order.
 */
#include "voices/tonal/WavetableFrameSet.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int frameSize = WavetableFrameSet::frameSize;

/** A sample whose channels hold the signal scaled by 1, 0.5, 0, -0.5, ...
    of each other, so the mono mix is known: the signal times the mean scale. */
AudioSampleImporter::ImportedSample makeSample (int numSamples, int numChannels, float (*signal) (int))
{
    AudioSampleImporter::ImportedSample sample;
    sample.numChannels = numChannels;
    sample.numSamples = numSamples;
    // The size is in bytes, two for each interleaved int16. std::max() keeps a negative channel
    // count from becoming a huge size_t; with zero channels or samples the loops below write
    // nothing.
    sample.data.setSize ((size_t) numSamples * (size_t) std::max (numChannels, 0) * 2);
    auto* pcm = static_cast<juce::int16*> (sample.data.getData());

    for (int n = 0; n < numSamples; ++n)
        for (int c = 0; c < numChannels; ++c)
            pcm[(size_t) n * (size_t) numChannels + (size_t) c] = (juce::int16) std::lround (16384.0f * signal (n) * (1.0f - 0.5f * (float) c));

    return sample;
}

// The period of 5000 does not line up with the 2048-point frames: frame 0 of a 4096-sample source
// starts at -0.5 and frame 1 at about -0.09, so swapped frames fail the comparison.
float slowRamp (int n)   { return (float) (n % 5000) / 5000.0f - 0.5f; }
float silence (int)      { return 0.0f; }

/** An independent Catmull-Rom evaluation with wrapped neighbours. */
float catmullRom (const std::vector<float>& f, int i, float t)
{
    // Adding frameSize before the remainder keeps the index from going negative: next to point 0,
    // -1 becomes 2047, and next to point 2047, 2048 and 2049 become 0 and 1.
    const auto at = [&f] (int k) { return f[(size_t) ((k + frameSize) % frameSize)]; };
    const auto ym1 = at (i - 1), y0 = at (i), y1 = at (i + 1), y2 = at (i + 2);
    return 0.5f * (2.0f * y0 + (y1 - ym1) * t + (2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2) * t * t
                   + (-ym1 + 3.0f * y0 - 3.0f * y1 + y2) * t * t * t);
}

WavetableFrameSet makeFixture (int numFrames)
{
    // Frame k holds a distinct, non-periodic shape, so a read from the wrong
    // frame or the wrong neighbour shows.
    WavetableFrameSet set;

    for (int k = 0; k < numFrames; ++k)
    {
        std::vector<float> frame ((size_t) frameSize);

        // Frame 0 holds -0.5 at point 0 but about 0.391 at point 2047, so a missing wrap at the
        // edge is far outside the tolerances.
        for (int i = 0; i < frameSize; ++i)
            frame[(size_t) i] = (float) (k + 1) * ((float) ((i * 37) % 101) / 101.0f - 0.5f);

        set.frames.push_back (std::move (frame));
    }

    set.numFrames = numFrames;
    return set;
}
} // namespace

TEST (WavetableFrameSet, CutsASampleIntoFramesByItsLength)
{
    struct Row
    {
        int samples, channels, expectedFrames;
    };

    // The count is the samples per channel divided by 2048, rounded down and held between 2 and
    // 256: 6143 gives 2, 6144 gives 3, 2048 is raised from 1 to 2, and 2880000 would give 1406 but
    // stops at 256. Channels do not add length, so 4096 stereo samples still make 2 frames.
    const Row rows[] {
        { 1, 1, 8 },       { 0, 2, 8 },       { 5000, 0, 8 },   // unusable: the built-in set
        { 2048, 1, 2 },    { 4096, 2, 2 },    { 6143, 1, 2 },   { 6144, 1, 3 },
        { 524287, 2, 255 }, { 524288, 1, 256 }, { 2880000, 1, 256 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.samples << " x " << row.channels);
        const auto set = createWavetableFramesFromSample (makeSample (row.samples, row.channels, slowRamp));
        ASSERT_NE (set, nullptr);
        EXPECT_EQ (set->numFrames, row.expectedFrames);
        ASSERT_EQ ((int) set->frames.size(), row.expectedFrames);

        for (const auto& frame : set->frames)
            ASSERT_EQ ((int) frame.size(), frameSize);
    }

    // A sample without PCM is unusable too.
    AudioSampleImporter::ImportedSample empty;
    // The counts look usable while the data block stays empty, so the fallback cannot rest on the
    // counts alone.
    empty.numChannels = 1;
    empty.numSamples = 4096;
    EXPECT_EQ (createWavetableFramesFromSample (empty)->numFrames, 8);
}

TEST (WavetableFrameSet, MapsTheSourceOntoItsFrames)
{
    // 4096 samples: the two halves point for point; 2048: each half stretched
    // over a frame. Every frame is normalised to a peak of 1.
    const auto whole = createWavetableFramesFromSample (makeSample (4096, 1, slowRamp));
    const auto half = createWavetableFramesFromSample (makeSample (2048, 1, slowRamp));

    for (int k = 0; k < 2; ++k)
    {
        float peak = 0.0f, halfPeak = 0.0f;

        // The peak is taken from the rounded values because makeSample() quantises to int16. For k
        // = 0 and j = 0 the ramp's -0.5 becomes -8192, or -0.25 of full scale; that is also the
        // peak, so the stored point must be -1.
        for (int j = 0; j < frameSize; ++j)
            peak = std::max (peak, std::abs (std::round (16384.0f * slowRamp (k * frameSize + j)) / 32768.0f));

        for (int j = 0; j < frameSize / 2; ++j)
            halfPeak = std::max (halfPeak, std::abs (std::round (16384.0f * slowRamp (k * frameSize / 2 + j)) / 32768.0f));

        for (int j = 0; j < frameSize; ++j)
        {
            const auto expected = std::round (16384.0f * slowRamp (k * frameSize + j)) / 32768.0f / peak;
            ASSERT_NEAR (whole->frames[(size_t) k][(size_t) j], expected, 1.0e-6f) << k << " " << j;
        }

        // Only even points fall exactly on a source sample: frame 1, point 10 is source sample
        // 1024 + 5. Odd points lie between two samples and are not compared.
        for (int j = 0; j < frameSize; j += 2)
        {
            const auto expected = std::round (16384.0f * slowRamp (k * frameSize / 2 + j / 2)) / 32768.0f / halfPeak;
            ASSERT_NEAR (half->frames[(size_t) k][(size_t) j], expected, 1.0e-6f) << k << " " << j;
        }
    }

    // Silence is not divided by its peak.
    const auto silent = createWavetableFramesFromSample (makeSample (8192, 1, silence));

    for (const auto& frame : silent->frames)
        for (const auto x : frame)
            ASSERT_EQ (x, 0.0f);
}

TEST (WavetableFrameSet, ReadsFourPointsAcrossTheFrameEdges)
{
    const auto set = makeFixture (1);
    const auto& frame = set.frames[0];
    const float twoPi = 6.2831855f;

    struct Row
    {
        float point;   // position in points, 0..2048
    };

    const Row rows[] { { 0.0f }, { 0.25f }, { 1.5f }, { 1000.75f }, { 2046.5f }, { 2047.0f }, { 2047.9f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.point);
        const auto phase = row.point / (float) frameSize * twoPi;
        // Index and fraction are recovered from the rounded phase, not from row.point, so the
        // expected value uses the position the float really encodes. The mask wraps 2048 to 0,
        // which needs a power-of-two frame size.
        const auto ph = phase / twoPi * (float) frameSize;
        const auto i = (int) ph & (frameSize - 1);
        EXPECT_NEAR (set.read (phase, 0.0f), catmullRom (frame, i, ph - std::floor (ph)), 1.0e-5f);
    }

    // Points 2047 and 0 at their own places.
    EXPECT_NEAR (set.read (2047.0f / (float) frameSize * twoPi, 0.0f), frame[2047], 1.0e-5f);
    EXPECT_NEAR (set.read (0.0f, 0.0f), frame[0], 1.0e-6f);
}

TEST (WavetableFrameSet, MixesTheFramesEitherSideOfThePosition)
{
    const auto set = makeFixture (8);
    const auto phase = 1.2345f;
    // Reads one frame alone at the same phase, so the interpolation between points is the same on
    // both sides and only the mixing of frames is tested.
    const auto frame = [&set, phase] (int k)
    {
        WavetableFrameSet one;
        one.frames.push_back (set.frames[(size_t) k]);
        one.numFrames = 1;
        return one.read (phase, 0.0f);
    };

    struct Row
    {
        float position;
        int lower, upper;
        float fraction;
    };

    // The position is held to 0..1 and spread over numFrames - 1 steps: with 8 frames, 0.5 lands
    // on 3.5, half way between frames 3 and 4, and 1.7 acts as 1.0 and reads frame 7 alone.
    const Row rows[] {
        { 0.0f, 0, 1, 0.0f }, { 1.0f, 7, 7, 0.0f }, { 0.5f, 3, 4, 0.5f }, { 1.7f, 7, 7, 0.0f },
        { -0.4f, 0, 1, 0.0f }, { 2.0f / 7.0f, 2, 3, 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.position);
        const auto expected = frame (row.lower) + (frame (row.upper) - frame (row.lower)) * row.fraction;
        EXPECT_NEAR (set.read (phase, row.position), expected, 1.0e-5f);
    }

    // No frames: a sine.
    EXPECT_FLOAT_EQ (WavetableFrameSet {}.read (phase, 0.3f), std::sin (phase));
}

TEST (WavetableFrameSet, BuildsTheBuiltInFrames)
{
    const auto set = createDefaultWavetableFrames();
    ASSERT_EQ (set->numFrames, 8);

    struct Row
    {
        int frame, point;
        float value;
    };

    // Sine at 0 and a quarter; triangle from -1 to +1 at the middle; the
    // pulse high for its first quarter; the rectified sine at -1 at 0.
    const Row rows[] {
        { 0, 0, 0.0f }, { 0, 512, 1.0f }, { 1, 0, -1.0f }, { 1, 1024, 1.0f },
        { 5, 511, 1.0f }, { 5, 512, -1.0f }, { 5, 2047, -1.0f }, { 7, 0, -1.0f }, { 7, 512, 1.0f },
    };

    for (const auto& row : rows)
        EXPECT_NEAR (set->frames[(size_t) row.frame][(size_t) row.point], row.value, 1.0e-6f) << row.frame << " " << row.point;

    for (const auto& frame : set->frames)
    {
        float peak = 0.0f;

        for (const auto x : frame)
            peak = std::max (peak, std::abs (x));

        EXPECT_NEAR (peak, 1.0f, 1.0e-6f);
    }
}

TEST (WavetableFrameSet, WritesThePreviewAsStrictJson)
{
    // Two frames of a ramp (and its negative); four points per frame take
    // points 256, 768, 1280 and 1792.
    WavetableFrameSet set;
    std::vector<float> ramp ((size_t) frameSize), negative ((size_t) frameSize);

    for (int i = 0; i < frameSize; ++i)
    {
        ramp[(size_t) i] = (float) i / (float) frameSize;
        negative[(size_t) i] = -ramp[(size_t) i];
    }

    set.frames = { ramp, negative };
    set.numFrames = 2;

    const auto name = juce::String ("a\"b\\c") + juce::String::charToString (1) + "\n" + juce::String::fromUTF8 ("\xc3\xa9");
    EXPECT_EQ (buildWavetableFrameJson (set, name, 4),
               "{\"numFrames\":2,\"pointsPerFrame\":4,\"filename\":\"a\\\"b\\\\c\\u0001\\u000a\xc3\xa9\","
               "\"data\":[0.1250,0.3750,0.6250,0.8750,-0.1250,-0.3750,-0.6250,-0.8750]}");

    const auto builtIn = buildWavetableFrameJson (*createDefaultWavetableFrames(), {}, 64);
    const auto parsed = juce::JSON::parse (juce::String (builtIn));
    EXPECT_EQ ((int) parsed["numFrames"], 8);
    EXPECT_EQ ((int) parsed["pointsPerFrame"], 64);
    EXPECT_EQ (parsed["filename"].toString(), "");
    ASSERT_TRUE (parsed["data"].isArray());
    EXPECT_EQ (parsed["data"].size(), 512);
    // The text is cut at the first comma after "data", which keeps just the first value. With 64
    // points per frame the step is 32 and the first point taken is 16, where the sine frame holds
    // sin (2 pi x 16 / 2048) = 0.0491.
    EXPECT_EQ (builtIn.substr (0, builtIn.find (',', builtIn.find ("data"))), "{\"numFrames\":8,\"pointsPerFrame\":64,\"filename\":\"\",\"data\":[0.0491");
}
