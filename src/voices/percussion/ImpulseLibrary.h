#pragma once

#include "voices/AudioSampleImporter.h"

#include <memory>
#include <vector>

/** The embedded hi-hat impulse sets, decoded once per process.

    Each set is a fixed table of embedded WAV files (crossfade order) and, on
    first use, their decoded 16-bit PCM. Decoding runs under the thread-safe
    initialisation of a function-local static, on whichever non-audio thread
    first asks (a voice constructor), and the result is immutable afterwards,
    so any number of voices on any thread share it without locks. Voices keep
    a shared pointer, so the data outlives every voice.
*/
class ImpulseLibrary
{
public:
    enum class Set { bright, dark };

    struct TableEntry
    {
        const char* data = nullptr;
        int size = 0;
        juce::String name;
    };

    /** The decoded impulses in table order; an entry that failed to decode is null. */
    struct DecodedSet
    {
        std::vector<std::unique_ptr<AudioSampleImporter::ImportedSample>> impulses;
    };

    /** Any thread but the audio thread. The set's table, built once. */
    static const std::vector<TableEntry>& getImpulseTable (Set set);

    /** Any thread but the audio thread. The set decoded; the first call decodes. */
    static std::shared_ptr<const DecodedSet> getDecodedSet (Set set);

    /** Decodes a table: a reader per entry through the basic formats, then the
        sample importer. Entries that yield no reader or no sample stay null. */
    static std::shared_ptr<const DecodedSet> decode (const std::vector<TableEntry>& table);

private:
    ImpulseLibrary() = delete;
};
