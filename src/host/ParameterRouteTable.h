#pragma once

#include "HostParameterChanges.h"
#include "HostParameterLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <unordered_map>
#include <utility>
#include <vector>

class Sequencer;

namespace vurn
{
class ModulatedParameter;
}
class SequencerStateManager;

/** Joins the per-track host parameters ("t", track, "_", id) to the tracks'
    parameters, both ways: host moves reach the engine once per block and are
    queued for the editor; page edits reach the host inside one gesture.

    Owned by the processor, built once in its constructor for all 17 track
    slots and never rebuilt. pullFromHost() runs on the audio thread, or on
    the message thread in its place before a save (the processor lets one
    at a time), and allocates nothing; the rest runs on the message thread. While a state
    loads the processor suppresses it, then resyncs it.
*/
class ParameterRouteTable
{
public:
    static constexpr int queueSize = 256;

    struct ParameterRouteChange
    {
        int trackIndex = 0;
        int routeIndex = 0;
        float value = 0.0f;
    };

    /** Message thread, once. */
    void build (juce::AudioProcessorValueTreeState& state, Sequencer& sequencer);

    /** Audio thread once per block, or the thread that saves in its turn.
        Applies the host values that moved, looking only at the parameters
        set since the last pull. */
    void pullFromHost (Sequencer& sequencer) noexcept;

    /** Message thread. A page or undo edit of a track parameter. */
    void pushToHost (int trackIndex, const juce::String& paramId, float value);

    /** Message thread. Every route whose track has the parameter takes the
        track's own value (its base, without modulation), so a host that
        reads the values back, or automates from them, keeps the song. */
    void pushAllFromSequencer (Sequencer& sequencer);

    /** Message thread, or the thread that saves holding the tracks' read
        side. Marks, by the processor's parameter index, every route whose
        track has the parameter: the values a restore of the song sets. */
    void markParametersTheSongHolds (const Sequencer& sequencer, std::vector<bool>& byParameterIndex) const;

    /** Message thread. Hands the queued notices to the state manager, oldest
        first; returns how many there were (each a change the host made). */
    int drainToStateManager (SequencerStateManager& stateManager);

    /** Message thread. Takes the host's current values as seen. */
    void resyncLastValues() noexcept;

    void setSuppressed (bool shouldBeSuppressed) noexcept { suppressed.store (shouldBeSuppressed); }
    bool isBound() const noexcept { return bound.load(); }
    int getNumRoutes() const noexcept { return (int) routes.size(); }

private:
    struct ParameterRoute
    {
        HostParameterLink link;
        juce::String paramId;
        int trackIndex = 0;
    };

    static juce::String makeKey (int trackIndex, const juce::String& paramId);
    /** The track parameter behind each route, null where its track lacks it. */
    std::vector<const vurn::ModulatedParameter*> findSongParameters (const Sequencer& sequencer) const;
    void sortRoutesInMapOrder();

    std::vector<ParameterRoute> routes;
    HostParameterChanges changes;
    // Each track slot's routes, first and one past the last, and the tracks
    // the audio thread saw last: a slot whose track appears is looked at whole.
    std::array<std::pair<int, int>, 17> routesOfTrack {};
    // Each slot's routes in the order of a track's parameter map, so a push
    // of every value walks each map once instead of looking each id up.
    std::vector<int> mapOrder;
    int tracksSeen = 0;
    std::unordered_map<juce::String, int> routeIndexByKey;

    juce::AbstractFifo changeFifo { queueSize };
    std::array<ParameterRouteChange, queueSize> changeQueue {};

    std::atomic<bool> bound { false }, suppressed { false };
};
