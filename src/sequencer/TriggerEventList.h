#pragma once

#include "TriggerEvent.h"

#include <array>
#include <cstddef>

/** A track's pending trigger events in a fixed array, so the audio thread can
    add and drop events without allocating. Order of insertion is kept.

    Owned by its SequencerTrack; used on the audio thread (and on the message
    thread only while rendering is excluded).
*/
class TriggerEventList
{
public:
    static constexpr int capacity = 256;

    /** False (and nothing stored) when the list is full. */
    bool push (const TriggerEvent& event) noexcept
    {
        if (count >= capacity)
            return false;

        events[(size_t) count++] = event;
        return true;
    }

    /** Removes every event the predicate selects, keeping the order of the rest. */
    template <typename Predicate>
    void removeIf (Predicate&& shouldRemove) noexcept
    {
        int kept = 0;

        for (int i = 0; i < count; ++i)
            if (! shouldRemove (events[(size_t) i]))
                events[(size_t) kept++] = events[(size_t) i];

        count = kept;
    }

    void clear() noexcept                             { count = 0; }
    int size() const noexcept                         { return count; }
    bool isEmpty() const noexcept                     { return count == 0; }

    TriggerEvent& operator[] (int i) noexcept              { return events[(size_t) i]; }
    const TriggerEvent& operator[] (int i) const noexcept  { return events[(size_t) i]; }

    TriggerEvent* begin() noexcept                    { return events.data(); }
    TriggerEvent* end() noexcept                      { return events.data() + count; }
    const TriggerEvent* begin() const noexcept        { return events.data(); }
    const TriggerEvent* end() const noexcept          { return events.data() + count; }

private:
    std::array<TriggerEvent, (size_t) capacity> events {};
    int count = 0;
};
