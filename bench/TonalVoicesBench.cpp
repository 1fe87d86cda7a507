// Cost of the bass-line, dub-siren, plucked-string and simple shapes voices per sample in
// 32-sample blocks, sounding (retriggered every half second, and at once
// whenever it has gone idle) and idle (never triggered), at 44.1, 48 and
// 96 kHz; the shapes voice also with its heaviest setting (8 detuned, spread
// unison voices); and sixteen voices of one kind at 48 kHz as a share of one core.
#include "VoiceBenchSupport.h"

#include <string>

using namespace voice_bench;

namespace
{
struct Case
{
    const char* name;
    const char* key;
    Settings settings;
};

const Case cases[] {
    { "TB303", "TB303", {} },
    { "DubSiren", "DubSiren", {} },
    { "KarplusString", "KarplusString", {} },
    { "SimpleShapes", "SimpleShapes", {} },
    { "SimpleShapes8Unison", "SimpleShapes", { { "voice_simpleshapes_unison_voices", 8.0f },
                                               { "voice_simpleshapes_unison_detune", 30.0f },
                                               { "voice_simpleshapes_unison_spread", 1.0f },
                                               { "voice_simpleshapes_waveshape", 0.8f },
                                               { "voice_simpleshapes_soft_clip", 0.5f } } },
};
} // namespace

int main (int argc, char** argv)
{
    for (const auto& c : cases)
        for (const auto rate : sampleRates)
            for (const auto mode : { State::sounding, State::idle })
            {
                const auto name = std::string (c.name) + "/" + std::to_string ((int) rate) + "Hz/"
                                + (mode == State::sounding ? "sounding" : "idle");
                benchmark::RegisterBenchmark (name.c_str(), [&c, rate, mode] (benchmark::State& state)
                                              { renderVoices (state, c.key, rate, mode, 1, c.settings); });
            }

    for (const auto& c : cases)
    {
        const auto name = std::to_string (tracks) + "x" + c.name + "/48000Hz/sounding";
        benchmark::RegisterBenchmark (name.c_str(), [&c] (benchmark::State& state)
                                      { renderVoices (state, c.key, 48000.0, State::sounding, tracks, c.settings); });
    }

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
