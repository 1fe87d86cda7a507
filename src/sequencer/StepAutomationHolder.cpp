/*
 * Passes step-automation snapshots from writers to readers. publish swaps through exchange and
 * puts the replaced snapshot on the retired list, which collectRetired later clears of those no
 * longer read.
 */
#include "StepAutomationHolder.h"

#include <atomic>

namespace
{
std::atomic<std::uint64_t> snapshotVersions { 0 };

// One counter serves all holders and its first answer is 1, so 0 never names a snapshot.
std::uint64_t nextVersion() noexcept
{
    return snapshotVersions.fetch_add (1, std::memory_order_relaxed) + 1;
}
} // namespace

StepAutomationHolder::StepAutomationHolder()
    : data (Data::empty()), dataVersion (nextVersion())
{
}

StepAutomationHolder::~StepAutomationHolder() = default;

StepAutomationHolder::Snapshot StepAutomationHolder::read() const noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return data;
}

StepAutomationHolder::Snapshot StepAutomationHolder::read (std::uint64_t& version) const noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    version = dataVersion;
    return data;
}

StepAutomationHolder::Snapshot StepAutomationHolder::exchange (Snapshot next) noexcept
{
    if (next == nullptr)
        return {};

    // Exchanges that overlap may store their versions out of order, so compare versions for
    // equality, not for age.
    const auto version = nextVersion();
    const juce::SpinLock::ScopedLockType sl (lock);
    // After the swap next holds the old snapshot, which is returned and so never freed under the
    // spin lock.
    std::swap (data, next);
    dataVersion = version;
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
