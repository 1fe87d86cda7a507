/*
 * Tests every way of putting audio into a track: from a file or a buffer, at once or on the
 * background pool, and by installing a sample that is already imported. The table allLoaders lets
 * one check run through all four loaders, each of which turns its outcome into a LoadReply;
 * completions of background loads arrive through the message loop, which Completions::wait() runs.
 * Refused loads are checked by comparing snapshots of the track taken before and after. The later
 * cases edit the track list during a load, destroy the engine with loads under way, render while a
 * sample arrives, and lower the memory budget.
 */
#include "SequencerTestHelpers.h"
#include "support/RealtimeGuard.h"
#include "voices/SampleVoice.h"
#include "voices/UserSamplerVoice.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

namespace
{
using quaro::test::addTrackWithVoice;

// The indices that SetUp() creates and asserts; track 0 is the master. Adding tracks at the end
// keeps them valid, while a test that moves, removes or duplicates tracks must work out its own.
constexpr int samplerTrack = 1, drumTrack = 2, voicelessTrack = 3;

//==============================================================================
struct LoadReply
{
    // No test uses this index, so the default reply that wait() returns after a timeout cannot
    // pass for a real one.
    int trackIndex = -99;
    bool success = false;
    juce::String message;
    bool onMessageThread = false;
};

/** Collects completions; wait() runs the message loop until one arrives. */
class Completions
{
public:
    // The returned function shares ownership of the state, so a completion that arrives after this
    // object is gone still writes into live memory. The destruction test and any wait that times
    // out depend on that.
    Sequencer::SampleLoadCompletion make()
    {
        return [s = state] (int index, bool success, const juce::String& message)
        {
            s->replies.push_back ({ index, success, message,
                                    juce::MessageManager::getInstance()->isThisTheMessageThread() });
        };
    }

    // The count is the total since construction, not the number of further replies, and the reply
    // returned is the one at that position. A repeated call with the same count therefore returns
    // at once with the same reply. The limit is 4000 rounds of 5 ms, about 20 s, after which the
    // test fails and gets a default reply.
    LoadReply wait (size_t count = 1)
    {
        for (int i = 0; i < 4000 && state->replies.size() < count; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        EXPECT_GE (state->replies.size(), count) << "no completion arrived";
        return state->replies.size() >= count ? state->replies[count - 1] : LoadReply {};
    }

    size_t size() const { return state->replies.size(); }

private:
    // The list has no lock. Completions have to run on the thread that calls wait(), which is what
    // onMessageThread records.
    struct State
    {
        std::vector<LoadReply> replies;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

//==============================================================================
/** What a track holds, to show that a failed load changed nothing. */
struct TrackSnapshot
{
    // Compared as an address and never followed: a failed load must leave the very same voice
    // object in place, not an equal new one.
    const DrumVoice* voice = nullptr;
    juce::String processorName, sampleName;
    int numSamples = 0;
    float decayBase = 0.0f;

    // The defaulted comparison covers each field, so a field added later is compared without
    // further work.
    bool operator== (const TrackSnapshot&) const = default;
};

// An index without a track gives the default snapshot, so rows with 99 or -1 can still compare
// before and after. A voice that holds no samples leaves the sample fields empty.
TrackSnapshot snapshotOf (Sequencer& sequencer, int index)
{
    TrackSnapshot s;
    auto* track = sequencer.getTrack (index);
    if (track == nullptr)
        return s;

    s.voice = track->voice.get();
    s.processorName = track->processorName;
    if (auto* sample = dynamic_cast<SampleVoice*> (track->voice.get()))
    {
        s.sampleName = sample->getSampleName();
        s.numSamples = sample->getNumSamples();
    }
    if (auto* p = track->findParameter ("voice_sample_decay"))
        s.decayBase = p->getBaseValue();
    return s;
}

// Null when the track does not exist, has no voice, or has a voice of another kind.
SampleVoice* samplerOf (Sequencer& sequencer, int index)
{
    auto* track = sequencer.getTrack (index);
    return track != nullptr ? dynamic_cast<SampleVoice*> (track->voice.get()) : nullptr;
}

// A missing parameter reads as -1, below any value expected in these tests, so the comparison
// fails with a message instead of following a null pointer.
float baseValue (Sequencer& sequencer, int index, const char* id)
{
    auto* p = sequencer.findTrackParameter (index, id);
    return p != nullptr ? p->getBaseValue() : -1.0f;
}

// Each channel carries the same 440 Hz sine. The rate sets just the pitch in frames; the caller
// must pass it to the loader separately.
std::unique_ptr<juce::AudioBuffer<float>> makeSine (int channels, int frames, double rate, float amplitude)
{
    auto buffer = std::make_unique<juce::AudioBuffer<float>> (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer->setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate));
    return buffer;
}

std::unique_ptr<AudioSampleImporter::ImportedSample> makeSilentSample (int frames, const juce::String& name)
{
    auto sample = std::make_unique<AudioSampleImporter::ImportedSample>();
    sample->numChannels = 1;
    sample->numSamples = frames;
    // Two bytes a frame, as for mono 16-bit audio, and zeroed. With 0 frames the sample is valid
    // as an object but empty, which the refusal test uses.
    sample->data.setSize ((size_t) frames * 2, true);
    sample->name = name;
    return sample;
}

//==============================================================================
/** The four ways a page or a drop puts audio into a track, each answering
    as the completion would. */
struct Loader
{
    const char* name;
    std::function<LoadReply (Sequencer&, int index, const juce::File& file)> load;
};

LoadReply loadFileSync (Sequencer& s, int index, const juce::File& file)
{
    juce::String error;
    const bool ok = s.loadSampleFromFile (index, file, &error);
    // A synchronous load returns no text on success, so the message a completion would carry is
    // built here. The final true stands for the message thread, on which the tests call this.
    return { index, ok, ok ? "Sample loaded: " + file.getFileName() : error, true };
}

LoadReply loadFileAsync (Sequencer& s, int index, const juce::File& file)
{
    Completions completions;
    s.loadSampleFromFileAsync (index, file, completions.make());
    return completions.wait();
}

/** The buffer loaders decode the file here first, as the page does. */
std::unique_ptr<juce::AudioBuffer<float>> decodeForBuffer (const juce::File& file, double& rate)
{
    // An unreadable file gives null and leaves rate untouched. The callers pass that null on, so
    // the engine's own checks decide which error comes back.
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    if (reader == nullptr)
        return nullptr;
    auto buffer = std::make_unique<juce::AudioBuffer<float>> ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (buffer.get(), 0, (int) reader->lengthInSamples, 0, true, true);
    rate = reader->sampleRate;
    return buffer;
}

LoadReply loadBufferSync (Sequencer& s, int index, const juce::File& file)
{
    double rate = 44100.0;
    auto buffer = decodeForBuffer (file, rate);
    juce::String error;
    const bool ok = s.loadSampleFromBuffer (index, std::move (buffer), file.getFileName(), &error, rate);
    return { index, ok, ok ? "Sample loaded: " + file.getFileName() : error, true };
}

LoadReply loadBufferAsync (Sequencer& s, int index, const juce::File& file)
{
    double rate = 44100.0;
    auto buffer = decodeForBuffer (file, rate);
    Completions completions;
    s.loadSampleFromBufferAsync (index, std::move (buffer), file.getFileName(), completions.make(), rate);
    return completions.wait();
}

// The order matters: the test of missing and corrupt files takes the first two entries as the file
// loaders.
const std::array<Loader, 4> allLoaders { { { "file, sync", loadFileSync },
                                           { "file, async", loadFileAsync },
                                           { "buffer, sync", loadBufferSync },
                                           { "buffer, async", loadBufferAsync } } };

//==============================================================================
/** A prepared engine with a sampler (1), a drum voice (2) and a track without
    a voice (3), a message thread, and a private folder for the test's files. */
class SampleLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sequencer = std::make_unique<Sequencer>();
        // Prepared before anything is loaded. The 44.1 kHz given here is the rate that samples are
        // converted to, which the expected lengths below rely on.
        sequencer->prepareToPlay (32, 44100.0);
        ASSERT_EQ (sequencer->addTrack ("UserSampler"), samplerTrack);
        ASSERT_EQ (sequencer->addTrack ("ZibKick1Voice"), drumTrack);
        ASSERT_EQ (addTrackWithVoice (*sequencer, nullptr, "voiceless"), voicelessTrack);

        // The random part keeps test processes that run at the same time out of each other's
        // files.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("quaro-sample-loading-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override
    {
        // The engine goes first, because loads still running on its pool may be reading files in
        // the folder.
        sequencer.reset();
        folder.deleteRecursively();
    }

    /** 0.5 s of a 440 Hz sine at half scale, written by sox. */
    juce::File writeWithSox (const juce::String& fileName, const juce::StringArray& formatOptions)
    {
        const auto file = folder.getChildFile (fileName);
        // sox applies format options to the file named after them, so they have to stand before
        // the output path; -n means that there is no input file.
        juce::StringArray args { "sox", "-n" };
        args.addArray (formatOptions);
        args.addArray ({ file.getFullPathName(), "synth", "0.5", "sine", "440", "vol", "0.5" });

        juce::ChildProcess sox;
        EXPECT_TRUE (sox.start (args, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut));
        // Reading goes on until sox closes its output, so the exit code and file size are checked
        // after it has finished writing. The text goes into the failure message.
        const auto output = sox.readAllProcessOutput();
        EXPECT_EQ (sox.getExitCode(), 0u) << output;
        EXPECT_GT (file.getSize(), 0) << output;
        return file;
    }

    juce::File writeBytes (const juce::String& fileName, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (fileName);
        // replaceWithData() deletes the file when given no bytes.
        EXPECT_TRUE (bytes.isEmpty() ? file.create().wasOk() : file.replaceWithData (bytes.getData(), bytes.getSize()));
        EXPECT_TRUE (file.existsAsFile());
        return file;
    }

    // Declared first and so destroyed last: the message manager has to outlive the sequencer,
    // which delivers its completions through it.
    juce::ScopedJuceInitialiser_GUI messageThread;
    std::unique_ptr<Sequencer> sequencer;
    juce::File folder;
};

//==============================================================================
TEST_F (SampleLoading, LoadsEveryFormatWrittenBySoxThroughEveryLoader)
{
    struct Row
    {
        const char* fileName;
        juce::StringArray soxOptions;
        int channels;
        float peakTolerance;
    };
    const Row rows[] = {
        { "tone.wav", { "-r", "44100", "-c", "2", "-b", "16" }, 2, 0.01f },
        { "tone.aiff", { "-r", "48000", "-c", "1", "-b", "24" }, 1, 0.01f }, // resampled to 44.1 kHz
        { "tone.flac", { "-r", "44100", "-c", "2", "-b", "16" }, 2, 0.01f },
        { "tone.ogg", { "-r", "44100", "-c", "2" }, 2, 0.05f },              // lossy
    };

    for (const auto& row : rows)
    {
        const auto file = writeWithSox (row.fileName, row.soxOptions);

        for (const auto& loader : allLoaders)
        {
            SCOPED_TRACE (juce::String (row.fileName) + ", " + loader.name);
            // A different sample first, so every load must replace one.
            auto other = makeSilentSample (1000, "other");
            ASSERT_TRUE (sequencer->installImportedSample (samplerTrack, other));

            const auto reply = loader.load (*sequencer, samplerTrack, file);
            EXPECT_TRUE (reply.success);
            EXPECT_EQ (reply.message, juce::String ("Sample loaded: ") + row.fileName);
            EXPECT_EQ (reply.trackIndex, samplerTrack);
            EXPECT_TRUE (reply.onMessageThread);

            auto* voice = samplerOf (*sequencer, samplerTrack);
            ASSERT_NE (voice, nullptr);
            EXPECT_EQ (sequencer->getTrackSampleFileName (samplerTrack), row.fileName);
            EXPECT_EQ (voice->getNumChannels(), row.channels);
            // The tolerance of 2 ms is about 88 frames at 44.1 kHz, which leaves room for small
            // length differences after resampling or lossy coding.
            EXPECT_NEAR (sequencer->getTrackSampleDuration (samplerTrack), 0.5, 0.002);
            // The engine's rate, also for the AIFF file that was written at 48 kHz.
            EXPECT_DOUBLE_EQ (voice->getSampleRate(), 44100.0);

            const auto* audio = voice->getFloatBuffer();
            ASSERT_NE (audio, nullptr);
            EXPECT_NEAR (audio->getMagnitude (0, 0, audio->getNumSamples()), 0.5f, row.peakTolerance);

            const auto overview = sequencer->getTrackSampleWaveform (samplerTrack, 64);
            ASSERT_EQ (overview.size(), 64u);
            // The overview is scaled to its own peak: the audio reaches 0.5, yet the highest of
            // the 64 points is 1.
            EXPECT_FLOAT_EQ (*std::max_element (overview.begin(), overview.end()), 1.0f);

            // Envelope defaults follow the 0.5 s length: decay 75, hold 424.
            EXPECT_FLOAT_EQ (baseValue (*sequencer, samplerTrack, "voice_sample_attack"), 1.0f);
            // 15 % of 500 ms is 75 ms, and what remains after 1 ms of attack is 500 - 1 - 75 = 424
            // ms of hold. The tolerances allow for files that come back a few frames longer or
            // shorter.
            EXPECT_NEAR (baseValue (*sequencer, samplerTrack, "voice_sample_decay"), 75.0f, 0.5f);
            EXPECT_NEAR (baseValue (*sequencer, samplerTrack, "voice_sample_hold"), 424.0f, 2.0f);
        }
    }
}

TEST_F (SampleLoading, AWavetableTrackTakesASampleThroughEveryLoaderAndShowsItsFrames)
{
    // Appended behind the fixture's tracks, so their indices stay as they are.
    const auto wavetableTrack = sequencer->addTrack ("WavetableSynth");
    ASSERT_GT (wavetableTrack, voicelessTrack);
    EXPECT_EQ (sequencer->getWavetablePosition (wavetableTrack), 0.0f);

    // Before any load the page draws the built-in frames.
    EXPECT_TRUE (sequencer->getWavetableFrameData (wavetableTrack).startsWith ("{\"numFrames\":8,\"pointsPerFrame\":64,\"filename\":\"\""));

    const auto file = writeWithSox ("table.wav", { "-r", "44100", "-c", "2", "-b", "16" });

    // Each pass after the first replaces a table that the previous loader installed under the same
    // name.
    for (const auto& loader : allLoaders)
    {
        SCOPED_TRACE (loader.name);
        const auto reply = loader.load (*sequencer, wavetableTrack, file);
        EXPECT_TRUE (reply.success);
        EXPECT_EQ (reply.message, "Sample loaded: table.wav");
        EXPECT_EQ (reply.trackIndex, wavetableTrack);

        // 0.5 s at 44.1 kHz: 22050 samples make 10 frames.
        const auto preview = juce::JSON::parse (sequencer->getWavetableFrameData (wavetableTrack));
        EXPECT_EQ ((int) preview["numFrames"], 10);
        EXPECT_EQ (preview["filename"].toString(), "table.wav");
        // The points of all frames stand in one flat array: 10 frames of 64 points are 640 values.
        EXPECT_EQ (preview["data"].size(), 640);
    }
}

TEST_F (SampleLoading, MissingEmptyOrCorruptFilesAnswerTheirErrorAndLeaveTheTrackAsItWas)
{
    // A fixed seed, so the noise is the same bytes on every run and cannot by chance form a
    // readable header on one of them.
    std::mt19937 random (1234);
    juce::MemoryBlock noise (4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) (random() & 0xff);

    // A RIFF/WAVE header whose format chunk is garbage.
    juce::MemoryOutputStream badHeader;
    // The header announces 1000 bytes but the file ends after 36. The chunk names and the chunk
    // length of 16 are right, so a reader gets as far as the format fields before it meets the
    // noise. writeInt() writes little-endian, as RIFF needs.
    badHeader.write ("RIFF", 4);
    badHeader.writeInt (1000);
    badHeader.write ("WAVEfmt ", 8);
    badHeader.writeInt (16);
    badHeader.write (noise.getData(), 16);

    struct Row
    {
        const char* what;
        juce::File file;
        const char* fileError;   // the file loaders' text
    };
    const Row rows[] = {
        { "missing", folder.getChildFile ("missing.wav"), "File does not exist" },
        { "a folder", folder, "File does not exist" },
        { "empty", writeBytes ("empty.wav", {}), "Unsupported audio format" },
        { "noise", writeBytes ("noise.wav", noise), "Unsupported audio format" },
        { "bad header", writeBytes ("header.wav", badHeader.getMemoryBlock()), "Unsupported audio format" },
    };

    // A good sample goes in first, so an unchanged snapshot proves that existing audio was kept
    // and not merely that the track stayed empty.
    const auto good = writeWithSox ("good.wav", { "-r", "44100", "-c", "1", "-b", "16" });
    ASSERT_TRUE (sequencer->loadSampleFromFile (samplerTrack, good));
    const auto before = snapshotOf (*sequencer, samplerTrack);
    ASSERT_EQ (before.sampleName, "good.wav");

    for (const auto& row : rows)
    {
        // The buffer loaders are left out: for these files decodeForBuffer() has nothing to hand
        // over, and a null buffer has an error text of its own.
        for (const auto* loader : { &allLoaders[0], &allLoaders[1] })
        {
            SCOPED_TRACE (juce::String (row.what) + ", " + loader->name);
            const auto reply = loader->load (*sequencer, samplerTrack, row.file);
            EXPECT_FALSE (reply.success);
            EXPECT_EQ (reply.message, row.fileError);
            EXPECT_EQ (reply.trackIndex, samplerTrack);
            EXPECT_EQ (snapshotOf (*sequencer, samplerTrack), before);
        }
    }
}

TEST_F (SampleLoading, TracksThatCannotTakeASampleAnswerTheirErrorThroughEveryLoader)
{
    // The file is missing (so the buffer loaders send no buffer): the track's
    // reason must still come first.
    const auto file = folder.getChildFile ("missing.wav");

    struct Row
    {
        int index;
        const char* expected;
    };
    // Checks on the track come before checks on the audio. If the order were turned round, these
    // rows would report a missing file or invalid data instead.
    const Row rows[] = {
        { 0, "Cannot load sample to master track" },
        { drumTrack, "Track does not support samples" },
        { voicelessTrack, "Track has no voice" },
        { 99, "Invalid track index" },
        { -1, "Invalid track index" },
    };

    for (const auto& row : rows)
    {
        const auto before = snapshotOf (*sequencer, row.index);

        for (const auto& loader : allLoaders)
        {
            SCOPED_TRACE (juce::String (row.index) + ", " + loader.name);
            const auto reply = loader.load (*sequencer, row.index, file);
            EXPECT_FALSE (reply.success);
            EXPECT_EQ (reply.message, row.expected);
            // The reply carries the index as it was asked for, even when it is 99 or -1, so a
            // caller can match it to its request.
            EXPECT_EQ (reply.trackIndex, row.index);
            EXPECT_EQ (snapshotOf (*sequencer, row.index), before);
        }
    }
}

TEST_F (SampleLoading, BadBuffersAnswerTheirErrorAndLeaveTheTrackAsItWas)
{
    auto first = makeSine (2, 4410, 44100.0, 0.25f);
    ASSERT_TRUE (sequencer->loadSampleFromBuffer (samplerTrack, std::move (first), "first"));
    const auto before = snapshotOf (*sequencer, samplerTrack);

    struct Row
    {
        const char* what;
        // A function and not a buffer, since loading takes ownership and every row needs two: one
        // for the synchronous and one for the background call.
        std::function<std::unique_ptr<juce::AudioBuffer<float>>()> make;
        double rate;
        const char* expected;
    };
    // The first two rows fail on the buffer itself, the last two on its rate. NaN has its own row
    // because it compares false with everything, so a test such as rate <= 0 lets it through.
    const Row rows[] = {
        { "null", [] { return std::unique_ptr<juce::AudioBuffer<float>>(); }, 44100.0, "Invalid sample data" },
        { "no frames", [] { return std::make_unique<juce::AudioBuffer<float>> (2, 0); }, 44100.0, "Invalid sample data" },
        { "rate 0", [] { return makeSine (1, 100, 44100.0, 0.5f); }, 0.0, "Failed to import sample" },
        { "rate NaN", [] { return makeSine (1, 100, 44100.0, 0.5f); }, std::nan (""), "Failed to import sample" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        juce::String error;
        EXPECT_FALSE (sequencer->loadSampleFromBuffer (samplerTrack, row.make(), "bad", &error, row.rate));
        EXPECT_EQ (error, row.expected);

        // The same bad input through the pool must give the same text and also leave the first
        // sample in place.
        Completions completions;
        sequencer->loadSampleFromBufferAsync (samplerTrack, row.make(), "bad", completions.make(), row.rate);
        const auto reply = completions.wait();
        EXPECT_FALSE (reply.success);
        EXPECT_EQ (reply.message, row.expected);
        EXPECT_EQ (snapshotOf (*sequencer, samplerTrack), before);
    }
}

TEST_F (SampleLoading, BuffersAreResampledAndNamedAsGiven)
{
    // 1 s at 48 kHz becomes 44100 frames.
    Completions completions;
    sequencer->loadSampleFromBufferAsync (samplerTrack, makeSine (2, 48000, 48000.0, 0.25f), "page take",
                                          completions.make(), 48000.0);
    const auto reply = completions.wait();
    EXPECT_TRUE (reply.success);
    // The name given takes the place of a file name, in the message as well as on the track.
    EXPECT_EQ (reply.message, "Sample loaded: page take");

    auto* voice = samplerOf (*sequencer, samplerTrack);
    ASSERT_NE (voice, nullptr);
    EXPECT_EQ (voice->getNumSamples(), 44100);
    EXPECT_EQ (voice->getNumChannels(), 2);
    EXPECT_EQ (sequencer->getTrackSampleFileName (samplerTrack), "page take");
    EXPECT_NEAR (sequencer->getTrackSampleDuration (samplerTrack), 1.0, 1.0e-4);
    // Resampling must keep the level: the sine goes in at 0.25 and comes out at 0.25.
    EXPECT_NEAR (voice->getFloatBuffer()->getMagnitude (0, 0, 44100), 0.25f, 0.01f);
}

//==============================================================================
TEST_F (SampleLoading, InstallsSetEnvelopeDefaultsFromTheSampleLength)
{
    struct Row
    {
        int frames;
        float attack, decay, hold;
    };
    // The rows fit decay = 15 % of the length and hold = length - 1 - decay, each limited. For 2 s
    // that is 300 and 2000 - 1 - 300 = 1699. For 60 s, 9000 and about 55000 are cut to 5000 and
    // 10000. For 22 frames, 0.075 is raised to 0.1 and the negative hold to 0.1 as well.
    const Row rows[] = {
        { 88200, 1.0f, 300.0f, 1699.0f },     // 2 s
        { 2646000, 1.0f, 5000.0f, 10000.0f }, // 60 s: both limits
        { 22, 1.0f, 0.1f, 0.1f },             // 0.5 ms: both floors
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.frames);
        auto sample = makeSilentSample (row.frames, "made");
        ASSERT_TRUE (sequencer->installImportedSample (samplerTrack, sample));
        // A successful install takes the sample out of the caller's pointer, so each row has to
        // make a new one.
        EXPECT_EQ (sample, nullptr);
        EXPECT_FLOAT_EQ (baseValue (*sequencer, samplerTrack, "voice_sample_attack"), row.attack);
        EXPECT_FLOAT_EQ (baseValue (*sequencer, samplerTrack, "voice_sample_decay"), row.decay);
        EXPECT_FLOAT_EQ (baseValue (*sequencer, samplerTrack, "voice_sample_hold"), row.hold);
    }

    // The voice gets the same values through its own clamp and step.
    auto sample = makeSilentSample (88200, "two seconds");
    ASSERT_TRUE (sequencer->installImportedSample (samplerTrack, sample));
    const auto& voiceParameters = samplerOf (*sequencer, samplerTrack)->getParameters();
    EXPECT_NEAR (voiceParameters.at ("voice_sample_attack").getBaseValue(), 1.0f, 1.0e-4f);
    EXPECT_NEAR (voiceParameters.at ("voice_sample_decay").getBaseValue(), 300.0f, 1.0e-3f);
    // Track and voice keep separate values. The track holds 1699 while the voice, after its own
    // rounding, holds 1699.1, hence the different expectation here.
    EXPECT_NEAR (voiceParameters.at ("voice_sample_hold").getBaseValue(), 1699.1f, 1.0e-3f);
}

TEST_F (SampleLoading, RefusedImportedSamplesStayWithTheCallerUnlessASamplerRefusedThem)
{
    struct Row
    {
        int index;
        int frames;
        // The sample is passed by reference. A refusal for the track's sake leaves the pointer
        // filled, so the caller may try elsewhere, while a refusal by the sampler itself comes
        // after it has taken the sample.
        bool callerKeepsIt;
    };
    const Row rows[] = {
        { 99, 100, true },
        { 0, 100, true },
        { drumTrack, 100, true },
        { voicelessTrack, 100, true },
        { samplerTrack, 0, false }, // the sampler refuses an empty sample and frees it
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.index);
        const auto before = snapshotOf (*sequencer, row.index);
        // Made anew for every row, because the last row's sample does not survive the call.
        auto sample = makeSilentSample (row.frames, "refused");
        EXPECT_FALSE (sequencer->installImportedSample (row.index, sample));
        EXPECT_EQ (sample != nullptr, row.callerKeepsIt);
        EXPECT_EQ (snapshotOf (*sequencer, row.index), before);
    }
}

TEST_F (SampleLoading, AccessorsAnswerNeutrallyForTracksWithoutASample)
{
    // One track does hold audio, so the empty answers below come from the index asked for and not
    // from an engine without samples.
    auto sample = makeSilentSample (4410, "held");
    ASSERT_TRUE (sequencer->installImportedSample (samplerTrack, sample));

    for (const int index : { 0, drumTrack, voicelessTrack, 99, -1 })
    {
        SCOPED_TRACE (index);
        EXPECT_TRUE (sequencer->getTrackSampleWaveform (index, 32).empty());
        EXPECT_EQ (sequencer->getTrackSampleFileName (index), "");
        EXPECT_EQ (sequencer->getTrackSampleDuration (index), 0.0);
        EXPECT_EQ (sequencer->getWavetablePosition (index), 0.0f);
    }

    // A point count below zero gives an empty list even though this track has a sample to draw.
    EXPECT_TRUE (sequencer->getTrackSampleWaveform (samplerTrack, -5).empty());
    // A track of the wrong kind and an index without a track have different errors; the master
    // counts as the wrong kind.
    EXPECT_EQ (sequencer->getWavetableFrameData (samplerTrack), "ERROR: Track is not a WavetableSynth");
    EXPECT_EQ (sequencer->getWavetableFrameData (0), "ERROR: Track is not a WavetableSynth");
    EXPECT_EQ (sequencer->getWavetableFrameData (-1), "ERROR: Invalid track index");
    EXPECT_EQ (sequencer->getWavetableFrameData (99), "ERROR: Invalid track index");
}

//==============================================================================
TEST_F (SampleLoading, ALoadFollowsItsTrackThroughEditsMadeWhileItRuns)
{
    // Tracks: 1 sampler A, 2 sampler B, 3 drum, 4 voiceless. Each load is
    // asked for while the test holds the write side, so the job cannot reach
    // the track list before the edit is done.
    struct Row
    {
        const char* what;
        int loadInto;
        std::function<void (Sequencer&)> edit;
        bool success;
        const char* message;
        // After a successful load this is where the track stands now, not where it stood at the
        // request. A failed load reports 1 in both rows, the index it was asked for.
        int reportedIndex;
        const char* trackWithSample; // trackId, or empty for none
    };
    // In the third row B moves to index 1, so a job that remembered the index would put the sample
    // into B. In the fourth the track is still there, but its new voice cannot take samples, so
    // the check has to be made again when the load finishes.
    const Row rows[] = {
        { "moved up", 2, [] (Sequencer& s) { s.moveTrack (2, 1); }, true, "Sample loaded: tone.wav", 1, "B" },
        { "moved down", 1, [] (Sequencer& s) { s.moveTrack (1, 4); }, true, "Sample loaded: tone.wav", 4, "A" },
        { "removed while B slides into its index", 1, [] (Sequencer& s) { s.removeTrack (1); }, false,
          "Invalid track index", 1, "" },
        { "voice switched", 1, [] (Sequencer& s) { s.switchTrackVoice (1, "ZibKick1Voice"); }, false,
          "Track does not support samples", 1, "" },
    };

    const auto file = writeWithSox ("tone.wav", { "-r", "44100", "-c", "1", "-b", "16" });

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Each edit rearranges the list, so every row starts with a new engine and the order A, B,
        // drum, voiceless.
        sequencer = std::make_unique<Sequencer>();
        sequencer->prepareToPlay (32, 44100.0);
        addTrackWithVoice (*sequencer, std::make_unique<UserSamplerVoice>(), "A", "UserSampler");
        addTrackWithVoice (*sequencer, std::make_unique<UserSamplerVoice>(), "B", "UserSampler");
        sequencer->addTrack ("ZibKick1Voice");
        addTrackWithVoice (*sequencer, nullptr, "voiceless");

        Completions completions;
        {
            // The scope has to end before wait(): the job needs the track list, and holding the
            // lock any longer would keep the completion from ever arriving.
            const TracksLock::ScopedWrite sl (sequencer->tracksLock);
            sequencer->loadSampleFromFileAsync (row.loadInto, file, completions.make());
            row.edit (*sequencer);
        }

        const auto reply = completions.wait();
        EXPECT_EQ (reply.success, row.success);
        EXPECT_EQ (reply.message, row.message);
        EXPECT_EQ (reply.trackIndex, row.reportedIndex);

        // Every track but the master is looked at, so a sample that landed in the wrong one is
        // found as well as one that is missing.
        for (int i = 1; i < sequencer->getNumTracks(); ++i)
        {
            const auto& id = sequencer->getTrack (i)->trackId;
            SCOPED_TRACE (id);
            EXPECT_EQ (sequencer->getTrackSampleFileName (i), id == row.trackWithSample ? "tone.wav" : "");
        }
    }
}

TEST_F (SampleLoading, DestroyingTheSequencerDropsQueuedLoadsAndLetsRunningOnesFinish)
{
    // Two loads block on reading named pipes and so hold both pool threads;
    // two more wait in the queue. The pipes end only once the destructor has
    // begun, so the queued loads never start in a live engine.
    std::array<juce::File, 2> pipes { folder.getChildFile ("first.wav"), folder.getChildFile ("second.wav") };
    // Opening a named pipe for reading blocks until someone opens it for writing, which stops a
    // load at a known point for as long as the test wants.
    for (const auto& pipe : pipes)
        ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    // Stored in the engine so that the destructor has a link to clear, which the thread below
    // takes as its signal. The host is a local of the test and outlives the engine, which is reset
    // further down.
    quaro::test::FakeSequencerHost host;
    sequencer->host.store (&host);

    // Two collectors, so that a reply from a queued load cannot be mistaken for one from a running
    // load.
    Completions running, queued;
    for (const auto& pipe : pipes)
        sequencer->loadSampleFromFileAsync (samplerTrack, pipe, running.make());
    sequencer->loadSampleFromBufferAsync (samplerTrack, makeSine (1, 100, 44100.0, 0.5f), "queued", queued.make(), 44100.0);
    sequencer->loadSampleFromFileAsync (samplerTrack, folder.getChildFile ("missing.wav"), queued.make());

    // A writer can open a pipe only once its load has opened it for reading.
    std::array<int, 2> writers { -1, -1 };
    // With O_NONBLOCK, opening for writing fails at once while nobody reads the pipe. A valid
    // descriptor therefore proves that the load is running and has reached its file. Both pipes
    // share the ten seconds.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    for (size_t i = 0; i < pipes.size(); ++i)
        while (writers[i] < 0 && juce::Time::getMillisecondCounter() < deadline)
            if ((writers[i] = ::open (pipes[i].getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK)) < 0)
                std::this_thread::yield();
    ASSERT_GE (writers[0], 0);
    ASSERT_GE (writers[1], 0);

    // A second thread is needed because sequencer.reset() blocks until the running loads finish,
    // and they cannot finish before their pipes are closed. For the same reason the engine still
    // exists while this loop reads its host through the plain pointer.
    std::thread releaser ([s = sequencer.get(), writers]
    {
        // The destructor clears the host link before it touches the tracks.
        while (s->host.load() != nullptr)
            std::this_thread::yield();

        // Closing the last writer gives the reader an end of file. The load then sees a file
        // without bytes, which explains the error text checked at the end.
        for (const int fd : writers)
            ::close (fd);
    });

    sequencer.reset();
    releaser.join();

    // Delivered after the Sequencer is gone: the running loads report, the
    // queued ones never ran.
    running.wait (2);
    // Runs the loop a little longer, so that a reply too many would show up in the counts below.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (running.size(), 2u);
    EXPECT_EQ (queued.size(), 0u);
    EXPECT_EQ (running.wait (2).message, "Unsupported audio format");
}

//==============================================================================
TEST_F (SampleLoading, TheAudioThreadPicksUpALoadedSampleWithoutAllocating)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in this build";

    // With many steps set, the sampler is triggered again and again, so a new sample is heard soon
    // after it arrives. No other track has steps, so until then the output is silent.
    for (int step = 0; step < 16; ++step)
        sequencer->setStep (samplerTrack, step, true);
    sequencer->start();

    juce::AudioBuffer<float> block (2, 32);
    auto renderBlocks = [&] (int count)
    {
        float peak = 0.0f;
        // The guard lives inside the function so that it covers the rendering alone. Messages are
        // dispatched on this same thread between calls, and work done there may allocate.
        const quaro::test::ScopedRealtimeThread realtime;
        for (int i = 0; i < count; ++i)
        {
            sequencer->processBlock (block);
            peak = juce::jmax (peak, block.getMagnitude (0, 32));
        }
        return std::pair { peak, realtime.counts() };
    };

    renderBlocks (200); // warm-up
    // Silence here proves that the sound measured later comes from the loaded sample.
    const auto [silentPeak, silentCounts] = renderBlocks (200);
    EXPECT_EQ (silentPeak, 0.0f);

    Completions completions;
    sequencer->loadSampleFromBufferAsync (samplerTrack, makeSine (1, 22050, 44100.0, 0.5f), "sine",
                                          completions.make(), 44100.0);

    // Render while the load runs on the pool, dispatching messages between blocks.
    quaro::test::RealtimeCounts total;
    // One thread plays both roles in turn, one block and then about 1 ms of messages, so the
    // sample can be installed between any two blocks. The limit of 4000 rounds ends the loop if no
    // completion comes.
    for (int i = 0; i < 4000 && completions.size() == 0; ++i)
    {
        const auto counts = renderBlocks (1).second;
        total.allocations += counts.allocations;
        total.lockWaits += counts.lockWaits;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    ASSERT_TRUE (completions.wait().success);

    // 2000 blocks of 32 frames are 64000 frames, about 1.45 s, longer than the sample's 0.5 s.
    const auto [loadedPeak, loadedCounts] = renderBlocks (2000);
    EXPECT_GT (loadedPeak, 0.1f);
    EXPECT_EQ (total.allocations + loadedCounts.allocations, 0u);
    // Rendering must not wait for a lock either, even while the load changes the track it is
    // playing.
    EXPECT_EQ (total.lockWaits + loadedCounts.lockWaits, 0u);
    EXPECT_EQ (loadedCounts.frees + silentCounts.frees, 0u);
}
} // namespace

TEST_F (SampleLoading, ALoadThatWouldTakeTheSongsSamplesPastTheBudgetIsRefusedThroughEveryWayIn)
{
    // Track 1 holds a sample of b bytes and the budget is lowered to room for
    // two. Every loader then refuses the same file for a second sampler when a
    // wavetable already holds one of b, says why, and leaves the track as it
    // was; replacing a track's own sample needs no more room; a duplicate of
    // a sample track counts its copy.
    const auto file = writeWithSox ("hit.wav", { "-r", "44100", "-c", "1", "-b", "16" });
    ASSERT_TRUE (sequencer->loadSampleFromFile (samplerTrack, file));
    const auto sampleBytes = Sequencer::getHeldSampleBytes (*sequencer->getTrack (samplerTrack));
    // Held bytes are frames times 2, as this file is mono and kept in 16 bits: 22050 frames make
    // 44100 bytes.
    ASSERT_EQ (sampleBytes, (juce::int64) samplerOf (*sequencer, samplerTrack)->getNumSamples() * 2);

    const int secondSampler = sequencer->addTrack ("UserSampler");
    const int wavetable = sequencer->addTrack ("WavetableSynth");
    ASSERT_GT (secondSampler, 0);
    ASSERT_GT (wavetable, 0);
    sequencer->setSampleBudgetBytes (2 * sampleBytes);
    ASSERT_TRUE (sequencer->loadSampleFromFile (wavetable, file));
    // With no track excluded this is the total for the song. The sampler and the wavetable
    // together now fill the budget exactly, and that second load was accepted, so a total equal to
    // the budget is allowed.
    EXPECT_EQ (sequencer->getSampleBytesHeldExcept ({}), 2 * sampleBytes);

    for (const auto& loader : allLoaders)
    {
        SCOPED_TRACE (loader.name);
        const auto before = snapshotOf (*sequencer, secondSampler);
        const auto refused = loader.load (*sequencer, secondSampler, file);
        EXPECT_FALSE (refused.success);
        EXPECT_TRUE (refused.message.startsWith ("Sample not loaded: ")) << refused.message;
        EXPECT_TRUE (refused.message.contains ("a saved song brings back no more")) << refused.message;
        EXPECT_EQ (snapshotOf (*sequencer, secondSampler), before);

        // The sample to be replaced does not count: the wavetable's b and the new b make 2b, which
        // fits. Counting the old one as well would give 3b and refuse it.
        EXPECT_TRUE (loader.load (*sequencer, samplerTrack, file).success) << "a new sample in its place";
    }

    juce::String why;
    // Half as many frames as bytes, since a frame takes two bytes, so this sample needs the same
    // room as the file did.
    auto imported = makeSilentSample ((int) sampleBytes / 2, "imported");
    EXPECT_FALSE (sequencer->installImportedSample (secondSampler, imported, &why));
    EXPECT_NE (imported, nullptr) << "the refused sample stays with the caller";
    EXPECT_TRUE (why.startsWith ("Sample not loaded: ")) << why;

    const int numTracks = sequencer->getNumTracks();
    why = {};
    // A refused duplicate returns -1, gives its own reason, and adds no track, as the unchanged
    // track count shows.
    EXPECT_EQ (sequencer->duplicateTrack (samplerTrack, &why), -1);
    EXPECT_TRUE (why.startsWith ("Track not duplicated: ")) << why;
    EXPECT_EQ (sequencer->getNumTracks(), numTracks);

    // One sample's room more, and both go in.
    sequencer->setSampleBudgetBytes (3 * sampleBytes);
    // The copy needs b on top of the 2b held, exactly the new budget. It is inserted right behind
    // its source, which moves the later tracks up by one; hence secondSampler + 1 below.
    EXPECT_EQ (sequencer->duplicateTrack (samplerTrack), samplerTrack + 1);
    sequencer->setSampleBudgetBytes (4 * sampleBytes);
    // The very sample that was refused before goes in now, which it can because the refusal left
    // it with the caller.
    EXPECT_TRUE (sequencer->installImportedSample (secondSampler + 1, imported));
    // Four tracks now hold b each: the sampler, its duplicate, the second sampler and the
    // wavetable.
    EXPECT_EQ (sequencer->getSampleBytesHeldExcept ({}), 4 * sampleBytes);
}
