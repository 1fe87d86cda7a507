#include "voices/PercussionVoiceTestSupport.h"
#include "TonalVoiceTestSupport.h"

using namespace percussion_test;
using namespace tonal_test;

namespace
{
constexpr double rate = 44100.0;

/** A steady note: filter wide open, no resonance or envelope sweep, a long decay. */
std::unique_ptr<DrumVoice> makeOpenBass (float pitch, float waveform, float slide = 0.0f)
{
    return makePrepared ("TB303", { { "voice_tb303_pitch", pitch }, { "voice_tb303_waveform", waveform },
                                    { "voice_tb303_cutoff", 20000.0f }, { "voice_tb303_resonance", 0.0f },
                                    { "voice_tb303_filterEnvDepth", 0.0f }, { "voice_tb303_amp_decay", 3.0f },
                                    { "voice_tb303_decay", 2.0f }, { "voice_tb303_slide", slide },
                                    { "voice_tb303_volume", 1.0f } },
                         rate);
}

struct Measured
{
    double sample = 0.0, hz = 0.0;
};

/** The frequency over the crossing pair whose midpoint is nearest a time, and that midpoint. */
Measured frequencyNear (const std::vector<double>& crossings, double sample)
{
    Measured best;
    double distance = 1.0e30;

    for (size_t i = 1; i < crossings.size(); ++i)
    {
        const auto midpoint = 0.5 * (crossings[i] + crossings[i - 1]);

        if (std::abs (midpoint - sample) < distance)
        {
            distance = std::abs (midpoint - sample);
            best = { midpoint, rate / (crossings[i] - crossings[i - 1]) };
        }
    }

    return best;
}
} // namespace

TEST (TB303Voice, PlaysItsPitchWithTheChosenWaveform)
{
    struct Row { float pitch; float waveform; };
    const Row rows[] { { 55.0f, 0.0f }, { 110.0f, 1.0f }, { 440.0f, 0.0f }, { 1000.0f, 1.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.pitch << " Hz, waveform " << row.waveform);
        auto voice = makeOpenBass (row.pitch, row.waveform);
        const auto out = render (*voice, 22050, 256).left;

        const auto measured = strongestFrequency (out, 2205, 22050, 0.8 * row.pitch, 1.2 * row.pitch, 0.0005 * row.pitch, rate);
        EXPECT_NEAR (measured, row.pitch, 0.003 * row.pitch);

        // A saw carries every harmonic; a square has next to no even ones.
        const auto fundamental = amplitudeAt (out, 2205, 22050, row.pitch, rate);
        const auto second = amplitudeAt (out, 2205, 22050, 2.0 * row.pitch, rate);

        if (row.waveform < 0.5f)
            EXPECT_GT (second, 0.3 * fundamental);
        else
            EXPECT_LT (second, 0.05 * fundamental);
    }
}

TEST (TB303Voice, GlidesToARetriggeredPitchWithTheSlideTimeConstant)
{
    // A note at 110 Hz; at sample 8820 the pitch becomes 220 Hz and the note
    // is retriggered while it sounds.
    constexpr int change = 8820;

    for (const auto slide : { 0.0f, 0.1f })
    {
        SCOPED_TRACE (testing::Message() << "slide " << slide);
        auto voice = makeOpenBass (110.0f, 1.0f, slide);
        auto out = render (*voice, change, 64).left;
        voice->setParameter ("voice_tb303_pitch", 220.0f);
        const auto rest = render (*voice, 44100, 64).left;
        out.insert (out.end(), rest.begin(), rest.end());

        const auto crossings = risingCrossings (out, change + 80, out.size());

        for (const auto ms : { 10.0, 50.0, 100.0, 200.0 })
        {
            SCOPED_TRACE (testing::Message() << ms << " ms");
            const auto measured = frequencyNear (crossings, change + ms / 1000.0 * rate);
            const auto t = (measured.sample - change) / rate;
            const auto expected = slide > 0.0f ? 220.0 - 110.0 * std::exp (-t / slide) : 220.0;
            EXPECT_NEAR (measured.hz, expected, 0.02 * expected);
        }

        // It arrives on the target and stays there.
        EXPECT_NEAR (strongestFrequency (out, change + 22050, out.size(), 210.0, 230.0, 0.05, rate), 220.0, 0.3);
    }
}

TEST (TB303Voice, ResonanceRaisesAPeakAtTheCutoff)
{
    // A 55 Hz saw through a 1 kHz filter: the harmonics near the cutoff rise
    // with the resonance against the low ones.
    auto harmonics = [] (float resonance)
    {
        auto voice = makePrepared ("TB303", { { "voice_tb303_pitch", 55.0f }, { "voice_tb303_cutoff", 1000.0f },
                                              { "voice_tb303_resonance", resonance },
                                              { "voice_tb303_filterEnvDepth", 0.0f }, { "voice_tb303_amp_decay", 3.0f },
                                              { "voice_tb303_volume", 1.0f } },
                                   rate);
        const auto out = render (*voice, 22050, 256).left;
        std::vector<double> amplitudes (41, 0.0);

        for (int k = 1; k <= 40; ++k)
            amplitudes[(size_t) k] = amplitudeAt (out, 4410, 22050, 55.0 * k, rate);

        return amplitudes;
    };

    const auto flat = harmonics (0.0f);
    const auto resonant = harmonics (0.6f);

    size_t strongest = 6;
    for (size_t k = 6; k <= 40; ++k)
        if (resonant[k] > resonant[strongest])
            strongest = k;

    EXPECT_NEAR (55.0 * (double) strongest, 1000.0, 250.0);
    EXPECT_GT (resonant[strongest] / resonant[2], 4.0 * flat[strongest] / flat[2]);
}

TEST (TB303Voice, FallsSilentAndIdleAfterItsAmpDecay)
{
    // A 4 ms attack, then the level falls by 1 / (decay x rate) per sample
    // until both envelopes are below 0.001.
    for (const auto sampleRate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (sampleRate);
        auto voice = makePrepared ("TB303", { { "voice_tb303_amp_decay", 0.4f }, { "voice_tb303_decay", 0.2f } }, sampleRate);
        const auto attack = std::ceil (0.004 * sampleRate);
        const auto decay = std::ceil (0.999 * 0.4 * sampleRate);
        // Single-precision steps drift by a few parts in 10^4 over the decay.
        EXPECT_NEAR (samplesUntilIdle (*voice, 100000), attack + decay, 3.0 + 3.0e-4 * decay);
    }
}

TEST (TB303Voice, EndsItsLastNoteTheSameAtAnyBlockSize)
{
    // The voice goes idle near sample 17800, inside a block for the larger sizes.
    auto reference = makePrepared ("TB303", {}, rate);
    const auto expected = render (*reference, 20480, 1).left;
    ASSERT_NE (expected[17790], 0.0f);
    EXPECT_EQ (expected[0], 0.0f);

    for (const auto chunk : { 100, 4096 })
    {
        SCOPED_TRACE (chunk);
        auto voice = makePrepared ("TB303", {}, rate);
        EXPECT_EQ (render (*voice, 20480, chunk).left, expected);
        EXPECT_FALSE (voice->isActive());
    }
}

TEST (TB303Voice, ATriggerDuringTheLastFadeOutStillPlays)
{
    // The note dies away (both envelopes under 0.001) near sample 2380, while
    // the fade-out before a trigger at sample 2360 still runs.
    auto voice = makePrepared ("TB303", { { "voice_tb303_amp_decay", 0.05f }, { "voice_tb303_decay", 0.05f } }, rate);
    const auto out = render (*voice, 6000, 20, 2, { 0, 2360 }).left;

    EXPECT_GT (peak (out, 2600, 4000), 0.05f);
}

TEST (TB303Voice, HoldsUnclampedHookValuesToTheirRanges)
{
    // The drive stage gives at most half scale at full volume.
    auto voice = makePrepared ("TB303", {}, rate);
    EXPECT_LE (peakAfterWildHookValue (*voice, "voice_tb303_volume", 1.0e30f, rate), 0.5f);
}

TEST (TB303Voice, PlaysTheSameLineAtAnyBlockSize)
{
    // Notes that retrigger a sounding note (its start waits for the fade-out,
    // inside a block), a cutoff move in mid-note, a note left to die away and
    // one started on the silent voice. One-sample blocks take every step
    // afresh; longer ones keep a block's steady ramps, which must sound the same.
    struct Segment
    {
        const char* id;
        float value;
        bool trigger;
        int length;
    };

    const Segment line[] { { "voice_tb303_pitch", 55.0f, true, 3001 }, { "voice_tb303_pitch", 82.4f, true, 6007 },
                           { "voice_tb303_cutoff", 900.0f, false, 2500 }, { "voice_tb303_pitch", 41.2f, true, 23000 },
                           { "voice_tb303_pitch", 65.4f, true, 4000 } };

    const auto play = [&line] (float waveform, float resonance, int blockSize)
    {
        auto voice = makePrepared ("TB303", { { "voice_tb303_waveform", waveform }, { "voice_tb303_resonance", resonance },
                                              { "voice_tb303_filterEnvDepth", 1.0f } }, rate);
        std::vector<float> out;

        for (const auto& segment : line)
        {
            voice->setParameter (segment.id, segment.value);
            const auto part = render (*voice, segment.length, blockSize, 2, segment.trigger ? std::set<int> { 0 } : std::set<int> {}).left;
            out.insert (out.end(), part.begin(), part.end());
        }

        return out;
    };

    for (const auto waveform : { 0.0f, 1.0f })
    {
        const auto resonance = waveform > 0.5f ? 0.95f : 0.3f;
        SCOPED_TRACE (testing::Message() << "waveform " << waveform);
        const auto expected = play (waveform, resonance, 1);
        ASSERT_GT (peak (expected, 3001, 9008), 0.05f);
        ASSERT_GT (peak (expected, 34508), 0.05f);

        for (const auto blockSize : { 13, 512 })
        {
            SCOPED_TRACE (blockSize);
            EXPECT_EQ (play (waveform, resonance, blockSize), expected);
        }
    }
}
