#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace vurn
{
/** Keeps the snapshots a copy-on-write writer replaced until no reader holds
    them any more, so the last reference is always dropped here, on the
    writer's thread, and never by the audio thread that was reading.

    Owned by the manager that publishes the snapshots. Message thread only:
    call it with the manager's writer lock held.
*/
template <typename Snapshot>
class RetiredSnapshots
{
public:
    /** Takes the replaced snapshot and frees every retired one nobody reads. */
    void retire (std::shared_ptr<const Snapshot> old)
    {
        collect();
        if (old != nullptr)
            retired.push_back (std::move (old));
    }

    /** Frees the retired snapshots whose readers have all let go. */
    void collect()
    {
        retired.erase (std::remove_if (retired.begin(), retired.end(),
                                       [] (const auto& s) { return s.use_count() <= 1; }),
                       retired.end());
    }

    size_t size() const noexcept { return retired.size(); }

private:
    std::vector<std::shared_ptr<const Snapshot>> retired;
};
} // namespace vurn
