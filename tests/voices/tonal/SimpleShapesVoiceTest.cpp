#include "voices/PercussionVoiceTestSupport.h"
#include "TonalVoiceTestSupport.h"

#include <complex>

using namespace percussion_test;
using namespace tonal_test;

namespace
{
constexpr double rate = 44100.0;

/** A clean, slowly decaying note: no pitch sweep, soft clip or glide, full volume. */
std::unique_ptr<DrumVoice> makeShapes (std::initializer_list<Setting> extra)
{
    auto voice = makePrepared ("SimpleShapes", { { "voice_simpleshapes_pitch", 440.0f },
                                                 { "voice_simpleshapes_pitch_env_depth", 0.0f },
                                                 { "voice_simpleshapes_decay", 5000.0f },
                                                 { "voice_simpleshapes_unison_spread", 0.0f },
                                                 { "voice_simpleshapes_volume", 1.0f } },
                               rate);

    for (const auto& setting : extra)
        voice->setParameter (setting.id, setting.value);

    voice->prepare (rate);
    return voice;
}

/** Frequencies at the midpoints of successive rising crossings, from a sample on. */
std::vector<std::pair<double, double>> instantaneousFrequencies (const std::vector<float>& x, size_t from)
{
    const auto crossings = risingCrossings (x, from, x.size());
    std::vector<std::pair<double, double>> result;

    for (size_t i = 1; i < crossings.size(); ++i)
        result.emplace_back (0.5 * (crossings[i] + crossings[i - 1]), rate / (crossings[i] - crossings[i - 1]));

    return result;
}
} // namespace

TEST (SimpleShapesVoice, MorphsFromSineThroughTriangleAndSawToSquare)
{
    struct Row { float shape; double second, third; };   // harmonic amplitudes against the fundamental
    const Row rows[] { { 0.0f, 0.0, 0.0 }, { 0.33f, 0.0, 1.0 / 9.0 }, { 0.66f, 0.5, 1.0 / 3.0 }, { 1.0f, 0.0, 1.0 / 3.0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "waveshape " << row.shape);
        auto voice = makeShapes ({ { "voice_simpleshapes_waveshape", row.shape }, { "voice_simpleshapes_pitch", 220.0f } });
        const auto out = render (*voice, 9261, 256).left;
        const auto h1 = amplitudeAt (out, 441, 9261, 220.0, rate);

        EXPECT_NEAR (amplitudeAt (out, 441, 9261, 440.0, rate) / h1, row.second, 0.01);
        EXPECT_NEAR (amplitudeAt (out, 441, 9261, 660.0, rate) / h1, row.third, 0.01);
    }
}

TEST (SimpleShapesVoice, SpreadsAndDetunesItsUnisonVoices)
{
    // Levels are relative to one centred voice, which carries 1/sqrt 2 of the
    // envelope on each side.
    constexpr auto sqrtHalf = 0.70710678;
    const auto pi = juce::MathConstants<double>::pi;
    const auto lowered = 440.0 * std::pow (2.0, -50.0 / 1200.0), raised = 440.0 * std::pow (2.0, 50.0 / 1200.0);

    // Eight centred copies at the start phases 0, 0.05, ... 0.35 rad, summed and divided by sqrt 8.
    std::complex<double> stack;
    for (int i = 0; i < 8; ++i)
        stack += std::polar (1.0, 0.05 * i);
    const auto eightLevel = sqrtHalf * std::abs (stack) / std::sqrt (8.0);

    struct Tone { double hz, left, right; };
    struct Row { float voices, detune, spread; std::vector<Tone> tones; };
    const Row rows[] {
        { 1, 0, 0.26f, { { 440.0, sqrtHalf, sqrtHalf } } },
        // Voice 0 at -50 cents fully left, voice 1 at +50 cents fully right.
        { 2, 100, 1, { { lowered, sqrtHalf, 0.0 }, { raised, 0.0, sqrtHalf } } },
        // Spread 0.5 pans the two voices a quarter and three quarters of the way.
        { 2, 100, 0.5f, { { lowered, sqrtHalf * std::cos (0.125 * pi), sqrtHalf * std::sin (0.125 * pi) },
                          { raised, sqrtHalf * std::sin (0.125 * pi), sqrtHalf * std::cos (0.125 * pi) } } },
        { 8, 0, 0, { { 440.0, eightLevel, eightLevel } } },
    };

    auto reference = makeShapes ({});
    const auto single = render (*reference, 9261, 256);
    const auto envelope = amplitudeAt (single.left, 441, 9261, 440.0, rate) / sqrtHalf;
    EXPECT_NEAR (envelope, 1.0, 0.05);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.voices << " voices, detune " << row.detune << ", spread " << row.spread);
        auto voice = makeShapes ({ { "voice_simpleshapes_unison_voices", row.voices },
                                   { "voice_simpleshapes_unison_detune", row.detune },
                                   { "voice_simpleshapes_unison_spread", row.spread } });
        const auto out = render (*voice, 9261, 256);

        for (const auto& tone : row.tones)
        {
            SCOPED_TRACE (tone.hz);
            EXPECT_NEAR (amplitudeAt (out.left, 441, 9261, tone.hz, rate), tone.left * envelope, 0.005);
            EXPECT_NEAR (amplitudeAt (out.right, 441, 9261, tone.hz, rate), tone.right * envelope, 0.005);
        }
    }
}

TEST (SimpleShapesVoice, PitchEnvelopeDepthSweepsUpwardsEitherWay)
{
    // At the envelope's peak the pitch is raised by 1 + 2 depth^2; the 20..5000 Hz
    // limit applies before that factor. The envelope's attack ends up to two
    // of its steps (5 %) above 1, hence the tolerance.
    struct Row { float pitch, depth; double peakHz; };
    const Row rows[] { { 200.0f, 0.5f, 300.0 }, { 200.0f, -0.5f, 300.0 }, { 2000.0f, 1.0f, 6000.0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.pitch << " Hz, depth " << row.depth);
        auto voice = makeShapes ({ { "voice_simpleshapes_pitch", row.pitch },
                                   { "voice_simpleshapes_pitch_env_depth", row.depth },
                                   { "voice_simpleshapes_pitch_env_decay", 1000.0f } });
        const auto measured = instantaneousFrequencies (render (*voice, 2205, 64).left, 44);

        // Within the first 10 ms the envelope has fallen by at most 1 %.
        for (const auto& [sample, hz] : measured)
        {
            if (sample < 441.0)
            {
                ASSERT_NEAR (hz, row.peakHz, 0.04 * row.peakHz) << "at sample " << sample;
            }
        }
    }

    auto down = makeShapes ({ { "voice_simpleshapes_pitch_env_depth", -0.5f } });
    auto up = makeShapes ({ { "voice_simpleshapes_pitch_env_depth", 0.5f } });
    EXPECT_EQ (render (*down, 4410, 64).left, render (*up, 4410, 64).left);
}

TEST (SimpleShapesVoice, LaterNotesGlideFromThePitchLastPlayedUntilAReset)
{
    // A note at 200 Hz, then at sample 8820 the pitch becomes 400 Hz and the
    // voice is triggered again: while the first note still sounds, once it has
    // ended (a 50 ms decay), and after a reset.
    enum class Before { sounding, ended, reset };
    struct Row { Before before; double glideFrom; double startMs; };
    const Row rows[] {
        // The pitch ramp runs on during the 1 ms fade-out, a fifth of its way.
        { Before::sounding, 240.0, 1.0 },
        { Before::ended, 200.0, 0.0 },
        { Before::reset, 400.0, 0.0 },
    };
    constexpr int change = 8820;
    constexpr double slideSeconds = 0.1;

    for (const auto& row : rows)
    {
        SCOPED_TRACE ((int) row.before);
        auto voice = makeShapes ({ { "voice_simpleshapes_pitch", 200.0f }, { "voice_simpleshapes_slide", 100.0f },
                                   { "voice_simpleshapes_decay", row.before == Before::ended ? 50.0f : 5000.0f } });
        auto out = render (*voice, change, 64).left;
        EXPECT_EQ (voice->isActive(), row.before != Before::ended);

        if (row.before == Before::reset)
            voice->reset();

        voice->setParameter ("voice_simpleshapes_decay", 5000.0f);
        voice->setParameter ("voice_simpleshapes_pitch", 400.0f);
        const auto rest = render (*voice, 22050, 64).left;
        out.insert (out.end(), rest.begin(), rest.end());

        for (const auto& [sample, hz] : instantaneousFrequencies (out, change + 220))
        {
            const auto t = (sample - change) / rate - row.startMs / 1000.0;
            const auto expected = 400.0 - (400.0 - row.glideFrom) * std::exp (-t / slideSeconds);
            ASSERT_NEAR (hz, expected, 0.015 * expected) << "at " << t * 1000.0 << " ms";
        }
    }
}

TEST (SimpleShapesVoice, SoftClipSaturatesBeforeTheVolume)
{
    // A square's plateau at sample 220 of a 50 Hz note, unclipped at full volume, is x.
    auto plateauOf = [] (float softClip, float volume)
    {
        auto voice = makeShapes ({ { "voice_simpleshapes_waveshape", 1.0f }, { "voice_simpleshapes_pitch", 50.0f },
                                   { "voice_simpleshapes_soft_clip", softClip },
                                   { "voice_simpleshapes_volume", volume } });
        return (double) render (*voice, 441, 441).left[220];
    };

    const auto x = plateauOf (0.0f, 1.0f);
    EXPECT_NEAR (x, 0.70710678, 0.04);

    struct Row { float softClip, volume; double expected; };
    const Row rows[] {
        { 0.5f, 1.0f, std::tanh (2.0 * x) / 2.0 },
        { 1.0f, 1.0f, std::tanh (3.0 * x) / 3.0 },
        { 1.0f, 0.5f, 0.5 * std::tanh (3.0 * x) / 3.0 },
        { 0.0f, 0.5f, 0.5 * x },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "soft clip " << row.softClip << ", volume " << row.volume);
        EXPECT_NEAR (plateauOf (row.softClip, row.volume), row.expected, 1.0e-4);
    }
}

TEST (SimpleShapesVoice, HoldsUnclampedHookValuesToTheirRanges)
{
    auto voice = makeShapes ({});
    EXPECT_LE (peakAfterWildHookValue (*voice, "voice_simpleshapes_volume", 1.0e30f, rate), 1.5f);
    EXPECT_LE (peakAfterWildHookValue (*voice, "voice_simpleshapes_waveshape", -1.0e30f, rate), 1.5f);
}
