/*
 * Reads a component state from a host stream into a block, then decides whether that block may go
 * on to the wrapper. readStream() collects the bytes under a limit, and prepareForWrapper() looks
 * at how the block ends. It compares the end with three reference tails that makeTail() builds
 * once and tail() hands out. A state without the closing name gets the empty tail appended; one
 * with the name must match a reference byte for byte.
 */
#include "ComponentStateGuard.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
const char* const privateDataName = "JUCEPrivateData";
// The 15 characters without the terminating zero, which the tail does not carry.
constexpr size_t privateDataNameBytes = 15;
/** Bytes asked of the host's stream at a time. */
constexpr juce::int64 readChunkBytes = 1 << 16;

// The empty tail comes to 8 + 0 + 8 + 15 = 31 bytes, the same 31 that maxStateBytes sets aside.
juce::MemoryBlock makeTail (ComponentStateGuard::Tail kind)
{
    // As the wrapper writes it: zeros, the private data, its size, the name.
    juce::MemoryOutputStream out;
    out.writeInt64 (0);

    if (kind != ComponentStateGuard::Tail::noPrivateData)
    {
        juce::ValueTree privateData (privateDataName);
        privateData.setProperty ("Bypass", kind == ComponentStateGuard::Tail::bypassOn, nullptr);
        privateData.writeToStream (out);
    }

    // Taken before this number itself is written, so subtracting the 8 leading zeros leaves the
    // size of the value tree alone, or 0 without one.
    out.writeInt64 ((juce::int64) out.getDataSize() - 8);
    out.write (privateDataName, privateDataNameBytes);
    return out.getMemoryBlock();
}

bool endsWith (const juce::MemoryBlock& data, const void* bytes, size_t size) noexcept
{
    return data.getSize() >= size && std::memcmp (static_cast<const char*> (data.getData()) + data.getSize() - size, bytes, size) == 0;
}
} // namespace

//==============================================================================
const juce::MemoryBlock& ComponentStateGuard::tail (Tail kind)
{
    // The order must follow the enum, because the kind is cast straight to an index.
    static const std::array<juce::MemoryBlock, 3> tails { makeTail (Tail::noPrivateData), makeTail (Tail::bypassOff),
                                                          makeTail (Tail::bypassOn) };
    return tails[(size_t) kind];
}

juce::Result ComponentStateGuard::readStream (const ReadFunction& read, std::optional<juce::int64> declaredSize,
                                              juce::MemoryBlock& dest, juce::int64 limit)
{
    // Some hosts report junk for the size: then the stream's end decides.
    if (declaredSize.has_value() && (*declaredSize < 0 || *declaredSize > limit))
        declaredSize.reset();

    // One byte past the limit tells a stream that is too long.
    const auto stopAt = declaredSize.value_or (limit + 1);
    juce::int64 got = 0;
    dest.reset();

    // A declared size of 0 skips the loop and gives an empty block, which prepareForWrapper() then
    // refuses.
    while (got < stopAt)
    {
        const auto wanted = (int) std::min (readChunkBytes, stopAt - got);

        // The block grows by what arrives, never by what a stream claims.
        if ((juce::int64) dest.getSize() < got + wanted)
            dest.setSize ((size_t) std::min (stopAt, std::max (got + wanted, (juce::int64) dest.getSize() * 2)));

        const auto answer = read (static_cast<char*> (dest.getData()) + got, wanted);

        // Checked before the count is added: a negative or oversized one would put the next write
        // outside the block.
        if (answer.bytesRead < 0 || answer.bytesRead > wanted)
            return juce::Result::fail ("the host's stream answered a read of " + juce::String (wanted) + " bytes with "
                                       + juce::String (answer.bytesRead));

        got += answer.bytesRead;

        if (answer.bytesRead > 0)
            continue;

        // No bytes and a failure is an error only while a declared size is still unmet; without
        // one it is simply the end.
        if (! answer.succeeded && declaredSize.has_value())
            return juce::Result::fail ("the host's stream failed after " + juce::String (got) + " of its "
                                       + juce::String (*declaredSize) + " bytes");
        break;
    }

    // Only reachable without a declared size, since an accepted one is never above the limit.
    if (got > limit)
        return juce::Result::fail ("the host's stream holds more than " + juce::String (limit) + " bytes");

    // Cuts off the spare room that doubling left behind.
    dest.setSize ((size_t) got);
    return juce::Result::ok();
}

juce::Result ComponentStateGuard::prepareForWrapper (juce::MemoryBlock& state)
{
    const auto size = state.getSize();

    if (size == 0)
        return juce::Result::fail ("the host handed over an empty state");

    if ((juce::int64) size > maxStateBytes)
        return juce::Result::fail ("it holds " + juce::String ((juce::int64) size) + " bytes, more than a state can");

    if (! endsWith (state, privateDataName, privateDataNameBytes))
    {
        // At the size limit this gives a block of exactly INT_MAX - 1 bytes.
        state.append (tail (Tail::noPrivateData).getData(), tail (Tail::noPrivateData).getSize());
        return juce::Result::ok();
    }

    for (const auto kind : { Tail::noPrivateData, Tail::bypassOff, Tail::bypassOn })
    {
        const auto& own = tail (kind);

        if (! endsWith (state, own.getData(), own.getSize()))
            continue;

        // The tail fills the whole block, so no processor state stands before it.
        if (size == own.getSize())
            return juce::Result::fail ("it holds the framework's private data and no song");

        return juce::Result::ok();
    }

    // What the wrapper would take for the private data's size.
    juce::int64 declared = -1;
    // The size field sits just before the name, so reading it takes at least 23 bytes; a shorter
    // state reports -1.
    if (size >= privateDataNameBytes + 8)
        declared = (juce::int64) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (state.getData()) + size - privateDataNameBytes - 8);

    return juce::Result::fail ("its end is not the framework's private data as the framework writes it (a size of "
                               + juce::String (declared) + " in " + juce::String ((juce::int64) size) + " bytes)");
}
