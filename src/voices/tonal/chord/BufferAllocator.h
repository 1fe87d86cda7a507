#pragma once

#include <cstddef>
#include <cstdint>

namespace plaits
{
/** Hands out pieces of one fixed buffer, front to back, and never frees.

    The owner of an engine holds the buffer and the allocator; the engine takes
    its tables from it in init(), so nothing of the engine lives on the heap.
    Used by one thread at a time, never while the engine renders.
*/
class BufferAllocator
{
public:
    BufferAllocator() = default;

    /** Starts over on the buffer: all of it free. */
    void init (void* memory, std::size_t size) noexcept
    {
        start = next = static_cast<std::uint8_t*> (memory);
        total = free = (std::uint64_t) size;
    }

    /** The next n bytes, or nullptr when fewer are free. */
    void* allocate (std::size_t n) noexcept
    {
        if (next == nullptr || (std::uint64_t) n > free)
            return nullptr;

        auto* piece = next;
        next += n;
        free -= (std::uint64_t) n;
        return piece;
    }

    template <typename T>
    T* allocate (std::size_t count) noexcept
    {
        // Pieces keep the alignment of the element type.
        const auto misalignment = (std::uintptr_t) next % alignof (T);

        if (misalignment != 0 && allocate (alignof (T) - misalignment) == nullptr)
            return nullptr;

        return static_cast<T*> (allocate (count * sizeof (T)));
    }

    std::uint64_t getFreeBytes() const noexcept     { return free; }
    std::uint64_t getTotalBytes() const noexcept    { return total; }

private:
    std::uint8_t* next = nullptr;
    std::uint8_t* start = nullptr;
    std::uint64_t free = 0;
    std::uint64_t total = 0;
};
} // namespace plaits
