#include "HostState.h"

#include "persistence/StateChunk.h"
#include "persistence/StateTreeCodec.h"

#include <limits>

// Feeds host states (what a VST3 host of the framework stores for the
// plug-in) to the host's checks, then hands the component's blob to the
// plug-in's readers as a restore would: the container, or the older layout's
// wrapped document. What is read saves as a container that reads the same.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String error;
    const auto state = HostState::read (juce::MemoryBlock (data, size), error);

    if (! state.has_value())
    {
        if (error.isEmpty())
            __builtin_trap(); // a refusal always says why
        return 0;
    }

    const auto& blob = state->component;

    if (blob.getSize() > (size_t) std::numeric_limits<int>::max())
        return 0;

    StateChunkContents contents;

    if (stateChunkHasMagic (blob.getData(), (int) blob.getSize()))
        contents = readStateChunk (blob.getData(), (int) blob.getSize());
    else
        contents.document = StateTreeCodec::readWrappedDocument (blob.getData(), blob.getSize());

    if (! contents.document.isValid())
        return 0;

    juce::MemoryBlock again;
    writeStateChunk (contents, again);
    const auto back = readStateChunk (again.getData(), (int) again.getSize());

    if (! back.document.isEquivalentTo (contents.document) || back.samples.size() > contents.samples.size())
        __builtin_trap();

    return 0;
}
