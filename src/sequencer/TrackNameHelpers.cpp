#include "Sequencer.h"

#include "../voices/DrumVoice.h"

// Track name and effect-order helpers of the Sequencer: the state manager's
// snapshot, the presets, the page handlers and the host parameter names read
// tracks through these.

juce::String Sequencer::getTrackProcessorName (int track) const
{
    const auto* t = getTrack (track);
    return t != nullptr ? t->processorName : juce::String();
}

void Sequencer::setTrackCustomName (int track, const juce::String& name)
{
    if (auto* t = getTrack (track))
        t->customName = SequencerTrack::limitName (name);
}

juce::StringArray Sequencer::getEffectOrder (int track) const
{
    const auto* t = getTrack (track);
    return t != nullptr ? t->getEffectOrder() : juce::StringArray();
}

void Sequencer::setEffectOrder (int track, const juce::StringArray& order)
{
    if (auto* t = getTrack (track))
        t->setEffectOrder (order);
}

juce::String Sequencer::getTrackName (int track) const
{
    const auto* t = getTrack (track);

    if (t == nullptr)
        return DrumVoice::defaultVoiceName;

    if (t->customName.isNotEmpty())
        return t->customName;

    return t->voice != nullptr ? t->voice->getName() : juce::String (DrumVoice::defaultVoiceName);
}

juce::String Sequencer::getTrackNameNonBlocking (int track) const
{
    // The host may ask while a structural edit holds the write side.
    const TracksLock::ScopedTryRead sl (tracksLock);

    if (sl.isLocked())
        return getTrackName (track);

    return track == 0 ? juce::String ("Master") : "Track " + juce::String (track);
}
