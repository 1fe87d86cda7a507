#include "persistence/StateChunk.h"
#include "persistence/StateMigration.h"
#include "persistence/StateTreeFormat.h"
#include "persistence/StateTreeIds.h"

// Feeds host blobs to the container reader, then takes what it read the way
// a restore would: the track map, the migration of the "Sequencer" tree, the
// readers of each track's steps and step automation and of the pattern bank,
// and a second save of the result.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto contents = readStateChunk (data, (int) size);

    if (! contents.document.isValid())
        return 0;

    auto sequencer = contents.document.getChildWithName (StateTreeIds::sequencer).createCopy();
    const auto map = buildTrackIdIndexMap (sequencer);

    juce::StringArray trackIds;

    for (const auto& child : sequencer)
        if (child.hasType (StateTreeIds::track))
            trackIds.add (child.getProperty (StateTreeIds::trackId).toString());

    if (StateMigration::migrateState (sequencer, trackIds) < 0)
        __builtin_trap();

    for (const auto& child : sequencer)
    {
        if (! child.hasType (StateTreeIds::track))
            continue;

        // What is read writes back as a tree that reads the same again.
        const auto steps = StateTree::readStepsElement (child.getChildWithName (StateTreeIds::steps));
        if (StateTree::readStepsElement (StateTree::writeStepsElement (steps)) != steps)
            __builtin_trap();

        const auto automation = StateTree::readStepAutomationElement (child.getChildWithName (StateTreeIds::stepAutomation));
        if (StateTree::readStepAutomationElement (StateTree::writeStepAutomationElement (automation)).size() != automation.size())
            __builtin_trap();
    }

    (void) StateTree::readPatternsElement (sequencer.getChildWithName (StateTreeIds::patterns));

    // What a read holds is whole 16-bit audio of the counts it gives, as the importer keeps samples.
    for (const auto& sample : contents.samples)
        if (! sample.pcm16.isEmpty()
            && ((juce::int64) sample.pcm16.getSize() != (juce::int64) sample.numChannels * sample.numSamples * 2
                || sample.numChannels > AudioSampleImporter::maxChannels || ! AudioSampleImporter::isPlausibleRate (sample.sampleRate)))
            __builtin_trap();

    juce::MemoryBlock again;
    writeStateChunk (contents, again);

    if (again.isEmpty())
        __builtin_trap();

    return 0;
}
