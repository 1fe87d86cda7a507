/*
 * Maps each stored voice name to a function that constructs a voice of the matching class. The
 * first call of getVoiceFactories() runs makeRegistry(), which adds one row per type through
 * addVoice(); later calls return the same map. No voice is constructed while the map is filled,
 * only when a caller invokes a factory it has looked up.
 */
#include "VoiceFactory.h"

#include "DubSirenVoice.h"
#include "percussion/BurstClapVoice.h"
#include "percussion/ClapVoice.h"
#include "percussion/DaisyFMVoice.h"
#include "percussion/DaisySPAnalogKickVoice.h"
#include "percussion/DaisySPSnareVoice.h"
#include "percussion/DaisySPSynthKickVoice.h"
#include "percussion/DaisySPSynthSnareVoice.h"
#include "percussion/FMKickVoice.h"
#include "percussion/HiHatVoice.h"
#include "percussion/ModalHiHat1Voice.h"
#include "percussion/ModalHiHat2Voice.h"
#include "percussion/ResonantClap2Voice.h"
#include "percussion/RytmKickVoice.h"
#include "percussion/SnareVoice.h"
#include "percussion/ZibKick1Voice.h"
#include "percussion/ZibNoiseMachineVoice.h"
#include "tonal/BusVoice.h"
#include "tonal/KarplusStringVoice.h"
#include "tonal/MidiMachineVoice.h"
#include "tonal/SimpleShapesVoice.h"
#include "tonal/TB303Voice.h"
#include "tonal/PlaitsChordVoice.h"
#include "tonal/WavetableSynthVoice.h"
#include "UserSamplerVoice.h"

namespace
{
template <typename Voice>
[[maybe_unused]] void addVoice (VoiceFactoryMap& map, const char* key)
{
    // The lambda names the base pointer type so that every class yields the same return type.
    // Voice needs a default constructor. emplace() keeps an existing entry, so a second row with
    // the same key would be ignored without an error.
    map.emplace (key, [] { return std::unique_ptr<DrumVoice> (std::make_unique<Voice>()); });
}

VoiceFactoryMap makeRegistry()
{
    VoiceFactoryMap map;

    // One row per voice type, keyed by the stored name.
    addVoice<BusVoice> (map, "BusVoice");
    addVoice<MidiMachineVoice> (map, "MidiMachine");
    addVoice<TB303Voice> (map, "TB303");
    addVoice<KarplusStringVoice> (map, "KarplusString");
    addVoice<SimpleShapesVoice> (map, "SimpleShapes");
    addVoice<PlaitsChordVoice> (map, "PlaitsChords");
    addVoice<WavetableSynthVoice> (map, "WavetableSynth");
    addVoice<UserSamplerVoice> (map, "UserSampler");
    addVoice<DubSirenVoice> (map, "DubSiren");

    // Keys do not follow one pattern: ClapVoice keeps its suffix in the key, FMKickVoice drops it.
    // Tracks store the key, so a class can be renamed freely, but a changed key no longer matches
    // stored names.
    addVoice<FMKickVoice> (map, "FMKick");
    addVoice<ModalHiHat1Voice> (map, "ModalHiHat1");
    addVoice<ModalHiHat2Voice> (map, "ModalHiHat2");
    addVoice<ResonantClap2Voice> (map, "ResonantClap2Voice");
    addVoice<BurstClapVoice> (map, "BurstClapVoice");
    addVoice<ClapVoice> (map, "ClapVoice");
    addVoice<DaisyFMVoice> (map, "DaisyFM");
    addVoice<DaisySPAnalogKickVoice> (map, "DaisySPAnalogKick");
    addVoice<DaisySPSnareVoice> (map, "DaisySPSnare");
    addVoice<DaisySPSynthKickVoice> (map, "DaisySPSynthKick");
    addVoice<DaisySPSynthSnareVoice> (map, "DaisySPSynthSnare");
    addVoice<SnareVoice> (map, "SnareVoice");
    addVoice<HiHatVoice> (map, "HiHatVoice");
    addVoice<ZibKick1Voice> (map, "ZibKick1Voice");
    addVoice<ZibNoiseMachineVoice> (map, "ZibNoiseMachine");
    addVoice<RytmKickVoice> (map, "RytmKick");

    return map;
}
} // namespace

const VoiceFactoryMap& getVoiceFactories()
{
    static const VoiceFactoryMap registry = makeRegistry();
    return registry;
}
