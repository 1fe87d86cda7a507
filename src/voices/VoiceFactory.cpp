#include "VoiceFactory.h"

#include "DubSirenVoice.h"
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

    return map;
}
} // namespace

const VoiceFactoryMap& getVoiceFactories()
{
    static const VoiceFactoryMap registry = makeRegistry();
    return registry;
}
