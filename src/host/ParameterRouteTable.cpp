#include "ParameterRouteTable.h"

#include "../sequencer/Sequencer.h"
#include "../state/SequencerStateManager.h"
#include "../parameters/TrackHostParameterSpecs.h"

juce::String ParameterRouteTable::makeKey (int trackIndex, const juce::String& paramId)
{
    return juce::String (trackIndex) + ":" + paramId;
}

void ParameterRouteTable::build (juce::AudioProcessorValueTreeState& state, Sequencer&)
{
    const auto specs = buildTrackHostParameterSpecs();

    routes = std::vector<ParameterRoute> (specs.size());
    routeIndexByKey.clear();
    routeIndexByKey.max_load_factor (1.0f);
    routeIndexByKey.reserve (specs.size());

    for (size_t i = 0; i < specs.size(); ++i)
    {
        const auto& spec = specs[i];
        auto& route = routes[i];
        route.paramId = spec.paramId;
        route.trackIndex = spec.trackIndex;
        const auto* raw = state.getRawParameterValue (spec.hostId);
        route.link.bind (state, spec.hostId, raw != nullptr ? raw->load() : spec.defaultValue);
        routeIndexByKey[makeKey (spec.trackIndex, spec.paramId)] = (int) i;
    }

    bound.store (true);
}

void ParameterRouteTable::pullFromHost (Sequencer& sequencer) noexcept
{
    if (! bound.load() || suppressed.load())
        return;

    const int numTracks = sequencer.getNumTracks();
    for (size_t i = 0; i < routes.size(); ++i)
    {
        auto& route = routes[i];
        if (route.trackIndex >= numTracks)
            continue;

        // A value the track could not take now stays pending, unreported.
        const auto applied = route.link.applyHostChange ([&] (float v)
        {
            return sequencer.applyHostTrackParameter (route.trackIndex, route.paramId, v);
        });
        if (! applied)
            continue;

        // A full queue drops the notice; the engine has the value already.
        const auto scope = changeFifo.write (1);
        if (scope.blockSize1 > 0)
            changeQueue[(size_t) scope.startIndex1] = { route.trackIndex, (int) i, *applied };
    }
}

void ParameterRouteTable::pushToHost (int trackIndex, const juce::String& paramId, float value)
{
    if (! bound.load() || suppressed.load())
        return;

    const auto it = routeIndexByKey.find (makeKey (trackIndex, paramId));
    if (it != routeIndexByKey.end())
        routes[(size_t) it->second].link.push (value);
}

void ParameterRouteTable::drainToStateManager (SequencerStateManager& stateManager)
{
    const auto scope = changeFifo.read (changeFifo.getNumReady());
    auto drain = [&] (int start, int size)
    {
        for (int i = start; i < start + size; ++i)
        {
            const auto& change = changeQueue[(size_t) i];
            stateManager.notifyTrackParameterChanged (change.trackIndex, routes[(size_t) change.routeIndex].paramId,
                                                      {}, change.value, change.value);
        }
    };
    drain (scope.startIndex1, scope.blockSize1);
    drain (scope.startIndex2, scope.blockSize2);
}

void ParameterRouteTable::resyncLastValues() noexcept
{
    for (auto& route : routes)
        route.link.resync();
}
