#include "ToneAnalysis.h"
#include "voices/PercussionVoiceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using percussion_test::makePrepared;

namespace
{
constexpr double rate = 48000.0;
constexpr const char* key = "PlaitsChords";

std::vector<float> renderLeft (DrumVoice& voice, int numSamples, int chunk = 256)
{
    return percussion_test::render (voice, numSamples, chunk, 2).left;
}

/** The magnitude at a semitone offset above the chord's lowest voice (a
    quarter of the pitch at inversion 0, tuned 0.998 flat). */
double magnitudeAtSemitones (const std::vector<float>& x, float pitch, float semitones)
{
    const auto f = pitch / 4.0 * 0.998 * std::pow (2.0, semitones / 12.0);
    return tone_analysis::magnitudeAt (x, x.size() / 2, f, rate);
}
} // namespace

TEST (PlaitsChordVoice, PlaysTheRowOfEachChordLabelTwoOctavesBelowThePitch)
{
    struct Row
    {
        float chord;
        float semitones[4];
        float absent;
    };

    // Morph 0.46: the divide-down square, no wavetable yet.
    const Row rows[] {
        { 15, { 0, 3, 6, 10 }, 4 },  // Half Dim
        { 16, { 0, 3, 6, 9 }, 4 },   // Full Dim
        { 6, { 0, 4, 7, 12 }, 3 },   // Major
        { 9, { 0, 5, 7, 12 }, 4 },   // Sus4
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.chord);
        auto voice = makePrepared (key, { { "voice_plaitschords_chord", row.chord }, { "voice_plaitschords_morph", 0.46f },
                                          { "voice_plaitschords_pitch", 880.0f }, { "voice_plaitschords_decay", 2500.0f } },
                                   rate);
        const auto left = renderLeft (*voice, 2 * (int) rate);
        double weakest = 1.0e9;

        for (const auto semitones : row.semitones)
        {
            const auto at = magnitudeAtSemitones (left, 880.0f, semitones);
            EXPECT_GT (at, 10.0 * magnitudeAtSemitones (left, 880.0f, semitones + 0.5f)) << semitones;
            EXPECT_GT (at, 10.0 * magnitudeAtSemitones (left, 880.0f, semitones - 0.5f)) << semitones;
            weakest = std::min (weakest, at);
        }

        EXPECT_LT (magnitudeAtSemitones (left, 880.0f, row.absent), 0.1 * weakest);
        // Nothing below the lowest voice: an octave under it is empty.
        EXPECT_LT (magnitudeAtSemitones (left, 880.0f, -12.0f), 0.1 * weakest);
    }
}

TEST (PlaitsChordVoice, MovingTheChordDownOneRowEndsOnThatRow)
{
    // Dom 7th (0, 4, 7, 10) to 10th (0, 7, 16, 23): the minor seventh goes,
    // the major tenth comes.
    auto voice = makePrepared (key, { { "voice_plaitschords_chord", 13.0f }, { "voice_plaitschords_morph", 0.46f },
                                      { "voice_plaitschords_pitch", 880.0f }, { "voice_plaitschords_decay", 2500.0f } },
                               rate);
    const auto before = renderLeft (*voice, (int) rate);
    voice->setParameter ("voice_plaitschords_chord", 12.0f);
    const auto after = percussion_test::render (*voice, (int) rate, 256, 2, {}).left;

    EXPECT_GT (magnitudeAtSemitones (before, 880.0f, 10.0f), 10.0 * magnitudeAtSemitones (before, 880.0f, 16.0f));
    EXPECT_GT (magnitudeAtSemitones (after, 880.0f, 16.0f), 10.0 * magnitudeAtSemitones (after, 880.0f, 10.0f));
}

TEST (PlaitsChordVoice, DecaysLinearlyOverTheDecayTime)
{
    for (const auto decayMs : { 50.0f, 400.0f })
    {
        SCOPED_TRACE (decayMs);
        auto voice = makePrepared (key, { { "voice_plaitschords_decay", decayMs }, { "voice_plaitschords_pitch", 880.0f } },
                                   rate);
        // 1 ms up, then down over the decay, which may start up to two attack
        // steps above full level.
        const auto attack = 0.001 * rate;
        const auto decay = decayMs * 0.001 * rate;
        const auto shortest = (int) (attack + decay) - 3;
        const auto longest = (int) (attack + decay * (1.0 + 2.0 / attack)) + 4;
        const auto left = renderLeft (*voice, longest + 4800, 64);

        auto peakOf = [&left] (int from, int to)
        {
            float peak = 0.0f;

            for (int i = from; i < to; ++i)
                peak = std::max (peak, std::abs (left[(size_t) i]));

            return peak;
        };

        // A straight line: just over half the early level a little before
        // half way down, silent (and still running) after the end.
        const auto window = shortest / 8;
        const auto early = peakOf (96, 96 + window);
        const auto middle = peakOf (shortest / 2 - window, shortest / 2);
        EXPECT_GT (early, 0.05f);
        EXPECT_NEAR (middle / early, (0.5 + 0.125) / (1.0 - 96.0 / shortest), 0.1);
        EXPECT_GT (peakOf (shortest - 2 * window, shortest - window), 0.0f);
        EXPECT_EQ (peakOf (longest, longest + 4800), 0.0f);
        EXPECT_TRUE (voice->isActive());
    }
}

TEST (PlaitsChordVoice, WritesNoFurtherThanItsLongestBlock)
{
    auto voice = makePrepared (key, {}, rate);
    voice->trigger();
    juce::AudioBuffer<float> buffer (2, 4096);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 4096);

    voice->render (buffer);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NE (buffer.getSample (ch, 1000), 0.5f);
        EXPECT_EQ (juce::FloatVectorOperations::findMinimum (buffer.getReadPointer (ch, 2048), 2048), 0.5f);
        EXPECT_EQ (juce::FloatVectorOperations::findMaximum (buffer.getReadPointer (ch, 2048), 2048), 0.5f);
    }
}
