#include "WavetableSynthVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> WavetableSynthVoice::getStaticParameterDefinitions()
{
    std::vector<ParameterDefinition> list;
    list.reserve (13);

    const auto addGroup = [&list] (int group, std::initializer_list<DefinitionRow> rows)
    {
        appendDefinitions (list, rows, ParameterGroup::Voice, group);
    };

    addGroup (ParameterGroup::Voice, {
        { "voice_wtsynth_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f", "Overall output level." },
        { "voice_wtsynth_pitch", "Pitch", 20, 2000, 110, 1, "Hz", "%.2f", "Carrier oscillator base frequency." },
        { "voice_wtsynth_wt_position", "WT Position", 0, 1, 0, 0.01, "%", "%.2f",
          "Wavetable start position. 0=first frame, 1=last frame." },
        { "voice_wtsynth_wt_scan", "WT Scan", 0, 1, 0, 0.01, "%", "%.2f",
          "Wavetable scan depth across frames during the note (driven by amp envelope)." },
        { "voice_wtsynth_saturation", "Saturation", 0, 1, 0, 0.01, "%", "%.2f",
          "Soft-clip saturation. Adds harmonic warmth at low values, crunch at high." },
        { "voice_wtsynth_width", "Width", 0, 1, 0, 0.01, "%", "%.2f",
          "Stereo width via Haas delay. 0=mono, 1=right channel 25ms behind left." },
    });
    addGroup (ParameterGroup::Envelope, {
        { "voice_wtsynth_attack", "Attack", 0, 500, 5, 1, "ms", "%.2f", "Amplitude envelope attack time." },
        { "voice_wtsynth_decay", "Decay", 0, 1, 0.78, 0.01, "%", "%.0f",
          "Amplitude envelope decay time (0-1, mapped to 0-1000ms via n^4 curve)." },
        { "voice_wtsynth_pitch_env_depth", "Pitch Env", 0, 1, 0.3, 0.01, "%", "%.2f",
          "Pitch envelope depth. Upward pitch sweep on trigger." },
        { "voice_wtsynth_pitch_env_decay", "Pitch Decay", 1, 500, 80, 1, "ms", "%.2f", "Pitch envelope decay time." },
    });
    addGroup (ParameterGroup::FM, {
        { "voice_wtsynth_fm_ratio", "FM Ratio", 0, 8, 1, 0.01, "x", "%.2f",
          "FM modulator frequency as a ratio of the carrier. 1=same freq, 2=octave up." },
        { "voice_wtsynth_fm_index", "FM Index", 0, 1, 0, 0.01, "%", "%.2f",
          "FM modulation depth. Controls how much the modulator phase-shifts the carrier." },
        { "voice_wtsynth_fm_decay", "FM Decay", 1, 1000, 200, 1, "ms", "%.2f", "FM envelope decay. FM index scales with this envelope." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_wtsynth_pitch"));
    definitionWithId (list, "voice_wtsynth_decay").scalingCurve = ScalingCurve::Exponential;
    definitionWithId (list, "voice_wtsynth_fm_decay").scalingCurve = ScalingCurve::Exponential;
    return list;
}
