#include "BusVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> BusVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_bus_volume", "Volume", 0, 100, 100, 1, "%", "%.0f", "Main bus output volume" },
    });

    // One send per drum track; the master track (0) has none.
    for (int track = 1; track <= 16; ++track)
    {
        const auto number = juce::String (track);
        auto send = makeDefinition ({ "", "", 0, 100, 0, 1, "%", "%.0f", "" });
        send.id = "voice_bus_track_" + number + "_volume";
        send.name = "Track " + number + " Volume";
        send.description = "Volume for track " + number;
        list.push_back (std::move (send));
    }

    return list;
}
