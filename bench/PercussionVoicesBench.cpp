// Cost of every percussion voice, and of the chord and wavetable voices, per
// sample in 32-sample blocks, sounding (retriggered every half second, and at
// once whenever it has gone idle) and idle (never triggered), at 44.1, 48 and
// 96 kHz; and sixteen voices of one type at 48 kHz as a share of one core,
// which shows the heaviest type.
#include "VoiceBenchSupport.h"

using namespace voice_bench;

namespace
{
static const char* const kPercussionKeys[] = {
    "FMKick", "ClapVoice", "BurstClapVoice", "ResonantClap2Voice", "ModalHiHat1", "ModalHiHat2",
    "DaisyFM", "DaisySPAnalogKick", "DaisySPSnare", "DaisySPSynthKick", "DaisySPSynthSnare",
    "SnareVoice", "HiHatVoice", "ZibKick1Voice", "ZibNoiseMachine", "RytmKick",
    "PlaitsChords", "WavetableSynth",
};
} // namespace

int main (int argc, char** argv)
{
    for (const auto* key : kPercussionKeys)
        for (const auto rate : sampleRates)
            for (const auto mode : { State::sounding, State::idle })
            {
                const auto name = std::string (key) + "/" + std::to_string ((int) rate) + "Hz/"
                                + (mode == State::sounding ? "sounding" : "idle");
                benchmark::RegisterBenchmark (name.c_str(), [key, rate, mode] (benchmark::State& state)
                                              { renderVoices (state, key, rate, mode, 1); });
            }

    for (const auto* key : kPercussionKeys)
    {
        const auto name = std::to_string (tracks) + "x" + key + "/48000Hz/sounding";
        benchmark::RegisterBenchmark (name.c_str(), [key] (benchmark::State& state)
                                      { renderVoices (state, key, 48000.0, State::sounding, tracks); });
    }

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
