#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <limits>
#include <optional>

/** What a component state from a VST3 host passes before the framework's VST3
    wrapper reads it (the plug-in's VST3 entry, Vst3PluginEntry.cpp, puts it
    in the way).

    On a save the wrapper writes a tail of its own after the processor's state:
    8 zero bytes, its private data (its bypass switch as a value tree), that
    data's size as a 64-bit number and "JUCEPrivateData". On a restore it
    takes the size from the data without checking it against the state, so a
    forged one sends it reading far outside the block (or hands the processor
    a size beyond the data, or none at all), and it parses the private data
    with its recursive value-tree reader, which allocates what the data asks
    for. Here a state that ends in such a tail passes only when the tail is
    one the wrapper writes (no private data, or the bypass off or on) and a
    state of the processor stands before it; a state without a tail gets an
    empty one, so the wrapper hands the processor exactly the host's bytes and
    reads nothing of its own.

    Stateless; the thread that restores the host's state. Allocates.
*/
class ComponentStateGuard
{
public:
    /** What one read of the host's stream answered. */
    struct ReadAnswer
    {
        bool succeeded = false;
        /** The bytes the stream says it wrote. */
        juce::int64 bytesRead = 0;
    };

    /** Reads at most wanted bytes of the host's stream into dest. */
    using ReadFunction = std::function<ReadAnswer (void* dest, int wanted)>;

    /** The wrapper's tail, as it writes it after the processor's state. */
    enum class Tail
    {
        noPrivateData,
        bypassOff,
        bypassOn
    };

    /** The most bytes of a state the wrapper can be handed with an empty tail
        added: it counts them in a signed 32-bit number and refuses the largest. */
    static constexpr juce::int64 maxStateBytes = std::numeric_limits<int>::max() - 1 - 31;

    /** Reads a host's stream from where it stands to its end into dest.
        declaredSize is what the stream says it holds, when it says so: no more
        is read than that (as the wrapper does), and a size that no state can
        have is taken as unknown. A read that fails before the declared end, or
        that answers with more bytes than it was asked for, or a stream longer
        than limit is refused. A failed read that delivers bytes is taken as
        data: some hosts answer every read so. */
    static juce::Result readStream (const ReadFunction& read, std::optional<juce::int64> declaredSize,
                                    juce::MemoryBlock& dest, juce::int64 limit = maxStateBytes);

    /** Turns a state from the host into what the wrapper may read, or says
        why it is refused: empty, larger than maxStateBytes, a tail that is
        not one the wrapper writes, or a tail with no state before it. A state
        with one of the wrapper's tails stays as it is; one without gets the
        empty tail. */
    static juce::Result prepareForWrapper (juce::MemoryBlock& state);

    /** The bytes of a tail as the wrapper writes them. */
    static const juce::MemoryBlock& tail (Tail kind);
};
