// The voice table of the parameter catalogue. It lives beside the voices
// because each voice class owns its definition list; the catalogue declares
// the table and registers it without including any voice.

#include "parameters/catalogue/VoiceCatalogue.h"

#include "parameters/ParameterRegistry.h"
#include "voices/SampleVoice.h"
#include "voices/percussion/BurstClapVoice.h"
#include "voices/percussion/ClapVoice.h"
#include "voices/percussion/DaisyFMVoice.h"
#include "voices/percussion/DaisySPAnalogKickVoice.h"
#include "voices/percussion/DaisySPSnareVoice.h"
#include "voices/percussion/DaisySPSynthKickVoice.h"
#include "voices/percussion/DaisySPSynthSnareVoice.h"
#include "voices/percussion/FMKickVoice.h"
#include "voices/percussion/HiHatVoice.h"
#include "voices/percussion/ModalHiHat1Voice.h"
#include "voices/percussion/ModalHiHat2Voice.h"
#include "voices/percussion/ResonantClap2Voice.h"
#include "voices/percussion/RytmKickVoice.h"
#include "voices/percussion/SnareVoice.h"
#include "voices/percussion/ZibKick1Voice.h"
#include "voices/percussion/ZibNoiseMachineVoice.h"
#include "voices/tonal/BusVoice.h"
#include "voices/tonal/KarplusStringVoice.h"
#include "voices/tonal/MidiMachineVoice.h"
#include "voices/tonal/PlaitsChordVoice.h"
#include "voices/tonal/SimpleShapesVoice.h"
#include "voices/tonal/TB303Voice.h"
#include "voices/tonal/WavetableSynthVoice.h"

#include <array>

// Ties each voice type key to the function that builds that voice's parameter definitions. The
// functions are stored, not called, so no definition list is built here; a reader of the table
// calls the one it needs. The keys have to match those registered in makeRegistry() of the voice
// factory: a voice added there needs a row here under the same spelling, and a renamed key has to
// change in both places. The array size is written out, so it changes with the rows: a 26th row
// would not compile at 25, while a removed row would leave a value-initialised entry at the end.
std::span<const VoiceCatalogueEntry> getVoiceCatalogueEntries()
{
    // The voice factory's keys, in its order. The two sample voices share one set.
    static constexpr std::array<VoiceCatalogueEntry, 25> voiceTypes { {
        { "ZibKick1Voice", ZibKick1Voice::getStaticParameterDefinitions },
        { "ZibNoiseMachine", ZibNoiseMachineVoice::getStaticParameterDefinitions },
        { "DaisySPAnalogKick", DaisySPAnalogKickVoice::getStaticParameterDefinitions },
        { "DaisySPSnare", DaisySPSnareVoice::getStaticParameterDefinitions },
        { "DaisySPSynthKick", DaisySPSynthKickVoice::getStaticParameterDefinitions },
        { "DaisySPSynthSnare", DaisySPSynthSnareVoice::getStaticParameterDefinitions },
        { "UserSampler", SampleVoice::getStaticParameterDefinitions },
        { "RytmKick", RytmKickVoice::getStaticParameterDefinitions },
        { "SnareVoice", SnareVoice::getStaticParameterDefinitions },
        { "ClapVoice", ClapVoice::getStaticParameterDefinitions },
        { "SimpleShapes", SimpleShapesVoice::getStaticParameterDefinitions },
        { "BurstClapVoice", BurstClapVoice::getStaticParameterDefinitions },
        { "ResonantClap2Voice", ResonantClap2Voice::getStaticParameterDefinitions },
        { "DubSiren", SampleVoice::getStaticParameterDefinitions },
        { "TB303", TB303Voice::getStaticParameterDefinitions },
        { "DaisyFM", DaisyFMVoice::getStaticParameterDefinitions },
        { "FMKick", FMKickVoice::getStaticParameterDefinitions },
        { "KarplusString", KarplusStringVoice::getStaticParameterDefinitions },
        { "ModalHiHat1", ModalHiHat1Voice::getStaticParameterDefinitions },
        { "ModalHiHat2", ModalHiHat2Voice::getStaticParameterDefinitions },
        { "HiHatVoice", HiHatVoice::getStaticParameterDefinitions },
        { "PlaitsChords", PlaitsChordVoice::getStaticParameterDefinitions },
        { "WavetableSynth", WavetableSynthVoice::getStaticParameterDefinitions },
        { "BusVoice", BusVoice::getStaticParameterDefinitions },
        { "MidiMachine", MidiMachineVoice::getStaticParameterDefinitions },
    } };

    // The span only points at the array and takes its length, 25, from the array's type. The array
    // has to stay static: a plain local would be gone on return and leave the caller with a
    // dangling view. Being constexpr, it needs no run-time set-up, so the table can be read even
    // while other static objects are still being initialised.
    return voiceTypes;
}
