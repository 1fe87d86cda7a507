// A voice sounds the same at every host rate: each voice type, hit the same
// way at 44.1, 96 and 192 kHz, keeps the level it has at 48 kHz (within the
// audible band, within 1 dB), the shape of its decay (the times its level
// takes to fall 20 and 40 dB below its loudest) and its envelope (each 100 ms
// window within 1 dB of its level at 48 kHz, down to 40 dB below the loudest).
#include "PercussionVoiceTestSupport.h"
#include "support/RateComparison.h"
#include "voices/SampleVoice.h"
#include "voices/dsp/PseudoRandom.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>

using namespace percussion_test;

namespace
{
constexpr int blockSize = 32;

/** A later hit: at the time, the settings change first. */
struct Hit
{
    double seconds;
    std::vector<Setting> settings;
};

struct Row
{
    const char* name;
    const char* key;
    std::vector<Setting> settings;
    double seconds = 1.0;
    std::vector<Hit> laterHits {};
    // A string excited by noise, or with its delay jittered, keeps each
    // partial at a level that is a matter of the draws (several dB from seed
    // to seed): its level and decay are taken over this many seeds, and each
    // tolerance widens by how far a second set of as many seeds at 48 kHz
    // lands from the first. The draws are the same at every rate, so a
    // string whose delay does not jitter is held to one seed as well.
    int seeds = 1;
    // Windows (of 2 ms) the decay is read over, for a long ring whose partials beat.
    int smoothing = 1;
};

// The test's list names a row, not its bytes.
void PrintTo (const Row& row, std::ostream* os)
{
    *os << row.name;
}

/** The demo song's sixteenths at 124 BPM, swung 62 %, after the first hit. */
std::vector<Hit> swungSixteenths (double seconds)
{
    constexpr double pair = 30.0 / 124.0;
    std::vector<Hit> hits;

    for (int k = 1; (k / 2 + (k % 2) * 0.62) * pair < seconds; ++k)
        hits.push_back ({ (k / 2 + (k % 2) * 0.62) * pair, {} });

    return hits;
}

const std::vector<Setting> songPluck { { "voice_karplusstring_volume", 1.0f }, { "voice_karplusstring_brightness", 0.45f },
                                       { "voice_karplusstring_damping", 0.55f },
                                       { "voice_karplusstring_nonlinearity", 0.3f },
                                       { "voice_karplusstring_freq", 329.63f } };

const std::vector<Setting> songArp { { "voice_wtsynth_wt_position", 0.35f }, { "voice_wtsynth_width", 0.7f },
                                    { "voice_wtsynth_decay", 0.42f }, { "voice_wtsynth_pitch_env_depth", 0.0f },
                                    { "voice_wtsynth_fm_index", 0.15f }, { "voice_wtsynth_fm_ratio", 2.0f },
                                    { "voice_wtsynth_pitch", 440.0f } };

// Every voice type of the factory that makes sound of its own, at its
// defaults; then the settings the defaults leave out (glides, pitch sweeps,
// other excitations, grains) and the demo song's.
const Row rows[] {
    { "FMKick", "FMKick", {} },
    { "ClapVoice", "ClapVoice", {} },
    { "BurstClapVoice", "BurstClapVoice", {} },
    { "ResonantClap2Voice", "ResonantClap2Voice", {} },
    { "ModalHiHat1", "ModalHiHat1", {} },
    { "ModalHiHat2", "ModalHiHat2", {} },
    { "DaisyFM", "DaisyFM", {} },
    { "DaisySPAnalogKick", "DaisySPAnalogKick", {} },
    { "DaisySPSnare", "DaisySPSnare", {} },
    { "DaisySPSynthKick", "DaisySPSynthKick", {} },
    { "DaisySPSynthSnare", "DaisySPSynthSnare", {} },
    { "SnareVoice", "SnareVoice", {} },
    { "HiHatVoice", "HiHatVoice", {} },
    { "ZibKick1Voice", "ZibKick1Voice", {} },
    { "ZibNoiseMachine", "ZibNoiseMachine", {} },
    { "RytmKick", "RytmKick", {} },
    { "TB303", "TB303", {} },
    { "KarplusString", "KarplusString", {}, 2.0, {}, 24, 25 },
    { "SimpleShapes", "SimpleShapes", {} },
    { "PlaitsChords", "PlaitsChords", {}, 2.0 },
    { "WavetableSynth", "WavetableSynth", {} },
    { "UserSampler", "UserSampler", {} },
    { "DubSiren", "DubSiren", {}, 2.0 },

    { "TB303Slide", "TB303", { { "voice_tb303_slide", 0.08f }, { "voice_tb303_amp_decay", 1.0f } }, 1.0,
      { { 0.25, { { "voice_tb303_pitch", 220.0f } } } } },
    { "SimpleShapesSlideUnison", "SimpleShapes",
      { { "voice_simpleshapes_slide", 60.0f }, { "voice_simpleshapes_unison_voices", 4.0f },
        { "voice_simpleshapes_decay", 600.0f } }, 1.0,
      { { 0.2, { { "voice_simpleshapes_pitch", 600.0f } } } } },
    { "KarplusStringImpulse", "KarplusString", { { "voice_karplusstring_excitation_type", 1.0f } }, 2.0, {}, 32, 25 },
    { "KarplusStringBurst", "KarplusString", { { "voice_karplusstring_excitation_type", 0.0f } }, 2.0, {}, 24, 25 },
    // Its delay jittered a little: each flip of the all-pass's whole length
    // knocks partials loose, which ring on.
    { "KarplusStringSlightJitter", "KarplusString", { { "voice_karplusstring_nonlinearity", 0.8f } }, 2.0, {}, 24, 25 },
    { "UserSamplerGranular", "UserSampler",
      { { "voice_sample_granular", 1.0f }, { "voice_sample_grain_count", 4.0f }, { "voice_sample_loop", 1.0f },
        { "voice_sample_hold", 600.0f } } },
    { "UserSamplerEnvelope", "UserSampler",
      { { "voice_sample_attack", 20.0f }, { "voice_sample_hold", 50.0f }, { "voice_sample_decay", 200.0f },
        { "voice_sample_curve", 0.5f } } },

    { "SongKick", "FMKick", { { "voice_fmkick_decay", 0.55f } } },
    // The song's kick on every beat at 124 BPM: each hit starts from the
    // phases the one before left.
    { "SongKickEveryBeat", "FMKick", { { "voice_fmkick_decay", 0.55f } }, 4.0,
      { { 1 * 60.0 / 124.0, {} }, { 2 * 60.0 / 124.0, {} }, { 3 * 60.0 / 124.0, {} }, { 4 * 60.0 / 124.0, {} },
        { 5 * 60.0 / 124.0, {} }, { 6 * 60.0 / 124.0, {} }, { 7 * 60.0 / 124.0, {} } } },
    { "SongKickThirtyTwoBeats", "FMKick", { { "voice_fmkick_decay", 0.55f } }, 16.0,
      [] { std::vector<Hit> hits; for (int beat = 1; beat < 32; ++beat) hits.push_back ({ beat * 60.0 / 124.0, {} }); return hits; }() },
    { "SongRim", "DaisySPSynthSnare",
      { { "voice_daisysp_synthsnare_freq", 420.0f }, { "voice_daisysp_synthsnare_decay", 0.12f },
        { "voice_daisysp_synthsnare_snappy", 0.2f } } },
    { "SongShaker", "ZibNoiseMachine",
      { { "voice_zibnoisemachine_decay", 35.0f }, { "voice_zibnoisemachine_tone", 0.9f },
        { "voice_zibnoisemachine_pitch", 2400.0f } } },
    // The song's shaker on every sixteenth for 8 s, its ring at the 117.1 Hz
    // the song's setting arrives as: a window that holds only the last 2 ms
    // of a hit's tail hangs on a few noise draws, and one that holds only a
    // hit's first 1.6 ms on where the ring stands.
    { "SongShakerSixteenths", "ZibNoiseMachine",
      { { "voice_zibnoisemachine_decay", 35.0f }, { "voice_zibnoisemachine_tone", 0.9f },
        { "voice_zibnoisemachine_pitch", 2400.0f }, { "voice_zibnoisemachine_am_freq", 117.1f } }, 8.0,
      swungSixteenths (8.0) },
    { "SongTom", "DaisyFM",
      { { "voice_daisyfm_ratio", 1.41f }, { "voice_daisyfm_index", 0.9f }, { "voice_daisyfm_decay", 220.0f } } },
    { "SongConga", "SimpleShapes",
      { { "voice_simpleshapes_pitch", 310.0f }, { "voice_simpleshapes_decay", 140.0f },
        { "voice_simpleshapes_waveshape", 0.25f }, { "voice_simpleshapes_pitch_env_depth", 0.25f },
        { "voice_simpleshapes_pitch_env_decay", 25.0f } } },
    { "SongBass", "TB303",
      { { "voice_tb303_cutoff", 420.0f }, { "voice_tb303_resonance", 0.6f }, { "voice_tb303_filterEnvDepth", 0.55f },
        { "voice_tb303_amp_decay", 0.25f }, { "voice_tb303_decay", 0.22f }, { "voice_tb303_waveform", 1.0f },
        { "voice_tb303_pitch", 55.0f } } },
    { "SongChords", "PlaitsChords",
      { { "voice_plaitschords_chord", 4.0f }, { "voice_plaitschords_decay", 420.0f },
        { "voice_plaitschords_morph", 0.3f }, { "voice_plaitschords_pitch", 220.0f } } },
    { "SongArp", "WavetableSynth", songArp },
    // The song's arpeggio, a note every three sixteenths at 124 BPM: the
    // carrier carries its phase from note to note and the modulation pushes
    // it, so each note's start drifted at 44.1 kHz until notes came out a dB
    // apart.
    { "SongArpRun", "WavetableSynth", songArp, 6.0,
      [] {
          const float pitches[] { 440.0f, 523.0f, 659.0f, 587.0f, 392.0f, 494.0f, 330.0f, 349.0f };
          std::vector<Hit> hits;
          for (int note = 1; note < 40; ++note)
              hits.push_back ({ note * 3 * 15.0 / 124.0, { { "voice_wtsynth_pitch", pitches[note % 8] } } });
          return hits;
      }() },
    { "SongPluck", "KarplusString", songPluck, 2.0, {}, 24, 25 },
    // The song's pluck as one draw strikes it, and struck again as it rings:
    // each hit takes the draws it takes at 48 kHz, at the same times.
    { "SongPluckOneDraw", "KarplusString", songPluck, 2.0, {}, 1, 25 },
    { "SongPluckStruckAgain", "KarplusString", songPluck, 2.0, { { 0.7, {} }, { 1.3, {} } }, 1, 25 },
    { "SongGhostSnare", "SnareVoice", { { "voice_snare_pitch", 260.0f } } },
};

/** A 0.8 s recording at 44.1 kHz: a decaying chord under a little seeded noise. */
std::unique_ptr<AudioSampleImporter::ImportedSample> recording()
{
    constexpr int frames = 35280;
    PseudoRandom random (7);
    auto sample = std::make_unique<AudioSampleImporter::ImportedSample>();
    sample->data.setSize ((size_t) frames * 2 * sizeof (juce::int16), false);
    sample->numChannels = 2;
    sample->numSamples = frames;
    sample->sampleRate = 44100.0;
    auto* pcm = static_cast<juce::int16*> (sample->data.getData());

    for (int f = 0; f < frames; ++f)
    {
        const auto t = f / 44100.0;
        const auto tone = 0.4 * std::sin (2.0 * M_PI * 220.0 * t) + 0.2 * std::sin (2.0 * M_PI * 1650.0 * t);
        const auto noise = (double) (random.nextInt() % 2000 - 1000) / 32768.0;
        const auto x = (tone + noise) * std::exp (-3.0 * t);
        pcm[2 * f] = (juce::int16) std::lround (32767.0 * x);
        pcm[2 * f + 1] = (juce::int16) std::lround (32767.0 * 0.8 * x);
    }

    return sample;
}

std::unique_ptr<DrumVoice> makeVoiceFor (const Row& row, double rate, std::uint32_t seed)
{
    auto voice = makeVoice (row.key, seed);

    if (voice == nullptr)
        return {};

    for (const auto& setting : row.settings)
        voice->setParameter (setting.id, setting.value);

    if (juce::String (row.key) == "UserSampler")
    {
        auto* sampler = dynamic_cast<SampleVoice*> (voice.get());
        auto sample = recording();

        if (sampler == nullptr || ! sampler->setSample (sample))
            return {};
    }

    voice->prepare (rate);
    return voice;
}

/** The row's hits rendered at the rate in engine-sized blocks. */
juce::AudioBuffer<float> render (const Row& row, double rate, std::uint32_t seed)
{
    auto voice = makeVoiceFor (row, rate, seed);
    const auto numSamples = (int) std::lround (row.seconds * rate);
    juce::AudioBuffer<float> out (2, numSamples);
    out.clear();

    if (voice == nullptr)
        return out;

    std::vector<int> hitSamples;

    for (const auto& hit : row.laterHits)
        hitSamples.push_back ((int) std::lround (hit.seconds * rate));

    voice->trigger();
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int start = 0; start < numSamples;)
    {
        auto length = std::min (blockSize, numSamples - start);

        for (size_t h = 0; h < hitSamples.size(); ++h)
        {
            if (hitSamples[h] == start)
            {
                for (const auto& setting : row.laterHits[h].settings)
                    voice->setParameter (setting.id, setting.value);

                voice->trigger();
            }
            else if (hitSamples[h] > start && hitSamples[h] < start + length)
            {
                length = hitSamples[h] - start;
            }
        }

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, length);
        view.clear();
        voice->render (view);

        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, view, ch, 0, length);

        start += length;
    }

    return out;
}

class VoiceSampleRate : public testing::TestWithParam<Row>
{
};

/** A row's level and decay at the rate, over its seeds from the first. */
struct Measured
{
    double level = 0.0;
    quaro::test::DecayShape decay;
    std::vector<double> envelope;
};

Measured measure (const Row& row, double rate, std::uint32_t firstSeed)
{
    std::vector<double> powers;
    double squares = 0.0;

    for (int k = 0; k < row.seeds; ++k)
    {
        const auto out = render (row, rate, firstSeed + (std::uint32_t) k);
        const auto rms = quaro::test::audibleRms (out, rate);
        squares += rms * rms;
        const auto windows = quaro::test::windowPowers (out, rate);
        powers.resize (windows.size(), 0.0);

        for (size_t w = 0; w < windows.size(); ++w)
            powers[w] += windows[w];
    }

    const auto perEnvelopeWindow = (int) std::lround (quaro::test::envelopeWindowSeconds / quaro::test::windowSeconds);
    return { std::sqrt (squares / row.seeds), quaro::test::measureDecay (powers, row.smoothing),
             quaro::test::joinWindows (powers, perEnvelopeWindow) };
}
} // namespace

TEST_P (VoiceSampleRate, KeepsItsLevelAndDecayAtEveryRate)
{
    const auto& row = GetParam();
    constexpr std::uint32_t firstSeed = 4711;
    std::map<double, Measured> measured;

    for (const auto rate : quaro::test::comparedRates)
        measured[rate] = measure (row, rate, firstSeed);

    const auto& anchor = measured[quaro::test::anchorRate];
    ASSERT_GT (anchor.level, 1.0e-4) << "silent at 48 kHz";

    // How far the draws alone move the figures (nothing for a row of one seed).
    auto levelSpread = 0.0, to20Spread = 0.0, to40Spread = 0.0, envelopeSpread = 0.0;

    if (row.seeds > 1)
    {
        const auto other = measure (row, quaro::test::anchorRate, firstSeed + 100000u);
        levelSpread = std::abs (quaro::test::decibels (other.level / anchor.level));
        to20Spread = std::abs (other.decay.to20dB - anchor.decay.to20dB);
        to40Spread = std::abs (other.decay.to40dB - anchor.decay.to40dB);
        envelopeSpread = std::abs (quaro::test::largestEnvelopeDeviation (anchor.envelope, other.envelope).dB);
    }

    juce::String line = juce::String (row.name).paddedRight (' ', 26) + juce::String (anchor.decay.to20dB, 3) + " "
                      + juce::String (anchor.decay.to40dB, 3);

    for (const auto rate : quaro::test::comparedRates)
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        const auto& m = measured[rate];
        const auto dB = quaro::test::decibels (m.level / anchor.level);
        line << " | " << juce::String (dB, 2) << " dB " << juce::String (m.decay.to20dB - anchor.decay.to20dB, 3) << " "
             << juce::String (m.decay.to40dB - anchor.decay.to40dB, 3);
        EXPECT_LE (std::abs (dB), 1.0 + levelSpread);

        const auto envelope = quaro::test::largestEnvelopeDeviation (anchor.envelope, m.envelope);
        line << " env " << juce::String (envelope.dB, 2);
        EXPECT_LE (std::abs (envelope.dB), 1.0 + envelopeSpread) << "in the window from " << envelope.atSeconds << " s";

        // Within a tenth of the time or 5 ms, the windows' own resolution being 2 ms.
        EXPECT_NEAR (m.decay.to20dB, anchor.decay.to20dB, std::max (0.1 * anchor.decay.to20dB, 0.005) + to20Spread);
        EXPECT_NEAR (m.decay.to40dB, anchor.decay.to40dB, std::max (0.1 * anchor.decay.to40dB, 0.005) + to40Spread);
    }

    if (row.seeds > 1)
        line << " | draws " << juce::String (levelSpread, 2) << " dB " << juce::String (to20Spread, 3) << " "
             << juce::String (to40Spread, 3) << " env " << juce::String (envelopeSpread, 2);

    std::printf ("%s\n", line.toRawUTF8());
}

INSTANTIATE_TEST_SUITE_P (Voices, VoiceSampleRate, testing::ValuesIn (rows),
                          [] (const testing::TestParamInfo<Row>& row) { return std::string (row.param.name); });
