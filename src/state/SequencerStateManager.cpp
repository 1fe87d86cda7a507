#include "SequencerStateManager.h"

#include "../sequencer/Sequencer.h"

SequencerStateManager::SequencerStateManager (RI909Processor& p)
    : processor (p)
{
    startTimer (50);
}

SequencerStateManager::~SequencerStateManager()
{
    stopTimer();
}

juce::AudioProcessorValueTreeState::ParameterLayout SequencerStateManager::createStaticParameterLayout (Sequencer&)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int i = 1; i <= 8; ++i)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "macro" + juce::String (i), 0 },
                                                                 "Macro " + juce::String (i),
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));

    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "trackVolume_0", 0 }, "Master Volume",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f, 0.4f), 0.8f));
    for (int t = 1; t <= 16; ++t)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "trackVolume_" + juce::String (t), 0 },
                                                                 "Track " + juce::String (t) + " Volume",
                                                                 juce::NormalisableRange<float> (0.0f, 2.0f, 0.001f, 0.4f), 0.5f));

    juce::StringArray patterns;
    for (int i = 1; i <= 8; ++i)
        patterns.add (juce::String (i));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "currentPattern", 1 }, "Pattern", patterns, 0));

    return layout;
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
