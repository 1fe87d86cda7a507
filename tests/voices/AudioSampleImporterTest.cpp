/*
 * Checks how AudioSampleImporter turns files, readers, float buffers and stored 16-bit values into
 * interleaved 16-bit samples. Fixtures come from sox, Python, JUCE's own WAV writer or a fake
 * reader, go through one of the importer's entry points, and are compared by frame count, rate,
 * channel order and value. Tones are measured by amplitude at a known frequency, because
 * resampling and lossy coding change single values; material that is not resampled is compared
 * exactly. The refusal tests also check who still owns the buffer or reader afterwards and which
 * message the user gets.
 */
#include "voices/AudioSampleImporter.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
// Fixture audio is written at run time by independent tools (sox, Python's
// wave module) into this process's private temporary HOME.
juce::File fixtureFolder()
{
    // Creating a folder that already exists succeeds, so each test can ask for it without caring
    // which one ran first.
    auto folder = quaro::test::temporaryHome().getChildFile ("importer-fixtures");
    folder.createDirectory();
    return folder;
}

// Runs a tool to its end and reports a failure with its output. ADD_FAILURE does not stop the
// calling test, so callers have to check the result themselves.
bool runTool (const juce::StringArray& arguments)
{
    juce::ChildProcess process;

    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "could not start " << arguments[0] << " (tools/setup.sh installs it)";
        return false;
    }

    // Output is drained before the exit code is asked for, so a tool that prints a lot cannot
    // block on a full pipe.
    const auto output = process.readAllProcessOutput();
    const auto exitCode = process.getExitCode();

    if (exitCode != 0)
        ADD_FAILURE() << arguments.joinIntoString (" ") << " failed: " << output;

    return exitCode == 0;
}

/** sox writes a sine of 1000 Hz (and 1500 Hz on the right) at half scale. */
juce::File writeWithSox (const juce::String& extension, int rate, int channels, juce::int64 frames, const juce::String& tag = {})
{
    // Rate, channels and tag go into the name, as in sine_44100_1_header.wav, so fixtures of
    // different shapes do not overwrite each other.
    const auto file = fixtureFolder().getChildFile ("sine_" + juce::String (rate) + "_" + juce::String (channels) + tag + "." + extension);

    // -D turns off dither, which would add random noise to the 16-bit values, and -n means there
    // is no input file.
    juce::StringArray arguments { "sox", "-D", "-r", juce::String (rate), "-c", juce::String (channels), "-n" };

    // Vorbis has no fixed sample width, so a bit depth is given only for the other formats.
    if (extension != "ogg")
        arguments.addArray ({ "-b", "16" });

    // The "s" suffix makes sox read the length as a count of samples and not as seconds, so the
    // frame count is exact.
    arguments.addArray ({ file.getFullPathName(), "synth", juce::String (frames) + "s", "sine", "1000" });

    // sox assigns successive synth tones to successive channels, so this second one lands on the
    // right.
    if (channels > 1)
        arguments.addArray ({ "sine", "1500" });

    arguments.addArray ({ "vol", "0.5" });
    // A failed run gives an empty File, which the caller notices because it does not exist.
    return runTool (arguments) ? file : juce::File();
}

// Gives null when no registered format recognises the content. The reader owns its stream, so it
// can outlive the local manager.
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (file));
}

// Picks one channel out of the interleaved values: in a stereo sample, frame 3 on the right is
// value 3 * 2 + 1 = 7. Dividing by 32767 maps full scale back to 1.0.
std::vector<float> channelOf (const AudioSampleImporter::ImportedSample& sample, int channel)
{
    std::vector<float> values ((size_t) sample.numSamples);
    const auto* pcm = static_cast<const juce::int16*> (sample.data.getData());

    for (int frame = 0; frame < sample.numSamples; ++frame)
        values[(size_t) frame] = pcm[(size_t) (frame * sample.numChannels + channel)] / 32767.0f;

    return values;
}

// Amplitude of one frequency over the middle of the signal.
double amplitudeAt (const std::vector<float>& signal, double hz, double rate)
{
    // An eighth is left out at each end, where resampling and codecs disturb the tone. Of 11025
    // frames, those from 1378 up to 9647 are measured.
    const auto begin = signal.size() / 8, end = signal.size() - signal.size() / 8;
    double re = 0.0, im = 0.0, windowSum = 0.0;

    for (auto i = begin; i < end; ++i)
    {
        // A Hann window fades the section in and out, so a tone at 1500 Hz hardly leaks into the
        // measurement at 1000 Hz.
        const auto w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) (i - begin) / (double) (end - begin - 1));
        const auto phase = juce::MathConstants<double>::twoPi * hz * (double) i / rate;
        re += w * signal[i] * std::cos (phase);
        im -= w * signal[i] * std::sin (phase);
        windowSum += w;
    }

    // Correlating a sine of amplitude A with its own frequency gives A / 2 per unit of window
    // weight, so a half-scale tone yields 0.25 and the factor 2 restores 0.5.
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

// Returns a unique_ptr because toImportedSample takes one by reference and may empty it.
std::unique_ptr<juce::AudioBuffer<float>> bufferOf (int channels, int frames, float value = 0.0f)
{
    auto buffer = std::make_unique<juce::AudioBuffer<float>> (channels, frames);

    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer->getWritePointer (c), value, frames);

    return buffer;
}

/** A reader whose format and read result the test chooses. */
class FakeReader : public juce::AudioFormatReader
{
public:
    // There is no stream behind this reader, so lengths and rates that no real file could have
    // cost nothing to claim.
    FakeReader (unsigned int channels, juce::int64 frames, double rate, bool readSucceeds)
        : juce::AudioFormatReader (nullptr, "Fake"), succeeds (readSucceeds)
    {
        numChannels = channels;
        lengthInSamples = frames;
        sampleRate = rate;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    // The base class passes int pointers even for float data; usesFloatingPointData says that they
    // hold floats, hence the cast. A null pointer marks a channel the caller does not want. The
    // samples are filled even when the read is to report failure, so only the returned value can
    // tell the importer.
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64, int numSamples) override
    {
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                juce::FloatVectorOperations::fill (reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer, 0.25f, numSamples);

        return succeeds;
    }

private:
    bool succeeds;
};
} // namespace

// Runs each format at each rate in mono and stereo, a quarter of a second at a time, and checks
// the frame count, then the pitch of each channel.
TEST (AudioSampleImporter, ImportsFilesOfEveryFormatRateAndLayout)
{
    const juce::String formats[] { "wav", "aiff", "flac", "ogg" };
    const int rates[] { 22050, 44100, 48000, 96000 };

    for (const auto& format : formats)
        for (auto rate : rates)
            for (auto channels : { 1, 2 })
            {
                SCOPED_TRACE (testing::Message() << format << " " << rate << " Hz, " << channels << " channel(s)");
                const auto frames = (juce::int64) rate / 4;
                const auto file = writeWithSox (format, rate, channels, frames);
                ASSERT_TRUE (file.existsAsFile());

                const auto reader = openReader (file);
                ASSERT_NE (reader, nullptr);

                juce::String error;
                const auto sample = AudioSampleImporter::importFromReader (reader, file.getFileName(), &error);
                ASSERT_NE (sample, nullptr) << error;
                EXPECT_TRUE (error.isEmpty());

                EXPECT_EQ (sample->numChannels, channels);
                EXPECT_EQ (sample->sampleRate, 44100.0);
                EXPECT_EQ (sample->name, file.getFileName());
                // Whole frames only, rounded down: 22050 / 4 gives 5512 frames, which become 11024
                // at 44100 Hz, while 24000 frames at 96000 Hz become 11025.
                EXPECT_EQ (sample->numSamples, (int) (frames * 44100 / rate));
                EXPECT_EQ (sample->data.getSize(), (size_t) sample->numSamples * (size_t) channels * 2);

                // Resampling keeps the pitch; channels stay in order.
                const auto tolerance = format == "ogg" ? 0.03 : 0.01;
                // The wider tolerance for ogg allows for its lossy coding.
                const auto left = channelOf (*sample, 0);
                EXPECT_NEAR (amplitudeAt (left, 1000.0, 44100.0), 0.5, tolerance);
                // The other channel's tone must be absent, which a swap or a mix of the two would
                // break.
                EXPECT_LT (amplitudeAt (left, 1500.0, 44100.0), 0.01);

                if (channels == 2)
                {
                    const auto right = channelOf (*sample, 1);
                    EXPECT_NEAR (amplitudeAt (right, 1500.0, 44100.0), 0.5, tolerance);
                    EXPECT_LT (amplitudeAt (right, 1000.0, 44100.0), 0.01);
                }
            }
}

TEST (AudioSampleImporter, KeepsSixteenBitValuesOfAWaveFileInFrameOrder)
{
    // Python's wave module writes a stereo ramp, left up and right down.
    const auto file = fixtureFolder().getChildFile ("ramp.wav");
    // Steps of 16 from -32768 to 32752 give 65536 / 16 = 4096 frames. The right channel holds -v -
    // 1 and not -v, because 32768 would not fit in 16 bits. At 44100 Hz nothing is resampled, so
    // the values can be compared exactly.
    const char* script = R"(
import struct, sys, wave
with wave.open(sys.argv[1], 'wb') as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b''.join(struct.pack('<hh', v, -v - 1) for v in range(-32768, 32768, 16)))
)";
    ASSERT_TRUE (runTool ({ "python3", "-c", script, file.getFullPathName() }));

    const auto reader = openReader (file);
    ASSERT_NE (reader, nullptr);
    const auto sample = AudioSampleImporter::importFromReader (reader, "ramp.wav", nullptr);
    ASSERT_NE (sample, nullptr);
    ASSERT_EQ (sample->numSamples, 4096);

    const auto* pcm = static_cast<const juce::int16*> (sample->data.getData());

    for (int frame = 0; frame < sample->numSamples; ++frame)
    {
        const auto v = -32768 + 16 * frame;
        // Follows a value through float and back: raw 16384 reads as 0.5, and 0.5 * 32767 =
        // 16383.5 is cut to 16383. Raw -32768 reads as -1.0 and becomes -32767, so the lowest
        // 16-bit value never appears.
        const auto expected = [] (int raw) { return (juce::int16) std::max (-32767, (int) ((float) raw / 32768.0f * 32767.0f)); };
        ASSERT_EQ (pcm[2 * frame], expected (v)) << frame;
        ASSERT_EQ (pcm[2 * frame + 1], expected (-v - 1)) << frame;
    }
}

TEST (AudioSampleImporter, ConvertsFloatsToSixteenBitsByTruncation)
{
    struct Row { float value; juce::int16 expected; };
    // The halves tell truncation from rounding: 0.5 * 32767 = 16383.5 must give 16383, and its
    // negative -16383, so the cut is towards zero. Values beyond full scale clip to 32767 on
    // either side, and NaN turns into silence.
    const Row rows[] { { -1.0f, -32767 }, { 1.0f, 32767 }, { 0.5f, 16383 }, { -0.00001f, 0 }, { 1.5f, 32767 },
                       { -2.0f, -32767 }, { -0.5f, -16383 }, { std::numeric_limits<float>::quiet_NaN(), 0 } };

    auto buffer = bufferOf (1, (int) std::size (rows));
    for (size_t i = 0; i < std::size (rows); ++i)
        buffer->setSample (0, (int) i, rows[i].value);

    // 44100 Hz keeps the resampler out of the way, so frame i of the result is row i of the table.
    const auto sample = AudioSampleImporter::toImportedSample (buffer, "values", 44100.0);
    ASSERT_NE (sample, nullptr);
    const auto* pcm = static_cast<const juce::int16*> (sample->data.getData());

    for (size_t i = 0; i < std::size (rows); ++i)
        EXPECT_EQ (pcm[i], rows[i].expected) << rows[i].value;
}

TEST (AudioSampleImporter, TakesAFloatBufferAsItIsAtItsOwnRate)
{
    struct Row { float left, right; juce::int16 expectedLeft, expectedRight; };
    // Each row differs between left and right, so an error in interleaving shows as well as one in
    // conversion. The last row checks that a NaN silences its own value and not its neighbour.
    const Row rows[] { { 1.5f, -1.5f, 32767, -32767 }, { 0.5f, -0.5f, 16383, -16383 }, { -1.0f, 1.0f, -32767, 32767 },
                       { 0.25f, std::numeric_limits<float>::quiet_NaN(), 8191, 0 } };

    juce::AudioBuffer<float> buffer (2, (int) std::size (rows));
    for (size_t i = 0; i < std::size (rows); ++i)
    {
        buffer.setSample (0, (int) i, rows[i].left);
        buffer.setSample (1, (int) i, rows[i].right);
    }

    // 48000 Hz tells this way in from toImportedSample, which would turn the same buffer into
    // 44100 Hz.
    const auto sample = AudioSampleImporter::fromFloatBuffer (buffer, 48000.0, "taken");
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->numSamples, (int) std::size (rows)) << "no resampling";
    EXPECT_EQ (sample->numChannels, 2);
    EXPECT_EQ (sample->sampleRate, 48000.0);
    EXPECT_EQ (sample->name, "taken");
    ASSERT_EQ (sample->data.getSize(), std::size (rows) * 2 * sizeof (juce::int16));

    const auto* pcm = static_cast<const juce::int16*> (sample->data.getData());
    for (size_t i = 0; i < std::size (rows); ++i)
    {
        EXPECT_EQ (pcm[2 * i], rows[i].expectedLeft) << i;
        EXPECT_EQ (pcm[2 * i + 1], rows[i].expectedRight) << i;
    }

    // The two ends of the accepted length: no frames at all, and one frame more than the limit.
    EXPECT_EQ (AudioSampleImporter::fromFloatBuffer (juce::AudioBuffer<float> (2, 0), 44100.0, "x"), nullptr);
    EXPECT_EQ (AudioSampleImporter::fromFloatBuffer (juce::AudioBuffer<float> (1, (int) AudioSampleImporter::maxFrames + 1), 44100.0, "x"),
               nullptr);
}

TEST (AudioSampleImporter, ResamplesOnlyRatesMoreThanATenthOfAHertzOff)
{
    struct Row { double rate; int frames; int expectedFrames; bool resampled; };
    // Expected lengths are frames * 44100 / rate, cut to whole frames: 1000 at 48000 Hz is 918.75,
    // so 918, and 7 at 96000 Hz is 3.2, so 3. A rate 0.05 Hz off leaves the 500 frames alone,
    // while 0.2 Hz off is resampled and loses one, 499.998 being cut to 499.
    const Row rows[] { { 48000.0, 48000, 44100, true }, { 48000.0, 1000, 918, true }, { 22050.0, 3, 6, true },
                       { 44100.05, 500, 500, false }, { 44099.95, 500, 500, false }, { 44100.2, 500, 499, true },
                       { 96000.0, 7, 3, true } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.frames << " frames at " << row.rate << " Hz");
        auto buffer = bufferOf (3, row.frames, 0.25f);
        const auto sample = AudioSampleImporter::toImportedSample (buffer, "b", row.rate);

        ASSERT_NE (sample, nullptr);
        EXPECT_EQ (sample->numSamples, row.expectedFrames);
        EXPECT_EQ (sample->numChannels, 3) << "more than two channels are kept";
        EXPECT_EQ (sample->sampleRate, 44100.0);
        // Without resampling the importer moves the caller's buffer out and leaves null. A
        // resampled one is only read and stays.
        EXPECT_EQ (buffer != nullptr, row.resampled) << "a buffer used as it is is taken from the caller";
    }
}

TEST (AudioSampleImporter, RefusesBuffersItCannotConvert)
{
    std::unique_ptr<juce::AudioBuffer<float>> none;
    EXPECT_EQ (AudioSampleImporter::toImportedSample (none, "x", 44100.0), nullptr);

    // NaN is listed on its own because it compares false with everything, so a plain test for rate
    // <= 0 would let it through.
    const double badRates[] { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };

    for (auto rate : badRates)
    {
        auto buffer = bufferOf (1, 100);
        EXPECT_EQ (AudioSampleImporter::toImportedSample (buffer, "x", rate), nullptr) << rate;
        EXPECT_NE (buffer, nullptr) << "a refused buffer stays with the caller";
    }

    auto empty = bufferOf (2, 0);
    EXPECT_EQ (AudioSampleImporter::toImportedSample (empty, "x", 44100.0), nullptr);

    // One frame at 96000 Hz is 0.46 of a frame at 44100 Hz, which rounds down to none.
    auto tooShort = bufferOf (1, 1);
    EXPECT_EQ (AudioSampleImporter::toImportedSample (tooShort, "x", 96000.0), nullptr) << "no whole frame is left";

    // The buffer itself is well under the limit; only doubling its length for 44100 Hz takes it
    // over.
    auto tooLong = bufferOf (1, 1440001);
    EXPECT_EQ (AudioSampleImporter::toImportedSample (tooLong, "x", 22050.0), nullptr) << "2,880,002 frames after resampling";
}

TEST (AudioSampleImporter, FrameLimitAppliesToWhatIsKeptAfterResampling)
{
    // The limit is the one restoring a saved sample accepts: whatever is
    // imported can be restored.
    struct Row { int rate; juce::int64 frames; bool accepted; };
    // The 22050 Hz rows reach the limit at half the source length, as 1440000 doubles to exactly
    // 2880000. The 96000 Hz row has 6000000 source frames, more than twice the limit, yet passes
    // because 2756250 remain.
    const Row rows[] { { 44100, 2880000, true }, { 44100, 2880001, false }, { 22050, 1440000, true },
                       { 22050, 1440001, false }, { 96000, 6000000, true } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.frames << " frames at " << row.rate << " Hz");
        const auto file = writeWithSox ("wav", row.rate, 1, row.frames, "_long");
        const auto reader = openReader (file);
        ASSERT_NE (reader, nullptr);

        juce::String error;
        const auto sample = AudioSampleImporter::importFromReader (reader, file.getFileName(), &error);

        if (row.accepted)
        {
            ASSERT_NE (sample, nullptr) << error;
            EXPECT_EQ (sample->numSamples, AudioSampleImporter::getResampledLength (row.frames, row.rate));
            EXPECT_LE (sample->numSamples, AudioSampleImporter::maxFrames);
        }
        else
        {
            EXPECT_EQ (sample, nullptr);
            EXPECT_EQ (error, "Sample exceeds 2,880,000 samples (60s @ 48kHz)");
        }

        // The longest fixture holds 12 MB of samples, so each is removed before the next is
        // written.
        file.deleteFile();
    }
}

TEST (AudioSampleImporter, CorruptFilesGiveAClearAnswer)
{
    auto folder = fixtureFolder();

    // Bytes that are no audio file: the format layer finds no reader, and an
    // empty reader is an empty result that leaves the caller's text alone.
    auto garbage = folder.getChildFile ("garbage.wav");
    // The fixed seed gives the same noise in each run, so the outcome cannot change from one run
    // to the next.
    juce::Random random (3);
    juce::MemoryBlock noise (4096);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    garbage.replaceWithData (noise.getData(), noise.getSize());

    const auto none = openReader (garbage);
    EXPECT_EQ (none, nullptr);
    juce::String untouched ("unchanged");
    EXPECT_EQ (AudioSampleImporter::importFromReader (none, "garbage.wav", &untouched), nullptr);
    EXPECT_EQ (untouched, "unchanged");

    // A header that promises far more data than the file holds.
    const auto source = writeWithSox ("wav", 44100, 1, 4410, "_header");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (source.loadFileAsData (bytes));
    auto* data = static_cast<char*> (bytes.getData());
    const auto* begin = static_cast<const char*> (bytes.getData());
    // Finds the id of the chunk that holds the samples; its 32-bit size follows directly after the
    // four letters. If the id is missing, search returns the end, which the next assertion
    // catches.
    const auto dataChunk = (int) (std::search (begin, begin + bytes.getSize(), "data", "data" + 4) - begin);
    ASSERT_LT (dataChunk, (int) bytes.getSize());
    // 2147483632 bytes of 16-bit mono would be 1073741816 frames, so the length has to be refused
    // from the header alone, before memory is set aside for it.
    const juce::uint32 hugeSize = 0x7ffffff0u;
    std::memcpy (data + dataChunk + 4, &hugeSize, 4);
    auto forged = folder.getChildFile ("forged.wav");
    forged.replaceWithData (bytes.getData(), bytes.getSize());

    {
        const auto reader = openReader (forged);
        ASSERT_NE (reader, nullptr);
        juce::String error;
        EXPECT_EQ (AudioSampleImporter::importFromReader (reader, "forged.wav", &error), nullptr);
        EXPECT_EQ (error, "Sample exceeds 2,880,000 samples (60s @ 48kHz)");
    }

    // A file cut short: the frames the header promises that are missing read
    // as silence, never as stray memory.
    auto truncated = folder.getChildFile ("truncated.wav");
    // Puts the true size of 4410 frames back over the forged one, so this time the header is right
    // and the file is short.
    const juce::uint32 promisedSize = 4410 * 2;
    std::memcpy (data + dataChunk + 4, &promisedSize, 4);
    // Keeps everything up to the chunk's id and size (8 bytes), then 2000 of its 4410 frames at 2
    // bytes each.
    truncated.replaceWithData (bytes.getData(), (size_t) dataChunk + 8 + 2 * 2000);

    const auto reader = openReader (truncated);
    ASSERT_NE (reader, nullptr);
    const auto sample = AudioSampleImporter::importFromReader (reader, "truncated.wav", nullptr);
    ASSERT_NE (sample, nullptr);
    const auto values = channelOf (*sample, 0);
    // The sine peaks near 0.5, so this shows that the frames which do exist were really read and
    // the whole sample is not just silence.
    EXPECT_GT (std::abs (*std::max_element (values.begin(), values.begin() + 2000)), 0.4f);

    for (auto i = (size_t) 2000; i < values.size(); ++i)
        ASSERT_EQ (values[i], 0.0f) << i;
}

TEST (AudioSampleImporter, ReadersThatCannotDeliverAreRefusedWithAMessage)
{
    struct Row { unsigned int channels; juce::int64 frames; double rate; bool readSucceeds; const char* message; };
    // Each row spoils one property of a reader that would otherwise import. In the 705600 Hz row,
    // 46080000 / 16 is exactly 2880000 frames, so it passes the frame limit and is refused for the
    // size of its source data. A reader without frames is refused with no message.
    const Row rows[] {
        { 2, 1000, 44100.0, false, "The audio data could not be read" },
        { 0, 1000, 44100.0, true, "The file has no audio channels" },
        { 1, 1000, 0.0, true, "The file has an invalid sample rate" },
        { 1, 1000, std::numeric_limits<double>::quiet_NaN(), true, "The file has an invalid sample rate" },
        { 1, (juce::int64) 1 << 40, 44100.0, true, "Sample exceeds 2,880,000 samples (60s @ 48kHz)" },
        // Only the first eight channels are read, but even they can exceed
        // the bound before a high rate is resampled.
        { 60000, 46080000, 705600.0, true, "The file is too large to import" },
        { 1, 0, 44100.0, true, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.channels << " channels, " << row.frames << " frames at " << row.rate);
        std::unique_ptr<juce::AudioFormatReader> reader (new FakeReader (row.channels, row.frames, row.rate, row.readSucceeds));
        juce::String error;
        EXPECT_EQ (AudioSampleImporter::importFromReader (reader, "fake", &error), nullptr);
        EXPECT_EQ (error, row.message);
        EXPECT_NE (reader, nullptr) << "the reader stays with the caller";
    }

    // The counterpart to the rows above: the same fake with sound values does import. Value 19 is
    // the last of 10 stereo frames, and 0.25 * 32767 = 8191.75 is cut to 8191.
    std::unique_ptr<juce::AudioFormatReader> good (new FakeReader (2, 10, 44100.0, true));
    const auto sample = AudioSampleImporter::importFromReader (good, "fake", nullptr);
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (static_cast<const juce::int16*> (sample->data.getData())[19], 8191);
}

TEST (AudioSampleImporter, KeepsTheFirstEightChannelsOfEveryWiderSource)
{
    // Channel c holds (c + 1) / 32 throughout, so each kept channel shows
    // which one it came from. Every way in keeps the same ones.
    static constexpr int frames = 64;
    // The widest case has 16 channels, whose last holds 16 / 32 = 0.5, so no channel clips and no
    // two are alike.
    const auto channelBuffer = [] (int channels)
    {
        auto buffer = std::make_unique<juce::AudioBuffer<float>> (channels, frames);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer->getWritePointer (c), (float) (c + 1) / 32.0f, frames);
        return buffer;
    };
    const auto waveFile = [&] (int channels)
    {
        juce::MemoryBlock bytes;
        {
            // The writer owns the stream. Leaving this scope destroys both, so header and samples
            // are complete in bytes before it is returned.
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, (unsigned int) channels, 16, {}, 0));
            // ASSERT_NE cannot be used in a lambda that returns a value, so the null check that
            // follows guards the write.
            EXPECT_NE (writer, nullptr);
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (*channelBuffer (channels), 0, frames);
        }
        return bytes;
    };

    struct Way
    {
        // The name goes into the trace, so a failure tells which way in it came from.
        const char* name;
        std::function<std::unique_ptr<AudioSampleImporter::ImportedSample> (int channels)> import;
    };
    const Way ways[] {
        { "a file", [&] (int channels)
          {
              const auto bytes = waveFile (channels);
              juce::String error;
              auto sample = AudioSampleImporter::importFromMemory (bytes.getData(), bytes.getSize(), "wide.wav", &error);
              EXPECT_EQ (error, "");
              return sample;
          } },
        { "a buffer at 44100 Hz", [&] (int channels) { auto b = channelBuffer (channels); return AudioSampleImporter::toImportedSample (b, "b", 44100.0); } },
        { "a buffer resampled", [&] (int channels) { auto b = channelBuffer (channels); return AudioSampleImporter::toImportedSample (b, "b", 48000.0); } },
        { "a buffer at its own rate", [&] (int channels) { return AudioSampleImporter::fromFloatBuffer (*channelBuffer (channels), 44100.0, "b"); } },
        { "stored 16-bit values", [&] (int channels)
          {
              // Values of every channel, as an older song stored them.
              juce::MemoryBlock pcm ((size_t) channels * frames * 2);
              auto* values = static_cast<juce::int16*> (pcm.getData());
              // 1024 is 32768 / 32, so these stored values stand for the same (c + 1) / 32 as the
              // float buffers. The highest, 16 * 1024 = 16384, still fits in 16 bits.
              for (int f = 0; f < frames; ++f)
                  for (int c = 0; c < channels; ++c)
                      values[f * channels + c] = (juce::int16) ((c + 1) * 1024);
              return AudioSampleImporter::fromPcm16 (std::move (pcm), channels, frames, 44100.0, "b");
          } },
    };

    for (const auto& way : ways)
        for (const int channels : { 1, 2, 8, 9, 16 })
        {
            SCOPED_TRACE (juce::String (way.name) + ", " + juce::String (channels) + " channels");
            const auto sample = way.import (channels);
            ASSERT_NE (sample, nullptr);
            const auto kept = juce::jmin (channels, AudioSampleImporter::maxChannels);
            ASSERT_EQ (sample->numChannels, kept);
            ASSERT_EQ (sample->data.getSize(), (size_t) kept * (size_t) sample->numSamples * 2);
            // Looks at the middle frame, away from the edges where resampling a constant may
            // ripple. The tolerance covers truncation: 0.25 is stored as 8191 and reads back as
            // 0.24998.
            for (int c = 0; c < kept; ++c)
                EXPECT_NEAR (channelOf (*sample, c)[(size_t) sample->numSamples / 2], (float) (c + 1) / 32.0f, 1.0e-3f) << c;
        }
}

TEST (AudioSampleImporter, TakesARateNoVoiceCanPlayAs44100)
{
    // 999 and 768001 lie just outside the accepted range, whose ends, 1000 and 768000, are kept as
    // they are in the second loop.
    for (const double rate : { 0.0, 500.0, 999.0, 768001.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (rate);
        EXPECT_EQ (AudioSampleImporter::fromFloatBuffer (*bufferOf (1, 10), rate, "r")->sampleRate, 44100.0);
        // 20 zero bytes are 10 mono frames of 16 bits, so the size matches the frame count and
        // only the rate is out of order.
        EXPECT_EQ (AudioSampleImporter::fromPcm16 (juce::MemoryBlock (20, true), 1, 10, rate, "r")->sampleRate, 44100.0);
    }
    for (const double rate : { 1000.0, 22050.0, 96000.0, 768000.0 })
        EXPECT_EQ (AudioSampleImporter::fromFloatBuffer (*bufferOf (1, 10), rate, "r")->sampleRate, rate);
}
