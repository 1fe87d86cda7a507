// Builds the demo song through the engine's API and writes the plug-in's
// state to the file named on the command line, in the form a VST3 host of
// this framework stores it (and quaro-host's --state-in reads): the
// processor's blob as the component's state.
//
//   quaro-make-demo-song <out.state>

#include "HostStateFile.h"
#include "shell/RI909Processor.h"
#include "persistence/SequencerStateRestore.h"
#include "persistence/SequencerStateWriter.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <initializer_list>
#include <iostream>
#include <vector>

namespace
{
struct Setting
{
    const char* id;
    float value;
};

/** One track of the song. A row is 16 steps (one bar, repeated over the
    four bars) or 64 (the whole phrase); 'x' plays. The
    notes, when given, go to the steps that play in turn, as step values of
    the pitch parameter, so a line can move without a step sequencer per note. */
struct TrackPlan
{
    const char* voice;
    const char* name;
    float volume;
    float pan;
    float swing;
    std::vector<Setting> settings;
    std::array<const char*, 3> patterns;
    const char* pitchId = nullptr;
    std::vector<float> notes {};
};

// Hz of the notes the tonal tracks play (A minor).
constexpr float A1 = 55.0f, C2 = 65.41f, D2 = 73.42f, E2 = 82.41f, F1 = 43.65f, G1 = 49.0f, G2 = 98.0f;
constexpr float G3 = 196.0f, A3 = 220.0f, C4 = 261.63f, D4 = 293.66f, E4 = 329.63f, G4 = 392.0f, A4 = 440.0f;
constexpr float F3 = 174.61f, B3 = 246.94f, F4 = 349.23f, B4 = 493.88f, C5 = 523.25f, D5 = 587.33f, E5 = 659.26f;

constexpr int kickTrack = 1;

// Pattern 0 is the groove the song plays; 1 is the breakdown, 2 the intro.
// The drums play dry and the effects sit where a mix needs them: echoes on
// the two parts that make the groove (arpeggio, siren), space on the chords
// and the siren, the bass driven and ducked under the kick.
const std::vector<TrackPlan>& songPlan()
{
    static const std::vector<TrackPlan> plan {
        { "FMKick", "Kick", 0.75f, 0.0f, 50.0f,
          { { "voice_fmkick_decay", 0.55f } },
          { "x...x...x...x...", "x...............", "x...x...x...x..." } },
        { "DaisySPSnare", "Snare", 0.6f, 0.05f, 50.0f,
          {},
          { "....x.......x...", "................", "................" } },
        { "ClapVoice", "Clap", 0.28f, -0.1f, 50.0f, {},
          { "....x.......x...............x.......x.......x...........x..x....", "............x...", "................" } },
        { "HiHatVoice", "Closed hat", 0.22f, 0.3f, 60.0f,
          { { "filter_enabled", 1 }, { "filter_type", 1 }, { "filter_frequency", 6000 }, { "filter_resonance", 0.2f } },
          { "x.x.x.x.x.x.x.xx", "..x...x...x...x.", "x.x.x.x.x.x.x.x." } },
        { "ModalHiHat1", "Open hat", 0.7f, -0.3f, 60.0f, {},
          { "..x...x...x...x.", "................", "..............x." } },
        { "DaisySPSynthSnare", "Rim", 0.4f, 0.45f, 56.0f,
          { { "voice_daisysp_synthsnare_freq", 420 }, { "voice_daisysp_synthsnare_decay", 0.12f }, { "voice_daisysp_synthsnare_snappy", 0.2f } },
          { "................x...x...x...x.x.x...x...x...x...x...x...x...x.x.", "x...x...x...x...", "................" } },
        { "ZibNoiseMachine", "Shaker", 0.16f, -0.5f, 62.0f,
          { { "voice_zibnoisemachine_decay", 35 }, { "voice_zibnoisemachine_tone", 0.9f }, { "voice_zibnoisemachine_pitch", 2400 } },
          { "xxxxxxxxxxxxxxxx", ".x.x.x.x.x.x.x.x", "................" } },
        { "DaisyFM", "Tom", 0.3f, 0.35f, 54.0f,
          { { "voice_daisyfm_ratio", 1.41f }, { "voice_daisyfm_index", 0.9f }, { "voice_daisyfm_decay", 220 } },
          { "..........x..x.x..........x.....", "................", "................" },
          "voice_daisyfm_pitch", { 160, 130, 110, 145 } },
        { "SimpleShapes", "Conga", 0.2f, -0.4f, 58.0f,
          { { "voice_simpleshapes_pitch", 310 }, { "voice_simpleshapes_decay", 140 }, { "voice_simpleshapes_waveshape", 0.25f },
            { "voice_simpleshapes_pitch_env_depth", 0.25f }, { "voice_simpleshapes_pitch_env_decay", 25 } },
          { "...x..x....x.x.....x..x......x.x", "................", "...x..x....x...." },
          "voice_simpleshapes_pitch", { 310, 240, 310, 360, 240 } },
        { "UserSampler", "Bell", 0.28f, -0.35f, 50.0f,
          { { "voice_sample_decay", 1200 } },
          { "x.......................x.......x.......................x.....x.", "x.......x.......", "................" },
          "voice_sample_pitch", { 0, 3, -4, -2, 2 } },
        { "TB303", "Bass", 0.4f, 0.0f, 56.0f,
          { { "voice_tb303_cutoff", 420 }, { "voice_tb303_resonance", 0.6f }, { "voice_tb303_filterEnvDepth", 0.55f },
            { "voice_tb303_amp_decay", 0.25f }, { "voice_tb303_decay", 0.22f }, { "voice_tb303_waveform", 1 },
            { "distortion_enabled", 1 }, { "distortion_mix", 0.35f }, { "distortion_soft_clip_drive", 2.5f },
            { "distortion_wavefold_mix", 0 }, { "compressor_enabled", 1 }, { "compressor_sidechain_source", (float) kickTrack },
            { "compressor_threshold", -24 }, { "compressor_ratio", 4 }, { "compressor_release", 140 } },
          { "..x.x..x..xx.x....x.x..x..x..x.x..x.x..x..xx.x....x.x..x.x.x..x.", "................", "................" },
          "voice_tb303_pitch",
          { A1, A1, A1, C2, A1, E2, A1, G1, A1, A1, C2, E2, F1, F1, C2, F1, F1, A1, G1, G1, D2, G1, G2, G1 } },
        { "PlaitsChords", "Chords", 0.95f, 0.0f, 50.0f,
          { { "voice_plaitschords_chord", 4 }, { "voice_plaitschords_decay", 420 }, { "voice_plaitschords_morph", 0.3f },
            { "filter_enabled", 1 }, { "filter_frequency", 1400 }, { "filter_resonance", 0.45f },
            { "compressor_enabled", 1 }, { "compressor_sidechain_source", (float) kickTrack },
            { "compressor_threshold", -26 }, { "compressor_ratio", 3 }, { "compressor_release", 180 },
            { "reverb_enabled", 1 }, { "reverb_mix", 0.38f }, { "reverb_decay", 3.2f }, { "reverb_width", 1.0f } },
          { "..x....x..x.......x....x..x.......x....x..x.......x....x..x..x..", "x.......x.......", "................" },
          "voice_plaitschords_pitch", { A3, A3, A3, A3, A3, A3, F3, F3, F3, G3, G3, G3, G3 } },
        { "WavetableSynth", "Arp", 0.34f, 0.25f, 54.0f,
          { { "voice_wtsynth_wt_position", 0.35f }, { "voice_wtsynth_width", 0.7f }, { "voice_wtsynth_decay", 0.42f },
            { "voice_wtsynth_pitch_env_depth", 0 }, { "voice_wtsynth_fm_index", 0.15f }, { "voice_wtsynth_fm_ratio", 2 },
            { "filter_enabled", 1 }, { "filter_frequency", 3200 }, { "delay_enabled", 1 }, { "delay_sync", 0 },
            { "delay_time", 241.9f }, { "delay_mix", 0.3f }, { "delay_feedback", 0.4f }, { "delay_stereoize", -80 } },
          { "x..x..x...x..x..x..x..x...x.x...x..x..x...x..x..x..x..x...x.xx..", "................", "................" },
          "voice_wtsynth_pitch", { A4, C5, E5, A4, C5, E5, D5, C5, A4, E4, F4, A4, C5, A4, C5, G4, B4, D5, G4, B4, D5 } },
        { "KarplusString", "Pluck", 0.85f, -0.25f, 50.0f,
          { { "voice_karplusstring_volume", 1.0f }, { "voice_karplusstring_brightness", 0.45f }, { "voice_karplusstring_damping", 0.55f },
            { "voice_karplusstring_nonlinearity", 0.3f } },
          { "................x.....x.....x.......................x.....x...x.", "x.....x.....x...", "................" },
          "voice_karplusstring_freq", { E4, D4, C4, D4, B3, G3 } },
        { "DubSiren", "Siren", 0.22f, 0.0f, 50.0f,
          { { "voice_sample_decay", 1400 }, { "delay_enabled", 1 }, { "delay_sync", 0 }, { "delay_time", 725.8f },
            { "delay_mix", 0.35f }, { "delay_feedback", 0.55f }, { "delay_stereoize", 90 }, { "delay_filter_frequency", 1500 },
            { "delay_filter_width", 50 }, { "reverb_enabled", 1 }, { "reverb_mix", 0.35f }, { "reverb_decay", 3.5f },
            { "reverb_width", 1.0f } },
          { "................x...............................x...............", "x...............", "................" } },
        { "SnareVoice", "Ghost snare", 0.14f, 0.15f, 58.0f, { { "voice_snare_pitch", 260 } },
          { ".......x.x....x........x.x..x.x.", "................", "................" } },
    };
    return plan;
}

/** A bell made by code: inharmonic partials over A4 with their own decays, a
    touch wider on the right. */
std::unique_ptr<juce::AudioBuffer<float>> makeBellSample (double rate)
{
    constexpr float partials[][3] = { { 1.0f, 1.0f, 1.6f }, { 2.76f, 0.5f, 0.9f }, { 5.40f, 0.25f, 0.45f },
                                      { 8.93f, 0.12f, 0.25f }, { 0.5f, 0.3f, 1.9f } };
    const int length = (int) (rate * 1.6);
    auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, length);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            double s = 0.0;
            for (const auto& p : partials)
                s += p[1] * std::sin (juce::MathConstants<double>::twoPi * A4 * p[0] * (1.0 + 0.0015 * c) * t) * std::exp (-t * 3.0 / p[2]);
            const double attack = std::min (1.0, t / 0.002);
            buffer->setSample (c, i, (float) (0.45 * attack * s));
        }
    return buffer;
}

/** A row of 16 steps plays in each of the four bars. */
bool stepPlays (const char* row, int step)
{
    return row[step % (int) std::strlen (row)] == 'x';
}

/** Track ids are fresh random ones; the shipped file gets fixed ones so
    that every run writes the same bytes. */
juce::ValueTree withFixedTrackIds (const juce::ValueTree& song)
{
    auto xml = song.toXmlString();
    int n = 0;
    for (const auto& track : song)
        if (track.hasType ("Track"))
        {
            const auto id = track.getProperty ("trackId").toString();
            if (id.isNotEmpty())
                xml = xml.replace (id, juce::String::toHexString (++n).paddedLeft ('0', 32));
        }
    return juce::ValueTree::fromXml (xml);
}

bool buildSong (Sequencer& seq)
{
    seq.setTempo (124.0);

    for (const auto& plan : songPlan())
    {
        const int track = seq.addTrack (plan.voice);
        if (track <= 0)
        {
            std::cerr << "cannot add a " << plan.voice << " track\n";
            return false;
        }

        seq.setTrackCustomName (track, plan.name);
        seq.setTrackVolume (track, plan.volume);
        seq.setTrackPan (track, plan.pan);
        seq.setTrackSwing (track, plan.swing, false);
        seq.setTrackLength (track, Sequencer::numSteps, false);
        for (const auto& s : plan.settings)
            seq.setTrackParameter (track, s.id, s.value);

        if (std::string_view (plan.voice) == "UserSampler"
            && ! seq.loadSampleFromBuffer (track, makeBellSample (48000.0), "bell.wav", nullptr, 48000.0))
        {
            std::cerr << "cannot load the bell\n";
            return false;
        }

        for (int p = 0; p < (int) plan.patterns.size(); ++p)
        {
            size_t note = 0;
            for (int step = 0; step < Sequencer::numSteps; ++step)
            {
                if (! stepPlays (plan.patterns[(size_t) p], step))
                    continue;
                seq.setPatternStep (track, step, p, true);
                if (plan.pitchId != nullptr && ! plan.notes.empty())
                    seq.setPatternStepParameter (track, step, p, plan.pitchId, plan.notes[note++ % plan.notes.size()]);
            }
        }
    }

    // The master: a high-pass that keeps the sub clean and a glue compressor.
    for (const Setting& s : std::initializer_list<Setting> {
             { "filter_enabled", 1 }, { "filter_type", 1 }, { "filter_frequency", 28 }, { "filter_resonance", 0.1f },
             { "compressor_enabled", 1 }, { "compressor_threshold", -20 },
             { "compressor_ratio", 3 }, { "compressor_attack", 1 }, { "compressor_release", 160 }, { "compressor_knee", 8 },
             { "compressor_makeup_gain", 7.5f } })
        seq.setTrackParameter (0, s.id, s.value);

    const auto idOf = [&seq] (const char* name)
    {
        for (int t = 1; t < seq.getNumTracks(); ++t)
            if (seq.getTrackName (t) == name)
                return seq.getTrack (t)->trackId;
        jassertfalse;
        return juce::String();
    };

    // Macro 1 opens the chords' filter and lets the siren's echoes run on.
    seq.addMacroMapping (0, idOf ("Chords"), "filter_frequency", 0.5f);
    seq.addMacroMapping (0, idOf ("Siren"), "delay_feedback", 0.25f);
    seq.addMacroMapping (0, idOf ("Arp"), "filter_frequency", 0.3f);
    seq.macroManager.setMacroName (0, "Dub");
    seq.setMacroValue (0, 0.4f);

    // LFO 1 sweeps the chords' filter over the four bars, LFO 2 the bass's
    // cutoff over two, LFO 3 the colour of the siren's echoes.
    seq.setLfoWaveform (0, vurn::LfoState::Triangle);
    seq.setLfoSyncMode (0, 1);
    seq.setLfoDivision (0, 0);
    seq.addLfoMapping (0, idOf ("Chords"), "filter_frequency", 0.3f, true);
    seq.setLfoWaveform (1, vurn::LfoState::Sine);
    seq.setLfoSyncMode (1, 1);
    seq.setLfoDivision (1, 1);
    seq.addLfoMapping (1, idOf ("Bass"), "voice_tb303_cutoff", 0.25f, true);
    seq.setLfoWaveform (2, vurn::LfoState::Sine);
    seq.setLfoSyncMode (2, 1);
    seq.setLfoDivision (2, 3);
    seq.addLfoMapping (2, idOf ("Siren"), "delay_filter_frequency", 0.3f, true);

    seq.setCurrentPattern (0);
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: quaro-make-demo-song <out.state>\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInit;
    int result = 1;
    {
        RI909Processor processor;
        auto& seq = processor.getSequencer();
        if (! buildSong (seq))
            return 1;

        StateRestore::restoreFromValueTree (seq, withFixedTrackIds (StateWriter::writeSequencerStateTree (seq, StateWriter::IncludeSamples::yes)));

        const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
        if (writeHostStateFile (processor, out))
        {
            std::cout << "wrote " << out.getFullPathName() << " (" << out.getSize() << " bytes)\n";
            result = 0;
        }
        else
        {
            std::cerr << "cannot write " << out.getFullPathName() << "\n";
        }
    }
    return result;
}
