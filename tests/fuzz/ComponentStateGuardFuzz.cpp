#include "shell/ComponentStateGuard.h"

#include <algorithm>
#include <cstring>

// Feeds component states, as a host's stream hands them over in chunks of a
// size the input picks, to the checks the plug-in's VST3 entry makes before
// the framework's wrapper reads them. The stream reads back whole; a state
// that passes ends in one of the wrapper's own tails with a song before it,
// so the wrapper's size field and name always lie inside the state.
namespace
{
// An empty block has no data at all: memcpy and memcmp (and MemoryBlock's
// own comparison) must not be handed its null pointer, even for no bytes.
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const int chunk = 1 + data[0];
    const juce::MemoryBlock state (data + 1, size - 1);

    juce::int64 position = 0;
    const auto read = [&] (void* dest, int wanted)
    {
        const auto n = std::min ({ (juce::int64) wanted, (juce::int64) chunk, (juce::int64) state.getSize() - position });
        if (n > 0)
            std::memcpy (dest, static_cast<const char*> (state.getData()) + position, (size_t) n);
        position += n;
        return ComponentStateGuard::ReadAnswer { true, n };
    };

    juce::MemoryBlock received;
    const auto declared = (data[0] & 1) != 0 ? std::optional<juce::int64> ((juce::int64) state.getSize()) : std::nullopt;
    if (! ComponentStateGuard::readStream (read, declared, received).wasOk() || ! sameBytes (received, state))
        __builtin_trap();

    auto prepared = received;
    const auto result = ComponentStateGuard::prepareForWrapper (prepared);

    if (result.failed())
    {
        if (result.getErrorMessage().isEmpty())
            __builtin_trap(); // a refusal always says why
        return 0;
    }

    using Tail = ComponentStateGuard::Tail;
    bool endsInATail = false;
    for (const auto kind : { Tail::noPrivateData, Tail::bypassOff, Tail::bypassOn })
    {
        const auto& tail = ComponentStateGuard::tail (kind);
        endsInATail = endsInATail
                   || (prepared.getSize() > tail.getSize()
                       && std::memcmp (static_cast<const char*> (prepared.getData()) + prepared.getSize() - tail.getSize(),
                                       tail.getData(), tail.getSize()) == 0);
    }

    const auto prefixKept = prepared.getSize() >= state.getSize()
                         && std::memcmp (prepared.getData(), state.getData(), state.getSize()) == 0;
    if (! endsInATail || ! prefixKept)
        __builtin_trap();

    return 0;
}
