#pragma once

#include "parameters/ParameterTypes.h"

#include <juce_core/juce_core.h>

#include <vector>

/** The 24 tempo-synced note lengths from "1/64" to "2T": each base value,
    then its dotted (".") and triplet ("T") form. A choice parameter stores
    the position in this list. Built on first use; any thread may read it. */
const juce::StringArray& getTempoSyncDivisionNames();

/** The fraction of a whole note that a division of that list lasts ("1/16"
    is 0.0625, "2T" is 4/3); an index outside 0..23 is held to the nearest. */
double getTempoSyncDivisionFraction (int index) noexcept;

/** The lengths of that list as the engine plays them: each name with the
    fraction above counted in beats (a ratchet of "1/16" repeats a quarter
    of a step apart), for the page to show the time a choice plays. */
std::vector<ParameterRegistry::TempoDivision> getTempoSyncDivisionLengths();

/** Builds the six per-step trigger definitions (repeats, repeat time,
    condition, probability, latch, step offset) and registers them with the
    process-wide registry under "DrumVoice". Message thread, once per process. */
void getTriggerParameterDefinitions();
