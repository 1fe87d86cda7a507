#include "VoiceFactory.h"

#include "DubSirenVoice.h"
#include "percussion/BurstClapVoice.h"
#include "percussion/ClapVoice.h"
#include "percussion/FMKickVoice.h"
#include "percussion/ModalHiHat1Voice.h"
#include "percussion/ModalHiHat2Voice.h"
#include "percussion/ResonantClap2Voice.h"
#include "UserSamplerVoice.h"

namespace
{
template <typename Voice>
[[maybe_unused]] void addVoice (VoiceFactoryMap& map, const char* key)
{
    map.emplace (key, [] { return std::unique_ptr<DrumVoice> (std::make_unique<Voice>()); });
}

VoiceFactoryMap makeRegistry()
{
    VoiceFactoryMap map;

    // One row per voice type, keyed by the stored name, e.g.
    // addVoice<ZibKick1Voice> (map, "ZibKick1Voice");
    addVoice<UserSamplerVoice> (map, "UserSampler");
    addVoice<DubSirenVoice> (map, "DubSiren");

    addVoice<FMKickVoice> (map, "FMKick");
    addVoice<ModalHiHat1Voice> (map, "ModalHiHat1");
    addVoice<ModalHiHat2Voice> (map, "ModalHiHat2");
    addVoice<ResonantClap2Voice> (map, "ResonantClap2Voice");
    addVoice<BurstClapVoice> (map, "BurstClapVoice");
    addVoice<ClapVoice> (map, "ClapVoice");

    return map;
}
} // namespace

const VoiceFactoryMap& getVoiceFactories()
{
    static const VoiceFactoryMap registry = makeRegistry();
    return registry;
}
