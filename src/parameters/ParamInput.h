#pragma once

#include <atomic>

namespace vurn
{
/** One input of a ModulatedParameter: a single float, 0 until written.

    Inputs are shared: a parameter hands out references to its inputs, so an
    owner may keep one and still see the value. Any thread may read or write
    an input; a reader always sees one write whole.

    Writing an input directly does not tell its parameter to recompute: go
    through ModulatedParameter::setInput for that.
*/
struct ParamInput
{
    /** Any thread, lock-free. */
    float get() const noexcept { return value.load (std::memory_order_relaxed); }

    /** Any thread, lock-free. */
    void set (float newValue) noexcept { value.store (newValue, std::memory_order_relaxed); }

    std::atomic<float> value { 0.0f };

    static_assert (std::atomic<float>::is_always_lock_free);
};
} // namespace vurn
