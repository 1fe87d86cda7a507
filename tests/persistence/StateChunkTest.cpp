/*
 * Checks the binary container that holds a plug-in state: a short header, the document as
 * framework-wrapped XML, then a count and one entry per audio sample. Small factories make
 * documents and samples, which pass through the writer and back through the reader. Where the
 * writer cannot produce the input, as with older layouts, wrong counts or cut-off data,
 * ChunkBuilder lays the bytes out by hand. A Python reader and files from a Python writer check
 * each side without the other's help. The later cases cover the memory budget that decides which
 * samples keep their audio.
 */
#include "persistence/StateChunk.h"

#include "support/TestEnvironment.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "sequencer/Sequencer.h"
#include "voices/AudioSampleImporter.h"
#include "voices/SampleVoice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <locale>
#include <random>

namespace
{
// A host-side document: "Parameters" with a preset path that needs UTF-8 and
// a small "Sequencer" tree with a float-widened value.
juce::ValueTree makeDocument()
{
    juce::ValueTree document ("Parameters");
    juce::ValueTree preset ("Preset");
    // The literal is split after \x9f because a hex escape takes in the hex digits that follow it,
    // and the e of the file name is one.
    preset.setProperty ("path", juce::String (juce::CharPointer_UTF8 ("/home/u/Gr\xc3\xbc\xc3\x9f" "e.quaro")), nullptr);
    preset.setProperty ("modified", true, nullptr);
    document.appendChild (preset, nullptr);

    juce::ValueTree sequencer ("Sequencer");
    sequencer.setProperty ("stateVersion", 8, nullptr);
    // 0.707f has no exact binary form, so widened to double it prints as 0.7070000171661377. The
    // locale case below looks for exactly that text.
    sequencer.setProperty ("tempo", (double) 0.707f, nullptr);

    for (const auto* id : { "m0", "a1", "b2" })
    {
        juce::ValueTree track ("Track");
        track.setProperty ("trackId", id, nullptr);
        track.setProperty ("isMaster", juce::String (id) == "m0", nullptr);
        sequencer.appendChild (track, nullptr);
    }

    document.appendChild (sequencer, nullptr);
    return document;
}

// Interleaved 16-bit PCM over the whole range, seeded.
juce::MemoryBlock makePcm (int channels, int frames, unsigned seed)
{
    // Equal arguments give equal bytes, so a case can build the same sample twice, one to hand
    // over and one to compare with.
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> value (-32768, 32767);
    juce::MemoryBlock pcm ((size_t) channels * (size_t) frames * 2);
    auto* bytes = static_cast<juce::uint8*> (pcm.getData());

    for (size_t i = 0; i < pcm.getSize() / 2; ++i)
    {
        // The value goes through 16 unsigned bits before it is split, so negative numbers shift
        // cleanly and the low byte comes first on any host. For example -200 becomes 0xff38 and is
        // stored as 38 ff.
        const auto v = (juce::uint16) (juce::int16) value (random);
        bytes[i * 2] = (juce::uint8) (v & 0xff);
        bytes[i * 2 + 1] = (juce::uint8) (v >> 8);
    }

    return pcm;
}

// The sample holds the 16-bit form alone and no float buffer, which is also the state a sample is
// in after a read.
StateSampleSnapshot makePcmSample (const juce::String& id, int channels, int frames, unsigned seed)
{
    StateSampleSnapshot sample;
    sample.id = id;
    sample.fileName = id + ".wav";
    sample.sampleRate = 44100.0;
    sample.numChannels = channels;
    sample.numSamples = frames;
    sample.pcm16 = makePcm (channels, frames, seed);
    return sample;
}

// Takes one vector per channel. There must be at least one, and the others must be no shorter than
// the first, because the first one's length becomes the frame count. The sample rate keeps its
// default unless the caller sets it.
StateSampleSnapshot makeFloatSample (const juce::String& id, const std::vector<std::vector<float>>& channels)
{
    StateSampleSnapshot sample;
    sample.id = id;
    sample.fileName = id;
    sample.numChannels = (int) channels.size();
    sample.numSamples = (int) channels.front().size();
    sample.audio = std::make_unique<juce::AudioBuffer<float>> (sample.numChannels, sample.numSamples);

    for (int c = 0; c < sample.numChannels; ++c)
        for (int f = 0; f < sample.numSamples; ++f)
            sample.audio->setSample (c, f, channels[(size_t) c][(size_t) f]);

    return sample;
}

// The index counts 16-bit values, not bytes. In interleaved data, channel c of frame f is at f *
// channels + c. The bytes are joined low byte first, the reverse of makePcm.
juce::int16 pcmAt (const juce::MemoryBlock& pcm, size_t index)
{
    const auto* bytes = static_cast<const juce::uint8*> (pcm.getData());
    return (juce::int16) (juce::uint16) (bytes[index * 2] | (bytes[index * 2 + 1] << 8));
}

juce::MemoryBlock write (const StateChunkContents& contents)
{
    juce::MemoryBlock block;
    writeStateChunk (contents, block);
    return block;
}

StateChunkContents read (const juce::MemoryBlock& block)
{
    return readStateChunk (block.getData(), (int) block.getSize());
}

StateChunkContents documentWith (std::vector<StateSampleSnapshot> samples)
{
    StateChunkContents contents;
    contents.document = makeDocument();
    contents.samples = std::move (samples);
    return contents;
}

juce::MemoryBlock compressZlib (const void* data, size_t size)
{
    juce::MemoryOutputStream out;
    {
        // The compressor writes the end of its stream when it is destroyed, so this scope has to
        // close before the output is read. Without it the block would lack its tail.
        juce::GZIPCompressorOutputStream zlib (out, 9);
        zlib.write (data, size);
    }
    return out.getMemoryBlock();
}

// Builds containers field by field, as older versions of the program and
// forged blobs lay them out. The XML section comes from the framework.
class ChunkBuilder
{
public:
    // The size written before the section counts the framework's own wrapping as well as the text.
    // Integers go out low byte first. Nothing is written for the sample count, so each caller adds
    // that next.
    ChunkBuilder& header (juce::uint32 version, const juce::ValueTree& document)
    {
        juce::MemoryBlock section;
        juce::AudioProcessor::copyXmlToBinary (*document.createXml(), section);
        out.write ("QUAR", 4);
        out.writeInt ((int) version);
        out.writeInt ((int) section.getSize());
        out << section;
        return *this;
    }

    ChunkBuilder& u32 (juce::uint32 v) { out.writeInt ((int) v); return *this; }
    ChunkBuilder& i32 (int v) { out.writeInt (v); return *this; }
    ChunkBuilder& f64 (double v) { out.writeDouble (v); return *this; }
    ChunkBuilder& bytes (const void* data, size_t size) { out.write (data, size); return *this; }

    // The stored length is whatever the caller passes and by custom includes the ending zero, so
    // "a.wav" goes in with 6. Passing it by hand also allows names with a zero inside or with no
    // zero at the end.
    ChunkBuilder& text (const char* utf8, size_t sizeWithZero)
    {
        u32 ((juce::uint32) sizeWithZero);
        return bytes (utf8, sizeWithZero);
    }

    // Rate, counts, then the zlib stream of the given channel-major values.
    ChunkBuilder& compressedAudio (int channels, int frames, const std::vector<juce::int16>& channelMajor, double rate = 44100.0)
    {
        // The counts are not compared with the number of values given. Some cases rely on this to
        // announce more or fewer frames than the stream holds, while the data length that follows
        // stays correct.
        f64 (rate).i32 (channels).i32 (frames);
        auto z = compressZlib (channelMajor.data(), channelMajor.size() * 2);
        u32 ((juce::uint32) z.getSize());
        out << z;
        return *this;
    }

    juce::MemoryBlock build() { return out.getMemoryBlock(); }

private:
    juce::MemoryOutputStream out;
};

// Channel 0 is 100, -200, 32767 and channel 1 is -32767, 0, 7, so the interleaved form reads 100,
// -32767, -200, 0, 32767, 7. The value -32768 is left out because version 1 floats are limited to
// -32767 and could not give it back.
const std::vector<juce::int16> smallAudio { 100, -200, 32767, -32767, 0, 7 }; // 2 channels x 3 frames
} // namespace

//==============================================================================
TEST (StateChunk, ByteLayoutReadsBackWithAnIndependentReader)
{
    // This copy stays outside the contents as the reference. The sample handed to the writer is
    // built again from the same seed, 11, and so has the same audio.
    const auto pcmSample = makePcmSample ("0123456789abcdef0123456789abcdef", 2, 5, 11);
    auto contents = documentWith ({});
    contents.samples.push_back (makePcmSample (pcmSample.id, 2, 5, 11));
    // The id has two characters but three UTF-8 bytes, so a length counted in characters would put
    // the Python reader out of step.
    contents.samples.push_back (makeFloatSample (juce::String (juce::CharPointer_UTF8 ("t\xc3\xa9")), { { 0.5f, -1.5f } }));
    contents.samples.back().sampleRate = 22050.0;

    const auto block = write (contents);
    const auto file = quaro::test::temporaryHome().getChildFile ("layout.quar");
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));

    juce::ChildProcess python;
    // A reader written apart from the C++ one is needed here, since a mistake shared by writer and
    // reader would cancel out in a plain round trip.
    const auto script = quaro::test::sourceDirectory().getChildFile ("tests/persistence/read_state_chunk.py");
    ASSERT_TRUE (python.start (juce::StringArray { "python3", script.getFullPathName(), file.getFullPathName() }));
    const auto output = python.readAllProcessOutput();
    ASSERT_EQ (python.getExitCode(), 0u) << output;

    const auto json = juce::JSON::parse (output);
    EXPECT_EQ (json["magic"].toString(), "QUAR");
    EXPECT_EQ ((int) json["version"], 3);
    EXPECT_EQ (json["xmlMagic"].toString(), "VC2!");
    // The 9 bytes beyond the text are the framework's 4-byte magic, its 4-byte text length and the
    // terminating zero.
    EXPECT_EQ ((int) json["xmlSize"], (int) json["textLength"] + 9);
    EXPECT_TRUE ((bool) json["terminator"]);
    EXPECT_TRUE (json["text"].toString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (json["text"].toString().containsChar ('\n'));
    // Both numbers must equal the block size: the entries have to use up the container exactly,
    // with nothing left over behind the last one.
    EXPECT_EQ ((int) json["consumed"], (int) block.getSize());
    EXPECT_EQ ((int) json["size"], (int) block.getSize());

    const auto* samples = json["samples"].getArray();
    ASSERT_NE (samples, nullptr);
    ASSERT_EQ (samples->size(), 2);

    const auto& first = samples->getReference (0);
    EXPECT_EQ (first["id"].toString(), pcmSample.id);
    EXPECT_EQ (first["name"].toString(), pcmSample.fileName);
    EXPECT_TRUE ((bool) first["idTerminated"] && (bool) first["nameTerminated"]);
    EXPECT_TRUE ((bool) first["zlibHeader"] && (bool) first["level9"]);
    EXPECT_DOUBLE_EQ ((double) first["rate"], 44100.0);
    EXPECT_EQ ((int) first["channels"], 2);
    EXPECT_EQ ((int) first["frames"], 5);

    // Stored channel after channel, from interleaved input.
    const auto* values = first["values"].getArray();
    ASSERT_EQ (values->size(), 10);

    // The stored index is c * 5 + f and the interleaved one f * 2 + c. Frame 3 of channel 1, for
    // example, is value 8 in the container and value 7 in the sample.
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 5; ++f)
            EXPECT_EQ ((int) values->getReference (c * 5 + f), pcmAt (pcmSample.pcm16, (size_t) (f * 2 + c))) << c << "/" << f;

    const auto& second = samples->getReference (1);
    EXPECT_EQ (second["id"].toString(), juce::String (juce::CharPointer_UTF8 ("t\xc3\xa9")));
    EXPECT_DOUBLE_EQ ((double) second["rate"], 22050.0);
    // 0.5 * 32767 is 16383.5 and loses its fraction, while -1.5 is first limited to -1.
    EXPECT_EQ (juce::JSON::toString (second["values"], true), "[16383, -32767]");
}

TEST (StateChunk, XmlSectionIsTheFrameworksBinaryWrapping)
{
    const auto document = makeDocument();
    const auto block = write (documentWith ({}));

    juce::MemoryBlock framework;
    juce::AudioProcessor::copyXmlToBinary (*document.createXml(), framework);

    // The 16 bytes around the section are the magic, the version and the section size, 4 bytes
    // each, and the 4-byte sample count at the end. The section therefore starts at byte 12.
    ASSERT_EQ (block.getSize(), 16 + framework.getSize());
    EXPECT_EQ (juce::MemoryBlock (static_cast<const char*> (block.getData()) + 12, framework.getSize()), framework);

    // A document without samples ends with a sample count of 0.
    const auto* end = static_cast<const juce::uint8*> (block.getData()) + block.getSize() - 4;
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (end), 0u);

    const auto contents = read (block);
    EXPECT_TRUE (contents.document.isEquivalentTo (document));
    EXPECT_EQ (contents.version, 3u);
}

TEST (StateChunk, WritesNumbersTheSameUnderAnyGlobalLocale)
{
    // Under this locale a number printed through standard streams would come out with a decimal
    // comma and with dots between groups of three digits, which a later load could not read back.
    struct CommaDecimal : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
        std::string do_grouping() const override { return "\3"; }
        char do_thousands_sep() const override { return '.'; }
    };

    // The locale takes ownership of the facet, so there is no matching delete.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new CommaDecimal));
    const auto block = write (documentWith ({}));
    // The old locale is put back before the first expectation, so that neither a failure message
    // nor a later case runs under the changed one.
    std::locale::global (previous);

    // The text starts at byte 20, after 12 bytes of header, the framework's magic and its length.
    // Taking off 25 also drops the terminating zero and the 4-byte sample count at the end.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 20, (int) block.getSize() - 25);
    EXPECT_TRUE (text.contains ("tempo=\"0.7070000171661377\"")) << text;
    EXPECT_EQ (block, write (documentWith ({})));
}

TEST (StateChunk, SixteenBitAudioSurvivesRepeatedSavesBitForBit)
{
    auto contents = documentWith ({});
    contents.samples.push_back (makePcmSample ("stereo", 2, 4000, 1));
    contents.samples.push_back (makePcmSample ("mono", 1, 333, 2));

    const auto firstSave = write (contents);
    auto restored = read (firstSave);
    ASSERT_EQ (restored.samples.size(), 2u);

    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (contents.samples[i].id);
        const auto& got = restored.samples[i];
        EXPECT_EQ (got.id, contents.samples[i].id);
        EXPECT_EQ (got.fileName, contents.samples[i].fileName);
        EXPECT_EQ (got.numChannels, contents.samples[i].numChannels);
        EXPECT_EQ (got.numSamples, contents.samples[i].numSamples);
        // The container stores the channels one after another, so equal bytes here mean that the
        // reader has interleaved them again in the original order.
        EXPECT_EQ (got.pcm16, contents.samples[i].pcm16);
        EXPECT_EQ (got.audio, nullptr) << "a read holds the 16-bit form alone";
    }

    // Saving what was restored stores the same bytes again, -32768 included.
    EXPECT_EQ (write (restored), firstSave);
}

TEST (StateChunk, ConvertsFloatsToSixteenBitSymmetrically)
{
    // The range is limited to -1 to 1, scaled by 32767 and cut towards zero: 0.99999 gives
    // 32766.67 and becomes 32766, and -0.5 becomes -16383, not -16384. Not-a-number becomes
    // silence.
    const std::vector<float> input { -1.5f, -1.0f, 0.99999f, 1.0f, 2.0f, 0.5f, -0.5f, std::numeric_limits<float>::quiet_NaN() };
    const std::vector<int> expected { -32767, -32767, 32766, 32767, 32767, 16383, -16383, 0 };

    auto contents = documentWith ({});
    contents.samples.push_back (makeFloatSample ("f", { input }));
    const auto restored = read (write (contents));
    ASSERT_EQ (restored.samples.size(), 1u);
    const auto& sample = restored.samples.front();
    ASSERT_EQ (sample.pcm16.getSize(), input.size() * 2);

    for (size_t i = 0; i < input.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (pcmAt (sample.pcm16, i), expected[i]);
    }
}

TEST (StateChunk, WritesOnlySamplesThatHaveAudio)
{
    struct Row
    {
        const char* name;
        int channels, frames;
        bool withAudio;
    };

    const Row rows[] {
        { "no channels", 0, 4, true },
        { "no frames", 1, 0, true },
        { "no audio", 1, 4, false },
        { "negative", -1, 4, true },
        { "buffer shorter than counts", 2, 8, true },
    };

    const auto empty = write (documentWith ({}));

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        StateSampleSnapshot sample;
        sample.id = "x";
        sample.numChannels = row.channels;
        sample.numSamples = row.frames;

        // The buffer is 1 channel by 4 frames in each row that has one. The rows with a zero or
        // negative count thus fail by their counts, and the last row fails because it announces 2
        // by 8.
        if (row.withAudio)
            sample.audio = std::make_unique<juce::AudioBuffer<float>> (1, 4);

        std::vector<StateSampleSnapshot> samples;
        samples.push_back (std::move (sample));
        // Equality with the container without samples also covers the count field. A sample that
        // is passed over must not be counted, or a reader would look for an entry that is not
        // there.
        EXPECT_EQ (write (documentWith (std::move (samples))), empty);
    }
}

TEST (StateChunk, LeavesTheDestinationAloneWithoutADocument)
{
    juce::MemoryBlock block ("keep", 4);
    StateChunkContents contents;
    // The sample is a good one, so the missing document is the sole reason why nothing is written.
    // The bytes already in the block have to survive, not just its size.
    contents.samples.push_back (makePcmSample ("a", 1, 4, 3));
    writeStateChunk (contents, block);
    EXPECT_EQ (block, juce::MemoryBlock ("keep", 4));
}

TEST (StateChunk, ReadsEveryVersion)
{
    const auto document = makeDocument();
    // These are the values of smallAudio divided by 32767, channel after channel, so that every
    // row below can be compared with the same integers.
    const std::vector<float> floats { 100 / 32767.0f, -200 / 32767.0f, 1.0f, -1.0f, 0.0f, 7 / 32767.0f };

    // Versions 1 and 2 name tracks by position; version 1 stores raw floats.
    ChunkBuilder versionOne;
    // The fields are the sample count, the track position 3, the name, the rate, the channels and
    // the frames. Raw floats follow with no data length before them, so the reader must work out
    // their size from the counts: 2 * 3 * 4 = 24 bytes.
    versionOne.header (1, document).u32 (1).u32 (3).text ("a.wav", 6).f64 (44100.0).i32 (2).i32 (3);
    for (auto f : floats)
        versionOne.bytes (&f, 4);

    struct Row
    {
        juce::uint32 version;
        juce::MemoryBlock block;
        const char* expectedId;
    };

    // Position 3 has to come back as the id "__legacy_index_3", which marks it as a position and
    // not a real track id. Version 7 has the layout of version 3 and must read the same way, while
    // its own number is still reported.
    const Row rows[] {
        { 1, versionOne.build(), "__legacy_index_3" },
        { 2, ChunkBuilder().header (2, document).u32 (1).u32 (3).text ("a.wav", 6).compressedAudio (2, 3, smallAudio).build(), "__legacy_index_3" },
        { 3, ChunkBuilder().header (3, document).u32 (1).text ("abc", 4).text ("a.wav", 6).compressedAudio (2, 3, smallAudio).build(), "abc" },
        { 7, ChunkBuilder().header (7, document).u32 (1).text ("abc", 4).text ("a.wav", 6).compressedAudio (2, 3, smallAudio).build(), "abc" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.version);
        EXPECT_EQ (stateChunkVersion (row.block.getData(), (int) row.block.getSize()), row.version);

        const auto contents = read (row.block);
        EXPECT_EQ (contents.version, row.version);
        EXPECT_TRUE (contents.document.isEquivalentTo (document));
        ASSERT_EQ (contents.samples.size(), 1u);

        const auto& sample = contents.samples.front();
        EXPECT_EQ (sample.id, row.expectedId);
        EXPECT_EQ (sample.fileName, "a.wav");
        ASSERT_EQ (sample.pcm16.getSize(), 12u);

        // The containers hold channel-major values and the result is interleaved: channel 1, frame
        // 2 is value 5 in both, but channel 1, frame 0 moves from 3 to 1.
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < 3; ++f)
                EXPECT_EQ (pcmAt (sample.pcm16, (size_t) (f * 2 + c)), smallAudio[(size_t) (c * 3 + f)]) << c << "/" << f;
    }

    // Version 0 holds only its version.
    const auto versionZero = ChunkBuilder().header (0, document).u32 (0).build();
    // The XML section is present and well formed here, yet the version alone makes the reader
    // return no document.
    const auto zero = read (versionZero);
    EXPECT_EQ (zero.version, 0u);
    EXPECT_FALSE (zero.document.isValid());
}

TEST (StateChunk, RefusesDataWithoutTheHeader)
{
    const auto valid = write (documentWith ({ }));

    struct Row
    {
        const char* name;
        juce::MemoryBlock block;
        bool hasMagic;
        juce::uint32 version;
    };

    auto wrongMagic = valid;
    // This changes the last letter of the magic, giving "QUAQ", and leaves all other bytes as they
    // were.
    static_cast<char*> (wrongMagic.getData())[3] = 'Q';

    // Magic and version are looked up separately from the full read. Four bytes are enough for the
    // magic but not for a version, which is then 0. Fifteen bytes give version 3, yet fall one
    // short of the 16 that a full read needs. The last row is the framework's section alone, cut
    // out of its container.
    const Row rows[] {
        { "empty", {}, false, 0 },
        { "three bytes", juce::MemoryBlock ("QUA", 3), false, 0 },
        { "magic only", juce::MemoryBlock ("QUAR", 4), true, 0 },
        { "fifteen bytes", juce::MemoryBlock (valid.getData(), 15), true, 3 },
        { "wrong magic", wrongMagic, false, 0 },
        { "framework xml", juce::MemoryBlock (static_cast<const char*> (valid.getData()) + 12, valid.getSize() - 16), false, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto size = (int) row.block.getSize();
        EXPECT_EQ (stateChunkHasMagic (row.block.getData(), size), row.hasMagic);
        EXPECT_EQ (stateChunkVersion (row.block.getData(), size), row.version);

        const auto contents = read (row.block);
        EXPECT_FALSE (contents.document.isValid());
        EXPECT_TRUE (contents.samples.empty());
        // A refused block reports version 3 even where stateChunkVersion gives 0, so the version
        // does not tell whether a read worked. An invalid document does.
        EXPECT_EQ (contents.version, 3u);
    }

    // The undamaged container reads, so each row fails by its damage alone.
    EXPECT_TRUE (read (valid).document.isValid());
    // A null pointer must be refused even when the size beside it claims enough bytes, and a
    // negative size even when the data is good.
    EXPECT_FALSE (stateChunkHasMagic (nullptr, 16));
    EXPECT_FALSE (readStateChunk (valid.getData(), -1).document.isValid());
}

TEST (StateChunk, EveryTruncatedPrefixKeepsOnlyWhatIsComplete)
{
    std::vector<StateSampleSnapshot> originals;
    originals.push_back (makePcmSample ("first", 2, 24, 5));
    originals.push_back (makePcmSample ("second", 1, 40, 6));

    // The end of the header and XML section, then of each entry.
    std::vector<size_t> ends;
    // Element k is the size of a container holding the first k samples. The count field is 4 bytes
    // whatever its value, so this is also the offset at which entry k ends in the full container.
    for (size_t k = 0; k <= originals.size(); ++k)
    {
        std::vector<StateSampleSnapshot> firstK;
        // The seeds must repeat those of the originals, 5 and 6, because the compressed size
        // depends on the audio.
        for (size_t i = 0; i < k; ++i)
            firstK.push_back (makePcmSample (originals[i].id, originals[i].numChannels, originals[i].numSamples, i == 0 ? 5u : 6u));
        ends.push_back (write (documentWith (std::move (firstK))).getSize());
    }

    // The originals are moved away here, so the ends have to be worked out before this line.
    const auto block = write (documentWith (std::move (originals)));
    ASSERT_EQ (block.getSize(), ends.back());
    // The first end includes the 4-byte sample count. Without it, this is where the XML section
    // stops.
    const auto xmlEnd = ends.front() - 4;
    const auto expected = read (block);

    for (size_t prefix = 0; prefix <= block.getSize(); ++prefix)
    {
        SCOPED_TRACE (prefix);
        const auto got = readStateChunk (block.getData(), (int) prefix);
        // The document is returned as soon as its section is whole, even if the sample count
        // behind it is cut off.
        EXPECT_EQ (got.document.isValid(), prefix >= xmlEnd && prefix >= 16);

        size_t complete = 0;
        // Counts the entries that lie wholly within the prefix. An entry lacking just its last
        // byte does not count and must not show up in the result.
        while (complete < 2 && ends[complete + 1] <= prefix)
            ++complete;

        ASSERT_EQ (got.samples.size(), complete);

        for (size_t i = 0; i < complete; ++i)
            EXPECT_EQ (got.samples[i].pcm16, expected.samples[i].pcm16);
    }
}

TEST (StateChunk, OversizedOrDamagedEntriesKeepWhatCameBefore)
{
    const auto document = makeDocument();
    // Adds one undamaged entry. The builder calls return a reference, so a temporary builder can
    // be passed in; it lives until the end of the full expression, by which time build() has
    // copied its bytes.
    auto good = [] (ChunkBuilder& b) -> ChunkBuilder& { return b.text ("ok", 3).text ("ok.wav", 7).compressedAudio (2, 3, smallAudio); };
    const std::vector<juce::int16> short4 { 1, 2, 3, 4 };
    using Loss = StateSampleSnapshot::Loss;
    constexpr auto kept = Loss::none, badCounts = Loss::badCounts, badData = Loss::badData;

    struct Row
    {
        const char* name;
        juce::MemoryBlock block;
        bool document;
        std::vector<Loss> lossPerEntry; // audio exactly where there is no loss
    };

    // A length that runs past the data ends the reading, and the entries before it are kept. An
    // entry whose length is right but whose counts or stream are bad stays in the list without
    // audio, and the good entry after it shows that the reader stepped over it correctly. Four
    // stored values are too few for 2 x 3 but enough for 1 x 2. The counts -2 and -1000 multiply
    // to a harmless-looking 2000, so a check of the product alone would let them through.
    const Row rows[] {
        { "sample count beyond the data", good (ChunkBuilder().header (3, document).u32 (0xffffffffu)).build(), true, { kept } },
        { "xml length beyond the data", ChunkBuilder().bytes ("QUAR", 4).u32 (3).u32 (0x7fffffffu).bytes ("VC2!", 4).u32 (10).build(), false, {} },
        { "id length beyond the data", good (ChunkBuilder().header (3, document).u32 (3)).text ("x", 2).u32 (0xfffffff0u).build(), true, { kept } },
        { "data length beyond the data", good (ChunkBuilder().header (3, document).u32 (2)).text ("x", 2).text ("x", 2).f64 (44100.0).i32 (1).i32 (1).u32 (1u << 30).build(), true, { kept } },
        { "more channels than are kept", good (ChunkBuilder().header (3, document).u32 (2).text ("x", 2).text ("x", 2).compressedAudio (9, 1, std::vector<juce::int16> (9, 1))).build(), true, { kept, kept } },
        { "too many frames", good (ChunkBuilder().header (3, document).u32 (2).text ("x", 2).text ("x", 2).compressedAudio (1, 2880001, short4)).build(), true, { badCounts, kept } },
        { "channels times frames overflow", good (ChunkBuilder().header (3, document).u32 (2).text ("x", 2).text ("x", 2).compressedAudio (0x7fffffff, 0x7fffffff, short4)).build(), true, { badCounts, kept } },
        { "inflates short", good (ChunkBuilder().header (3, document).u32 (2).text ("x", 2).text ("x", 2).compressedAudio (2, 3, short4)).build(), true, { badData, kept } },
        { "inflates long", good (ChunkBuilder().header (3, document).u32 (2).text ("x", 2).text ("x", 2).compressedAudio (1, 2, short4)).build(), true, { kept, kept } },
        { "not zlib", good (ChunkBuilder().header (3, document).u32 (2).text ("x", 2).text ("x", 2).f64 (44100.0).i32 (1).i32 (2).u32 (4).bytes ("junk", 4)).build(), true, { badData, kept } },
        { "rate not a number", good (ChunkBuilder().header (3, document).u32 (2).text ("x", 2).text ("x", 2).compressedAudio (2, 3, smallAudio, std::nan (""))).build(), true, { kept, kept } },
        { "rate negative", good (ChunkBuilder().header (3, document).u32 (2).text ("x", 2).text ("x", 2).compressedAudio (2, 3, smallAudio, -44100.0)).build(), true, { kept, kept } },
        { "version 1 floats beyond the data", ChunkBuilder().header (1, document).u32 (1).u32 (0).text ("x", 2).f64 (44100.0).i32 (2).i32 (1000).bytes ("abcd", 4).build(), true, {} },
        { "version 1 counts negative", ChunkBuilder().header (1, document).u32 (2).u32 (0).text ("x", 2).f64 (44100.0).i32 (-2).i32 (-1000).u32 (1).text ("x", 2).f64 (44100.0).i32 (1).i32 (1).f64 (0.0).build(), true, { badCounts, kept } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto contents = read (row.block);
        EXPECT_EQ (contents.document.isValid(), row.document);
        ASSERT_EQ (contents.samples.size(), row.lossPerEntry.size());

        for (size_t i = 0; i < row.lossPerEntry.size(); ++i)
        {
            // A loss and an empty buffer go together: a damaged entry has no partial audio, and an
            // entry with audio has no loss.
            EXPECT_EQ (contents.samples[i].pcm16.isEmpty(), row.lossPerEntry[i] != kept) << i;
            EXPECT_EQ (contents.samples[i].loss, row.lossPerEntry[i]) << i;
        }
    }
}

TEST (StateChunk, ACutOffContainerSaysHowManySamplesItLostAndWhichCameFirst)
{
    const auto document = makeDocument();
    auto good = [] (ChunkBuilder& b) -> ChunkBuilder& { return b.text ("ok", 3).text ("ok.wav", 7).compressedAudio (2, 3, smallAudio); };

    // The number cut off is the announced count less the entries read. With 2 announced and the
    // second broken in its data, 1 is missing and its id is known. With 3 announced and the second
    // broken in its id, 2 are missing and the id stays empty. A huge count is first limited to
    // maxSamples, which leaves maxSamples - 1 after the one that was read.
    const struct
    {
        const char* name;
        juce::MemoryBlock block;
        int cutOff;
        const char* cutOffId;
    } rows[] = {
        { "whole", good (ChunkBuilder().header (3, document).u32 (1)).build(), 0, "" },
        { "in the data of the second", good (ChunkBuilder().header (3, document).u32 (2)).text ("b2", 3).text ("x", 2).f64 (44100.0).i32 (1).i32 (1).u32 (1u << 30).build(), 1, "b2" },
        { "in the id of the second of three", good (ChunkBuilder().header (3, document).u32 (3)).u32 (0xfffffff0u).build(), 2, "" },
        { "announcing more than are read", good (ChunkBuilder().header (3, document).u32 (0xffffffffu)).build(), StateChunk::maxSamples - 1, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto contents = read (row.block);
        ASSERT_EQ (contents.samples.size(), 1u);
        EXPECT_EQ (contents.samples[0].loss, StateSampleSnapshot::Loss::none);
        EXPECT_EQ (contents.numSamplesCutOff, row.cutOff);
        EXPECT_EQ (contents.cutOffId, row.cutOffId);
    }
}

TEST (StateChunk, SamplesTheFilterDoesNotTakeAreNeitherReadNorCountedAgainstTheBudget)
{
    // Six samples of 8 x 2,880,000 frames (46 MB each once read) keyed to
    // "bell", then one for "pad": five would fill the budget, but the
    // filter takes only the pad's, which is read whole. The document is
    // passed over when asked to be.
    constexpr int channels = 8, frames = 2880000;
    const std::vector<juce::int16> silence ((size_t) channels * frames, 0);
    // The audio is compressed once and used for all seven entries. Silence shrinks to very little,
    // so the container stays small although each entry expands to 46,080,000 bytes.
    const auto z = compressZlib (silence.data(), silence.size() * 2);
    ChunkBuilder builder;
    builder.header (3, makeDocument()).u32 (7);
    for (int i = 0; i < 7; ++i)
    {
        const auto* id = i < 6 ? "bell" : "pad";
        builder.text (id, strlen (id) + 1).text ("x.wav", 6).f64 (44100.0).i32 (channels).i32 (frames).u32 ((juce::uint32) z.getSize());
        builder.bytes (z.getData(), z.getSize());
    }
    const auto block = builder.build();

    using Loss = StateSampleSnapshot::Loss;
    // Entries that are not taken still appear in the result, at their own position and marked
    // notTaken, so index 6 is the pad's in both reads below.
    const auto contents = readStateChunk (block.getData(), (int) block.getSize(),
                                          [] (const juce::String& id) { return id == "pad"; }, ReadDocument::no);
    EXPECT_FALSE (contents.document.isValid());
    ASSERT_EQ (contents.samples.size(), 7u);
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (contents.samples[i].loss, Loss::notTaken) << i;
        EXPECT_TRUE (contents.samples[i].pcm16.isEmpty()) << i;
    }
    EXPECT_EQ (contents.samples[6].loss, Loss::none);
    EXPECT_EQ ((juce::int64) contents.samples[6].pcm16.getSize(), (juce::int64) channels * frames * 2);
    // Passing an entry over is not the same as losing it, so the number cut off stays 0.
    EXPECT_EQ (contents.numSamplesCutOff, 0);

    // Read as a whole, the same container gives the document and keeps five.
    const auto whole = read (block);
    // Five samples come to 230,400,000 bytes and a sixth would make 276,480,000, which is over the
    // budget. The pad's sample, kept in the filtered read, is refused here because those before it
    // have used up the room.
    EXPECT_TRUE (whole.document.isValid());
    ASSERT_EQ (whole.samples.size(), 7u);
    EXPECT_EQ (whole.samples[5].loss, Loss::overBudget);
    EXPECT_EQ (whole.samples[6].loss, Loss::overBudget);
}

TEST (StateChunk, ASongsSampleBudgetIsTheOneItsRestoreReadsBackWith)
{
    // Six shared copies of a 60 s, 8-channel sample at 44.1 kHz (42,336,000
    // bytes each) fit the real budget; a seventh is refused, as a restore
    // would leave it out.
    constexpr int channels = 8, frames = 2646000;
    const auto sampleBytes = (juce::int64) channels * frames * 2;
    // Six samples come to 254,016,000 bytes and seven to 296,352,000. Should the limit or the
    // sizes above change, these two lines stop the case before it can pass for the wrong reason.
    ASSERT_LE (6 * sampleBytes, StateChunk::maxTotalPcmBytes);
    ASSERT_GT (7 * sampleBytes, StateChunk::maxTotalPcmBytes);

    ensureBuiltInParameterDefinitions();
    Sequencer sequencer;
    EXPECT_EQ (sequencer.getSampleBudgetBytes(), StateChunk::maxTotalPcmBytes);
    // All six tracks point to this one object, so about 42 MB are allocated. The budget still has
    // to count the sample once for each track, since a stored song holds one entry per track.
    auto shared = std::make_shared<AudioSampleImporter::ImportedSample>();
    shared->data.setSize ((size_t) sampleBytes, true);
    shared->numChannels = channels;
    shared->numSamples = frames;
    for (int t = 0; t < 6; ++t)
    {
        const int index = sequencer.addTrack ("UserSampler");
        ASSERT_GT (index, 0);
        auto* voice = dynamic_cast<SampleVoice*> (sequencer.getTrack (index)->voice.get());
        ASSERT_NE (voice, nullptr);
        ASSERT_TRUE (voice->installSharedSample (shared, {}, SampleVoice::TextEncoding::whenAsked));
    }

    const int seventh = sequencer.addTrack ("UserSampler");
    // The seventh goes in through the sequencer, whose call gives a reason when it refuses, while
    // the first six were handed straight to their voices.
    auto another = std::make_unique<AudioSampleImporter::ImportedSample> (*shared);
    juce::String why;
    EXPECT_FALSE (sequencer.installImportedSample (seventh, another, &why));
    EXPECT_TRUE (why.contains ("the 256 MB a song's samples may use")) << why;
}

TEST (StateChunk, NamesEndAtAZeroByte)
{
    // "ab\0cd" is 6 bytes with its ending zero. The id stops at the first zero, but the reader
    // must still step over all 6 bytes; otherwise it would look for the file name inside the id
    // and find no audio.
    const auto block = ChunkBuilder().header (3, makeDocument()).u32 (1).text ("ab\0cd", 6).text ("n\0m", 4).compressedAudio (2, 3, smallAudio).build();
    const auto contents = read (block);
    ASSERT_EQ (contents.samples.size(), 1u);
    EXPECT_EQ (contents.samples[0].id, "ab");
    EXPECT_EQ (contents.samples[0].fileName, "n");
    EXPECT_FALSE (contents.samples[0].pcm16.isEmpty());

    // A name is cut where its UTF-8 stops being well-formed.
    const auto cut = ChunkBuilder().header (3, makeDocument()).u32 (1).text ("a\xe2\x82", 3).text ("b\xff", 2).compressedAudio (2, 3, smallAudio).build();
    const auto cutContents = read (cut);
    ASSERT_EQ (cutContents.samples.size(), 1u);
    EXPECT_EQ (cutContents.samples[0].id, "a");
    EXPECT_EQ (cutContents.samples[0].fileName, "b");
}

TEST (StateChunk, MapsTrackIdsToPositions)
{
    struct Row
    {
        const char* name;
        const char* xml;
        std::map<juce::String, int> expected;
    };

    // The first master gets position 0 and the other tracks count up from 1, wherever the master
    // stands among them. A track without an id still uses up its number, so in the fourth row "b"
    // is 2. Elements other than Track and any further masters get no position and do not move
    // those that follow.
    const Row rows[] {
        { "master then tracks", "<Sequencer><Track trackId=\"m\" isMaster=\"1\"/><Track trackId=\"a\" isMaster=\"0\"/><Track trackId=\"b\"/></Sequencer>",
          { { "m", 0 }, { "a", 1 }, { "b", 2 } } },
        { "duplicate id keeps the later", "<Sequencer><Track trackId=\"m\" isMaster=\"1\"/><Track trackId=\"a\"/><Track trackId=\"a\"/></Sequencer>",
          { { "m", 0 }, { "a", 2 } } },
        { "master without id", "<Sequencer><Track isMaster=\"1\"/><Track trackId=\"a\"/></Sequencer>", { { "a", 1 } } },
        { "empty id still counts", "<Sequencer><Track trackId=\"m\" isMaster=\"1\"/><Track/><Track trackId=\"b\"/></Sequencer>",
          { { "m", 0 }, { "b", 2 } } },
        { "later masters ignored", "<Sequencer><Track trackId=\"a\"/><Track trackId=\"m\" isMaster=\"1\"/><Track trackId=\"n\" isMaster=\"1\"/><Other trackId=\"z\"/></Sequencer>",
          { { "a", 1 }, { "m", 0 } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (buildTrackIdIndexMap (juce::ValueTree::fromXml (row.xml)), row.expected);
    }

    // An invalid tree, which is what a refused container gives, must lead to an empty map.
    EXPECT_TRUE (buildTrackIdIndexMap ({}).empty());
}

// The fuzz seeds are written by a Python script with struct and zlib alone:
// a second, independent writer of every version.
TEST (StateChunk, ReadsContainersFromAnIndependentWriter)
{
    struct Row
    {
        const char* file;
        juce::uint32 version;
        const char* id;
        int channels, frames;
    };

    const Row rows[] {
        { "current_v3.bin", 3, "a1", 2, 16 },
        { "legacy_v2.bin", 2, "__legacy_index_1", 1, 24 },
        { "legacy_v1.bin", 1, "__legacy_index_1", 2, 8 },
        { "reorder_v7.bin", 7, nullptr, 0, 0 },
    };

    const auto folder = quaro::test::sourceDirectory().getChildFile ("tests/fuzz/corpus/state_chunk");

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.file);
        juce::MemoryBlock block;
        ASSERT_TRUE (folder.getChildFile (row.file).loadFileAsData (block));

        const auto contents = read (block);
        EXPECT_EQ (contents.version, row.version);
        EXPECT_TRUE (contents.document.hasType ("Parameters"));

        // A null id stands for a container without samples; its document must still be read.
        if (row.id == nullptr)
        {
            EXPECT_TRUE (contents.samples.empty());
            continue;
        }

        ASSERT_EQ (contents.samples.size(), 1u);
        const auto& sample = contents.samples.front();
        EXPECT_EQ (sample.id, row.id);
        EXPECT_EQ (sample.numChannels, row.channels);
        EXPECT_EQ (sample.numSamples, row.frames);
        ASSERT_EQ (sample.pcm16.getSize(), (size_t) (row.channels * row.frames * 2));

        // The seeds hold a ramp per channel: c * 1000 - f * 97 in 16 bits, or
        // c * 0.25 - f * 0.125 as version 1 floats.
        for (int c = 0; c < row.channels; ++c)
        {
            for (int f = 0; f < row.frames; ++f)
            {
                // Version 1 values are scaled and cut towards zero: channel 1, frame 0 is 0.25 *
                // 32767 = 8191.75 and gives 8191. The integer ramps come back unchanged: channel
                // 1, frame 2 is 1000 - 194 = 806.
                const auto expected = row.version == 1 ? (int) (float) ((c * 0.25f - f * 0.125f) * 32767.0f) : c * 1000 - f * 97;
                const auto clamped = juce::jlimit (-32767, 32767, expected);
                EXPECT_EQ (pcmAt (sample.pcm16, (size_t) (f * row.channels + c)), row.version == 1 ? clamped : expected) << c << "/" << f;
            }
        }
    }
}

TEST (StateChunk, ReadsAStoredSampleAsTheImporterKeepsOne)
{
    // Ten channels of one ramp each (channel c holds c * 100 + f), stored
    // by version 3 and as version 1 floats: the first eight come back, in
    // the voices' interleaved form. A rate no voice can play reads as 44100.
    constexpr int channels = 10, frames = 5;
    // Each value tells its own place: 704 can come from nowhere but channel 7, frame 4. Mixed-up
    // channels or frames therefore show at once in a failure.
    std::vector<juce::int16> channelMajor;
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            channelMajor.push_back ((juce::int16) (c * 100 + f));

    ChunkBuilder versionOne;
    versionOne.header (1, makeDocument()).u32 (1).u32 (1).text ("v1.wav", 7).f64 (44100.0).i32 (channels).i32 (frames);
    for (const auto v : channelMajor)
    {
        const auto f = (float) v / 32767.0f;
        versionOne.bytes (&f, 4);
    }

    struct Row
    {
        const char* name;
        juce::MemoryBlock block;
        double rate;
    };
    // Rates of 500 and 800,000 are replaced by 44100, while 96,000 is in range and must be kept.
    // The audio has to be the same in every row, so a rate that is replaced costs no samples.
    const Row rows[] {
        { "version 3", ChunkBuilder().header (3, makeDocument()).u32 (1).text ("w", 2).text ("w.wav", 6).compressedAudio (channels, frames, channelMajor).build(), 44100.0 },
        { "version 3 at 500 Hz", ChunkBuilder().header (3, makeDocument()).u32 (1).text ("w", 2).text ("w.wav", 6).compressedAudio (channels, frames, channelMajor, 500.0).build(), 44100.0 },
        { "version 3 at 800 kHz", ChunkBuilder().header (3, makeDocument()).u32 (1).text ("w", 2).text ("w.wav", 6).compressedAudio (channels, frames, channelMajor, 800000.0).build(), 44100.0 },
        { "version 3 at 96 kHz", ChunkBuilder().header (3, makeDocument()).u32 (1).text ("w", 2).text ("w.wav", 6).compressedAudio (channels, frames, channelMajor, 96000.0).build(), 96000.0 },
        { "version 1", versionOne.build(), 44100.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto contents = read (row.block);
        ASSERT_EQ (contents.samples.size(), 1u);
        const auto& sample = contents.samples.front();
        EXPECT_EQ (sample.numChannels, AudioSampleImporter::maxChannels);
        EXPECT_EQ (sample.numSamples, frames);
        EXPECT_EQ (sample.sampleRate, row.rate);
        // The size and the index both use the channels that are kept, not the ten stored. Channel
        // 7 of frame 4 is value 4 * 8 + 7 = 39, the last of 40.
        ASSERT_EQ (sample.pcm16.getSize(), (size_t) (AudioSampleImporter::maxChannels * frames * 2));
        for (int c = 0; c < AudioSampleImporter::maxChannels; ++c)
            for (int f = 0; f < frames; ++f)
                EXPECT_NEAR (pcmAt (sample.pcm16, (size_t) (f * AudioSampleImporter::maxChannels + c)), c * 100 + f, 1) << c << "/" << f;
    }
}

TEST (StateChunk, ASampleTakenMayUseTheRoomItsTrackGivesBack)
{
    // Three mono samples of 200 bytes for tracks a, b and c, and a budget of
    // 500. Where each track holds 100 bytes of its own, the caller counts
    // those out (200 left) and each sample taken gives its track's back:
    // a and b fit, as they do with nothing held, and c does not. A track
    // that gives back what its sample takes fits where another did not.
    const std::vector<juce::int16> tone (100, 1000);
    ChunkBuilder builder;
    builder.header (3, makeDocument()).u32 (3);
    // Each entry takes 1 * 100 * 2 = 200 bytes once read. The text size of 2 is the letter and its
    // zero.
    for (const auto* id : { "a", "b", "c" })
        builder.text (id, 2).text ("x.wav", 6).compressedAudio (1, 100, tone);
    const auto block = builder.build();

    using Loss = StateSampleSnapshot::Loss;
    // Entries are weighed in order: the track's share is added to the room left, and the sample
    // fits if 200 is no more than that. With "c holds 200", 300 falls to 100 after a, b is
    // refused, and c has 100 + 200. In the last row a has 100 + 50 and is refused. Its 50 must not
    // stay in the room, or b would reach 200 and fit.
    const struct
    {
        const char* name;
        StateSampleBudget budget;
        std::vector<Loss> losses;
    } rows[] = {
        { "nothing held", { 500, {} }, { Loss::none, Loss::none, Loss::overBudget } },
        { "each track holds 100", { 200, [] (const juce::String&) { return (juce::int64) 100; } },
          { Loss::none, Loss::none, Loss::overBudget } },
        { "a holds 400", { 100, [] (const juce::String& id) { return (juce::int64) (id == "a" ? 400 : 0); } },
          { Loss::none, Loss::none, Loss::overBudget } },
        { "c holds 200", { 300, [] (const juce::String& id) { return (juce::int64) (id == "c" ? 200 : 0); } },
          { Loss::none, Loss::overBudget, Loss::none } },
        { "too little for any", { 100, [] (const juce::String&) { return (juce::int64) 50; } },
          { Loss::overBudget, Loss::overBudget, Loss::overBudget } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The empty filter takes every id, so the budget alone decides what is lost.
        const auto contents = readStateChunk (block.getData(), (int) block.getSize(), {}, ReadDocument::no, row.budget);
        ASSERT_EQ (contents.samples.size(), 3u);
        // A refused sample does not end the reading: those after it are still weighed, and one of
        // them may fit.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ (contents.samples[i].loss, row.losses[i]) << i;
    }
}
