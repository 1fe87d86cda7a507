#include "StateChunk.h"

#include "StateTreeCodec.h"
#include "WrappedXml.h"
#include "StateTreeIds.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    constexpr char chunkMagic[4] = { 'Q', 'U', 'A', 'R' };
    constexpr size_t inflateChunkSize = 32768;
    const juce::String legacyIdPrefix ("__legacy_index_");

    //==============================================================================
    juce::int16 floatToPcm16 (float x) noexcept
    {
        if (x < -1.0f)
            return -32767;

        if (x > 1.0f)
            return 32767;

        if (std::isnan (x))
            return 0;

        return (juce::int16) (x * 32767.0f);
    }

    using Importer = AudioSampleImporter;

    bool countsInRange (int numChannels, int numSamples) noexcept
    {
        return numChannels > 0 && numSamples > 0 && numSamples <= Importer::maxFrames;
    }

    juce::int64 pcmBytesFor (int numChannels, int numSamples) noexcept
    {
        return (juce::int64) numChannels * (juce::int64) numSamples * (juce::int64) sizeof (juce::int16);
    }

    juce::int16 readPcm16 (const void* bytes, size_t index) noexcept
    {
        return (juce::int16) juce::ByteOrder::littleEndianShort (static_cast<const char*> (bytes) + index * 2);
    }

    void writePcm16 (void* bytes, size_t index, juce::int16 value) noexcept
    {
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint16) value);
        std::memcpy (static_cast<char*> (bytes) + index * 2, &littleEndian, 2);
    }

    // One zlib stream at level 9 of 16-bit little-endian values stored
    // channel after channel.
    juce::MemoryBlock compressPcm (const juce::MemoryBlock& channelMajor)
    {
        juce::MemoryOutputStream compressed;

        {
            juce::GZIPCompressorOutputStream zlib (compressed, 9);
            zlib.write (channelMajor.getData(), channelMajor.getSize());
            zlib.flush();
        }

        return compressed.getMemoryBlock();
    }

    // The stored description of a sample, without audio yet: as many
    // channels as are kept, and a rate a voice can play.
    StateSampleSnapshot describe (const EmbeddedSample& stored)
    {
        StateSampleSnapshot sample;
        sample.id = stored.id;
        sample.fileName = stored.fileName;
        sample.sampleRate = Importer::isPlausibleRate (stored.sampleRate) ? stored.sampleRate : Importer::targetSampleRate;
        sample.numChannels = juce::jmin (stored.numChannels, Importer::maxChannels);
        sample.numSamples = stored.numSamples;
        return sample;
    }

    // Whether the sample's audio may be read: counts the program could have
    // written, and room left in the container's budget for what is kept.
    // A sample that does not fit is marked.
    bool mayHoldAudio (StateSampleSnapshot& sample, juce::int64 budgetBytes) noexcept
    {
        using Loss = StateSampleSnapshot::Loss;

        if (! countsInRange (sample.numChannels, sample.numSamples))
            sample.loss = Loss::badCounts;
        else if (pcmBytesFor (sample.numChannels, sample.numSamples) > budgetBytes)
            sample.loss = Loss::overBudget;

        return sample.loss == Loss::none;
    }

    /** Writes channel-major values, as they come, straight to their places in
        the interleaved audio the voices keep; values of channels past the kept
        ones are never asked for. */
    class InterleavingWriter
    {
    public:
        explicit InterleavingWriter (StateSampleSnapshot& s)
            : sample (s), frames ((size_t) s.numSamples), channels ((size_t) s.numChannels),
              total (channels * frames)
        {
            sample.pcm16.setSize ((size_t) pcmBytesFor (s.numChannels, s.numSamples), false);
        }

        size_t remaining() const noexcept { return total - written; }

        void add (juce::int16 value) noexcept
        {
            writePcm16 (sample.pcm16.getData(), frame * channels + channel, value);
            ++written;

            if (++frame == frames)
            {
                frame = 0;
                ++channel;
            }
        }

        /** Little-endian bytes; a byte left over waits for the next call. */
        void addBytes (const char* bytes, size_t count) noexcept
        {
            for (size_t i = 0; i < count && remaining() > 0; ++i)
            {
                if (! hasHalf)
                {
                    half = (juce::uint8) bytes[i];
                    hasHalf = true;
                    continue;
                }

                add ((juce::int16) (juce::uint16) (half | ((juce::uint8) bytes[i] << 8)));
                hasHalf = false;
            }
        }

    private:
        StateSampleSnapshot& sample;
        const size_t frames, channels, total;
        size_t written = 0, channel = 0, frame = 0;
        juce::uint8 half = 0;
        bool hasHalf = false;
    };

    StateSampleSnapshot decodeWithinBudget (const EmbeddedSample& stored, const void* compressed, size_t compressedSize,
                                            juce::int64& budgetBytes)
    {
        auto sample = describe (stored);

        if (! mayHoldAudio (sample, budgetBytes))
            return sample;

        if (compressedSize == 0)
        {
            sample.loss = StateSampleSnapshot::Loss::badData;
            return sample;
        }

        // Inflate no further than the kept channels need: surplus would be
        // ignored, and a small forged stream could otherwise expand without end.
        juce::MemoryInputStream source (compressed, compressedSize, false);
        juce::GZIPDecompressorInputStream zlib (source);
        juce::HeapBlock<char> scratch (inflateChunkSize);
        InterleavingWriter writer (sample);

        while (writer.remaining() > 0 && ! zlib.isExhausted())
        {
            const auto wanted = (int) juce::jmin ((size_t) inflateChunkSize, writer.remaining() * 2);
            const auto got = zlib.read (scratch.get(), wanted);

            if (got <= 0)
                break;

            writer.addBytes (scratch.get(), (size_t) got);
        }

        if (writer.remaining() > 0)
        {
            sample.pcm16.reset();
            sample.loss = StateSampleSnapshot::Loss::badData;
            return sample;
        }

        budgetBytes -= (juce::int64) sample.pcm16.getSize();
        return sample;
    }

    //==============================================================================
    class ByteReader
    {
    public:
        ByteReader (const juce::uint8* d, size_t s) noexcept : data (d), size (s) {}

        size_t remaining() const noexcept { return size - position; }
        size_t getPosition() const noexcept { return position; }

        bool skip (size_t n) noexcept
        {
            if (n > remaining())
                return false;

            position += n;
            return true;
        }

        bool readUInt32 (juce::uint32& value) noexcept
        {
            if (remaining() < 4)
                return false;

            value = juce::ByteOrder::littleEndianInt (data + position);
            position += 4;
            return true;
        }

        bool readInt32 (int& value) noexcept
        {
            juce::uint32 raw = 0;

            if (! readUInt32 (raw))
                return false;

            value = (int) (juce::int32) raw;
            return true;
        }

        bool readDouble (double& value) noexcept
        {
            if (remaining() < 8)
                return false;

            const auto bits = juce::ByteOrder::littleEndianInt64 (data + position);
            std::memcpy (&value, &bits, 8);
            position += 8;
            return true;
        }

        const juce::uint8* take (size_t n) noexcept
        {
            if (n > remaining())
                return nullptr;

            const auto* start = data + position;
            position += n;
            return start;
        }

        // A length-prefixed UTF-8 text that ends at its first zero byte.
        bool readText (juce::String& text)
        {
            juce::uint32 length = 0;

            if (! readUInt32 (length))
                return false;

            const auto* bytes = take (length);

            if (bytes == nullptr)
                return false;

            const auto* chars = reinterpret_cast<const char*> (bytes);
            const auto used = WrappedXml::validUtf8Prefix (chars, ::strnlen (chars, length));
            juce::HeapBlock<char> terminated (used + 4, true);
            std::memcpy (terminated.get(), bytes, used);
            text = juce::String::fromUTF8 (terminated.get(), (int) used);
            return true;
        }

    private:
        const juce::uint8* data;
        size_t size;
        size_t position = 0;
    };

    StateSampleSnapshot notTaken (const EmbeddedSample& stored)
    {
        auto sample = describe (stored);
        sample.loss = StateSampleSnapshot::Loss::notTaken;
        return sample;
    }

    // Reads one sample entry into stored and samples; false when it runs past
    // the data, in which case it and everything after it are dropped (stored
    // then holds what was read of it).
    bool readSampleEntry (ByteReader& reader, juce::uint32 version, juce::int64& budgetBytes,
                          const StateSampleFilter& takesSample, const StateSampleBudget& budget,
                          EmbeddedSample& stored, std::vector<StateSampleSnapshot>& samples)
    {
        // A taken sample may also use the room its track gives back.
        const auto givenBack = [&]
        {
            return budget.givenBack ? juce::jmax ((juce::int64) 0, budget.givenBack (stored.id)) : (juce::int64) 0;
        };

        if (version > 2)
        {
            if (! reader.readText (stored.id))
                return false;
        }
        else
        {
            juce::uint32 trackIndex = 0;

            if (! reader.readUInt32 (trackIndex))
                return false;

            stored.id = legacyIdPrefix + juce::String (trackIndex);
        }

        if (! reader.readText (stored.fileName)
            || ! reader.readDouble (stored.sampleRate)
            || ! reader.readInt32 (stored.numChannels)
            || ! reader.readInt32 (stored.numSamples))
            return false;

        if (version == 1)
        {
            // Raw floats, channel after channel; taken through the 16-bit
            // rule so every version continues alike.
            const auto count = stored.numChannels > 0 && stored.numSamples > 0
                                 ? (juce::int64) stored.numChannels * stored.numSamples
                                 : (juce::int64) 0;

            if (count > (juce::int64) (reader.remaining() / sizeof (float)))
                return false;

            const auto* floats = reader.take ((size_t) count * sizeof (float));

            if (takesSample && ! takesSample (stored.id))
            {
                samples.push_back (notTaken (stored));
                return true;
            }

            auto sample = describe (stored);
            const auto allowance = budgetBytes + givenBack();

            if (mayHoldAudio (sample, allowance))
            {
                InterleavingWriter writer (sample);

                for (juce::int64 i = 0; writer.remaining() > 0; ++i)
                {
                    float value = 0.0f;
                    const auto bits = juce::ByteOrder::littleEndianInt (floats + i * 4);
                    std::memcpy (&value, &bits, 4);
                    writer.add (floatToPcm16 (value));
                }

                budgetBytes = allowance - (juce::int64) sample.pcm16.getSize();
            }

            samples.push_back (std::move (sample));
            return true;
        }

        juce::uint32 compressedSize = 0;

        if (! reader.readUInt32 (compressedSize))
            return false;

        const auto* compressed = reader.take (compressedSize);

        if (compressed == nullptr)
            return false;

        if (takesSample && ! takesSample (stored.id))
        {
            samples.push_back (notTaken (stored));
            return true;
        }

        // Inflated from the host's bytes, not from a copy of them; what is
        // kept takes its room less what its track gives back.
        auto allowance = budgetBytes + givenBack();
        samples.push_back (decodeWithinBudget (stored, compressed, compressedSize, allowance));
        if (samples.back().loss == StateSampleSnapshot::Loss::none)
            budgetBytes = allowance;
        return true;
    }
}

//==============================================================================
EmbeddedSample encodeEmbeddedSample (const StateSampleSnapshot& sample)
{
    EmbeddedSample stored;
    stored.id = sample.id;
    stored.fileName = sample.fileName;
    stored.sampleRate = sample.sampleRate;
    stored.numChannels = sample.numChannels;
    stored.numSamples = sample.numSamples;

    if (sample.numChannels <= 0 || sample.numSamples <= 0)
        return stored;

    const auto channels = (size_t) sample.numChannels;
    const auto frames = (size_t) sample.numSamples;
    const auto bytes = pcmBytesFor (sample.numChannels, sample.numSamples);
    juce::MemoryBlock channelMajor;

    if ((juce::int64) sample.pcm16.getSize() == bytes)
    {
        // The voices' own 16-bit data, reordered but never rescaled.
        channelMajor.setSize ((size_t) bytes);

        for (size_t c = 0; c < channels; ++c)
            for (size_t f = 0; f < frames; ++f)
                writePcm16 (channelMajor.getData(), c * frames + f, readPcm16 (sample.pcm16.getData(), f * channels + c));
    }
    else if (sample.audio != nullptr && (size_t) sample.audio->getNumChannels() >= channels
             && (size_t) sample.audio->getNumSamples() >= frames)
    {
        channelMajor.setSize ((size_t) bytes);

        for (size_t c = 0; c < channels; ++c)
        {
            const auto* source = sample.audio->getReadPointer ((int) c);

            for (size_t f = 0; f < frames; ++f)
                writePcm16 (channelMajor.getData(), c * frames + f, floatToPcm16 (source[f]));
        }
    }
    else
    {
        return stored;
    }

    stored.compressed = compressPcm (channelMajor);
    return stored;
}

StateSampleSnapshot decodeEmbeddedSample (const EmbeddedSample& sample)
{
    auto budget = StateChunk::maxTotalPcmBytes;
    return decodeWithinBudget (sample, sample.compressed.getData(), sample.compressed.getSize(), budget);
}

//==============================================================================
void writeStateChunk (const StateChunkContents& contents, juce::MemoryBlock& dest)
{
    const auto xml = StateTreeCodec::createXml (contents.document);

    if (xml == nullptr)
        return;

    juce::MemoryBlock xmlSection;
    WrappedXml::write (*xml, xmlSection);

    struct Entry
    {
        EmbeddedSample stored;
        juce::MemoryBlock id, fileName;
    };

    std::vector<Entry> entries;
    juce::int64 total = 16 + (juce::int64) xmlSection.getSize();

    for (const auto& sample : contents.samples)
    {
        if (sample.numChannels <= 0 || sample.numSamples <= 0)
            continue;

        auto stored = encodeEmbeddedSample (sample);

        if (stored.compressed.isEmpty())
            continue;

        Entry entry { std::move (stored), {}, {} };
        const auto id = entry.stored.id.toUTF8();
        const auto fileName = entry.stored.fileName.toUTF8();
        entry.id.append (id.getAddress(), id.sizeInBytes());
        entry.fileName.append (fileName.getAddress(), fileName.sizeInBytes());
        total += 28 + (juce::int64) (entry.id.getSize() + entry.fileName.getSize() + entry.stored.compressed.getSize());
        entries.push_back (std::move (entry));
    }

    // Hosts hand the block back with a 32-bit signed size.
    if (total > std::numeric_limits<int>::max())
        return;

    dest.setSize ((size_t) total, false);
    juce::MemoryOutputStream out (dest, false);
    out.write (chunkMagic, 4);
    out.writeInt ((int) StateChunk::currentVersion);
    out.writeInt ((int) xmlSection.getSize());
    out << xmlSection;
    out.writeInt ((int) entries.size());

    for (const auto& entry : entries)
    {
        out.writeInt ((int) entry.id.getSize());
        out << entry.id;
        out.writeInt ((int) entry.fileName.getSize());
        out << entry.fileName;
        out.writeDouble (entry.stored.sampleRate);
        out.writeInt (entry.stored.numChannels);
        out.writeInt (entry.stored.numSamples);
        out.writeInt ((int) entry.stored.compressed.getSize());
        out << entry.stored.compressed;
    }

    jassert ((juce::int64) out.getPosition() == total);
}

StateChunkContents readStateChunk (const void* data, int sizeInBytes, const StateSampleFilter& takesSample,
                                   ReadDocument readDocument, const StateSampleBudget& sampleBudget)
{
    StateChunkContents result;

    if (data == nullptr || sizeInBytes < 16 || ! stateChunkHasMagic (data, sizeInBytes))
        return result;

    ByteReader reader (static_cast<const juce::uint8*> (data), (size_t) sizeInBytes);
    reader.skip (4);
    reader.readUInt32 (result.version);

    if (result.version == 0)
        return result;

    juce::uint32 xmlSize = 0;
    reader.readUInt32 (xmlSize);
    const auto* section = reader.take (xmlSize);

    if (section == nullptr)
        return result;

    if (readDocument == ReadDocument::yes)
    {
        result.document = StateTreeCodec::readWrappedDocument (section, xmlSize);

        if (! result.document.isValid())
            return result;
    }

    juce::uint32 declaredSamples = 0;

    if (! reader.readUInt32 (declaredSamples))
        return result;

    const auto numSamples = juce::jmin (declaredSamples, (juce::uint32) StateChunk::maxSamples);
    auto budget = sampleBudget.bytes;

    for (juce::uint32 i = 0; i < numSamples; ++i)
    {
        EmbeddedSample stored;

        if (! readSampleEntry (reader, result.version, budget, takesSample, sampleBudget, stored, result.samples))
        {
            result.cutOffId = stored.id;
            break;
        }
    }

    result.numSamplesCutOff = (int) numSamples - (int) result.samples.size();
    return result;
}

bool stateChunkHasMagic (const void* data, int sizeInBytes) noexcept
{
    return data != nullptr && sizeInBytes >= 4 && std::memcmp (data, chunkMagic, 4) == 0;
}

juce::uint32 stateChunkVersion (const void* data, int sizeInBytes) noexcept
{
    if (sizeInBytes < 8 || ! stateChunkHasMagic (data, sizeInBytes))
        return 0;

    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
}

std::map<juce::String, int> buildTrackIdIndexMap (const juce::ValueTree& sequencerState)
{
    namespace ids = StateTreeIds;
    std::map<juce::String, int> map;

    for (const auto& child : sequencerState)
    {
        if (child.hasType (ids::track) && (bool) child.getProperty (ids::isMaster, false))
        {
            const auto id = child.getProperty (ids::trackId).toString();

            if (id.isNotEmpty())
                map[id] = 0;

            break;
        }
    }

    int position = 1;

    for (const auto& child : sequencerState)
    {
        if (! child.hasType (ids::track) || (bool) child.getProperty (ids::isMaster, false))
            continue;

        const auto id = child.getProperty (ids::trackId).toString();

        if (id.isNotEmpty())
            map[id] = position;

        ++position;
    }

    return map;
}
