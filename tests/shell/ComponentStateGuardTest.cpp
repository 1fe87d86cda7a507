#include "shell/ComponentStateGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace
{
/** A host's stream over some bytes: it hands out at most chunk bytes a read,
    and misbehaves as a row asks. */
struct FakeHostStream
{
    juce::MemoryBlock data;
    int chunk = 1 << 20;
    /** Reads fail (delivering nothing) once this many bytes went out. */
    std::optional<juce::int64> failAfter;
    /** Every read answers "failed" while it still delivers bytes. */
    bool failWithBytes = false;
    /** Claims one byte more than it was asked for. */
    bool overAnswers = false;
    juce::int64 position = 0;
    juce::int64 mostAsked = 0;

    ComponentStateGuard::ReadFunction reader()
    {
        return [this] (void* dest, int wanted)
        {
            mostAsked = std::max (mostAsked, (juce::int64) wanted);
            if (failAfter.has_value() && position >= *failAfter)
                return ComponentStateGuard::ReadAnswer { false, 0 };

            const auto n = std::min ({ (juce::int64) wanted, (juce::int64) chunk, (juce::int64) data.getSize() - position });
            std::memcpy (dest, static_cast<const char*> (data.getData()) + position, (size_t) n);
            position += n;
            return ComponentStateGuard::ReadAnswer { ! (failWithBytes && n > 0), overAnswers ? (juce::int64) wanted + 1 : n };
        };
    }
};

FakeHostStream hostStream (juce::MemoryBlock data, int chunk = 1 << 20, std::optional<juce::int64> failAfter = std::nullopt,
                           bool failWithBytes = false, bool overAnswers = false)
{
    FakeHostStream stream;
    stream.data = std::move (data);
    stream.chunk = chunk;
    stream.failAfter = failAfter;
    stream.failWithBytes = failWithBytes;
    stream.overAnswers = overAnswers;
    return stream;
}

juce::MemoryBlock someBytes (size_t size)
{
    juce::MemoryBlock block (size);
    for (size_t i = 0; i < size; ++i)
        static_cast<char*> (block.getData())[i] = (char) (i * 31 + 7);
    return block;
}

/** A block's bytes, comparable when empty too (the framework's own comparison
    hands its null data to memcmp then). */
std::vector<char> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const char*> (block.getData());
    return { data, data + block.getSize() };
}

juce::MemoryBlock joined (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    auto all = a;
    all.append (b.getData(), b.getSize());
    return all;
}
} // namespace

TEST (ComponentStateGuard, ReadsAHostsStreamToItsEndAndRefusesOneThatMisbehaves)
{
    const auto bytes = someBytes (3000);
    struct Row
    {
        const char* name;
        FakeHostStream stream;
        std::optional<juce::int64> declaredSize;
        juce::int64 limit;
        bool accepted;
        size_t bytesRead;
    };
    Row rows[] = {
        { "in small chunks, its size known", hostStream (bytes, 7), 3000, 1 << 20, true, 3000 },
        { "its size unknown", hostStream (bytes, 100), std::nullopt, 1 << 20, true, 3000 },
        { "a size larger than what it holds", hostStream (bytes), 5000, 1 << 20, true, 3000 },
        { "a junk size", hostStream (bytes), -4, 1 << 20, true, 3000 },
        { "a size beyond the limit", hostStream (bytes), 1 << 30, 1 << 20, true, 3000 },
        { "no more is read than its size says", hostStream (bytes), 1000, 1 << 20, true, 1000 },
        { "reads that fail while they deliver", hostStream (bytes, 500, std::nullopt, true), 3000, 1 << 20, true, 3000 },
        { "a read that fails before its size", hostStream (bytes, 500, 1500), 3000, 1 << 20, false, 0 },
        { "answers larger than asked", hostStream (bytes, 500, std::nullopt, false, true), 3000, 1 << 20, false, 0 },
        { "more than the limit", hostStream (bytes, 64), std::nullopt, 2000, false, 0 },
        { "empty", hostStream ({}), 0, 1 << 20, true, 0 },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        juce::MemoryBlock read;
        const auto result = ComponentStateGuard::readStream (row.stream.reader(), row.declaredSize, read, row.limit);
        EXPECT_EQ (result.wasOk(), row.accepted) << result.getErrorMessage();
        if (row.accepted)
            EXPECT_EQ (bytesOf (read), bytesOf (juce::MemoryBlock (bytes.getData(), row.bytesRead)));
        else
            EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
    }

    // The block grows by what arrives: a stream that claims 2 GB and holds
    // ten bytes is never asked for (or given room for) more than a chunk.
    auto liar = hostStream (someBytes (10));
    juce::MemoryBlock read;
    EXPECT_TRUE (ComponentStateGuard::readStream (liar.reader(), ComponentStateGuard::maxStateBytes, read).wasOk());
    EXPECT_EQ (read.getSize(), 10u);
    EXPECT_LE (liar.mostAsked, 1 << 20);
}

TEST (ComponentStateGuard, HandsTheWrapperTheSongWithATailItReadsSafely)
{
    using Tail = ComponentStateGuard::Tail;
    const auto song = someBytes (500);
    const auto& none = ComponentStateGuard::tail (Tail::noPrivateData);

    // A state the wrapper saved passes as it is, whichever tail it wrote.
    for (const auto kind : { Tail::noPrivateData, Tail::bypassOff, Tail::bypassOn })
    {
        auto state = joined (song, ComponentStateGuard::tail (kind));
        const auto before = state;
        EXPECT_TRUE (ComponentStateGuard::prepareForWrapper (state).wasOk());
        EXPECT_EQ (bytesOf (state), bytesOf (before));
    }

    // One without a tail gets the empty one, so the wrapper decodes only the
    // ASCII name at the end (not the song's last bytes) and hands on the song
    // whole; this also holds when those bytes are no UTF-8.
    for (const auto& end : { juce::MemoryBlock(), juce::MemoryBlock ("\xf0", 1), juce::MemoryBlock ("JUCEPrivateDat\xe2", 15) })
    {
        const auto withEnd = joined (song, end);
        auto state = withEnd;
        ASSERT_TRUE (ComponentStateGuard::prepareForWrapper (state).wasOk());
        EXPECT_EQ (bytesOf (state), bytesOf (joined (withEnd, none)));
    }

    // The tail's size field: a state of the wrapper ends in its private
    // data's size and the name, and nothing else passes with that name.
    const auto forged = [&] (juce::int64 privateSize)
    {
        juce::MemoryOutputStream out;
        out.write (song.getData(), song.getSize());
        out.writeInt64 (0);
        out.writeInt64 (privateSize);
        out.write ("JUCEPrivateData", 15);
        return out.getMemoryBlock();
    };
    for (const auto& bad : { forged (1ll << 32), forged (-16), forged (100), forged ((juce::int64) song.getSize()), none,
                             juce::MemoryBlock ("JUCEPrivateData", 15), juce::MemoryBlock() })
    {
        auto state = bad;
        const auto result = ComponentStateGuard::prepareForWrapper (state);
        EXPECT_TRUE (result.failed()) << bad.getSize() << " bytes";
        EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
    }
}
