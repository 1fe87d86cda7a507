#include "DaisySPSnareVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> DaisySPSnareVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_daisysp_snare_volume", "Volume", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Overall snare drum level. Turn up for more punch in the mix." },
        { "voice_daisysp_snare_decay", "Reso Decay", 0, 1, 0.37, 0.01, "%", "%.2f",
          "Decay time of the snare envelope. Low for tight hits, high for ringing sustain." },
        { "voice_daisysp_snare_amp_decay", "Amp Decay", 0.01, 1, 0.22, 0.01, "s", "%.2f",
          "Amplitude envelope decay time. Controls how quickly the overall volume fades out after trigger." },
        { "voice_daisysp_snare_freq", "Frequency", 50, 800, 200, 1, "Hz", "%.2f",
          "Base frequency of the snare body. Low for deep snares, high for piccolo snaps." },
        { "voice_daisysp_snare_tone", "Tone", 0, 1, 0.5, 0.01, "%", "%.2f",
          "Brightness of the snare sound. Low for dark, muffled tone, high for crisp crack." },
        { "voice_daisysp_snare_snappy", "Snappy", 0, 1, 0.6, 0.01, "%", "%.2f",
          "Snare wire buzz amount. Low for muted body sound, high for crisp snare rattle." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_daisysp_snare_freq"));
    return list;
}
