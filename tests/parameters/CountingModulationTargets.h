/*
 * Fakes the tracks that modulation is written to, so a test can tell when a manager looks them up
 * and what value lands where. Reading an id or resolving a destination raises a counter; lookups
 * sums both over the listed tracks, while writes go uncounted.
 */
#pragma once

#include "parameters/ModulationTarget.h"

#include <vector>

namespace quaro::test
{
/** A track that counts every id read and every destination it resolves, with
    one entry that every destination writes into. */
struct CountingTrack final : vurn::ModulationTarget
{
    explicit CountingTrack (juce::String trackId) : id (std::move (trackId)) {}

    const juce::String& getTrackId() const noexcept override
    {
        ++idReads;
        return id;
    }

    Destination findDestination (const juce::String&, MixerEntries) override
    {
        ++resolves;
        Destination d;
        // Ignores the id asked for and points into this track, so the track must outlive the
        // destination.
        d.entry = &entry;
        return d;
    }

    void writeModulation (const Destination& d, int input, float value) noexcept override
    {
        d.entry->setInput (input, value);
    }

    juce::String id;
    vurn::ModulatedParameter entry { 1.0f, -1.0f };
    mutable int idReads = 0;
    int resolves = 0;
};

/** The tracks, by position. */
struct CountingTracks final : vurn::ModulationTargets
{
    int getNumModulationTargets() const noexcept override { return (int) tracks.size(); }
    vurn::ModulationTarget* getModulationTarget (int index) const noexcept override
    {
        return index >= 0 && index < (int) tracks.size() ? tracks[(size_t) index] : nullptr;
    }

    int lookups() const
    {
        int n = 0;
        for (auto* t : tracks)
            n += t->idReads + t->resolves;
        return n;
    }

    // Not owned; the test keeps them alive.
    std::vector<CountingTrack*> tracks;
};
} // namespace quaro::test
