/*
 * Checks the page's randomise request, files it with the state manager and answers in the same
 * call. The track is checked before the ranges, so a payload with both wrong reports only the
 * track.
 */
#include "RandomizeParametersAction.h"

#include "../sequencer/Sequencer.h"
#include "ParameterRangeParsing.h"
#include "SequencerStateManager.h"

namespace
{
// The match is exact and case-sensitive. Missing, non-text and unknown modes all fall back to
// trackParameters, so a misspelt mode still randomises.
int modeCode (const juce::var& mode)
{
    if (! mode.isString())
        return Sequencer::RandomizeMode::trackParameters;
    const auto text = mode.toString();
    if (text == "stepParameters") return Sequencer::RandomizeMode::stepParameters;
    if (text == "pattern")        return Sequencer::RandomizeMode::pattern;
    if (text == "all")            return Sequencer::RandomizeMode::all;
    return Sequencer::RandomizeMode::trackParameters;
}
} // namespace

void randomizeParameters (const juce::var& payload, SequencerStateManager& stateManager,
                          const std::function<void (const juce::var&)>& reply)
{
    const auto* object = payload.getDynamicObject();
    const auto track = object != nullptr ? object->getProperty ("trackIndex") : juce::var();

    // The request runs later, so a track it would ignore must be refused now,
    // while the page can still be told.
    const bool isNumber = track.isInt() || track.isInt64() || track.isDouble();
    const double number = isNumber ? (double) track : 0.0;
    // The finite check must precede the cast, because converting NaN or infinity to int is
    // undefined. Fractions are cut off: 2.9 means track 2.
    if (! isNumber || ! std::isfinite (number)
        || ! juce::isPositiveAndBelow ((int) number, stateManager.getSequencer().getNumTracks()))
    {
        reply ("Error: Invalid track index");
        return;
    }

    auto ranges = parseParameterRanges (payload);
    if (ranges.empty())
    {
        reply ("Error: No parameter ranges provided");
        return;
    }

    // The object can't be null here, as a null one leaves the track void and has already been
    // refused.
    stateManager.requestRandomizeWithRanges ((int) number, modeCode (object->getProperty ("mode")), std::move (ranges),
                                             "Randomize Parameters");
    reply ("Randomized successfully");
}
