/*
 * Fills tracks with random content: step triggers, track parameter values and per-step automation.
 * Some entry points walk the tracks and others take one track index, and both pass over a locked
 * track. A value is drawn either across a parameter's full span by randomValueInRange, or inside a
 * caller's range or list by drawRangeValue; both paths end with the result held inside its bounds.
 * Step automation is rewritten through the track's stepAutomation edit, or step by step through
 * setStepParameter when ranges are given. isSkippedByRandomiser decides which ids receive no drawn
 * value.
 */
#include "Sequencer.h"

#include "../parameters/ParameterRegistry.h"
#include "../voices/DrumVoice.h"
#include "../voices/ParameterInfo.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
using Registry = ParameterRegistry::Registry;
using ParameterRegistry::ParameterFlags;
using ParameterRegistry::ScalingCurve;

// The same density as rangedPatternDensity: percentForDensity turns 0.3 into 30.
constexpr int patternDensityPercent = 30;
constexpr float rangedPatternDensity = 0.3f;
constexpr int stepParameterLimit = 10;
constexpr int stepOnBelowPercent = 50;

/** The effects' on/off switches and what the page never shows stay as they are. */
bool isSkippedByRandomiser (const juce::String& id)
{
    // Tested by name first, so a switch is skipped even when the registry has no definition for
    // it.
    if (id.endsWith ("_enabled") || id == "enabled")
        return true;
    const auto* d = Registry::getInstance().findDefinition (id);
    return d != nullptr && d->hasFlag (ParameterFlags::HiddenFromUI);
}

int percentForDensity (float density) noexcept
{
    // NaN needs its own test: it compares false with everything, and converting it to int would be
    // undefined.
    if (std::isnan (density) || density < 0.0f)
        return 0;
    if (density > 1.0f)
        return 100;
    // Halves go to the even neighbour.
    return (int) std::nearbyint (density * 100.0f);
}

float snapToStep (float v, float step) noexcept
{
    // The grid counts from zero, not from a parameter's minimum: 0.37 with step 0.25 gives 0.25. A
    // step of zero or less leaves the value continuous.
    return step > 0.0f ? std::round (v / step) * step : v;
}

bool isLogarithmic (const ParameterRegistry::ParameterDefinition* d) noexcept
{
    return d != nullptr && d->scalingCurve == ScalingCurve::Logarithmic;
}

bool hasAnyStepOn (const vurn::StepAutomationData& steps, const juce::String& id)
{
    const auto* flags = vurn::findStepAutomationFlags (steps, id);
    return flags != nullptr && std::find (flags->begin(), flags->end(), true) != flags->end();
}

/** The steps a range writes: its own list (steps outside 0..63 dropped), or all of them. */
std::vector<int> stepsOfRange (const std::vector<int>* indices)
{
    std::vector<int> steps;
    // A missing or empty list means all steps, but a list holding only out-of-range steps yields
    // none. Duplicates are kept, so such a step is simply written twice.
    if (indices != nullptr && ! indices->empty())
    {
        for (const int s : *indices)
            if (juce::isPositiveAndBelow (s, Sequencer::numSteps))
                steps.push_back (s);
        return steps;
    }
    steps.resize ((size_t) Sequencer::numSteps);
    std::iota (steps.begin(), steps.end(), 0);
    return steps;
}

template <typename List>
const typename List::value_type* entryOrNull (const List& list, size_t i) noexcept
{
    return i < list.size() ? &list[i] : nullptr;
}
} // namespace

//==============================================================================
float Sequencer::randomValueInRange (const ParameterInfo& info)
{
    const float t = randomiserRandom.nextUnit();
    const auto* d = Registry::getInstance().findDefinition (info.id);

    // A logarithmic parameter is drawn evenly in ratio: from 20 to 20000, t = 0.5 gives about 632,
    // where the linear form gives 10010. The ratio needs both ends above zero, so other spans fall
    // back to linear.
    float v = isLogarithmic (d) && info.minValue > 0.0f && info.maxValue > 0.0f
                  ? info.minValue * std::pow (info.maxValue / info.minValue, t)
                  : info.minValue + t * (info.maxValue - info.minValue);
    v = snapToStep (v, info.step);
    // Snapping can leave the span, so the clamp comes last: with 0 to 1 and step 0.6, a draw near
    // 1 snaps to 1.2 and returns 1. A bound that is off the grid can therefore be returned as it
    // is.
    return std::max (std::min (v, info.maxValue), info.minValue);
}

float Sequencer::randomValueBetween (const juce::String& paramId, float low, float high)
{
    const float t = randomiserRandom.nextUnit();
    // low may be above high: from 0.8 to 0.2, t = 0.25 gives 0.65. An id without a definition
    // keeps this linear, unsnapped value.
    float v = low + t * (high - low);

    if (const auto* d = Registry::getInstance().findDefinition (paramId))
    {
        if (isLogarithmic (d) && low > 0.0f && high > 0.0f)
            v = low * std::pow (high / low, t);
        v = snapToStep (v, d->step);
    }
    // The bounds are sorted here because a reversed range would otherwise clamp to the wrong end.
    return std::max (std::min (v, std::max (low, high)), std::min (low, high));
}

float Sequencer::drawRangeValue (const RandomizeRange& range, const std::vector<float>& allowedValues)
{
    // A listed value is returned exactly as given, neither snapped nor clamped, and the range's
    // minimum and maximum play no part.
    if (! allowedValues.empty())
        return allowedValues[(size_t) (randomiserRandom.nextInt() % (int) allowedValues.size())];
    return randomValueBetween (range.paramId, range.minValue, range.maxValue);
}

//==============================================================================
void Sequencer::setStepTriggers (SequencerTrack& track, int percent)
{
    // Every step, whatever the track's length.
    for (auto& step : track.steps)
        step.store (drawPercentage() < percent);
}

void Sequencer::randomizeStepTriggers (int track, float density)
{
    auto* t = getTrack (track);
    if (t == nullptr || t->isMaster || t->locked.load())
        return;
    setStepTriggers (*t, percentForDensity (density));
}

void Sequencer::randomizePattern()
{
    // The percentage is a chance taken separately for each step, so the number of triggers varies
    // from track to track.
    for (auto& t : tracks)
        if (! t->isMaster && ! t->locked.load())
            setStepTriggers (*t, patternDensityPercent);
}

//==============================================================================
void Sequencer::randomizeTrackParameters()
{
    // There is no test for the master here, unlike in the pattern methods: its parameters are
    // drawn too.
    for (int i = 0; i < getNumTracks(); ++i)
    {
        auto* t = getTrack (i);
        if (t->locked.load())
            continue;

        for (const auto& info : getTrackParameterInfos (i))
            if (! t->isParameterLocked (info.id) && ! isSkippedByRandomiser (info.id))
                setTrackParameter (i, info.id, randomValueInRange (info));
    }
}

void Sequencer::randomizeStepValues (vurn::StepAutomationData& steps, const ParameterInfo& info)
{
    // operator[] adds a missing id with every flag off and every value 0.
    auto& flags = steps.flags[info.id];
    auto& values = steps.values[info.id];
    for (size_t s = 0; s < (size_t) numSteps; ++s)
    {
        if (drawPercentage() >= stepOnBelowPercent)
        {
            // Only the flag is cleared; the step's stored value stays behind it.
            flags[s] = false;
            continue;
        }
        flags[s] = true;
        values[s] = randomValueInRange (info);
    }
}

// Chooses which parameters get step automation, aiming at limit automated ones in total. With 30
// parameters, 4 of them automated and a limit of 10, it picks 6 of the other 26 and leaves the 4
// alone. Once the target is reached, it picks that many from the whole list instead, automated or
// not.
std::vector<ParameterInfo> Sequencer::pickStepRandomizeParameters (const std::vector<ParameterInfo>& parameters,
                                                                   const vurn::StepAutomationData& steps, int limit)
{
    const auto shuffle = [this] (std::vector<size_t>& order)
    {
        // Fisher-Yates from the end: each position swaps with one at or below it. The cast applies
        // before the remainder, so a negative draw still gives an index from 0 to i. Empty and
        // single-entry lists skip the loop.
        for (size_t i = order.size(); i-- > 1;)
            std::swap (order[i], order[(size_t) randomiserRandom.nextInt() % (i + 1)]);
    };

    // Pointers into the caller's list, valid because that list is not changed during the call.
    std::vector<const ParameterInfo*> candidates;
    for (const auto& info : parameters)
        if (! hasAnyStepOn (steps, info.id))
            candidates.push_back (&info);

    const int automated = (int) (parameters.size() - candidates.size());
    const int target = std::min ((int) parameters.size(), limit);
    const int missing = target - automated;

    std::vector<ParameterInfo> picked;
    if (missing > 0)
    {
        std::vector<size_t> order (candidates.size());
        std::iota (order.begin(), order.end(), size_t { 0 });
        shuffle (order);
        for (size_t k = 0; k < std::min ((size_t) missing, order.size()); ++k)
            picked.push_back (*candidates[order[k]]);
        return picked;
    }

    std::vector<size_t> order (parameters.size());
    std::iota (order.begin(), order.end(), size_t { 0 });
    shuffle (order);
    // A negative limit must become zero before the cast, or it would turn into a huge count.
    for (size_t k = 0; k < (size_t) std::max (target, 0); ++k)
        picked.push_back (parameters[order[k]]);
    return picked;
}

void Sequencer::randomizeStepParameters()
{
    for (int i = 0; i < getNumTracks(); ++i)
    {
        auto* t = getTrack (i);
        if (t->locked.load())
            continue;

        const auto parameters = getTrackParameterInfos (i);
        if (parameters.empty())
            continue;

        // Picked on the copy about to be installed: it holds what the track holds now.
        t->stepAutomation->edit ([&] (vurn::StepAutomationData& steps)
        {
            // Locks and skipped ids are checked after the pick, so such a parameter uses up one of
            // the places and a track may get fewer than the limit.
            for (const auto& info : pickStepRandomizeParameters (parameters, steps, stepParameterLimit))
                if (! t->isParameterLocked (info.id) && ! isSkippedByRandomiser (info.id))
                    randomizeStepValues (steps, info);
        });
    }
}

void Sequencer::randomizeStepParametersForTrackParameter (int track, const juce::String& paramId)
{
    auto* t = getTrack (track);
    if (t == nullptr || t->locked.load() || t->isParameterLocked (paramId) || isSkippedByRandomiser (paramId)
        || t->voice == nullptr)
        return;

    // Only the voice's own parameters; effect and mixer ids are not among them.
    const auto& voiceInfos = t->voice->getCachedParameterInfos();
    const auto it = std::find_if (voiceInfos.begin(), voiceInfos.end(),
                                  [&] (const ParameterInfo& info) { return info.id == paramId; });
    if (it == voiceInfos.end())
        return;

    // Copied so that the edit does not depend on the voice's cached list.
    const ParameterInfo info = *it;
    t->stepAutomation->edit ([&] (vurn::StepAutomationData& steps) { randomizeStepValues (steps, info); });
}

//==============================================================================
void Sequencer::enableEffectsForParameters (const std::vector<RandomizeRange>& ranges, int track)
{
    static constexpr std::pair<const char*, const char*> switches[] {
        { "delay_", "delay_enabled" },
        { "filter_", "filter_enabled" },
        { "amplifier_", "amplifier_enabled" },
        { "distortion_", "distortion_enabled" },
        { "reverb_", "reverb_enabled" },
    };

    // Turns on the effect that each range belongs to, so that its new values can be heard: an id
    // beginning with filter_ sets filter_enabled to 1. Ids with none of these prefixes change no
    // switch.
    for (const auto& range : ranges)
    {
        for (const auto& [prefix, switchId] : switches)
        {
            if (range.paramId.startsWith (prefix))
            {
                setTrackParameter (track, switchId, 1.0f);
                break;
            }
        }
    }
}

void Sequencer::randomizeWithRanges (int track, int mode, const std::vector<RandomizeRange>& ranges,
                                     const std::vector<std::vector<int>>& stepIndices,
                                     const std::vector<std::vector<float>>& allowedValues)
{
    // Checked in debug builds only; the lookups below accept shorter lists in any build.
    jassert (stepIndices.size() == ranges.size() && allowedValues.size() == ranges.size());

    auto* t = getTrack (track);
    if (t == nullptr || t->locked.load())
        return;

    // A list shorter than the ranges counts as empty entries.
    static const std::vector<float> noValues;
    // Returns a reference, so the empty case needs an object that outlives the call.
    const auto valuesOf = [&] (size_t i) -> const std::vector<float>&
    {
        const auto* values = entryOrNull (allowedValues, i);
        return values != nullptr ? *values : noValues;
    };

    // Clears all steps of every range's parameter before anything is written. Two ranges may share
    // an id, say one for steps 0 to 31 and one for 32 to 63; clearing inside the write loop would
    // erase the first one's values.
    const auto clearSteps = [&]
    {
        for (const auto& range : ranges)
            if (! isSkippedByRandomiser (range.paramId))
                for (int s = 0; s < numSteps; ++s)
                    clearStepParameter (track, s, range.paramId);
    };

    const auto writeSteps = [&] (size_t i)
    {
        // Each step gets its own draw, not one value shared by the range.
        for (const int s : stepsOfRange (entryOrNull (stepIndices, i)))
            setStepParameter (track, s, ranges[i].paramId, drawRangeValue (ranges[i], valuesOf (i)));
    };

    switch (mode)
    {
        case RandomizeMode::trackParameters:
            enableEffectsForParameters (ranges, track);
            for (size_t i = 0; i < ranges.size(); ++i)
                if (! isSkippedByRandomiser (ranges[i].paramId))
                    setTrackParameter (track, ranges[i].paramId, drawRangeValue (ranges[i], valuesOf (i)));
            break;

        case RandomizeMode::stepParameters:
            enableEffectsForParameters (ranges, track);
            clearSteps();
            for (size_t i = 0; i < ranges.size(); ++i)
                if (! isSkippedByRandomiser (ranges[i].paramId))
                    writeSteps (i);
            break;

        case RandomizeMode::pattern:
            if (! t->isMaster)
                randomizeStepTriggers (track, rangedPatternDensity);
            break;

        case RandomizeMode::all:
            enableEffectsForParameters (ranges, track);
            clearSteps();
            for (size_t i = 0; i < ranges.size(); ++i)
            {
                if (isSkippedByRandomiser (ranges[i].paramId))
                    continue;
                // The track value and the step values are separate draws from the same range or
                // list.
                setTrackParameter (track, ranges[i].paramId, drawRangeValue (ranges[i], valuesOf (i)));
                writeSteps (i);
            }
            if (! t->isMaster)
                randomizeStepTriggers (track, rangedPatternDensity);
            break;

        // An unknown mode changes nothing.
        default:
            break;
    }
}
