#include "voices/tonal/chord/BufferAllocator.h"
#include "voices/tonal/chord/ChordEngine.h"
#include "voices/tonal/chord/ChordWavetableData.h"

#include "support/TestEnvironment.h"
#include "../ToneAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using plaits::ChordEngine;

namespace
{
constexpr double internalRate = ChordEngine::internalSampleRate;

struct Output
{
    std::vector<float> out, aux;
};

/** An engine set up the way the chord machine sets it up. */
struct PreparedEngine
{
    PreparedEngine()
    {
        allocator.init (memory, sizeof (memory));
        engine.init (allocator);
        engine.reset();
    }

    /** Renders in chunks of 24 with fixed parameters. */
    Output render (const plaits::EngineParameters& parameters, int numSamples)
    {
        Output result;
        result.out.resize ((size_t) numSamples);
        result.aux.resize ((size_t) numSamples);

        for (int start = 0; start < numSamples; start += 24)
        {
            const auto size = std::min (24, numSamples - start);
            engine.render (parameters, result.out.data() + start, result.aux.data() + start, size);
        }

        return result;
    }

    alignas (16) unsigned char memory[4096] {};
    plaits::BufferAllocator allocator;
    ChordEngine engine;
};

float chordPosition (int row)
{
    return ((float) row + 0.5f) / (1.02f * 17.0f);
}

double magnitudeAt (const std::vector<float>& x, size_t first, double frequency)
{
    return tone_analysis::magnitudeAt (x, first, frequency, internalRate);
}
} // namespace

TEST (ChordEngine, BlendsTheRegistrationPresets)
{
    struct Row
    {
        float position;
        float levels[6];
    };

    const Row rows[] {
        { 0.0f, { 0, 1, 0, 0, 0, 0 } },
        { 1.0f / 6.999f, { 1, 0, 0, 0, 0, 0 } },
        { 2.5f / 6.999f, { 0.415f, 0, 0.415f, 0, 0.165f, 0 } },
        // Morph 0: 0.999 of the way from preset 6 to preset 7.
        { 1.0f, { 0, 0.1004f, 0.0999f, 0, 0.1998f, 0.5999f } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.position);
        float levels[6];
        ChordEngine::computeRegistration (row.position, levels);

        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR (levels[j], row.levels[j], 2.0e-4f) << j;
    }
}

TEST (ChordEngine, PlaysTheChordsNotesAtTheirPitches)
{
    struct Row
    {
        int chord;
        float morph;
        float semitones[4];
        float absent;  // a semitone offset that the chord does not hold
    };

    // Note 81 (880 Hz) at inversion 0 puts the chord two octaves down, on a
    // root of 220 Hz; the engine is tuned 0.998 flat. Morph 0.46 is the
    // divide-down square, 1 the wavetables.
    const Row rows[] {
        { 2, 0.46f, { 0, 3, 7, 12 }, 5 },
        { 7, 0.46f, { 0, 4, 7, 11 }, 2 },
        { 16, 0.46f, { 0, 3, 6, 9 }, 4 },
        { 6, 1.0f, { 0, 4, 7, 12 }, 2 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.chord);
        PreparedEngine prepared;
        const auto output = prepared.render ({ 81.0f, 0.0f, row.morph, chordPosition (row.chord) }, 2 * (int) internalRate);
        ASSERT_EQ (prepared.engine.getChordTable().getCurrentChord(), row.chord);

        const auto settled = (size_t) internalRate;
        const auto root = 220.0 * 0.998;
        double weakest = 1.0e9;

        for (const auto semitones : row.semitones)
        {
            const auto f = root * std::pow (2.0, semitones / 12.0);
            const auto at = magnitudeAt (output.out, settled, f);
            const auto off = std::max (magnitudeAt (output.out, settled, f * std::pow (2.0, 0.5 / 12.0)),
                                       magnitudeAt (output.out, settled, f * std::pow (2.0, -0.5 / 12.0)));
            EXPECT_GT (at, 10.0 * off) << semitones;
            weakest = std::min (weakest, at);
        }

        EXPECT_LT (magnitudeAt (output.out, settled, root * std::pow (2.0, row.absent / 12.0)), 0.1 * weakest);

        // aux holds the root alone, three times over.
        const auto third = root * std::pow (2.0, row.semitones[1] / 12.0);
        EXPECT_GT (magnitudeAt (output.aux, settled, root), 100.0 * magnitudeAt (output.aux, settled, third));
        EXPECT_NEAR (magnitudeAt (output.aux, settled, root), 3.0 * magnitudeAt (output.out, settled, root),
                     0.05 * magnitudeAt (output.aux, settled, root));
    }
}

TEST (ChordEngine, DropsTheDivideDownPartAtAnEighthOfTheRate)
{
    auto peakAfter = [] (const std::vector<float>& x, size_t first)
    {
        float peak = 0.0f;

        for (auto i = first; i < x.size(); ++i)
            peak = std::max (peak, std::abs (x[i]));

        return peak;
    };

    // At the top inversion every voice of note 100 runs above 1/8 of the
    // internal rate; at morph 0 that leaves nothing once the controls settle.
    PreparedEngine high;
    EXPECT_EQ (peakAfter (high.render ({ 100.0f, 1.0f, 0.0f, chordPosition (0) }, 9600).out, 4800), 0.0f);

    PreparedEngine low;
    EXPECT_GT (peakAfter (low.render ({ 60.0f, 1.0f, 0.0f, chordPosition (0) }, 9600).out, 4800), 0.01f);
}

TEST (ChordEngine, StaysBoundedWhileTheControlsSweep)
{
    // Four notes at a quarter each stay near full scale, also while the morph
    // sweeps from 0 across the integrated tables of low notes.
    float peak = 0.0f;

    for (const auto note : { 20.0f, 45.0f, 69.0f, 100.0f, 130.0f })
        for (const auto morph : { 0.0f, 0.3f, 0.5f, 0.55f, 0.8f, 1.0f })
            for (const auto inversion : { 0.0f, 0.33f, 1.0f })
            {
                SCOPED_TRACE (testing::Message() << note << " " << morph << " " << inversion);
                PreparedEngine prepared;
                const auto output = prepared.render ({ note, inversion, morph, chordPosition (13) }, 9600);

                for (size_t i = 0; i < output.out.size(); ++i)
                {
                    ASSERT_TRUE (std::isfinite (output.out[i]) && std::isfinite (output.aux[i]));
                    ASSERT_LT (std::abs (output.out[i]), 1.5f) << i;
                    peak = std::max (peak, std::abs (output.out[i]));
                }
            }

    EXPECT_GT (peak, 0.3f);
}

TEST (ChordEngine, StaysBoundedWhenThePitchJumps)
{
    // The wavetable voices' smoothing filters must not carry a high note's
    // level into a low one (or back).
    for (const auto morph : { 0.6f, 1.0f })
    {
        SCOPED_TRACE (morph);
        PreparedEngine prepared;
        float peak = 0.0f;

        for (const auto note : { 130.0f, 16.0f, 130.0f, 40.0f })
        {
            const auto output = prepared.render ({ note, 0.5f, morph, chordPosition (4) }, 4800);

            for (const auto x : output.out)
                peak = std::max (peak, std::abs (x));
        }

        EXPECT_LT (peak, 1.5f);
        EXPECT_GT (peak, 0.1f);
    }
}

TEST (ChordWavetables, AreIntegratedCyclesWithGuardCopies)
{
    for (int k = 0; k < plaits::chordWavetableCount; ++k)
    {
        SCOPED_TRACE (k);
        const auto* table = plaits::chordWavetableData[k];
        int peak = 0, sum = 0;

        for (int i = 0; i < 128; ++i)
        {
            const auto step = table[i + 1] - table[i];
            peak = std::max (peak, std::abs (step));
            sum += step;
        }

        EXPECT_EQ (peak, 1024);
        EXPECT_EQ (sum, 0);

        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (table[128 + i], table[i]);
    }
}

TEST (ChordWavetables, GeneratorRemakesTheCommittedBytes)
{
    // A fresh run into a temporary file must equal the committed header byte for byte.
    const auto fresh = juce::File::createTempFile (".h");
    const auto source = quaro::test::sourceDirectory();
    const auto script = source.getChildFile ("tools/make_chord_wavetables.py");

    const auto [exitCode, output] = quaro::test::runProgram ({ "python3", script.getFullPathName(), fresh.getFullPathName() });
    ASSERT_EQ (exitCode, 0) << output;

    juce::MemoryBlock made, committed;
    ASSERT_TRUE (fresh.loadFileAsData (made));
    ASSERT_TRUE (source.getChildFile ("src/voices/tonal/chord/ChordWavetableData.h").loadFileAsData (committed));
    EXPECT_GT (committed.getSize(), 10000u);
    EXPECT_TRUE (made == committed);
    fresh.deleteFile();
}
