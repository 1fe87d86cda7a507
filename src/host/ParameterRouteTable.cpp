/*
 * Routes per-track parameter values between host and sequencer through a flat table that build()
 * fills once, one route per spec. pullFromHost() applies host moves on the audio thread and queues
 * notices by route index, which drainToStateManager() passes on from the message thread. Single
 * edits find their route by key, while whole-song passes use findSongParameters(), which relies on
 * the order sortRoutesInMapOrder() prepared. The links' last values are shared by both directions
 * and stop echoes.
 */
#include "ParameterRouteTable.h"

#include "../sequencer/Sequencer.h"
#include "../state/SequencerStateManager.h"
#include "../parameters/TrackHostParameterSpecs.h"

#include <algorithm>
#include <numeric>

juce::String ParameterRouteTable::makeKey (int trackIndex, const juce::String& paramId)
{
    // The separator keeps track 1 with id "2x" apart from track 12 with id "x".
    return juce::String (trackIndex) + ":" + paramId;
}

void ParameterRouteTable::build (juce::AudioProcessorValueTreeState& state, Sequencer&)
{
    const auto specs = buildTrackHostParameterSpecs();

    routes = std::vector<ParameterRoute> (specs.size());
    changes.prepare ((int) specs.size());
    // Each range starts inverted so that the min and max below can grow it: with 10 specs, routes
    // 4 to 6 turn { 10, 0 } into { 4, 7 }. A slot without specs keeps first >= end and is skipped
    // by the loops over it.
    routesOfTrack.fill ({ (int) specs.size(), 0 });
    routeIndexByKey.clear();
    routeIndexByKey.max_load_factor (1.0f);
    routeIndexByKey.reserve (specs.size());

    for (size_t i = 0; i < specs.size(); ++i)
    {
        const auto& spec = specs[i];
        auto& route = routes[i];
        route.paramId = spec.paramId;
        route.trackIndex = spec.trackIndex;
        // Seeded with the host's own value, so binding alone does not make a route look moved; the
        // spec's default serves when the id is missing.
        const auto* raw = state.getRawParameterValue (spec.hostId);
        route.link.bind (state, spec.hostId, raw != nullptr ? raw->load() : spec.defaultValue);
        changes.watch (route.link.getParameter(), (int) i);
        if (juce::isPositiveAndBelow (spec.trackIndex, (int) routesOfTrack.size()))
        {
            // One range per slot is enough only while a track's specs stand next to each other in
            // the list; interleaved specs would pull other tracks' routes into it.
            auto& [first, end] = routesOfTrack[(size_t) spec.trackIndex];
            first = juce::jmin (first, (int) i);
            end = juce::jmax (end, (int) i + 1);
        }
        routeIndexByKey[makeKey (spec.trackIndex, spec.paramId)] = (int) i;
    }

    // Needs the finished ranges and ids, and must be done before bound lets the other methods use
    // the table.
    sortRoutesInMapOrder();
    bound.store (true);
}

void ParameterRouteTable::pullFromHost (Sequencer& sequencer) noexcept
{
    if (! bound.load() || suppressed.load())
        return;

    // The track count is read under the list's lock; while a structural edit
    // holds it, the host's changes wait marked for the next block.
    const TracksLock::ScopedTryRead sl (sequencer.tracksLock);
    if (! sl.isLocked())
        return;

    const int numTracks = sequencer.getNumTracks();
    // Marks taken while a slot had no track were dropped below, so a new track's whole range is
    // marked again: going from 3 tracks to 5 marks slots 3 and 4. When tracks go away tracksSeen
    // falls too, so a track that returns is covered as well.
    for (int t = tracksSeen; t < juce::jmin (numTracks, (int) routesOfTrack.size()); ++t)
        changes.markRange (routesOfTrack[(size_t) t].first, routesOfTrack[(size_t) t].second);
    tracksSeen = numTracks;

    changes.takeMarked ([&] (int i)
    {
        auto& route = routes[(size_t) i];
        // A slot without a track is looked at again when its track appears.
        if (route.trackIndex >= numTracks)
            return true;

        // A value the track could not take now stays pending, unreported.
        return route.link.takeHostChange ([&] (float v)
        {
            // A refusal leaves the link's last value alone, so the same host value still counts as
            // moved at the next pull.
            return sequencer.applyHostTrackParameter (route.trackIndex, route.paramId, v);
        },
        [&] (float applied)
        {
            // A full queue drops the notice; the engine has the value already.
            const auto scope = changeFifo.write (1);
            if (scope.blockSize1 > 0)
                changeQueue[(size_t) scope.startIndex1] = { route.trackIndex, i, applied };
        });
    });
}

void ParameterRouteTable::pushToHost (int trackIndex, const juce::String& paramId, float value)
{
    if (! bound.load() || suppressed.load())
        return;

    const auto it = routeIndexByKey.find (makeKey (trackIndex, paramId));
    if (it != routeIndexByKey.end())
        routes[(size_t) it->second].link.push (value);
}

void ParameterRouteTable::sortRoutesInMapOrder()
{
    // Starts as the identity; each slot's part is then reordered within its own range, so a slot's
    // entries stay between its first and end.
    mapOrder.resize (routes.size());
    std::iota (mapOrder.begin(), mapOrder.end(), 0);

    // The track slots share one list of ids: one sort serves every slot whose list it is.
    int sortedFirst = -1, sortedSize = 0;
    for (const auto& [first, end] : routesOfTrack)
    {
        if (first >= end)
            continue;

        const int size = end - first;
        // Ids are compared position by position with the slot sorted last, so the same ids in
        // another order get a sort of their own.
        const bool sameIds = sortedFirst >= 0 && size == sortedSize
                          && std::equal (routes.begin() + first, routes.begin() + end, routes.begin() + sortedFirst,
                                         [] (const auto& a, const auto& b) { return a.paramId == b.paramId; });
        if (sameIds)
        {
            // Shifts the sorted order to this slot: with sortedFirst 0 and first 10, a 4 at
            // position 0 becomes 14 at position 10.
            for (int k = 0; k < size; ++k)
                mapOrder[(size_t) (first + k)] = mapOrder[(size_t) (sortedFirst + k)] - sortedFirst + first;
            continue;
        }

        std::sort (mapOrder.begin() + first, mapOrder.begin() + end,
                   [this] (int a, int b) { return routes[(size_t) a].paramId < routes[(size_t) b].paramId; });
        sortedFirst = first;
        sortedSize = size;
    }
}

// The pointers lead into the tracks' own maps, so the tracks must stay in place for as long as the
// caller uses the result.
std::vector<const vurn::ModulatedParameter*> ParameterRouteTable::findSongParameters (const Sequencer& sequencer) const
{
    // Each track's map is walked beside its slot's routes in the same order.
    std::vector<const vurn::ModulatedParameter*> found (routes.size(), nullptr);
    const int numTracks = juce::jmin (sequencer.getNumTracks(), (int) routesOfTrack.size());
    for (int t = 0; t < numTracks; ++t)
    {
        const auto* track = sequencer.getTrack (t);
        if (track == nullptr)
            continue;

        const auto& map = track->parameters;
        auto entry = map.begin();
        const auto [first, end] = routesOfTrack[(size_t) t];
        for (int k = first; k < end && entry != map.end(); ++k)
        {
            const auto index = (size_t) mapOrder[(size_t) k];
            int order = 0;
            // Skips map entries that sort before the route's id. With a map of a, c, d and routes
            // b, c, the route b passes a, stops at c and stays null; c then matches without the
            // walk going back. This holds only while both sides are sorted alike.
            while (entry != map.end() && (order = entry->first.compare (routes[index].paramId)) < 0)
                ++entry;
            if (entry != map.end() && order == 0)
                found[index] = &entry->second;
        }
    }
    return found;
}

void ParameterRouteTable::pushAllFromSequencer (Sequencer& sequencer)
{
    if (! bound.load() || suppressed.load())
        return;

    // The values go to the host in the routes' own order.
    const auto found = findSongParameters (sequencer);
    for (size_t i = 0; i < routes.size(); ++i)
        if (found[i] != nullptr)
            routes[i].link.push (found[i]->getBaseValue());
}

void ParameterRouteTable::markParametersTheSongHolds (const Sequencer& sequencer, std::vector<bool>& byParameterIndex) const
{
    // Suppression is not checked here, unlike in the push methods, since marking changes no value.
    if (! bound.load())
        return;

    const auto found = findSongParameters (sequencer);
    for (size_t i = 0; i < routes.size(); ++i)
        if (found[i] != nullptr)
            routes[i].link.markIn (byParameterIndex);
}

int ParameterRouteTable::drainToStateManager (SequencerStateManager& stateManager)
{
    const auto scope = changeFifo.read (changeFifo.getNumReady());
    auto drain = [&] (int start, int size)
    {
        for (int i = start; i < start + size; ++i)
        {
            const auto& change = changeQueue[(size_t) i];
            // The notice carried just the route's index, so the audio thread copied no string; the
            // id is looked up here, which works because the routes stay as built.
            stateManager.notifyTrackParameterChanged (change.trackIndex, routes[(size_t) change.routeIndex].paramId,
                                                      {}, change.value, change.value);
        }
    };
    drain (scope.startIndex1, scope.blockSize1);
    drain (scope.startIndex2, scope.blockSize2);
    return scope.blockSize1 + scope.blockSize2;
}

void ParameterRouteTable::resyncLastValues() noexcept
{
    for (auto& route : routes)
        route.link.resync();
}
