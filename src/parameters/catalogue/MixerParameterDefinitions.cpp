/*
 * Builds the mixer's four records directly through the long ParameterDefinition constructor
 * instead of the row tables used for the effects. A local helper supplies what the rows share,
 * including the step of 0.01 and default display settings.
 */
#include "MixerParameterDefinitions.h"

#include "parameters/ParameterDefinition.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> getMixerParameterDefinitions()
{
    const auto make = [] (const char* id, const char* name, float min, float max, float defaultValue, const char* description)
    {
        return ParameterDefinition (id, name, ParameterGroup::Mixer, ParameterConstraints { min, max, 0.01f, 1.0f, false },
                                    ParameterDisplayInfo {}, defaultValue, 0, description, ParameterGroup::Voice);
    };

    // The push order matters, because the type edits below address mute as entry 2 and solo as
    // entry 3. A row inserted before them would shift the edits to the wrong records.
    std::vector<ParameterDefinition> list;
    list.reserve (4);
    list.push_back (make ("mixer_volume", "Volume", 0.0f, 2.0f, 1.0f, "Track volume level"));
    list.push_back (make ("mixer_pan", "Pan", -1.0f, 1.0f, 0.0f, "Track pan position"));
    list.push_back (make ("mixer_mute", "Mute", 0.0f, 1.0f, 0.0f, "Track mute state"));
    list.push_back (make ("mixer_solo", "Solo", 0.0f, 1.0f, 0.0f, "Track solo state"));

    // The switches keep the continuous step of the other mixer rows.
    list[2].type = ParameterType::Boolean;
    list[3].type = ParameterType::Boolean;
    return list;
}
