#pragma once

#include "../voices/AudioSampleImporter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

/** One sample as the processor hands it to the state container and gets it
    back: the audio of a sample or wavetable track.

    The 16-bit form is what the sample voices keep and the only form a read
    gives. When pcm16 holds exactly numChannels x numSamples values it is
    stored as it is, so saving a restored song stores the same bits again
    instead of rescaling them through floats; otherwise the float audio is
    converted.
*/
struct StateSampleSnapshot
{
    /** A trackId, or "__legacy_index_" and a track position (old containers). */
    juce::String id;
    juce::String fileName;
    double sampleRate = 44100.0;
    int numChannels = 0;
    /** Frames per channel. */
    int numSamples = 0;
    /** channels x frames, for writing only: the audio to store when pcm16 is
        not whole, each value stored as value x 32767 truncated. A read leaves
        it empty. */
    std::unique_ptr<juce::AudioBuffer<float>> audio;
    /** Signed 16-bit little-endian values interleaved frame by frame, as the
        sample voices hold them; after a read, empty when the audio could not
        be read or was left out. */
    juce::MemoryBlock pcm16;
    /** Why a read gives no audio for the sample; none when it gives audio. */
    enum class Loss
    {
        none,
        notTaken,   // the read's filter did not take it: neither read nor counted
        overBudget, // the samples read before it took the budget (maxTotalPcmBytes)
        badCounts,  // no channels or frames, or more frames than a sample may hold
        badData     // no audio stored, or data that does not inflate to what its counts need
    };
    Loss loss = Loss::none;
};

/** One sample as the container stores it: the counts and a zlib stream of
    16-bit PCM, channel after channel. */
struct EmbeddedSample
{
    juce::String id;
    juce::String fileName;
    double sampleRate = 44100.0;
    int numChannels = 0;
    int numSamples = 0;
    juce::MemoryBlock compressed;
};

/** What the host's state holds: the processor's state document and the
    samples of its tracks. */
struct StateChunkContents
{
    juce::ValueTree document;
    std::vector<StateSampleSnapshot> samples;
    /** The version found in the data; 3 when nothing was read. */
    juce::uint32 version = 3;
    /** Sample entries the container announces (up to maxSamples) that its
        data ends before. */
    int numSamplesCutOff = 0;
    /** The id of the entry the data ends in, when that much of it is there. */
    juce::String cutOffId;
};

/** Whether a read takes the stored sample of that id: one it does not take is
    neither inflated nor counted against the budget. */
using StateSampleFilter = std::function<bool (const juce::String& id)>;

/** The binary state container the host stores for the plug-in: "QUAR", a
    version, the state document in the framework's binary XML wrapping
    ("VC2!", length, one-line XML, a zero byte) and the samples as zlib
    compressed 16-bit PCM. Version 3 is written; 1, 2 and 3 are read, and
    higher versions like 3. Little-endian throughout.

    Stateless functions; the host's state thread or the message thread, never
    the audio thread (they allocate). The data comes from the host and is
    untrusted: every length and count is checked against the bytes that
    remain and against what the program could have written before anything
    is allocated, decompression stops at the size the counts need, and a
    container that goes wrong part way keeps what was read before the damage.

    A stored sample is read back as the importer keeps samples
    (AudioSampleImporter): more than maxFrames frames are refused, a wider
    sample keeps its first maxChannels channels, and a rate that is not
    plausible is read as 44100 Hz. A read holds nothing but the 16-bit audio
    it gives, within maxTotalPcmBytes for all the samples it takes; a sample
    left out is marked with why (Loss).
*/
namespace StateChunk
{
    inline constexpr juce::uint32 currentVersion = 3;

    /** Most sample entries read from one container. */
    inline constexpr int maxSamples = 64;
    /** Most 16-bit bytes all samples of one container may take once read:
        the budget every load into a song keeps to. */
    inline constexpr juce::int64 maxTotalPcmBytes = AudioSampleImporter::maxSongSampleBytes;
}

/** What the samples a read takes may hold together: bytes for all of them,
    and, when given, the bytes the track of an id gives back when it takes
    its sample (the audio it holds now, which the sample replaces). A caller
    whose tracks keep audio of their own counts that audio out of bytes and
    back in here, so what the song holds once read stays within the budget. */
struct StateSampleBudget
{
    juce::int64 bytes = StateChunk::maxTotalPcmBytes;
    std::function<juce::int64 (const juce::String& id)> givenBack;
};

/** Writes a version-3 container of the document and the samples that have
    audio into dest, sized exactly. Leaves dest untouched when the document is
    invalid or the container would not fit the 32-bit sizes hosts pass back. */
void writeStateChunk (const StateChunkContents& contents, juce::MemoryBlock& dest);

/** Reads a container. Never fails: what cannot be read is missing. With a
    filter, only the samples it takes are read (the others are marked
    notTaken); with ReadDocument::no the document is passed over unparsed and
    stays invalid, for a second read of a container whose document was read
    already. The samples it takes keep within the budget. */
enum class ReadDocument { no, yes };
StateChunkContents readStateChunk (const void* data, int sizeInBytes, const StateSampleFilter& takesSample = {},
                                   ReadDocument readDocument = ReadDocument::yes, const StateSampleBudget& budget = {});

/** True when the data is at least 4 bytes and begins with "QUAR". */
bool stateChunkHasMagic (const void* data, int sizeInBytes) noexcept;

/** The version at offset 4 of a container, or 0 without the magic or header. */
juce::uint32 stateChunkVersion (const void* data, int sizeInBytes) noexcept;

/** Maps each trackId of a "Sequencer" tree to its track position: the first
    master to 0, the regular tracks from 1 in order. */
std::map<juce::String, int> buildTrackIdIndexMap (const juce::ValueTree& sequencerState);

/** Compresses one sample; the block stays empty when it has no audio. */
EmbeddedSample encodeEmbeddedSample (const StateSampleSnapshot& sample);

/** Inflates one sample as a read does; the audio stays absent when the
    counts are out of range or the data does not inflate to what they need. */
StateSampleSnapshot decodeEmbeddedSample (const EmbeddedSample& sample);
