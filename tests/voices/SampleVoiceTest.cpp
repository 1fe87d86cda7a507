/*
 * Exercises a sampler voice through its install paths (whole sample, saved text, raw 16-bit data,
 * file, memory and float buffer) and compares what its getters then return. Generated samples go
 * in, and the same data, encoded or converted separately, serves as the expected result. Refusal
 * tests start from an empty voice or keep a sample installed to see what a failed load leaves
 * behind. Text encoding runs on a process-wide pool shared by the voices, so the race tests first
 * occupy that pool's threads. Tests that stop the pool or swap its registrar rerun themselves in a
 * child process, which keeps that global state away from the rest.
 */
#include "SampleVoiceTestSupport.h"

#include "shell/ThreadPoolShutdown.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <random>

using quaro::test::encodedTextOf;
using quaro::test::makeSample;

namespace
{
// Full-range 16-bit noise from a fixed seed, so a run is repeatable and samples with different
// seeds have different bytes. The distribution may yield other values under another standard
// library, so tests compare against the sample's own data and not against literal numbers.
std::unique_ptr<AudioSampleImporter::ImportedSample> noiseSample (int channels, int frames, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_int_distribution<int> value (-32768, 32767);
    return makeSample (channels, frames, [&] (int, int) { return value (generator); });
}

/** Holds both encoding threads until released, so queued jobs wait. */
class PoolBlocker
{
public:
    PoolBlocker()
    {
        for (auto& job : jobs)
        {
            // The voice's pool gets a raw pointer and is told not to delete the job, so ownership
            // stays in this array.
            job = std::make_unique<Job> (release);
            SampleVoice::getEncodingThreadPool().addJob (job.get(), false);
        }

        // Returns once both jobs are running. A job merely queued would leave a thread free to
        // pick up the encoding that a test wants held back.
        for (auto& job : jobs)
            job->started.wait (-1);
    }

    ~PoolBlocker()
    {
        // Releasing here too lets a test leave early through a failed ASSERT without the waits
        // below hanging. The jobs must have ended before the members go, because the pool still
        // points at them and they use the release event.
        releaseNow();

        for (auto& job : jobs)
            SampleVoice::getEncodingThreadPool().waitForJobToFinish (job.get(), -1);
    }

    void releaseNow()   { release.signal(); }

private:
    struct Job : juce::ThreadPoolJob
    {
        explicit Job (juce::WaitableEvent& e) : juce::ThreadPoolJob ("Blocker"), release (e) {}

        JobStatus runJob() override
        {
            started.signal();
            release.wait (-1);
            return jobHasFinished;
        }

        juce::WaitableEvent& release;
        juce::WaitableEvent started;
    };

    // Manual reset: one signal wakes both jobs and stays set, so a job that reaches its wait late
    // passes straight through and a second releaseNow does no harm. Declared before the jobs, it
    // also outlives them, since each holds a reference to it.
    juce::WaitableEvent release { true };
    // Two matches the pool's thread count, which the child test below checks. With more jobs than
    // threads the constructor would wait forever; with fewer, a thread would stay free to encode.
    std::array<std::unique_ptr<Job>, 2> jobs;
};
} // namespace

//==============================================================================
TEST (SampleVoice, SavedTextRoundTripsByteForByte)
{
    UserSamplerVoice source;
    auto original = noiseSample (2, 1000, 7);
    // Copied before the install, because setSample takes the pointer by reference and may empty
    // it. 2 channels * 1000 frames * 2 bytes gives the 4000 that opens the text.
    const auto originalBytes = original->data;
    ASSERT_TRUE (source.setSample (original));

    const auto text = source.getEncodedData();
    EXPECT_TRUE (text.startsWith ("4000.")); // JUCE's form: byte count, a full stop, then the bits

    juce::MemoryBlock decoded;
    ASSERT_TRUE (decoded.fromBase64Encoding (text));
    EXPECT_EQ (decoded, originalBytes);

    UserSamplerVoice restored;
    ASSERT_TRUE (restored.loadFromEncodedData (text, 2, 1000, "kept.wav", 48000.0));
    EXPECT_EQ (restored.getEncodedData(), text);
    EXPECT_EQ (restored.getNumChannels(), 2);
    EXPECT_EQ (restored.getNumSamples(), 1000);
    EXPECT_EQ (restored.getSampleRate(), 48000.0); // kept as given, not resampled
    EXPECT_EQ (restored.getSampleName(), "kept.wav");

    const auto* buffer = restored.getFloatBuffer();
    ASSERT_NE (buffer, nullptr);
    const auto* pcm = static_cast<const juce::int16*> (originalBytes.getData());
    // Checks every 97th frame, 0 to 970. Exact equality is sound here: a 16-bit integer divided by
    // 32768, a power of two, has an exact float value.
    for (int f = 0; f < 1000; f += 97)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (buffer->getSample (c, f), (float) pcm[f * 2 + c] / 32768.0f);
}

TEST (SampleVoice, RefusesBadSavedTextsAndKeepsTheInstalledSample)
{
    const auto good = encodedTextOf (*makeSample (1, 4, [] (int f, int) { return f; }));

    struct Row { const char* name; juce::String text; int channels; int frames; };
    // Rows that reuse the good text have wrong counts as their sole defect. That text holds 8
    // bytes, right for 1 channel of 4 frames. The three-byte row encodes 6 frames but claims 4, so
    // 12 bytes / 4 values = 3, which fits neither 16-bit nor float data. The last row claims 2 * 4
    // values, which need 16 bytes.
    const Row rows[] = {
        { "empty text",               {},                              1, 4 },
        { "no frames",                good,                            1, 0 },
        { "too many frames",          good,                            1, 2880001 },
        { "no channels",              good,                            0, 4 },
        { "no full stop",             "8",                             1, 4 },
        { "negative byte count",      "-5.abcd",                       1, 4 },
        { "forged huge byte count",   "99999999999.abcd",              1, 4 },
        { "byte count with junk",     "8x.abcd",                       1, 4 },
        { "three bytes per value",    encodedTextOf (*makeSample (1, 6, [] (int, int) { return 1; })), 1, 4 },
        { "text of another size",     good,                            2, 4 },
    };

    UserSamplerVoice voice;
    auto kept = makeSample (1, 10, [] (int, int) { return 5; });
    ASSERT_TRUE (voice.setSample (kept));
    const auto keptText = voice.getEncodedData();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_FALSE (voice.loadFromEncodedData (row.text, row.channels, row.frames, "x", 44100.0));
        EXPECT_EQ (voice.getNumSamples(), 10);
        // Comparing the text as well as the length catches a refused load that had already
        // overwritten the cached text while leaving the sample in place.
        EXPECT_EQ (voice.getEncodedData(), keptText);
    }
}

TEST (SampleVoice, StoredBitsInstallAsTheyAreAndTheirTextIsMadeWhenAskedFor)
{
    const auto bits = noiseSample (2, 1000, 11)->data;

    UserSamplerVoice voice;
    ASSERT_TRUE (voice.loadFromPcm16 (bits, 2, 1000, "kept.wav", 48000.0));
    ASSERT_NE (voice.getSharedSample(), nullptr);
    EXPECT_EQ (voice.getSharedSample()->data, bits);
    EXPECT_EQ (voice.getSampleRate(), 48000.0);
    EXPECT_EQ (voice.getSampleName(), "kept.wav");

    // Nothing encodes it meanwhile: a song that is only played never needs its text.
    EXPECT_FALSE (voice.getReadyEncodedData().has_value());
    EXPECT_EQ (voice.getEncodedData(), bits.toBase64Encoding());
    EXPECT_EQ (voice.getReadyEncodedData(), std::optional (bits.toBase64Encoding()));
}

TEST (SampleVoice, RefusesStoredBitsOfOtherCountsAndKeepsTheInstalledSample)
{
    struct Row { const char* name; size_t bytes; int channels; int frames; };
    // In the frame-limit row the size agrees with the counts, 2880001 * 2 = 5760002 bytes, so the
    // limit alone can cause the refusal. The last two rows need 8 and 16 bytes but get 7 and 8.
    const Row rows[] = {
        { "no frames",             0,       1, 0 },
        { "no channels",           8,       0, 4 },
        { "too many frames",       5760002, 1, 2880001 },
        { "bytes short",           7,       1, 4 },
        { "bytes of another size", 8,       2, 4 },
    };

    UserSamplerVoice voice;
    auto kept = makeSample (1, 10, [] (int, int) { return 5; });
    ASSERT_TRUE (voice.setSample (kept));

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_FALSE (voice.loadFromPcm16 (juce::MemoryBlock (row.bytes, true), row.channels, row.frames, "x", 44100.0));
        EXPECT_EQ (voice.getNumSamples(), 10);
    }
}

// The accepting side of the frame limit: 2880000 passes here, while the refusal tables use
// 2880001. Changing the limit means changing both.
TEST (SampleVoice, AcceptsTheLongestSampleInSavedForm)
{
    const auto text = encodedTextOf (*makeSample (1, 2880000, [] (int f, int) { return f % 1000; }));
    UserSamplerVoice voice;
    EXPECT_TRUE (voice.loadFromEncodedData (text, 1, 2880000, "long", 44100.0));
    EXPECT_EQ (voice.getNumSamples(), 2880000);
}

TEST (SampleVoice, OlderFloatFormIsConvertedTo16BitAt44100)
{
    constexpr int channels = 2, frames = 480;
    // Four bytes per value: 2 * 480 * 4 = 3840 bytes. The load call takes no format argument, so
    // the size is what sets this apart from 16-bit data, which would take 1920 bytes for the same
    // counts.
    juce::MemoryBlock floats ((size_t) channels * frames * sizeof (float));
    auto* values = static_cast<float*> (floats.getData());
    for (int f = 0; f < frames; ++f)
    {
        values[f * 2] = 0.5f;
        values[f * 2 + 1] = -0.25f;
    }

    UserSamplerVoice voice;
    ASSERT_TRUE (voice.loadFromEncodedData (floats.toBase64Encoding(), channels, frames, "old", 48000.0));

    // 480 frames at 48000 Hz last 10 ms, which is 441 frames at 44100 Hz. The importer's own
    // helper supplies the expected count, so its rounding is shared and not repeated here.
    const auto newFrames = (int) AudioSampleImporter::getResampledLength (frames, 48000.0);
    EXPECT_EQ (voice.getSampleRate(), 44100.0);
    EXPECT_EQ (voice.getNumSamples(), newFrames);
    EXPECT_TRUE (voice.getEncodedData().startsWith (juce::String (channels * newFrames * 2) + "."));

    const auto* buffer = voice.getFloatBuffer();
    ASSERT_NE (buffer, nullptr);
    // Each channel is constant, so resampling should keep its level. The middle frame is read,
    // away from the ends, and the tolerance leaves room for 16-bit rounding.
    EXPECT_NEAR (buffer->getSample (0, newFrames / 2), 0.5f, 1.0e-3f);
    EXPECT_NEAR (buffer->getSample (1, newFrames / 2), -0.25f, 1.0e-3f);
}

TEST (SampleVoice, SetSampleRefusesEmptySamplesAndLeavesThemWithTheCaller)
{
    UserSamplerVoice voice;
    std::unique_ptr<AudioSampleImporter::ImportedSample> none;
    EXPECT_FALSE (voice.setSample (none));

    auto empty = makeSample (2, 0, [] (int, int) { return 0; });
    EXPECT_FALSE (voice.setSample (empty));
    // A refused sample must still belong to the caller, so the pointer passed by reference may not
    // be emptied.
    EXPECT_NE (empty, nullptr);
    EXPECT_FALSE (voice.hasSample());
}

TEST (SampleVoice, AnswersDefaultsWithoutASample)
{
    UserSamplerVoice voice;
    EXPECT_FALSE (voice.hasSample());
    EXPECT_EQ (voice.getEncodedData(), juce::String());
    EXPECT_EQ (voice.getSampleName(), juce::String());
    EXPECT_EQ (voice.getSampleRate(), 44100.0);
    EXPECT_EQ (voice.getDurationSeconds(), 0.0);
    EXPECT_EQ (voice.getNumChannels(), 0);
    EXPECT_TRUE (voice.getWaveformRms (10).empty());
    EXPECT_EQ (voice.getFloatBuffer(), nullptr);
}

TEST (SampleVoice, WaveformOverviewCoversWholeStepsAndNormalises)
{
    struct Row { const char* name; int frames; std::function<int (int, int)> value; std::vector<float> expected; };
    // With 1005 frames and 10 points a step is 1005 / 10 = 100 whole frames, leaving 5 over. The
    // loudest step has level 10000, so step 0 at 1000 becomes 0.1 and step 9 becomes 1.0; counting
    // the loud tail would shift these. Five frames give a step of 0, and silence has a peak of 0,
    // so both rows expect plain zeros.
    const Row rows[] = {
        { "fewer frames than points", 5, [] (int, int) { return 1000; }, std::vector<float> (10, 0.0f) },
        { "silent", 100, [] (int, int) { return 0; }, std::vector<float> (10, 0.0f) },
        // chunk j of 100 frames at level j + 1; frames 1000..1004 are loud but not looked at
        { "1005 frames", 1005, [] (int f, int) { return f >= 1000 ? 30000 : (f / 100 + 1) * 1000; },
          { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        UserSamplerVoice voice;
        auto sample = makeSample (2, row.frames, row.value);
        ASSERT_TRUE (voice.setSample (sample));

        const auto points = voice.getWaveformRms (10);
        ASSERT_EQ (points.size(), row.expected.size());
        for (size_t j = 0; j < points.size(); ++j)
            EXPECT_NEAR (points[j], row.expected[j], 1.0e-6f) << "point " << j;
    }

    UserSamplerVoice voice;
    auto sample = makeSample (1, 10, [] (int, int) { return 1; });
    ASSERT_TRUE (voice.setSample (sample));
    EXPECT_THROW (voice.getWaveformRms (-1), std::length_error);
    EXPECT_TRUE (voice.getWaveformRms (0).empty());
}

TEST (SampleVoice, FloatBufferIsBuiltOncePerInstalledSample)
{
    UserSamplerVoice voice;
    auto first = makeSample (1, 8, [] (int, int) { return 16384; });
    ASSERT_TRUE (voice.setSample (first));

    const auto* a = voice.getFloatBuffer();
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (voice.getFloatBuffer(), a);
    EXPECT_EQ (a->getSample (0, 3), 0.5f);

    // Holds 8 values like the first sample but in another shape, so a stale buffer shows up in the
    // channel and frame counts. The new buffer's address is not compared with the old one, since
    // an allocator may reuse it.
    auto second = makeSample (2, 4, [] (int, int) { return -8192; });
    ASSERT_TRUE (voice.setSample (second));
    const auto* b = voice.getFloatBuffer();
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (b->getNumChannels(), 2);
    EXPECT_EQ (b->getNumSamples(), 4);
    EXPECT_EQ (b->getSample (1, 3), -0.25f);
}

TEST (SampleVoice, LoadersReportTheirRefusals)
{
    const auto folder = juce::File::createTempFile ("samplevoice");
    ASSERT_TRUE (folder.createDirectory());
    const auto missing = folder.getChildFile ("missing.wav");
    const auto text = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));

    const auto wav = folder.getChildFile ("tone.wav");
    {
        // The writer takes over the stream, and leaving this block destroys it, which completes
        // the file before the loader opens it.
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> tone (1, 441);
        for (int i = 0; i < 441; ++i)
            tone.setSample (0, i, 0.5f * std::sin ((float) i * 0.1f));
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tone, 0, 441));
    }

    struct Row { const char* name; juce::File file; bool expected; const char* error; };
    const Row rows[] = {
        { "missing file", missing, false, "File does not exist" },
        { "a folder",     folder,  false, "File does not exist" },
        { "text file",    text,    false, "Unsupported audio format" },
        { "wav file",     wav,     true,  "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        UserSamplerVoice voice;
        juce::String error;
        EXPECT_EQ (voice.loadFromFile (row.file, &error), row.expected);
        EXPECT_EQ (error, juce::String (row.error));
        EXPECT_EQ (voice.hasSample(), row.expected);
    }

    UserSamplerVoice voice;
    ASSERT_TRUE (voice.loadFromFile (wav));
    EXPECT_EQ (voice.getSampleName(), "tone.wav");
    EXPECT_EQ (voice.getNumSamples(), 441);

    juce::String error;
    const char junk[] = "RIFF....not a wave";
    EXPECT_FALSE (voice.loadFromMemory (junk, sizeof (junk), "junk", &error));
    EXPECT_EQ (error, "Unsupported audio format");

    std::unique_ptr<juce::AudioBuffer<float>> emptyBuffer = std::make_unique<juce::AudioBuffer<float>> (2, 0);
    EXPECT_FALSE (voice.loadFromBuffer (emptyBuffer, "empty", 44100.0, &error));
    EXPECT_EQ (error, "Invalid sample data");
    EXPECT_NE (emptyBuffer, nullptr);
    // The earlier file is still installed after both refusals, so a failed load from memory or
    // from a buffer replaces nothing.
    EXPECT_EQ (voice.getSampleName(), "tone.wav");

    folder.deleteRecursively();
}

//==============================================================================
// The stale-encode race: the job for sample A is held back until after B is
// installed, then runs to the end. The cache must describe B.
TEST (SampleVoice, LateEncodingOfAnOlderSampleNeverReplacesTheNewerText)
{
    enum class SecondInstall { restoreSavedText, setSample };

    for (const auto second : { SecondInstall::restoreSavedText, SecondInstall::setSample })
    {
        SCOPED_TRACE (second == SecondInstall::setSample ? "B by setSample" : "B restored from text");
        UserSamplerVoice voice;
        auto a = noiseSample (2, 20000, 1);
        auto b = noiseSample (2, 300, 2);
        const auto textB = encodedTextOf (*b);

        {
            // With both threads held, the encoding of A stays queued while B goes in. Leaving the
            // block waits for the blocker's own jobs, not for A's, so the stale job may finish
            // before or after the text is read; either order must give B's text.
            PoolBlocker blocker;
            ASSERT_TRUE (voice.setSample (a));

            if (second == SecondInstall::setSample)
                ASSERT_TRUE (voice.setSample (b));
            else
                ASSERT_TRUE (voice.loadFromEncodedData (textB, 2, 300, "b", 44100.0));

            blocker.releaseNow();
        }

        EXPECT_EQ (voice.getEncodedData(), textB);
        EXPECT_EQ (voice.getNumSamples(), 300);
    }
}

TEST (SampleVoice, DestroyingAVoiceWithAQueuedEncodingDoesNotWaitForIt)
{
    auto started = juce::Time::getMillisecondCounter();
    {
        PoolBlocker blocker;
        auto voice = std::make_unique<UserSamplerVoice>();
        auto a = noiseSample (1, 1000, 3);
        ASSERT_TRUE (voice->setSample (a));
        // Timing starts just before the release, leaving out the wait for the pool's threads. The
        // unsigned subtraction below stays right even if the millisecond counter wraps in between.
        started = juce::Time::getMillisecondCounter();
        blocker.releaseNow();
        voice.reset(); // the job either ran or finds the voice gone
    }
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 4000u);
}

//==============================================================================
// Run in a child: the shutdown stops the process-wide pool, which the other
// tests of this process use.
TEST (SampleVoice, EncodingPoolIsMadeAgainAfterTheLastProcessorGoes)
{
    if (! quaro::test::isChildProcess())
    {
        // The string must match this test's suite and name, so renaming the test means changing it
        // too. The child runs the same body, skips this branch and does the real work below; the
        // parent returns before touching the pool.
        const auto result = quaro::test::runTestInChild ("SampleVoice.EncodingPoolIsMadeAgainAfterTheLastProcessorGoes");
        EXPECT_EQ (result.exitCode, 0) << result.output;

        const auto registered = juce::StringArray::fromLines (result.output);
        int registrations = 0;
        for (const auto& line : registered)
            if (line == "[ThreadPoolShutdown] Registered shutdown callback: SampleVoice::EncodingThreadPool")
                ++registrations;

        EXPECT_EQ (registrations, 2); // once for the first pool, once for the one made after the shutdown
        EXPECT_TRUE (result.output.contains ("[ThreadPoolShutdown] Successfully shut down: SampleVoice::EncodingThreadPool"));
        return;
    }

    SampleVoice::setPoolShutdownRegistrar (&ThreadPoolShutdown::registerShutdownCallback); // as a processor does
    UserSamplerVoice voice;
    auto a = noiseSample (1, 100, 4);
    ASSERT_TRUE (voice.setSample (a));
    ASSERT_FALSE (voice.getEncodedData().isEmpty());

    // One processor comes and goes, so the count falls back to zero and the shutdown callbacks
    // run. The voice outlives that, and its next setSample must work with a fresh pool.
    ThreadPoolShutdown::registerProcessor();
    ThreadPoolShutdown::unregisterProcessor();

    auto b = noiseSample (1, 200, 5);
    const auto textB = encodedTextOf (*b);
    ASSERT_TRUE (voice.setSample (b));
    EXPECT_EQ (SampleVoice::getEncodingThreadPool().getNumThreads(), 2);
    EXPECT_EQ (voice.getEncodedData(), textB);
}

namespace
{
/** What a fake shutdown registry was handed. */
struct Registrations
{
    std::vector<std::string> names;
    std::function<void()> lastStop;
};

// A function-local static, because the registrar is called with just a stop function and a name
// and has no argument through which to reach a test's own object.
Registrations& registrations()
{
    static Registrations r;
    return r;
}

void recordRegistration (std::function<void()> stop, const char* name)
{
    registrations().names.emplace_back (name);
    registrations().lastStop = std::move (stop);
}
} // namespace

// Run in a child: the registrar and the pool are process-wide.
TEST (SampleVoice, EncodingPoolRegistersItsStopOnlyWithAnInstalledRegistrar)
{
    if (! quaro::test::isChildProcess())
    {
        const auto result = quaro::test::runTestInChild ("SampleVoice.EncodingPoolRegistersItsStopOnlyWithAnInstalledRegistrar");
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return;
    }

    const std::vector<std::string> once { "SampleVoice::EncodingThreadPool" };
    UserSamplerVoice voice;
    auto a = noiseSample (1, 100, 6);
    ASSERT_TRUE (voice.setSample (a));
    EXPECT_TRUE (registrations().names.empty()) << "without a registrar the pool registers nowhere";

    SampleVoice::setPoolShutdownRegistrar (recordRegistration);
    auto b = noiseSample (1, 200, 7);
    auto c = noiseSample (1, 300, 8);
    ASSERT_TRUE (voice.setSample (b));
    ASSERT_TRUE (voice.setSample (c));
    // Comparing whole vectors checks the name and the count together: two installs after the
    // registrar was set must leave one entry.
    EXPECT_EQ (registrations().names, once) << "the first use after the installation registers, once";

    ASSERT_TRUE (registrations().lastStop != nullptr);
    registrations().lastStop(); // the registry stops the pool
    auto d = noiseSample (1, 400, 9);
    const auto textD = encodedTextOf (*d);
    ASSERT_TRUE (voice.setSample (d));
    EXPECT_EQ (registrations().names.size(), 2u) << "the pool made after the stop registers again";
    EXPECT_EQ (voice.getEncodedData(), textD);

    // Detaches the fake registry, so later use of the pool in this process no longer reaches
    // recordRegistration.
    SampleVoice::setPoolShutdownRegistrar (nullptr);
}
