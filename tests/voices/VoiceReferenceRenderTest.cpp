// The heavier voices against renders recorded from them: several hits at
// different levels, one of them cutting into a ringing sound, while their
// settings sweep. A faster inner loop may round differently, but the
// difference must stay 100 dB below the signal.
//
// Remake the recordings (only when a change of sound is meant):
//   QUARO_WRITE_VOICE_REFERENCES=1 build/tests/quaro_voices_tests --gtest_filter='VoiceReferenceRender*'
#include "support/ReferenceRender.h"
#include "support/TestEnvironment.h"
#include "PercussionVoiceTestSupport.h"
#include "voices/SampleVoice.h"
#include "voices/dsp/PseudoRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
// Differs from the 44.1 kHz of the sample recording on purpose of resampling: the samplers step
// through their source at a fractional rate even at pitch zero.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 32;
// Frame count, sweep positions and the length check in readReference follow from this and
// blockSize, so changing either makes the stored recordings unusable.
constexpr int numBlocks = 512;                // 16384 samples, 0.34 s
constexpr int sweepInterval = 4;              // settings move every 128 samples
// Must ascend, because renderCase waits for one hit at a time and would never reach an entry lying
// behind the current block. The last must also leave 64 blocks for the peak check: 420 + 64 = 484,
// within 512.
constexpr int hitBlocks[] { 0, 96, 200, 330, 420 };
// One level per entry of hitBlocks, as a fraction of the case's level range, not as the parameter
// value itself.
constexpr float hitLevels[] { 1.0f, 0.55f, 0.85f, 0.3f, 0.95f };
// As an amplitude ratio, 100 dB is 1 part in 100000.
constexpr double requiredDecibelsBelowSignal = 100.0;

// A straight line over the render, rising or falling. The end value is approached but not reached,
// since the last update comes at block 508 of 512: a sweep from 0.2 to 0.8 stops near 0.795.
struct Sweep
{
    const char* id;
    float from, to;
};

// Chooses the setup path in renderCase, and for the two sample kinds also the channel count of the
// source.
enum class Plays { synthesis, stereoSample, monoSample };

// One recorded scenario. The settings are applied once before the first block, the sweeps from
// block 0 onwards, so for an id named in both the sweep decides what the first hit hears.
struct Case
{
    // Must be unique: two cases sharing a name would write and read the same file.
    const char* name;        // the recording's file name
    // The voice's registered name. Several cases may share it to cover different settings of one
    // voice.
    const char* key;
    const char* levelId;     // set per hit to a level within [levelMinimum, levelMaximum]
    // A minimum above zero keeps the quietest hit well audible: with 0.2 to 1.0, the hit at 0.3
    // sets 0.2 + 0.3 * 0.8 = 0.44.
    float levelMinimum, levelMaximum;
    std::vector<percussion_test::Setting> settings;
    // May be empty, which leaves the settings at rest and changes only the level from hit to hit.
    std::vector<Sweep> sweeps;
    Plays plays = Plays::synthesis; // a sampler is given its recording before prepare
};

// Rows are filled by position, with the sample kind last and left out for synthesized voices.
// Changing a value in a row changes what is rendered, so that row's recording must be made again.
// Most voices appear with moving settings, and some again at rest, so code that treats unchanged
// parameters differently is compared as well.
const Case cases[] {
    { "DaisySPSnare", "DaisySPSnare", "voice_daisysp_snare_volume", 0.0f, 1.0f, {},
      { { "voice_daisysp_snare_freq", 140.0f, 420.0f }, { "voice_daisysp_snare_decay", 0.2f, 0.8f },
        { "voice_daisysp_snare_tone", 0.1f, 0.95f }, { "voice_daisysp_snare_snappy", 0.9f, 0.2f } } },
    { "ModalHiHat1", "ModalHiHat1", "voice_modalhihat1_volume", 0.0f, 1.0f,
      { { "voice_modalhihat1_decay", 120.0f } },
      { { "voice_modalhihat1_pitch", -7.0f, 9.0f }, { "voice_modalhihat1_tone", 1500.0f, 9000.0f },
        { "voice_modalhihat1_color", 0.2f, 1.0f }, { "voice_modalhihat1_impulse", 0.0f, 1.0f },
        { "voice_modalhihat1_aux", 0.1f, 0.8f } } },
    { "ModalHiHat2", "ModalHiHat2", "voice_modalhihat2_volume", 0.0f, 1.0f,
      { { "voice_modalhihat2_decay", 200.0f } },
      { { "voice_modalhihat2_pitch", 5.0f, -12.0f }, { "voice_modalhihat2_tone", 800.0f, 7000.0f },
        { "voice_modalhihat2_color", 0.9f, 0.1f }, { "voice_modalhihat2_impulse", 1.0f, 0.0f },
        { "voice_modalhihat2_aux", 0.6f, 0.2f } } },
    { "DaisySPSynthSnare", "DaisySPSynthSnare", "voice_daisysp_synthsnare_accent", 0.0f, 1.0f, {},
      { { "voice_daisysp_synthsnare_freq", 120.0f, 400.0f }, { "voice_daisysp_synthsnare_fm_amount", 0.0f, 0.8f },
        { "voice_daisysp_synthsnare_decay", 0.3f, 0.9f }, { "voice_daisysp_synthsnare_snappy", 0.8f, 0.2f } } },
    { "DaisySPSynthSnareSustained", "DaisySPSynthSnare", "voice_daisysp_synthsnare_accent", 0.2f, 1.0f,
      { { "voice_daisysp_synthsnare_sustain", 1.0f } },
      { { "voice_daisysp_synthsnare_freq", 300.0f, 150.0f }, { "voice_daisysp_synthsnare_decay", 0.5f, 0.2f } } },
    { "HiHatVoice", "HiHatVoice", "voice_hihat_volume", 0.0f, 1.0f,
      { { "voice_hihat_decay", 0.2f } },
      { { "voice_hihat_pitch", 1500.0f, 9000.0f }, { "voice_hihat_tone", 0.2f, 1.0f },
        { "voice_hihat_noisiness", 0.9f, 0.1f } } },
    { "TB303", "TB303", "voice_tb303_volume", 0.0f, 1.0f, {},
      { { "voice_tb303_pitch", 45.0f, 180.0f }, { "voice_tb303_cutoff", 200.0f, 3000.0f },
        { "voice_tb303_resonance", 0.3f, 0.95f }, { "voice_tb303_waveform", 0.0f, 1.0f } } },
    { "TB303SelfOscillating", "TB303", "voice_tb303_volume", 0.2f, 1.0f,
      { { "voice_tb303_resonance", 1.0f }, { "voice_tb303_waveform", 1.0f }, { "voice_tb303_slide", 0.6f } },
      { { "voice_tb303_pitch", 220.0f, 60.0f }, { "voice_tb303_cutoff", 6000.0f, 150.0f },
        { "voice_tb303_decay", 0.05f, 1.5f } } },
    { "SimpleShapes8Unison", "SimpleShapes", "voice_simpleshapes_volume", 0.0f, 1.0f,
      { { "voice_simpleshapes_unison_voices", 8.0f }, { "voice_simpleshapes_decay", 400.0f } },
      { { "voice_simpleshapes_waveshape", 0.0f, 1.0f }, { "voice_simpleshapes_pitch", 60.0f, 900.0f },
        { "voice_simpleshapes_unison_detune", 5.0f, 120.0f }, { "voice_simpleshapes_unison_spread", 1.0f, 0.2f },
        { "voice_simpleshapes_soft_clip", 0.0f, 0.9f }, { "voice_simpleshapes_pitch_env_depth", -0.9f, 0.7f } } },
    { "SimpleShapesGlidingUnison", "SimpleShapes", "voice_simpleshapes_volume", 0.2f, 1.0f,
      { { "voice_simpleshapes_slide", 60.0f }, { "voice_simpleshapes_unison_detune", 25.0f } },
      { { "voice_simpleshapes_unison_voices", 1.0f, 8.0f }, { "voice_simpleshapes_pitch", 400.0f, 70.0f },
        { "voice_simpleshapes_waveshape", 0.9f, 0.1f }, { "voice_simpleshapes_pitch_env_decay", 5.0f, 300.0f } } },
    { "ZibNoiseMachine", "ZibNoiseMachine", "voice_zibnoisemachine_volume", 0.0f, 1.0f,
      { { "voice_zibnoisemachine_decay", 35.0f } },
      { { "voice_zibnoisemachine_tone", 0.9f, 0.1f }, { "voice_zibnoisemachine_pitch", 2400.0f, 150.0f },
        { "voice_zibnoisemachine_am_freq", 40.0f, 480.0f }, { "voice_zibnoisemachine_am_depth", 0.3f, 2.0f },
        { "voice_zibnoisemachine_decay", 35.0f, 400.0f } } },
    { "DaisyFM", "DaisyFM", "voice_daisyfm_volume", 0.0f, 1.0f,
      { { "voice_daisyfm_decay", 220.0f } },
      { { "voice_daisyfm_pitch", 160.0f, 110.0f }, { "voice_daisyfm_ratio", 1.41f, 3.5f },
        { "voice_daisyfm_index", 0.9f, 4.0f }, { "voice_daisyfm_index_env_depth", 0.2f, 0.9f } } },
    { "DaisyFMUnison", "DaisyFM", "voice_daisyfm_volume", 0.2f, 1.0f,
      { { "voice_daisyfm_unison_voices", 4.0f }, { "voice_daisyfm_unison_detune", 20.0f },
        { "voice_daisyfm_unison_spread", 0.8f } },
      { { "voice_daisyfm_pitch", 300.0f, 120.0f }, { "voice_daisyfm_index", 2.0f, 0.5f } } },
    { "KarplusString", "KarplusString", "voice_karplusstring_volume", 0.2f, 1.0f,
      { { "voice_karplusstring_brightness", 0.45f }, { "voice_karplusstring_nonlinearity", 0.3f } },
      { { "voice_karplusstring_freq", 329.63f, 98.0f }, { "voice_karplusstring_damping", 0.55f, 0.85f },
        { "voice_karplusstring_brightness", 0.45f, 0.8f } } },
    { "FMKick", "FMKick", "voice_fmkick_volume", 0.0f, 1.0f,
      { { "voice_fmkick_decay", 0.55f } },
      { { "voice_fmkick_pitch_a", 34.0f, 80.0f }, { "voice_fmkick_pitch_b", 72.0f, 300.0f },
        { "voice_fmkick_pitch_env_depth", 0.6f, 1.8f }, { "voice_fmkick_fm_amount", 0.13f, 0.7f },
        { "voice_fmkick_pitch_env_decay", 764.0f, 60.0f } } },
    { "FMKickFallingPitch", "FMKick", "voice_fmkick_volume", 0.2f, 1.0f,
      { { "voice_fmkick_pitch_env_depth", -1.5f }, { "voice_fmkick_pitch_env_decay", 200.0f } },
      { { "voice_fmkick_pitch_a", 90.0f, 25.0f }, { "voice_fmkick_fm_env_depth", 0.9f, 0.2f } } },
    { "WavetableSynth", "WavetableSynth", "voice_wtsynth_volume", 0.0f, 1.0f,
      { { "voice_wtsynth_pitch_env_depth", 0.0f }, { "voice_wtsynth_fm_ratio", 2.0f }, { "voice_wtsynth_decay", 0.42f } },
      { { "voice_wtsynth_pitch", 440.0f, 660.0f }, { "voice_wtsynth_wt_position", 0.35f, 0.9f },
        { "voice_wtsynth_width", 0.7f, 0.2f }, { "voice_wtsynth_fm_index", 0.15f, 0.8f } } },
    { "WavetableSynthSaturated", "WavetableSynth", "voice_wtsynth_volume", 0.2f, 1.0f,
      { { "voice_wtsynth_wt_scan", 0.5f } },
      { { "voice_wtsynth_saturation", 0.1f, 1.0f }, { "voice_wtsynth_pitch", 110.0f, 70.0f },
        { "voice_wtsynth_fm_ratio", 1.0f, 5.0f }, { "voice_wtsynth_fm_index", 0.9f, 0.1f } } },
    { "PlaitsChords", "PlaitsChords", "voice_plaitschords_volume", 0.0f, 1.0f,
      { { "voice_plaitschords_chord", 4.0f }, { "voice_plaitschords_decay", 420.0f } },
      { { "voice_plaitschords_pitch", 220.0f, 174.61f }, { "voice_plaitschords_morph", 0.3f, 0.8f },
        { "voice_plaitschords_inversion", 0.0f, 0.6f } } },
    { "SampleGranularFourLayers", "UserSampler", "voice_sample_volume", 0.0f, 1.0f,
      { { "voice_sample_granular", 1.0f }, { "voice_sample_loop", 1.0f }, { "voice_sample_hold", 10000.0f },
        { "voice_sample_poly1", 7.0f }, { "voice_sample_poly2", 12.0f }, { "voice_sample_poly3", -5.0f } },
      { { "voice_sample_grain_size", 4.0f, 70.0f }, { "voice_sample_spray", 0.0f, 0.6f },
        { "voice_sample_grain_count", 1.0f, 8.0f }, { "voice_sample_pitch", -6.0f, 9.0f },
        { "voice_sample_start", 0.0f, 0.4f }, { "voice_sample_length", 1.0f, 0.3f } }, Plays::stereoSample },
    { "SampleGranularReversed", "UserSampler", "voice_sample_volume", 0.2f, 1.0f,
      { { "voice_sample_granular", 1.0f }, { "voice_sample_reverse", 1.0f }, { "voice_sample_decay", 300.0f },
        { "voice_sample_poly1", -12.0f }, { "voice_sample_poly3", 3.5f } },
      { { "voice_sample_grain_size", 90.0f, 10.0f }, { "voice_sample_grain_count", 8.0f, 3.0f },
        { "voice_sample_spray", 0.3f, 0.0f }, { "voice_sample_pitch", 4.0f, -8.0f } }, Plays::stereoSample },
    // Grains run on past the last frame, and the short region ends the note mid-block.
    { "SampleGranularPastTheEnd", "UserSampler", "voice_sample_volume", 0.2f, 1.0f,
      { { "voice_sample_granular", 1.0f }, { "voice_sample_grain_count", 8.0f }, { "voice_sample_poly1", 7.0f },
        { "voice_sample_poly2", -3.0f } },
      { { "voice_sample_start", 0.9f, 0.99f }, { "voice_sample_length", 0.12f, 0.08f },
        { "voice_sample_grain_size", 30.0f, 60.0f }, { "voice_sample_pitch", 10.0f, 16.0f },
        { "voice_sample_spray", 0.0f, 0.05f } }, Plays::stereoSample },
    // Played directly, as a sample player plays a one-shot: through every
    // stage of the envelope as its times and curve move, a retrigger into a
    // sounding note, the level gliding after each hit, the transpose moving.
    { "SampleDirect", "UserSampler", "voice_sample_volume", 0.2f, 1.0f,
      { { "voice_sample_attack", 4.0f }, { "voice_sample_hold", 45.0f }, { "voice_sample_decay", 60.0f } },
      { { "voice_sample_decay", 40.0f, 90.0f }, { "voice_sample_curve", -0.5f, 0.6f },
        { "voice_sample_transpose", -3.0f, 5.0f } }, Plays::stereoSample },
    // Reversed and pitched up, the transpose moving, the hold shrinking.
    { "SampleDirectReversed", "UserSampler", "voice_sample_volume", 0.2f, 1.0f,
      { { "voice_sample_reverse", 1.0f }, { "voice_sample_pitch", 3.5f }, { "voice_sample_decay", 100.0f } },
      { { "voice_sample_transpose", 2.0f, -2.0f }, { "voice_sample_hold", 160.0f, 20.0f } }, Plays::stereoSample },
    // Settings at rest, a mono one-shot into both channels, hits cutting into
    // the ringing note, a curve bent the other way and a region that ends the
    // note before its envelope does.
    { "SampleDirectMonoAtRest", "UserSampler", "voice_sample_volume", 0.2f, 1.0f,
      { { "voice_sample_attack", 1.0f }, { "voice_sample_hold", 150.0f }, { "voice_sample_decay", 900.0f },
        { "voice_sample_curve", -0.4f }, { "voice_sample_start", 0.1f }, { "voice_sample_length", 0.16f } },
      {}, Plays::monoSample },
    // A mono one-shot reversed, looping a short region, the transpose moving.
    { "SampleDirectMonoReversedLooping", "UserSampler", "voice_sample_volume", 0.2f, 1.0f,
      { { "voice_sample_reverse", 1.0f }, { "voice_sample_loop", 1.0f }, { "voice_sample_hold", 200.0f },
        { "voice_sample_decay", 100.0f }, { "voice_sample_start", 0.2f }, { "voice_sample_length", 0.1f } },
      { { "voice_sample_transpose", 4.0f, -4.0f } }, Plays::monoSample },
    // Reversed, looping a short region, with poly layers, settings at rest.
    { "SampleDirectLayersReversedLooping", "UserSampler", "voice_sample_volume", 0.2f, 1.0f,
      { { "voice_sample_reverse", 1.0f }, { "voice_sample_loop", 1.0f }, { "voice_sample_poly1", 7.0f },
        { "voice_sample_poly2", -5.0f }, { "voice_sample_transpose", 2.0f }, { "voice_sample_hold", 80.0f },
        { "voice_sample_decay", 200.0f }, { "voice_sample_start", 0.25f }, { "voice_sample_length", 0.08f } },
      {}, Plays::stereoSample },
    // The demo song's rim: settings that come to rest, hit after hit at different accents.
    { "DaisySPSynthSnareRim", "DaisySPSynthSnare", "voice_daisysp_synthsnare_accent", 0.2f, 1.0f,
      { { "voice_daisysp_synthsnare_freq", 420.0f }, { "voice_daisysp_synthsnare_decay", 0.12f },
        { "voice_daisysp_synthsnare_snappy", 0.2f } },
      {} },
    // The demo song's snare: the default settings at rest, hit at different levels.
    { "DaisySPSnareAtRest", "DaisySPSnare", "voice_daisysp_snare_volume", 0.2f, 1.0f, {}, {} },
    // The demo song's closed hat and shaker, at rest between hits.
    { "HiHatVoiceAtRest", "HiHatVoice", "voice_hihat_volume", 0.2f, 1.0f, {}, {} },
    { "ZibNoiseMachineShaker", "ZibNoiseMachine", "voice_zibnoisemachine_volume", 0.2f, 1.0f,
      { { "voice_zibnoisemachine_decay", 35.0f }, { "voice_zibnoisemachine_tone", 0.9f },
        { "voice_zibnoisemachine_pitch", 2400.0f } },
      {} },
    // The demo song's open hat: the default settings at rest, hit at different levels.
    { "ModalHiHat1AtRest", "ModalHiHat1", "voice_modalhihat1_volume", 0.2f, 1.0f, {}, {} },
    // The demo song's bass line at rest between notes.
    { "TB303AtRest", "TB303", "voice_tb303_volume", 0.2f, 1.0f,
      { { "voice_tb303_cutoff", 420.0f }, { "voice_tb303_resonance", 0.6f }, { "voice_tb303_filterEnvDepth", 0.55f },
        { "voice_tb303_amp_decay", 0.25f }, { "voice_tb303_decay", 0.22f }, { "voice_tb303_waveform", 1.0f },
        { "voice_tb303_pitch", 55.0f } },
      {} },
};

/** A 0.5 s recording at 44.1 kHz (so playback resamples): two gliding
    tones under seeded noise, different on each side; the mono one keeps
    the left side. */
std::unique_ptr<AudioSampleImporter::ImportedSample> recording (int numChannels)
{
    // 22050 frames at 44100 Hz make the half second.
    constexpr int frames = 22050;
    // The fixed seed gives the same noise on each run. Without it the renders could not be
    // compared with stored ones.
    PseudoRandom random (99);
    auto sample = std::make_unique<AudioSampleImporter::ImportedSample>();
    // The new memory is left uncleared, as the loop below writes every sample. Mono takes 44100
    // bytes, stereo 88200.
    sample->data.setSize ((size_t) frames * (size_t) numChannels * sizeof (juce::int16), false);
    sample->numChannels = numChannels;
    sample->numSamples = frames;
    sample->sampleRate = 44100.0;

    auto* pcm = static_cast<juce::int16*> (sample->data.getData());
    double phaseLeft = 0.0, phaseRight = 0.0;

    for (int f = 0; f < frames; ++f)
    {
        // The phase is summed step by step because the frequency moves. Computing it as frequency
        // times time would bend the glide. The left tone climbs from 220 Hz to about 881 Hz, the
        // right one falls from 330 Hz to about 220 Hz.
        phaseLeft += 2.0 * M_PI * (220.0 + 0.03 * f) / 44100.0;
        phaseRight += 2.0 * M_PI * (330.0 - 0.005 * f) / 44100.0;
        // Drawn once per frame whatever the channel count, so the mono recording gets exactly the
        // left side of the stereo one.
        const auto noise = (double) (random.nextInt() % 8000 - 4000) / 32768.0;
        // Samples are interleaved, left then right. The right side subtracts the noise the left
        // side adds, so a voice that swaps or merges the channels gives a different render.
        pcm[numChannels * f] = (juce::int16) std::lround (32767.0 * (0.6 * std::sin (phaseLeft) + noise));
        if (numChannels > 1)
            pcm[numChannels * f + 1] = (juce::int16) std::lround (32767.0 * (0.5 * std::sin (phaseRight) - noise));
    }

    return sample;
}

// Holds a fresh render as well as a loaded recording, so the two can be compared directly.
struct Render
{
    // Stays 0 when no voice could be set up, which the test takes as failure. Otherwise 1 or 2.
    int numChannels = 0;
    std::vector<float> samples; // channel after channel, numBlocks * blockSize frames each
};

// Plays one case from start to end and returns its sound. Within a block the order is sweeps, then
// hit, then render, and the recordings depend on it. An empty Render comes back if the voice
// cannot be made or does not take its sample.
Render renderCase (const Case& c)
{
    std::unique_ptr<DrumVoice> voice;

    // A sampler needs its sample in place before prepare, so it is built unprepared and gets
    // settings, sample and prepare in that order. The other voices arrive prepared and take their
    // settings afterwards.
    if (c.plays != Plays::synthesis)
    {
        voice = percussion_test::makeVoice (c.key, 4711);
        // Gives null both for a missing voice and for one that is no sampler, so one check covers
        // both.
        auto* sampleVoice = dynamic_cast<SampleVoice*> (voice.get());

        if (sampleVoice == nullptr)
            return {};

        for (const auto& setting : c.settings)
            voice->setParameter (setting.id, setting.value);

        auto sample = recording (c.plays == Plays::monoSample ? 1 : 2);
        if (! sampleVoice->setSample (sample))
            return {};

        voice->prepare (sampleRate);
    }
    else
    {
        // Prepared with no settings of its own; the case's settings follow below, so they reach
        // the voice as changes after prepare.
        voice = percussion_test::makePrepared (c.key, {}, sampleRate, 4711);

        if (voice == nullptr)
            return {};

        for (const auto& setting : c.settings)
            voice->setParameter (setting.id, setting.value);
    }

    constexpr int frames = numBlocks * blockSize;
    // Sized for both channels up front: 2 * 16384 samples, the left half first.
    Render render { 2, std::vector<float> ((size_t) frames * 2) };
    juce::AudioBuffer<float> buffer (2, blockSize);
    int nextHit = 0;

    for (int block = 0; block < numBlocks; ++block)
    {
        // Sweeps move before the hit is handled, so a hit on such a block starts with fresh
        // settings. Block 330 is not a multiple of 4, so that hit sounds with the values set at
        // block 328.
        if (block % sweepInterval == 0)
        {
            // Runs from 0 to 508 / 512, about 0.992. At block 256 it is 0.5, halfway through each
            // sweep.
            const auto position = (float) block / (float) numBlocks;

            for (const auto& sweep : c.sweeps)
                voice->setParameter (sweep.id, sweep.from + (sweep.to - sweep.from) * position);
        }

        // The bound is tested first, since after the fifth hit nextHit is 5 and hitBlocks[5] does
        // not exist.
        if (nextHit < (int) std::size (hitBlocks) && block == hitBlocks[nextHit])
        {
            // The level is set before the trigger so that the new hit can start with it. For a
            // range of 0.2 to 1.0 the second hit gives 0.2 + 0.55 * 0.8 = 0.64.
            voice->setParameter (c.levelId, c.levelMinimum + hitLevels[nextHit] * (c.levelMaximum - c.levelMinimum));
            voice->trigger();
            ++nextHit;
        }

        // The buffer is reused, so without this a voice that adds to its output would pile earlier
        // blocks into the render.
        buffer.clear();
        voice->render (buffer);

        // The right channel begins 16384 samples in. Block 3 lands at 96 on the left and at 16480
        // on the right.
        for (int ch = 0; ch < 2; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize,
                       render.samples.begin() + (std::ptrdiff_t) ch * frames + block * blockSize);
    }

    // A voice whose channels agree is recorded once.
    if (std::equal (render.samples.begin(), render.samples.begin() + frames, render.samples.begin() + frames))
    {
        // Only exact equality of all frames gets here. A single differing sample keeps both
        // channels, and the changed channel count then fails the test against a mono recording.
        render.numChannels = 1;
        // Cuts off the right half and keeps the left, which sits first.
        render.samples.resize ((size_t) frames);
    }

    return render;
}

// The path is used for writing and reading alike, so renaming a case means renaming its recording
// too.
juce::File referenceFile (const Case& c)
{
    return quaro::test::sourceDirectory().getChildFile ("tests/data/voices").getChildFile (juce::String (c.name) + ".f32");
}

/** The recording: mono or stereo, numBlocks * blockSize frames a channel. */
bool readReference (const juce::File& file, Render& reference)
{
    // Accepts exactly 16384 or 32768 samples. An unreadable file or another length returns false
    // and leaves the reference untouched, so a recording made with other block settings is refused
    // before any comparison.
    constexpr size_t frames = (size_t) numBlocks * blockSize;
    auto samples = quaro::test::readRecording (file);

    if (! samples.has_value() || (samples->size() != frames && samples->size() != 2 * frames))
        return false;

    // The file's length alone tells mono from stereo: 32768 / 16384 = 2. This has to be read
    // before the samples are moved away below.
    reference.numChannels = (int) (samples->size() / frames);
    reference.samples = std::move (*samples);
    return true;
}

/** How far the error lies below the reference, in dB (infinite when equal). */
double decibelsBelowSignal (const std::vector<float>& reference, const std::vector<float>& actual)
{
    // Collects the whole render, both channels together, into one figure, so the limit applies to
    // the case as a whole and not to single samples.
    quaro::test::RenderError error;

    // Runs to the reference's length, so actual must be at least as long. The test ensures this by
    // asserting equal channel counts first.
    for (size_t i = 0; i < reference.size(); ++i)
        error.add (reference[i], actual[i]);

    return error.decibelsBelowSignal();
}
} // namespace

// Renders the cases in turn and either stores or compares them. A failed ASSERT ends the whole
// test, leaving the later cases unrun, while a failed EXPECT lets the loop go on to the next case.
TEST (VoiceReferenceRender, MatchesTheRecordingWithin100DecibelsWhileHitAndSwept)
{
    // Only the presence of the variable counts: setting it to 0 also rewrites the recordings.
    const auto rewrite = std::getenv ("QUARO_WRITE_VOICE_REFERENCES") != nullptr;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto render = renderCase (c);
        ASSERT_GT (render.numChannels, 0) << "no voice " << c.key;

        if (rewrite)
        {
            // Nothing is compared in this mode, so a pass only means that the files were written.
            ASSERT_TRUE (quaro::test::writeRecording (referenceFile (c), render.samples));
            continue;
        }

        Render reference;
        ASSERT_TRUE (readReference (referenceFile (c), reference)) << referenceFile (c).getFullPathName();
        // A voice that turned from mono to stereo, or back, stops here. Equal counts also mean
        // equal lengths, which decibelsBelowSignal needs.
        ASSERT_EQ (render.numChannels, reference.numChannels);

        // The recording must hold sound at every hit, or matching it proves little.
        for (int hit = 0; hit < (int) std::size (hitBlocks); ++hit)
        {
            // Counted from the start of the first channel, so for a stereo recording only the left
            // side is searched.
            const auto begin = reference.samples.begin() + hitBlocks[hit] * blockSize;
            // Compares magnitudes, so a negative peak counts too. The window is 64 blocks, 2048
            // samples or about 43 ms. The closest hits are 90 blocks apart, so it ends before the
            // next one and cannot borrow its sound.
            const auto peak = std::abs (*std::max_element (begin, begin + 64 * blockSize,
                                                           [] (float a, float b) { return std::abs (a) < std::abs (b); }));
            // About 60 dB below full scale. This looks at the stored recording, not at the new
            // render.
            EXPECT_GT (peak, 1.0e-3f) << "hit " << hit;
        }

        const auto margin = decibelsBelowSignal (reference.samples, render.samples);
        // Printed for passing cases too, so a margin shrinking towards the limit shows before the
        // test fails.
        std::cout << "[ reference ] " << c.name << ": error " << margin << " dB below the signal\n";
        // An identical render gives an infinite margin and passes.
        EXPECT_GE (margin, requiredDecibelsBelowSignal);
    }
}
