#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class SequencerStateManager;

/** The page's ranged randomise (RANDOMIZE_PARAMETERS_WITH_RANGES): reads
    "trackIndex", "mode" and "ranges", files the request with the state
    manager and answers at once, before the randomisation runs. A payload
    without a valid track or without ranges is answered with an error and
    requests nothing. Message thread; replies exactly once. */
void randomizeParameters (const juce::var& payload, SequencerStateManager& stateManager,
                          const std::function<void (const juce::var&)>& reply);
