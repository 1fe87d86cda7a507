#include "SequencerStateManager.h"

#include "../sequencer/Sequencer.h"
#include "StateManagerHost.h"

SequencerStateManager::SequencerStateManager (StateManagerHost& h)
    : host (h)
{
    startTimer (50);
}

SequencerStateManager::~SequencerStateManager()
{
    stopTimer();
}

void SequencerStateManager::ensureMacroTimerRunning() noexcept
{
    // The macro timer runs for the manager's whole life, so there is nothing
    // to start here.
}

void SequencerStateManager::notifyRecordingStateChangedAsync (bool) noexcept {}

void SequencerStateManager::refreshAndBroadcast() {}

void SequencerStateManager::timerCallback()
{
    macroTimerTicks.fetch_add (1);
}

//==============================================================================
void SequencerStateManager::notifyTrackParameterChanged (int trackIndex, const juce::String& paramId,
                                                         const juce::String& group, float value, float modulatedValue)
{
    const TrackParameterChangedEvent event { trackIndex, paramId, value, modulatedValue, group };
    for (const auto& listener : std::vector (trackParameterListeners))
        listener (event);
}

void SequencerStateManager::notifyLfoChanged (const LfoChangedEvent& event)
{
    for (const auto& listener : std::vector (lfoListeners))
        listener (event);
}

void SequencerStateManager::notifyMacroChanged (const MacroChangedEvent& event)
{
    for (const auto& listener : std::vector (macroListeners))
        listener (event);
}

void SequencerStateManager::addTrackParameterChangedListener (std::function<void (const TrackParameterChangedEvent&)> listener)
{
    trackParameterListeners.push_back (std::move (listener));
}

void SequencerStateManager::addLfoChangedListener (std::function<void (const LfoChangedEvent&)> listener)
{
    lfoListeners.push_back (std::move (listener));
}

void SequencerStateManager::addMacroChangedListener (std::function<void (const MacroChangedEvent&)> listener)
{
    macroListeners.push_back (std::move (listener));
}

void SequencerStateManager::setMacroName (int macroIndex, const juce::String& name)
{
    if (! juce::isPositiveAndBelow (macroIndex, 8))
        return;
    host.getSequencer().macroManager.setMacroName (macroIndex, name);
    host.refreshMacroParameterName (macroIndex);
    refreshAndBroadcast();
}

void SequencerStateManager::notifyTrackTriggered (int trackIndex) noexcept
{
    if (juce::isPositiveAndBelow (trackIndex, 32))
        triggeredTracks.fetch_or (1u << (unsigned) trackIndex);
}
