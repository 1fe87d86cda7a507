#include "BurstClapVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> BurstClapVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_burstclap_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f",
          "Overall clap level. Turn up for more presence, down for subtle rhythmic texture." },
        { "voice_burstclap_burst_count", "Burst Count", 2, 16, 3, 1, "", "%.0f",
          "Number of noise bursts. Low for tight claps, high for complex, fluttering textures." },
        { "voice_burstclap_burst_length_ms", "Burst Length", 5, 100, 60, 1, "ms", "%.2f",
          "Duration of each burst. Short for crisp claps, long for sustained bursts." },
        { "voice_burstclap_tone", "Tone", 0, 1, 0.4, 0.01, "%", "%.2f",
          "Noise color balance. Low for darker pink noise, high for bright white noise." },
        { "voice_burstclap_noise_decay", "Noise Decay", 1, 1250, 250, 1, "ms", "%.2f",
          "Secondary noise tail decay time. Short for dry claps, long for room ambience." },
        { "voice_burstclap_noise_volume", "Noise Volume", 0, 1, 0.4, 0.01, "%", "%.2f",
          "Secondary noise tail level. Low for minimal tail, high for washy reverb effect." },
        { "voice_burstclap_decay", "Decay", 1, 2000, 600, 1, "ms", "%.2f",
          "Master decay envelope time. Short for tight claps, long for sustained ringing." },
    });

    definitionWithId (list, "voice_burstclap_burst_count").type = ParameterType::Integer;
    definitionWithId (list, "voice_burstclap_noise_decay").scalingCurve = ScalingCurve::Exponential;
    definitionWithId (list, "voice_burstclap_decay").scalingCurve = ScalingCurve::Exponential;
    return list;
}
