/*
 * Keeps an entry per track id in the pattern maps, created ahead of time by addTrack so that find
 * can look it up without inserting.
 */
#include "PatternBank.h"

PatternBank::TrackPattern* PatternBank::find (int pattern, const juce::String& trackId) noexcept
{
    if (! juce::isPositiveAndBelow (pattern, numPatterns))
        return nullptr;

    auto& p = patterns[(size_t) pattern];
    const auto it = p.find (trackId);
    return it != p.end() ? &it->second : nullptr;
}

const PatternBank::TrackPattern* PatternBank::find (int pattern, const juce::String& trackId) const noexcept
{
    return const_cast<PatternBank*> (this)->find (pattern, trackId);
}

void PatternBank::addTrack (const juce::String& trackId)
{
    const int current = getCurrentPattern();
    for (int i = 0; i < numPatterns; ++i)
    {
        TrackPattern entry;
        // The current pattern's entry keeps its null snapshot; with pattern 2 current, the other
        // seven get the empty one.
        if (i != current)
            entry.stepAutomation = vurn::StepAutomationData::empty();
        // try_emplace leaves an existing entry untouched, so adding a known id again loses no
        // stored steps.
        patterns[(size_t) i].try_emplace (trackId, std::move (entry));
    }
}

void PatternBank::removeTrack (const juce::String& trackId)
{
    for (auto& p : patterns)
        p.erase (trackId);
}

void PatternBank::clear()
{
    for (auto& p : patterns)
        p.clear();
    currentPattern.store (0);
}
