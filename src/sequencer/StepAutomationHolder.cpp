#include "StepAutomationHolder.h"

StepAutomationHolder::StepAutomationHolder()
    : data (Data::empty())
{
}

StepAutomationHolder::~StepAutomationHolder() = default;

StepAutomationHolder::Snapshot StepAutomationHolder::read() const noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return data;
}

StepAutomationHolder::Snapshot StepAutomationHolder::exchange (Snapshot next) noexcept
{
    if (next == nullptr)
        return {};

    const juce::SpinLock::ScopedLockType sl (lock);
    std::swap (data, next);
    return next;
}

void StepAutomationHolder::publish (Snapshot next)
{
    if (next == nullptr)
        next = Data::empty();

    auto old = exchange (std::move (next));

    // The shared empty snapshot lives for the whole process: nothing to retire.
    if (old == Data::empty())
        old.reset();

    const std::lock_guard guard (retiredLock);
    retired.retire (std::move (old));
}

void StepAutomationHolder::collectRetired()
{
    const std::lock_guard guard (retiredLock);
    retired.collect();
}

size_t StepAutomationHolder::getNumRetired() const
{
    const std::lock_guard guard (retiredLock);
    return retired.size();
}
