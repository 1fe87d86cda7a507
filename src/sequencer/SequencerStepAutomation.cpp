/*
 * Stores, reads and clears parameter values that belong to single steps of a track. A flag row per
 * parameter says which steps carry a value, and a matching value row holds the numbers. Reads work
 * on the data returned by read(), while changes are made inside edit(). The editing calls leave
 * locked tracks and locked parameters untouched.
 */
#include "Sequencer.h"

namespace
{
bool isStep (int step) noexcept
{
    // Valid steps run from 0 to numSteps - 1; this guards the array indexing in the methods below.
    return juce::isPositiveAndBelow (step, vurn::StepAutomationData::numSteps);
}
} // namespace

std::shared_ptr<const vurn::StepAutomationData> Sequencer::readStepAutomation (int track) const
{
    const auto* t = getTrack (track);
    return t != nullptr ? t->stepAutomation->read() : nullptr;
}

bool Sequencer::hasStepParameter (int track, int step, const juce::String& paramId) const
{
    if (! isStep (step))
        return false;
    const auto data = readStepAutomation (track);
    if (data == nullptr)
        return false;
    const auto* flags = vurn::findStepAutomationFlags (*data, paramId);
    return flags != nullptr && (*flags)[(size_t) step];
}

// Returns 0 for a step with no value as well as for a stored 0; hasStepParameter tells the two
// apart.
float Sequencer::getStepParameter (int track, int step, const juce::String& paramId) const
{
    if (! hasStepParameter (track, step, paramId))
        return 0.0f;
    const auto data = readStepAutomation (track);
    const auto* values = vurn::findStepAutomationValueRow (*data, paramId);
    return values != nullptr ? (*values)[(size_t) step] : 0.0f;
}

void Sequencer::setStepParameter (int track, int step, const juce::String& paramId, float value)
{
    // A step value that is not a finite number is refused: it would play as one.
    auto* t = getTrack (track);
    if (t == nullptr || ! isStep (step) || ! std::isfinite (value) || t->locked.load() || t->isParameterLocked (paramId))
        return;

    t->stepAutomation->edit ([&] (vurn::StepAutomationData& d)
    {
        // Indexing by paramId adds the row if the parameter had none. Flag and value are set in
        // one edit so that they stay paired.
        d.flags[paramId][(size_t) step] = true;
        d.values[paramId][(size_t) step] = value;
    });
}

void Sequencer::clearStepParameter (int track, int step, const juce::String& paramId)
{
    auto* t = getTrack (track);
    if (t == nullptr || ! isStep (step) || t->locked.load() || t->isParameterLocked (paramId))
        return;

    t->stepAutomation->edit ([&] (vurn::StepAutomationData& d)
    {
        // Uses find, as indexing would add an empty row for a parameter that was never automated.
        if (auto it = d.flags.find (paramId); it != d.flags.end())
            it->second[(size_t) step] = false;
        if (auto* values = vurn::findStepAutomationValueRow (d, paramId))
            (*values)[(size_t) step] = 0.0f;
    });

    // The step being played returns to the unlocked value at once.
    if (step == t->stepPosition.load())
    {
        if (auto* entry = t->findParameter (paramId); entry != nullptr && entry->isOverrideActive())
        {
            // The override has to go first, so that getValue() no longer returns the step's value
            // when it is applied to the track.
            entry->clearOverride();
            t->applyParameter (paramId, entry->getValue());
        }
    }
}

void Sequencer::clearParameterStepAutomation (int track, const juce::String& paramId)
{
    auto* t = getTrack (track);
    if (t == nullptr || t->locked.load() || t->isParameterLocked (paramId))
        return;

    // Stops before the edit when there is no row, because the indexing below would create one.
    if (vurn::findStepAutomationFlags (*t->stepAutomation->read(), paramId) == nullptr)
        return;

    t->stepAutomation->edit ([&] (vurn::StepAutomationData& d)
    {
        d.flags[paramId].fill (false);
        if (auto* values = vurn::findStepAutomationValueRow (d, paramId))
            values->fill (0.0f);
    });
}

void Sequencer::clearTrackStepAutomation (int track)
{
    // A locked track keeps every step value, a locked parameter its own.
    auto* t = getTrack (track);
    if (t == nullptr || t->locked.load())
        return;

    t->stepAutomation->edit ([&] (vurn::StepAutomationData& d)
    {
        for (auto& [id, flags] : d.flags)
        {
            // The lock is tested per parameter, so one locked row does not keep the others from
            // being cleared.
            if (t->isParameterLocked (id))
                continue;
            flags.fill (false);
            if (auto* values = vurn::findStepAutomationValueRow (d, id))
                values->fill (0.0f);
        }
    });
}

void Sequencer::clearAllStepAutomation()
{
    // Locks are honoured track by track, so locked tracks keep their values even here.
    for (int i = 0; i < getNumTracks(); ++i)
        clearTrackStepAutomation (i);
}
