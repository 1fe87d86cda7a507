#pragma once

#include "voices/percussion/PercussionCommon.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

/** The parameter values a tonal voice's parameterChanged() keeps for its
    triggers and its prepare: one atomic float per id, held to the id's
    definition range because the hook receives values unclamped.

    A member of its voice. store() may run on any thread (the hook's); the
    values are read on the audio thread and in prepare. Relaxed atomics: each
    value stands alone, none depends on another arriving first.
*/
template <std::size_t N>
class AtomicParameterValues
{
public:
    /** The ids must outlive the object; the ranges come from the definitions. */
    AtomicParameterValues (const char* const (&valueIds)[N],
                           const std::vector<ParameterRegistry::ParameterDefinition>& definitions,
                           const float (&initialValues)[N])
        : ids (valueIds)
    {
        percussion::loadRanges (definitions, valueIds, ranges);

        for (std::size_t i = 0; i < N; ++i)
            values[i].store (initialValues[i], std::memory_order_relaxed);
    }

    /** Any thread. Stores a finite value for one of the ids, held to its range;
        returns the id's index, or -1 when the id is not one of them or the
        value is not finite (nothing is stored then). */
    int store (const juce::String& id, float value) noexcept
    {
        if (! std::isfinite (value))
            return -1;

        for (std::size_t i = 0; i < N; ++i)
        {
            if (id == ids[i])
            {
                values[i].store (ranges[i].clip (value), std::memory_order_relaxed);
                return (int) i;
            }
        }

        return -1;
    }

    /** Any thread. */
    float operator[] (std::size_t index) const noexcept    { return values[index].load (std::memory_order_relaxed); }

private:
    const char* const* ids;
    percussion::ValueRange ranges[N];
    std::array<std::atomic<float>, N> values;
};
