#pragma once

#include <cstdint>

namespace quaro::test
{
/** Counts heap allocations, frees and blocking lock calls made by threads
    that are marked as real-time.

    The counters come from replaced global allocation functions and from
    interposed pthread calls, so they see JUCE's HeapBlock (malloc) as well as
    operator new. A test marks the thread that renders, runs the code under
    test, and asserts that nothing was counted.

    Sanitizer builds replace malloc themselves; there `isActive()` is false and
    tests that rely on the counts skip.
*/
struct RealtimeCounts
{
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    std::uint64_t lockWaits = 0;

    bool operator== (const RealtimeCounts&) const = default;

    /** Sums what several measured scopes counted. */
    RealtimeCounts& operator+= (const RealtimeCounts& other) noexcept
    {
        allocations += other.allocations;
        frees += other.frees;
        lockWaits += other.lockWaits;
        return *this;
    }
};

/** The most heap bytes in use at once, above the level at its start, while
    it lives; the allocations of every thread count, so a test can bound the
    memory an operation takes at its peak. One at a time. Sanitizer builds
    replace malloc themselves; there `isActive()` is false and it reads 0. */
class ScopedHeapPeak
{
public:
    ScopedHeapPeak();
    ~ScopedHeapPeak();

    std::int64_t peakBytes() const noexcept;

    static bool isActive() noexcept;
};

class ScopedRealtimeThread
{
public:
    ScopedRealtimeThread();
    ~ScopedRealtimeThread();

    /** What this thread did since the scope began. */
    RealtimeCounts counts() const;

    static bool isActive() noexcept;

private:
    RealtimeCounts start;
};
} // namespace quaro::test
