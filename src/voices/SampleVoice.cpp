#include "SampleVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> SampleVoice::getStaticParameterDefinitions()
{
    std::vector<ParameterDefinition> list;
    list.reserve (18);

    appendDefinitions (list, {
        { "voice_sample_attack", "Attack", 0.01, 1000, 2, 0.01, "ms", "%.2f",
          "Attack time in milliseconds. Controls how quickly the sample fades in." },
        { "voice_sample_hold", "Hold", 0.1, 10000, 1500, 1, "ms", "%.2f",
          "Hold time in milliseconds. Sample stays at full volume during hold phase. Supports very long holds up to 10 seconds." },
        { "voice_sample_decay", "Decay", 0.1, 5000, 1000, 0.1, "ms", "%.2f",
          "Decay time in milliseconds. Controls how quickly the sample fades out after the hold phase." },
        { "voice_sample_curve", "Envelope Curve", -0.99, 0.99, 0.1, 0.01, "", "%.2f",
          "Envelope curve shape. Negative values create exponential curves (fast start, slow end), zero is linear, positive values create logarithmic curves (slow start, fast end)." },
    }, ParameterGroup::Voice, ParameterGroup::Envelope);

    appendDefinitions (list, {
        { "voice_sample_volume", "Volume", 0, 1, 1, 0.01, "%", "%.2f",
          "Overall sample playback level. Turn up for louder samples, down for softer." },
        { "voice_sample_pitch", "Pitch", -24, 24, 0, 0.1, "st", "%.2f",
          "Playback pitch in semitones. Negative values lower the pitch, positive values raise it." },
        { "voice_sample_transpose", "Transpose", -24, 24, 0, 1, "st", "%.2f",
          "Global transpose in semitones. Shifts the pitch of the root and all poly voices together." },
    }, ParameterGroup::Voice, ParameterGroup::Voice);

    appendDefinitions (list, {
        { "voice_sample_poly1", "Poly 1", -24, 24, 0, 1, "st", "%.2f",
          "Polyphonic voice 1 pitch offset in semitones. When non-zero, plays an additional copy of the sample at this offset from the root." },
        { "voice_sample_poly2", "Poly 2", -24, 24, 0, 1, "st", "%.2f",
          "Polyphonic voice 2 pitch offset in semitones. When non-zero, plays an additional copy of the sample at this offset from the root." },
        { "voice_sample_poly3", "Poly 3", -24, 24, 0, 1, "st", "%.2f",
          "Polyphonic voice 3 pitch offset in semitones. When non-zero, plays an additional copy of the sample at this offset from the root." },
    }, ParameterGroup::Voice, ParameterGroup::Polyphony);

    appendDefinitions (list, {
        // A fraction of the sample, shown with three decimals beside "s".
        { "voice_sample_start", "Position", 0, 1, 0, 0.001, "s", "%.3f",
          "Sample playback start position. Move right to skip the beginning." },
        { "voice_sample_length", "Length", 0.01, 1, 1, 0.001, "%", "%.2f",
          "Sample playback length from start position. 100% plays the full remaining sample." },
        { "voice_sample_reverse", "Reverse", 0, 1, 0, 1, "", "",
          "Play the sample backwards. Creates reversed cymbal and crash effects." },
        { "voice_sample_loop", "Loop", 0, 1, 0, 1, "", "",
          "Loop the sample indefinitely. Enable for sustained textures and drones." },
    }, ParameterGroup::Voice, ParameterGroup::Voice);

    appendDefinitions (list, {
        { "voice_sample_granular", "Granular", 0, 1, 0, 1, "", "",
          "Enable granular playback mode. When OFF, samples play raw with perfect transient preservation. When ON, enables smooth position modulation but may soften transients." },
        { "voice_sample_grain_size", "Size", 0.001, 100, 10, 0.01, "ms", "%.2f",
          "Size of each grain when position is modulated. Smaller values create more textured, granular sounds. Larger values are smoother." },
        { "voice_sample_spray", "Spray", 0, 1, 0, 0.01, "%", "%.2f",
          "Random position jitter for each grain. Adds texture and movement, preventing sterile or ringing artifacts during position modulation." },
        { "voice_sample_grain_count", "Count", 1, 8, 4, 1, "", "%.2f",
          "Number of overlapping grains. More grains create smoother, denser textures but use more CPU. 4-6 is typically ideal for smooth modulation." },
    }, ParameterGroup::Voice, ParameterGroup::Granular);

    for (auto* id : { "voice_sample_attack", "voice_sample_hold", "voice_sample_decay" })
        useLogarithmicCurve (definitionWithId (list, id));

    definitionWithId (list, "voice_sample_pitch").flags = ParameterFlags::ScaleLockEnabled;

    // Float switches that read as OFF/ON, not Boolean rows.
    for (auto* id : { "voice_sample_reverse", "voice_sample_loop", "voice_sample_granular" })
        definitionWithId (list, id).choiceLabels = offOnLabels();

    return list;
}
