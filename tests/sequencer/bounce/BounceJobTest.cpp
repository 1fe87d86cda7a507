/*
 * Renders short loops of a small, fully known song to WAV files and checks the samples, the file
 * names, the errors and what is left on disk. Most tests build the fixture song, make a request
 * for a fresh folder and run the render directly on the test's own thread; the cancel test runs it
 * as a job on a second thread, and the kill test in a child process. The written audio is the
 * second pass of the loop, so that it starts with whatever still rings from the first. The last
 * tests check the measuring and the wording of the loop seam warnings.
 */
#include "sequencer/bounce/BounceFileName.h"
#include "sequencer/bounce/BounceJob.h"
#include "sequencer/bounce/StagedFile.h"
#include "effects/DCBlockerProcessor.h"
#include "sequencer/SequencerTestHelpers.h"
#include "support/ScratchMount.h"
#include "support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace vurn::bounce;
using namespace quaro::test;

namespace
{
constexpr double rate = 48000.0;
constexpr juce::int64 oneBarAt120 = 96000; // 4 beats of 0.5 s

/** A fresh, empty folder inside the test's HOME. */
juce::File freshFolder (const juce::String& name)
{
    // The old folder goes first because files left from an earlier run would take the plain names,
    // and the render would then number its files as later takes.
    auto folder = temporaryHome().getChildFile ("bounce-tests").getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

/** The fixture song: 120 BPM at 48 kHz, three RecordingVoice tracks of
    distinct levels and bursts, 16 steps each:
        track 1  x . . . x . . . x . . . x . . .   level 0.5, 300 samples
        track 2  . . x . . . x . . . x . . . x .   level 0.25, 900 samples
        track 3  x x x x x x x x x x x x x x x x   level 0.125, 50 samples
    Every burst ends well inside its step, so the loop repeats exactly. */
std::unique_ptr<Sequencer> makeFixtureSong()
{
    // A bar of 96000 samples holds 16 steps of 6000 samples, so even the longest burst, 900
    // samples, is over long before the next step.
    auto seq = makeSequencer (3, rate, 32);
    seq->setTempo (120.0);
    const float levels[] = { 0.5f, 0.25f, 0.125f };
    const int bursts[] = { 300, 900, 50 };
    // Tracks are addressed from 1 here while the two arrays count from 0, hence the t - 1.
    for (int t = 1; t <= 3; ++t)
    {
        auto* voice = recordingVoice (*seq, t);
        voice->level = levels[t - 1];
        voice->burstLength = bursts[t - 1];
        voice->displayName = "Voice " + juce::String (t);
    }
    for (int s = 0; s < 16; ++s)
    {
        seq->setStep (1, s, s % 4 == 0);
        seq->setStep (2, s, s % 4 == 2);
        seq->setStep (3, s, true);
    }
    return seq;
}

// The stamp and the seed are fixed so that file names can be compared as whole strings and two
// renders of one request can be compared byte by byte. The pattern is left at the request's
// default.
Request makeRequest (const juce::File& folder, bool stems, std::vector<int> tracks, int bars = 1)
{
    Request r;
    r.stems = stems;
    r.trackIndices = std::move (tracks);
    r.numBars = bars;
    r.outputDir = folder;
    r.takeStamp = "2611301542";
    r.renderSeed = 7;
    return r;
}

// Renders on the calling thread and returns when the render is over. Progress must have reached
// exactly 1 after a success; a refused or failed render is not held to that.
Result bounce (Sequencer& seq, const Request& request)
{
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> cancel { false };
    auto result = renderBounce (seq, request, progress, cancel);
    if (result.success)
    {
        EXPECT_EQ (progress.load(), 1.0f);
    }
    return result;
}

/** The bytes of the first file a bounce wrote. */
juce::MemoryBlock bytesOfFirstFile (const Result& result)
{
    // A missing file is reported as a failure here because two empty blocks would compare as equal
    // and let a comparison of two unwritten files pass.
    juce::MemoryBlock bytes;
    if (result.files.empty() || ! juce::File (result.files[0].filePath).loadFileAsData (bytes))
        ADD_FAILURE() << "no file to read";
    return bytes;
}

/** Reads a file back with the framework's WAV reader. */
juce::AudioBuffer<float> readBack (const juce::String& path, juce::StringPairArray* metadata = nullptr)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (juce::File (path).createInputStream().release(), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "unreadable " << path;
        return {};
    }
    // The files hold 32-bit floats, so the samples come back exactly as they were written and can
    // be compared without allowing for quantisation.
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, rate);
    if (metadata != nullptr)
        *metadata = reader->metadataValues;
    juce::AudioBuffer<float> buffer (2, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

/** The file as an independent RIFF reader sees it. */
juce::var parseRiff (const juce::String& path)
{
    // A second reader, apart from the framework that also supplies readBack, keeps an error shared
    // by its writing and reading sides from going unnoticed. If python3 cannot start, the result
    // is a void value, which the caller catches with isObject.
    const auto script = sourceDirectory().getChildFile ("tests/sequencer/bounce/read_riff.py");
    juce::ChildProcess child;
    if (! child.start (juce::StringArray { "python3", script.getFullPathName(), path }))
        return {};
    // The output is read to its end before the wait, since a child that fills its pipe would block
    // and never finish.
    const auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (10000);
    return juce::JSON::parse (text);
}

/** What the engine's master stage makes of the sum of two one-bar stems:
    a second of silence, then the loop twice, each sample
    soft-clipped, DC-blocked in 32-sample blocks and scaled by the master
    volume 0.8; the second pass is returned. */
juce::AudioBuffer<float> throughMasterStage (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The DC blocker carries state from sample to sample, so its output depends on what came
    // before. The silence and the first pass bring it to the state it has when the written pass
    // begins.
    const int len = a.getNumSamples(), preroll = 48000;
    juce::AudioBuffer<float> signal (2, preroll + 2 * len);
    signal.clear();
    // Worked through for a sum of 0.5: tanh (0.8 * 0.5) is about 0.38 before the DC blocker, and
    // the copy at the end scales what is left by 0.8 again.
    for (int c = 0; c < 2; ++c)
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < len; ++i)
                signal.setSample (c, preroll + pass * len + i, std::tanh (0.8f * (a.getSample (c, i) + b.getSample (c, i))));

    DCBlockerProcessor dcBlocker;
    dcBlocker.setSampleRate (rate);
    dcBlocker.reset();
    // For one-bar stems the signal has 48000 + 2 * 96000 = 240000 samples, which is 7500 whole
    // blocks; the jmin matters only for lengths that 32 does not divide.
    for (int pos = 0; pos < signal.getNumSamples(); pos += 32)
    {
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, pos, juce::jmin (32, signal.getNumSamples() - pos));
        dcBlocker.processBlock (view);
    }

    juce::AudioBuffer<float> out (2, len);
    for (int c = 0; c < 2; ++c)
        out.copyFrom (c, 0, signal.getReadPointer (c, preroll + len), len, 0.8f);
    return out;
}

// Counts plain files directly in the folder; directories are left out.
int numFilesIn (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFiles);
}

/** A recording voice that, at its freezeAt-th trigger, says so on stdout and
    stops the thread that renders it for good: a process frozen mid-bounce,
    for its parent to kill. */
class FreezingVoice : public RecordingVoice
{
public:
    static constexpr const char* marker = "frozen mid-write";

    explicit FreezingVoice (int freezeAtTrigger) : freezeAt (freezeAtTrigger) {}

    // The base class counts the trigger first, so the comparison sees the number of this one. The
    // flush is needed because output to a pipe is buffered and the parent would otherwise wait for
    // a marker that never leaves this process. The loop is needed because pause returns after a
    // handled signal.
    void trigger() noexcept override
    {
        RecordingVoice::trigger();
        if (getNumTriggers() != freezeAt)
            return;
        std::printf ("\n%s\n", marker);
        std::fflush (stdout);
        for (;;)
            ::pause();
    }

private:
    int freezeAt;
};
} // namespace

//==============================================================================
TEST (BounceJob, WritesFloatWavLoopsWithAcidDataAndTheMixIsTheSumOfTheStems)
{
    auto seq = makeFixtureSong();
    const auto folder = freshFolder ("fixture");

    const auto stems = bounce (*seq, makeRequest (folder, true, { 1, 2 }));
    ASSERT_TRUE (stems.success) << stems.error;
    // The tracks are given in the opposite order to the stems; the mix must come out the same, as
    // a sum does not depend on the order.
    const auto mix = bounce (*seq, makeRequest (folder, false, { 2, 1 }));
    ASSERT_TRUE (mix.success) << mix.error;

    EXPECT_EQ (stems.numSamples, oneBarAt120);
    EXPECT_EQ (stems.sampleRate, rate);
    EXPECT_EQ (stems.tempo, 120.0);
    ASSERT_EQ (stems.files.size(), 2u);
    ASSERT_EQ (mix.files.size(), 1u);
    EXPECT_EQ (stems.files[0].trackIndex, 1);
    EXPECT_EQ (stems.files[0].trackName, "Voice 1");
    EXPECT_EQ (juce::File (stems.files[0].filePath).getFileName(), "quaro_01-voice-1_2611301542_vurn.wav");
    EXPECT_EQ (juce::File (stems.files[1].filePath).getFileName(), "quaro_02-voice-2_2611301542_vurn.wav");
    EXPECT_EQ (mix.files[0].trackIndex, -1);
    EXPECT_EQ (juce::File (mix.files[0].filePath).getFileName(), "quaro_2611301542_vurn.wav");

    // Stems and mix go through the same checks, as the format, the length and the loop data must
    // not depend on which kind was asked for.
    for (const auto* file : { &stems.files[0], &stems.files[1], &mix.files[0] })
    {
        SCOPED_TRACE (file->filePath);
        const auto riff = parseRiff (file->filePath);
        ASSERT_TRUE (riff.isObject()) << "the python reader printed nothing";
        EXPECT_EQ (riff["riff"].toString(), "RIFF");
        EXPECT_EQ (riff["wave"].toString(), "WAVE");
        EXPECT_TRUE ((bool) riff["riffSizeMatches"]);
        EXPECT_EQ ((int) riff["fmt"]["formatTag"], 3) << "IEEE float";
        EXPECT_EQ ((int) riff["fmt"]["channels"], 2);
        EXPECT_EQ ((int) riff["fmt"]["sampleRate"], 48000);
        EXPECT_EQ ((int) riff["fmt"]["bitsPerSample"], 32);
        EXPECT_EQ ((juce::int64) riff["frames"], oneBarAt120);
        EXPECT_EQ ((int) riff["acid"]["length"], 24);
        EXPECT_EQ ((int) riff["acid"]["flags"], 4) << "stretch only";
        EXPECT_EQ ((int) riff["acid"]["rootNote"], 0);
        EXPECT_EQ ((int) riff["acid"]["beats"], 4);
        EXPECT_EQ ((int) riff["acid"]["numerator"], 4);
        EXPECT_EQ ((int) riff["acid"]["denominator"], 4);
        EXPECT_EQ ((double) riff["acid"]["tempo"], 120.0);

        juce::StringPairArray metadata;
        const auto audio = readBack (file->filePath, &metadata);
        EXPECT_EQ (audio.getNumSamples(), oneBarAt120);
        EXPECT_EQ (metadata[juce::WavAudioFormat::acidTempo].getDoubleValue(), 120.0);
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.01f) << "silent file";

        // The loop repeats exactly: its start is what continuous playback
        // plays there, and its seam step is the file's own last-to-first step.
        EXPECT_EQ (file->seamDriftDb, -200.0f);
        // The seam step is the larger of the two channels' jumps from the last sample back to the
        // first.
        float wrap = 0.0f;
        for (int c = 0; c < 2; ++c)
            wrap = juce::jmax (wrap, std::abs (audio.getSample (c, 0) - audio.getSample (c, audio.getNumSamples() - 1)));
        // The floor of 1e-10 keeps the logarithm finite when there is no jump at all: 20 * log10
        // (1e-10) is -200, the same figure that stands for no drift above.
        EXPECT_NEAR (file->seamPeakDb, 20.0f * std::log10 (juce::jmax (1.0e-10f, wrap)), 0.01f);
    }
    EXPECT_TRUE (stems.warnings.isEmpty());

    // The mix holds tracks 1 and 2 only, though track 3 plays too: it is
    // their sum through the master stage, over the whole render.
    const auto a = readBack (stems.files[0].filePath);
    const auto b = readBack (stems.files[1].filePath);
    const auto m = readBack (mix.files[0].filePath);
    const auto expected = throughMasterStage (a, b);
    // The largest difference over both channels is compared, not an average, so a short extra
    // sound anywhere in the bar is enough to fail.
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < m.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (m.getSample (c, i) - expected.getSample (c, i)));
    EXPECT_LT (worst, 1.0e-6f) << "track 3's bursts of 0.125 on every step would show";

    // The written pass starts on the loop's first step: track 1's burst opens the file.
    EXPECT_NE (a.getSample (0, 0), 0.0f);
}

TEST (BounceJob, TwoBouncesOfASeededSongAreBitIdenticalAndBecomeTakes)
{
    auto seq = makeFixtureSong();
    // Chance and timing spread have to be switched on, because the plain fixture song leaves the
    // seed nothing to decide and the render with another seed would be no different.
    for (int t = 1; t <= 3; ++t)
    {
        seq->setTrackParameter (t, "trigger_probability", 50.0f);
        seq->setTrackHumanize (t, 10.0f, false);
    }
    const auto folder = freshFolder ("seeded");

    // The request keeps its stamp for all three renders, so the second and third find the name
    // taken and become takes 2 and 3.
    auto request = makeRequest (folder, false, { 1, 2, 3 }, 2);
    const auto first = bounce (*seq, request);
    const auto second = bounce (*seq, request);
    request.renderSeed = 8;
    const auto other = bounce (*seq, request);
    ASSERT_TRUE (first.success && second.success && other.success);

    EXPECT_EQ (juce::File (second.files[0].filePath).getFileName(), "quaro_2611301542_2_vurn.wav");
    EXPECT_EQ (juce::File (other.files[0].filePath).getFileName(), "quaro_2611301542_3_vurn.wav");

    // The names of these two files differ while their bytes do not, so neither the take number nor
    // the time of writing may find its way into the file.
    EXPECT_EQ (bytesOfFirstFile (first), bytesOfFirstFile (second));
    EXPECT_NE (bytesOfFirstFile (first), bytesOfFirstFile (other)) << "the seed decides the random steps";
}

TEST (BounceJob, ADelayAStepSwitchesOnSoundsAsWhenItsStoreWasResidentBefore)
{
    // Track 1 through its delay (50 ms, repeats only), which a step value
    // switches on at step 4. The bounce renders on this thread: nothing runs
    // on the message thread between its blocks to make the store resident.
    const auto makeSong = [] (bool switchedOn)
    {
        auto seq = makeFixtureSong();
        for (const auto& [id, value] : { std::pair { "delay_sync", 0.0f }, { "delay_time", 50.0f },
                                         { "delay_mix", 1.0f }, { "delay_feedback", 0.5f } })
            seq->setTrackParameter (1, id, value);
        // Step 4 is one of track 1's own triggers, so a 300-sample burst enters the delay as it is
        // switched on. Its first repeat, 50 ms or 2400 samples later, still falls inside the
        // 6000-sample step.
        if (switchedOn)
            seq->setStepParameter (1, 4, "delay_enabled", 1.0f);
        return seq;
    };

    // Three songs are needed: the first two differ only in whether the delay's store was made
    // resident before the render, and the third never switches the delay on. Without the third,
    // two renders in which the delay stayed silent would also be equal.
    auto faulted = makeSong (true), backed = makeSong (true), dry = makeSong (false);
    backed->getTrack (1)->delayProcessor->makeStoreResident();
    const auto a = bounce (*faulted, makeRequest (freshFolder ("delay-faulted"), false, { 1 }));
    const auto b = bounce (*backed, makeRequest (freshFolder ("delay-backed"), false, { 1 }));
    const auto c = bounce (*dry, makeRequest (freshFolder ("delay-off"), false, { 1 }));
    ASSERT_TRUE (a.success && b.success && c.success);

    EXPECT_EQ (bytesOfFirstFile (a), bytesOfFirstFile (b));
    EXPECT_NE (bytesOfFirstFile (a), bytesOfFirstFile (c)) << "the delay sounded";
}

TEST (BounceJob, LeavesTheEngineAsItFoundIt)
{
    auto seq = makeFixtureSong();
    // The fixture's steps were written to the pattern that was current before this call; the step
    // set next goes into pattern 2. Step 5 is not among track 1's fixture steps 0, 4, 8 and 12, so
    // it can tell the two patterns apart.
    seq->setCurrentPattern (2);
    seq->setStep (1, 5, true);
    const auto folder = freshFolder ("restore");

    const auto result = bounce (*seq, makeRequest (folder, true, { 1 }));
    ASSERT_TRUE (result.success) << result.error;

    EXPECT_EQ (seq->getCurrentPattern(), 2);
    EXPECT_TRUE (seq->getStep (1, 5));
    EXPECT_FALSE (seq->isOfflineRendering());
    EXPECT_FALSE (seq->isPlaying());
    // Pattern 0 held the fixture: the bounce of pattern 0 played it, not the live pattern 2.
    const auto audio = readBack (result.files[0].filePath);
    EXPECT_NE (audio.getSample (0, 0), 0.0f);
}

TEST (BounceJob, KeepsValidDistinctNonMidiTracksInTheCallersOrder)
{
    auto seq = makeFixtureSong();
    addTrackWithVoice (*seq, std::make_unique<RecordingVoice>(), "track4");
    const auto folder = freshFolder ("selection");

    // The repeated 3, the 0 and the out-of-range 99 and -1 drop out, which leaves 3 and then 2.
    // The files follow that order, not the order of the tracks. Track 4 has a voice but was not
    // asked for.
    const auto result = bounce (*seq, makeRequest (folder, true, { 3, 3, 0, 99, -1, 2 }));
    ASSERT_TRUE (result.success) << result.error;
    ASSERT_EQ (result.files.size(), 2u);
    EXPECT_EQ (result.files[0].trackIndex, 3);
    EXPECT_EQ (result.files[1].trackIndex, 2);
    EXPECT_EQ (numFilesIn (folder), 2);
}

TEST (BounceJob, RefusesBadRequestsBeforeWritingAnything)
{
    auto seq = makeFixtureSong();
    Sequencer unprepared;
    const auto folder = freshFolder ("refusals");
    // A plain file stands where a parent folder would have to be, so the folder below it cannot be
    // created.
    const auto underAFile = folder.getChildFile ("plain-file");
    underAFile.replaceWithText ("x");

    struct Row
    {
        const char* name;
        Sequencer* engine;
        Request request;
        const char* error;
        juce::int64 numSamples;
    };
    // Starts from a request that would succeed and applies one edit, so each row can be refused
    // for a single reason.
    auto with = [&] (auto edit)
    {
        auto r = makeRequest (folder, false, { 1 });
        edit (r);
        return r;
    };
    // The last column shows how far a request got. Most rows are turned down before the loop
    // length is worked out and report 0. /proc does exist as a folder, so that request fails only
    // when its file is to be created, and by then the length of 96000 is known.
    const Row rows[] = {
        { "unprepared", &unprepared, with ([] (Request&) {}), "The audio engine is not ready yet", 0 },
        { "pattern -1", seq.get(), with ([] (Request& r) { r.patternIndex = -1; }), "Invalid pattern", 0 },
        { "pattern 8", seq.get(), with ([] (Request& r) { r.patternIndex = 8; }), "Invalid pattern", 0 },
        { "0 bars", seq.get(), with ([] (Request& r) { r.numBars = 0; }), "Invalid bar count", 0 },
        { "65 bars", seq.get(), with ([] (Request& r) { r.numBars = 65; }), "Invalid bar count", 0 },
        { "folder under a file", seq.get(), with ([&] (Request& r) { r.outputDir = underAFile.getChildFile ("b"); }),
          "Could not create the bounces folder", 0 },
        { "no tracks", seq.get(), with ([] (Request& r) { r.trackIndices = { 0, 4, 17 }; }),
          "Select at least one track", 0 },
        { "unwritable folder", seq.get(), with ([] (Request& r) { r.outputDir = juce::File ("/proc"); }),
          "Could not create the WAV file in /proc: no such folder", oneBarAt120 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto result = bounce (*row.engine, row.request);
        EXPECT_FALSE (result.success);
        EXPECT_FALSE (result.cancelled);
        EXPECT_EQ (result.error, row.error);
        EXPECT_TRUE (result.files.empty());
        EXPECT_EQ (result.numSamples, row.numSamples);
    }
    EXPECT_EQ (numFilesIn (folder), 1) << "only the plain file the test made";
    EXPECT_FALSE (seq->isOfflineRendering());
}

TEST (BounceJob, TakesRunToNineHundredNinetyNineAndNeverOverwrite)
{
    auto seq = makeFixtureSong();
    const auto folder = freshFolder ("takes");
    BounceFileNameParts parts { "", 2, "Voice 2", "2611301542", 0 };
    // Track 2's plain name and takes 2 to 998 exist; the last is a directory, which is no free name either.
    folder.getChildFile (buildBounceFileName (parts)).replaceWithText ("keep");
    // The loop stops with the take number at 998, having written takes 2 to 997, and the line
    // after it uses that value for the directory. There is no take 1 to fill, because 1 gives the
    // same name as 0. The first free name is therefore take 999.
    for (parts.takeNumber = 2; parts.takeNumber < 998; ++parts.takeNumber)
        folder.getChildFile (buildBounceFileName (parts)).replaceWithText ("keep");
    folder.getChildFile (buildBounceFileName (parts)).createDirectory();

    const auto last = bounce (*seq, makeRequest (folder, true, { 2 }));
    ASSERT_TRUE (last.success) << last.error;
    EXPECT_EQ (juce::File (last.files[0].filePath).getFileName(), "quaro_02-voice-2_2611301542_999_vurn.wav");

    // Now every take of track 2 is used: track 1's file, opened first, must go again.
    const auto full = bounce (*seq, makeRequest (folder, true, { 1, 2 }));
    EXPECT_FALSE (full.success);
    // The message ends with the folder and names no cause, since here the names have run out
    // rather than the system having refused one.
    EXPECT_EQ (full.error, "Could not create the WAV file in " + folder.getFullPathName());
    EXPECT_FALSE (folder.getChildFile ("quaro_01-voice-1_2611301542_vurn.wav").exists());
    EXPECT_EQ (folder.getChildFile ("quaro_02-voice-2_2611301542_vurn.wav").loadFileAsString(), "keep");
    EXPECT_EQ (folder.getChildFile ("quaro_02-voice-2_2611301542_500_vurn.wav").loadFileAsString(), "keep");
}

TEST (BounceJob, ACancelStopsWithinABlockAndLeavesNoFiles)
{
    // Rows: cancelled before the first block (in the pre-roll), and once the
    // render has passed half way (inside the written pass).
    for (const float cancelAt : { 0.0f, 0.5f })
    {
        SCOPED_TRACE (cancelAt);
        auto seq = makeFixtureSong();
        const auto folder = freshFolder ("cancel");
        std::atomic<bool> done { false };
        // The callback sets a flag that the test polls from its own thread, so the flag is atomic.
        // Three stems of 8 bars, 16 seconds of audio each, leave time to cancel in the middle.
        BounceJob job (*seq, makeRequest (folder, true, { 1, 2, 3 }, 8), [&done] { done.store (true); });
        if (cancelAt == 0.0f)
            job.requestCancel();
        ASSERT_TRUE (job.startThread());
        if (cancelAt > 0.0f)
        {
            // The done flag ends the wait as well; a render that failed early would otherwise stay
            // below half way and keep this loop turning for ever.
            while (job.getProgress() < cancelAt && ! done.load())
                std::this_thread::yield();
            ASSERT_FALSE (done.load()) << "finished before the cancel";
            EXPECT_EQ (numFilesIn (folder), 3) << "the files exist while rendering";
            job.requestCancel();
        }
        ASSERT_TRUE (job.waitForThreadToExit (10000));
        EXPECT_TRUE (done.load());

        // The result is read only after the thread has exited, so the job can no longer be writing
        // to it.
        const auto& result = job.getResult();
        EXPECT_TRUE (result.cancelled);
        EXPECT_FALSE (result.success);
        EXPECT_EQ (result.error, "Cancelled");
        EXPECT_TRUE (result.files.empty());
        EXPECT_LT (job.getProgress(), 0.98f);
        EXPECT_EQ (numFilesIn (folder), 0);
        EXPECT_FALSE (seq->isOfflineRendering());
        EXPECT_FALSE (seq->isPlaying());
    }
}

TEST (BounceJob, ABounceThatCannotBeWrittenSaysWhyAndLeavesNothing)
{
    // Rows: a read-only disk refuses the file, a 64 kB one fills up long
    // before a one-bar loop (768 kB) is written.
    auto seq = makeFixtureSong();
    using Access = ScratchMount::Access;
    struct Row { const char* cause; Access access; juce::String error; };
    // The {} stands for the mounted folder's path, which is known only once the mount exists. The
    // full disk lets the file be created and fails later, while writing, so its message names no
    // folder.
    const Row rows[] = {
        { "read-only", Access::readOnly, "Could not create the WAV file in {}: read-only" },
        { "full", Access::writable, "Writing the WAV file failed: disk full" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.cause);
        ScratchMount disk (freshFolder ("unwritable"), 64 * 1024, row.access);
        // Skipping leaves the whole test, not just this row.
        if (! disk.isMounted())
            GTEST_SKIP() << "no right to mount a tmpfs here";
        const auto result = bounce (*seq, makeRequest (disk.getFolder(), true, { 1, 2 }));
        EXPECT_FALSE (result.success);
        EXPECT_EQ (result.error, row.error.replace ("{}", disk.getFolder().getFullPathName()));
        // Directories and files are both counted, so a leftover under a temporary name would show
        // as well.
        EXPECT_EQ (disk.getFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

TEST (BounceJob, AKilledBounceLeavesNoFileUnderARealNameAndItsTemporariesAreSweptAway)
{
    // The child bounces two one-bar stems of the fixture song plus a fourth
    // track that plays every step and freezes the render at its 24th trigger:
    // step 8 of the written second pass. The parent then kills it (SIGKILL).
    if (quaro::test::isChildProcess())
    {
        // This branch runs in the child, which is the same test started again; the folder reaches
        // it through the environment because it is the parent that creates and later inspects it.
        const char* folder = std::getenv ("QUARO_TEST_BOUNCE_FOLDER");
        ASSERT_NE (folder, nullptr);
        auto seq = makeFixtureSong();
        // The track triggers 16 times in each pass, so trigger 24 is the eighth of the second
        // pass. By then seven steps, 42000 frames of 8 bytes or 336000 bytes per stem, have been
        // rendered for writing, well above the 100000 the parent asks for.
        const int frozen = addTrackWithVoice (*seq, std::make_unique<FreezingVoice> (24), "freezer");
        for (int s = 0; s < 16; ++s)
            seq->setStep (frozen, s, true);
        bounce (*seq, makeRequest (juce::File (folder), true, { 1, frozen }));
        FAIL() << "the render went past its freeze";
    }

    const auto folder = freshFolder ("killed");
    // The name must match this test's own exactly, as it selects what the child runs; renaming the
    // test means changing it here too.
    const auto run = runTestInChildUntilPrinted ("BounceJob.AKilledBounceLeavesNoFileUnderARealNameAndItsTemporariesAreSweptAway",
                                                 FreezingVoice::marker,
                                                 { { "QUARO_TEST_BOUNCE_FOLDER", folder.getFullPathName().toStdString() } });
    ASSERT_TRUE (run.output.contains (FreezingVoice::marker)) << run.output;
    EXPECT_EQ (run.exitCode, -1) << "killed, not ended";

    const auto left = folder.findChildFiles (juce::File::findFilesAndDirectories, false);
    ASSERT_EQ (left.size(), 2) << "one file per stem";
    for (const auto& file : left)
    {
        SCOPED_TRACE (file.getFileName());
        EXPECT_TRUE (StagedFile::isTemporaryName (file.getFileName())) << "a real name for a half-written take";
        EXPECT_GT (file.getSize(), 100000) << "killed while writing its second pass";
    }

    // The next start's sweep: the killed writer holds no lock any more.
    EXPECT_EQ (StagedFile::removeAbandoned (folder, 0, juce::RelativeTime()), 2);
    EXPECT_EQ (numFilesIn (folder), 0);
}

//==============================================================================
TEST (BounceJob, ASeamIsAFaultOnlyWhereItStepsMoreThanTheLoopAroundItOrCutsARingingSound)
{
    // Windows of 10 ms at 48 kHz: the loop's last (end), its first (start)
    // and what continuous playback plays after the end (after).
    constexpr int n = 480;
    ASSERT_EQ (SeamMeasure::windowLengthAt (rate), n);
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    // The windows before the seam use tone (i - n) and those after it tone (i). The last sample
    // before is then tone (-1) and the first one after tone (0), so the wave runs on without a
    // break.
    const auto tone = [] (int i) { return 0.3f * std::sin (twoPi * 220.0f * (float) i / 48000.0f + 0.5f); };
    enum Shape
    {
        silence, toneBefore, toneAfter, noiseA, noiseB, noiseC, quietOffset
    };
    juce::Random random (5);
    // Three separate windows of noise between -0.3 and 0.3: neighbouring samples differ widely
    // inside the loop as well, so a large step at the seam is nothing unusual.
    float noise[3][n];
    for (auto& row : noise)
        for (auto& x : row)
            x = 0.6f * random.nextFloat() - 0.3f;
    const auto sample = [&] (Shape shape, int i) -> float
    {
        switch (shape)
        {
            case silence: return 0.0f;
            case toneBefore: return tone (i - n);
            case toneAfter: return tone (i);
            case noiseA: return noise[0][i];
            case noiseB: return noise[1][i];
            case noiseC: return noise[2][i];
            // 0.0005 is about -66 dBFS, just under the -60 dBFS that the row using it names.
            case quietOffset: return 0.0005f;
        }
        return 0.0f;
    };
    struct Row
    {
        const char* name;
        Shape before, end, start, after;
        int captured;
        SeamKind kind;
    };
    // A jump is a step that continuous playback makes too, so after equals start. In a cut tail,
    // playback would ring on where the loop's start is silent. An extra head is the reverse: the
    // start holds a ring that does not follow from the loop's own end. With one sample too few
    // captured after the end, nothing is judged.
    const Row rows[] = {
        { "a tone that plays on round the loop", toneBefore, toneBefore, toneAfter, toneAfter, n, SeamKind::seamless },
        { "noise through the seam, new noise in each pass", noiseC, noiseA, noiseB, noiseC, n, SeamKind::seamless },
        { "a step below -60 dBFS", silence, silence, quietOffset, quietOffset, n, SeamKind::seamless },
        { "a tone gated off at the end of each pass", toneBefore, toneBefore, silence, silence, n, SeamKind::jump },
        { "a tone that rings on past the end, not the pass before", silence, toneBefore, silence, toneAfter, n,
          SeamKind::cutTail },
        { "the same, a window short", silence, toneBefore, silence, toneAfter, n - 1, SeamKind::seamless },
        { "a ring from the pass before that the loop's end does not leave", toneBefore, silence, toneAfter, silence, n,
          SeamKind::extraHead },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        float windows[4][2][n];
        const Shape shapes[] = { row.before, row.end, row.start, row.after };
        for (int w = 0; w < 4; ++w)
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    windows[w][c][i] = sample (shapes[w], i);
        const float* before[] = { windows[0][0], windows[0][1] };
        const float* end[] = { windows[1][0], windows[1][1] };
        const float* start[] = { windows[2][0], windows[2][1] };
        const float* after[] = { windows[3][0], windows[3][1] };
        // The measure takes start, end, before, after, an order that differs from the rows'
        // before, end, start, after.
        const auto m = measureSeam ({ start, end, before, after, n }, row.captured);
        EXPECT_EQ (m.kind, row.kind);
        EXPECT_EQ (seamWarning ("Mix", m, 1, 1, false).isNotEmpty(), row.kind != SeamKind::seamless);
        if (row.captured < n)
        {
            EXPECT_EQ (m.peakDb, -200.0f);
        }
    }

    // The figures the warnings give: the gated tone ends at 0.3 sin (0.5 - 2 pi 220 / 48000) and
    // steps by at most 0.3 * 2 pi 220 / 48000 inside the loop; the cut tail is the tone's RMS.
    float end[2][n], none[2][n] {};
    // The energy is summed over both channels, so dividing by 2 * n gives the mean square, and 10
    // * log10 of that is the RMS level in dB.
    double energy = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            end[c][i] = tone (i - n);
            energy += (double) end[c][i] * end[c][i];
        }
    const float* e[] = { end[0], end[1] };
    const float* z[] = { none[0], none[1] };
    // The tone stops dead at the seam: the step is about 0.136 or -17.3 dB, against a largest step
    // inside the loop of about 0.0086 or -41.3 dB.
    const auto gated = measureSeam ({ z, e, e, z, n }, n);
    EXPECT_NEAR (gated.peakDb, 20.0f * std::log10 (std::abs (tone (-1))), 0.01f);
    EXPECT_NEAR (gated.bodyDb, 20.0f * std::log10 (0.3f * twoPi * 220.0f / 48000.0f), 0.05f);
    // Here the loop's start is silent but playback carries on with the tone, so the drift is the
    // tone's peak of 0.3, about -10.5 dB.
    const auto cut = measureSeam ({ z, e, z, e, n }, n);
    EXPECT_NEAR (cut.tailDb, 10.0f * std::log10 ((float) (energy / (2 * n))), 0.01f);
    EXPECT_NEAR (cut.driftDb, 20.0f * std::log10 (0.3f), 0.05f) << "the continuation's peak against a silent start";
}

TEST (BounceJob, SeamWarningsSayWhatDiffersAndWhatMayCauseIt)
{
    // The levels have two decimals so that the texts show the rounding to one: -37.54 becomes
    // -37.5, -52.06 becomes -52.1 and -41.26 becomes -41.3.
    SeamMeasure seam;
    seam.peakDb = -37.54f;
    seam.bodyDb = -52.06f;
    seam.tailDb = -41.26f;
    struct Row
    {
        SeamKind kind;
        int numBars, repeatBars;
        bool together;
        const char* text;
    };
    // The hint depends on whether the bounced bars are a multiple of the repeat. With 4 bars and a
    // repeat of 1, 2 or 4 the pattern fits, and the text suggests other causes for that kind of
    // seam. With 4 bars and a repeat of 3 it does not, and 3 bars are advised although that is
    // fewer. A repeat of 0 stands for none within 64 bars. A seamless loop gives no text, even
    // where the bars do not fit.
    const Row rows[] = {
        { SeamKind::seamless, 1, 3, false, "" },
        { SeamKind::cutTail, 4, 1, false,
          "Kick: a sound still ringing at the loop end (-41.3 dBFS) is cut off at the loop point "
          "(a sound longer than the loop, or a trig condition or probability that differs between passes?)" },
        { SeamKind::jump, 4, 2, false,
          "Kick: the loop point steps by -37.5 dBFS, more than the -52.1 dBFS the loop steps around it "
          "(a note held across the loop point, a free-running oscillator or LFO, or modulation that does not repeat?)" },
        { SeamKind::cutTail, 1, 3, false,
          "Kick: a sound still ringing at the loop end (-41.3 dBFS) is cut off at the loop point "
          "(its pattern repeats every 3 bars, not within 1 bar: bounce 3 bars)" },
        { SeamKind::jump, 4, 3, true,
          "Kick: the loop point steps by -37.5 dBFS, more than the -52.1 dBFS the loop steps around it "
          "(the patterns repeat together every 3 bars, not within 4 bars: bounce 3 bars)" },
        { SeamKind::jump, 16, 0, false,
          "Kick: the loop point steps by -37.5 dBFS, more than the -52.1 dBFS the loop steps around it "
          "(its pattern does not repeat within 64 bars)" },
        { SeamKind::cutTail, 16, 0, true,
          "Kick: a sound still ringing at the loop end (-41.3 dBFS) is cut off at the loop point "
          "(the patterns do not repeat together within 64 bars)" },
        { SeamKind::extraHead, 4, 4, false,
          "Kick: the loop's start holds a ring (-41.3 dBFS) that its own end does not leave "
          "(a sound longer than the loop, or a trig condition or probability that differs between passes?)" },
    };
    for (const auto& row : rows)
    {
        seam.kind = row.kind;
        EXPECT_EQ (seamWarning ("Kick", seam, row.numBars, row.repeatBars, row.together), row.text);
    }
}

TEST (BounceJob, ATracksCycleIsItsWalkTimesItsDividerAndTracksRepeatTogetherAtTheirLeastCommonMultiple)
{
    EXPECT_EQ (trackCycleSteps (16, 1, 0), 16);
    EXPECT_EQ (trackCycleSteps (12, 2, 0), 24);
    EXPECT_EQ (trackCycleSteps (12, 1, 1), 12) << "backwards";
    EXPECT_EQ (trackCycleSteps (7, 1, 2), 4) << "even steps 0 2 4 6";
    EXPECT_EQ (trackCycleSteps (7, 1, 3), 3) << "odd steps 1 3 5";
    // A single step has no odd positions to walk, yet the cycle is 1 and not 0.
    EXPECT_EQ (trackCycleSteps (1, 1, 3), 1);
    EXPECT_EQ (trackCycleSteps (5, 1, 5), 8) << "pendulum 0 1 2 3 4 3 2 1";
    // The pendulum over two steps is 0 1, a walk of 2, and the divider of 3 stretches it to 6.
    EXPECT_EQ (trackCycleSteps (2, 3, 5), 6);
    EXPECT_EQ (trackCycleSteps (10, 1, 4), 10) << "a random order stands as its length";

    // The result is the smallest number of whole 16-step bars that every cycle divides. Cycles of
    // 16 and 12 meet after 48 steps, 3 bars; 12, 24 and 7 meet after 168, but that is 10.5 bars,
    // so it takes 336 steps or 21 bars. No tracks at all give 1, and anything beyond 64 bars gives
    // 0.
    EXPECT_EQ (repeatBars ({}), 1);
    EXPECT_EQ (repeatBars ({ 16, 32, 4 }), 2);
    EXPECT_EQ (repeatBars ({ 16, 12 }), 3);
    EXPECT_EQ (repeatBars ({ 12, 24, 7 }), 21);
    EXPECT_EQ (repeatBars ({ 64, 48 }), 12);
    EXPECT_EQ (repeatBars ({ 7, 11 }), 0) << "77 bars";
    EXPECT_EQ (repeatBars ({ 64, 63 }), 0);
}

TEST (BounceJob, AShorterTracksRingCutAtTheLoopEndIsToldWithTheBarsThatHoldItsWholeCycle)
{
    // Track 1 plays 12 steps against the others' 16, with one long burst on
    // its step 8 (index 7): one bar ends it there, but its first pass does not.
    auto seq = makeFixtureSong();
    seq->setTrackLength (1, 12, false);
    for (int s = 0; s < 16; ++s)
        seq->setStep (1, s, s == 7);
    // At 6000 samples a step, 7000 samples ring 1000 samples into the following step. Track 1
    // triggers at steps 7, 19, 31, 43 and so on; the written bar covers steps 16 to 31, so the
    // burst of step 31 runs over its end.
    recordingVoice (*seq, 1)->burstLength = 7000;
    const auto folder = freshFolder ("polymeter");

    const auto oneBar = bounce (*seq, makeRequest (folder, true, { 1, 2 }));
    ASSERT_TRUE (oneBar.success) << oneBar.error;
    ASSERT_EQ (oneBar.warnings.size(), 1) << oneBar.warnings.joinIntoString ("\n");
    EXPECT_TRUE (oneBar.warnings[0].startsWith ("Voice 1: a sound still ringing at the loop end (-12.0 dBFS) is cut off"))
        << oneBar.warnings[0];
    EXPECT_TRUE (oneBar.warnings[0].endsWith ("(its pattern repeats every 3 bars, not within 1 bar: bounce 3 bars)"))
        << oneBar.warnings[0];

    // Two bars write steps 32 to 63. Step 31 now rings into the start, while the last burst, at
    // step 55, is over before the end, so the seam still does not fit. Only the name and the
    // advice are checked here.
    const auto mix = bounce (*seq, makeRequest (folder, false, { 1, 2 }, 2));
    ASSERT_TRUE (mix.success) << mix.error;
    ASSERT_EQ (mix.warnings.size(), 1);
    EXPECT_TRUE (mix.warnings[0].startsWith ("Mix: ")) << mix.warnings[0];
    EXPECT_TRUE (mix.warnings[0].endsWith ("(the patterns repeat together every 3 bars, not within 2 bars: bounce 3 bars)"))
        << mix.warnings[0];

    // Three bars hold four cycles of 12 steps and three of 16, so both passes are alike and the
    // last burst, 5 steps before the end, is not cut.
    const auto threeBars = bounce (*seq, makeRequest (folder, true, { 1, 2 }, 3));
    ASSERT_TRUE (threeBars.success) << threeBars.error;
    EXPECT_TRUE (threeBars.warnings.isEmpty()) << threeBars.warnings.joinIntoString ("\n");
}
