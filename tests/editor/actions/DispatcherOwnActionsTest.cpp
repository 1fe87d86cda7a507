/*
 * Sends numbered action codes with JSON payloads to a dispatcher over a real processor, and checks
 * the reply, the state of the song and the preview, and what the editor was asked to do. The
 * fixture fills editorCalls with recorders: events and focus requests land in lists, while posted
 * calls queue up until a test runs or drops them. Many cases are tables whose rows give a code, a
 * payload, the expected reply, an optional check made afterwards and an optional arrangement made
 * beforehand. Settings, presets and samples are real files below the app data folder, so each case
 * deletes them at both ends.
 */
#include "ActionRow.h"
#include "ProcessorActionFamilyFixture.h"

#include "editor/PageEvents.h"
#include "editor/actions/DispatcherOwnActions.h"
#include "persistence/StrictJson.h"
#include "persistence/presets/Presets.h"
#include "shell/DataFolder.h"
#include "shell/QuitPromptResponder.h"
#include "shell/UpdateCheck.h"

#include <mutex>
#include <random>
#include <thread>

namespace
{
using quaro::test::ProcessorActionFamilyTest;

/** The dispatcher's own actions over a real processor, with an editor side
    that records what the editor is asked to do. Posted calls wait in a queue
    until the test runs them (an editor that lives) or drops them (one that
    has gone). Each case starts from no settings and no presets. */
class DispatcherOwnActionsTest : public ProcessorActionFamilyTest
{
protected:
    // The recorders are installed before SetUp runs the base set-up. They capture this, so
    // whatever holds them must be gone before the fixture is; TearDown resets the dispatcher and
    // the processor while the lists still exist.
    DispatcherOwnActionsTest()
    {
        editorCalls.emitEvent = [this] (const juce::Identifier& id, const juce::var& payload)
        {
            // Name and payload become one string, such as sampleLoaded
            // {"trackIndex":4,"filename":"snare.wav"}, so a single comparison covers both.
            events.push_back (id.toString() + " " + vurn::StrictJson::toString (payload));
        };
        editorCalls.postWhileAlive = [this] (std::function<void()> call)
        {
            // The update check posts from a worker thread while the test thread reads the queue,
            // so each side takes this lock.
            const std::lock_guard<std::mutex> lock (postedLock);
            posted.push_back (std::move (call));
            // Signalled after the push, so a test that wakes from waiting on the event finds the
            // call already queued.
            postedEvent.signal();
        };
        // The four recorders share one list, which keeps the order of mixed requests. Flags are
        // written as 0 or 1, and an empty topic list leaves "shown " with its trailing space.
        editorCalls.releaseKeyboardFocus = [this] { focusCalls.add ("release"); };
        editorCalls.setTextInputFocused = [this] (bool focused) { focusCalls.add ("text " + juce::String ((int) focused)); };
        editorCalls.forwardSpaceKeyToHost = [this] (bool down) { focusCalls.add ("space " + juce::String ((int) down)); };
        editorCalls.showLiveValues = [this] (const juce::StringArray& topics) { focusCalls.add ("shown " + topics.joinIntoString (",")); };
    }

    void SetUp() override
    {
        // Files go before the base set-up, so that whatever it builds cannot read settings or
        // presets left by an earlier case.
        clearFiles();
        ProcessorActionFamilyTest::SetUp();
        // Cleared after the base set-up, so that nothing it triggers counts as a result of the
        // case.
        events.clear();
        focusCalls.clear();
    }

    void TearDown() override
    {
        // The block size is a static setting that outlives the processor. A row that sets it to
        // 256 would otherwise change what later cases read.
        RI909Processor::internalBlockSizeSetting.store (savedBlockSize);
        dispatcher.reset();
        processor.reset();
        // Deleted once the dispatcher and the processor are gone, so a file written during their
        // destruction goes too.
        clearFiles();
    }

    // Results are ignored because the files often do not exist. Anything that lies in these three
    // places is lost, including a whole Presets folder.
    static void clearFiles()
    {
        getAppDataFolder().getChildFile ("Quaro.settings").deleteFile();
        getAppDataFolder().getChildFile ("Presets").deleteRecursively();
        samplesFolder().deleteRecursively();
    }

    static juce::File samplesFolder() { return getAppDataFolder().getChildFile ("own-action-samples"); }

    /** A mono 16-bit WAV file of seeded noise at half scale. */
    static juce::File writeSample (const juce::String& name, int frames = 4410)
    {
        samplesFolder().createDirectory();
        const auto file = samplesFolder().getChildFile (name);
        juce::AudioBuffer<float> buffer (1, frames);
        // The fixed seed gives the same noise on every run, so a failure can be repeated.
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        for (int i = 0; i < frames; ++i)
            buffer.setSample (0, i, noise (random));

        juce::WavAudioFormat wav;
        // The writer owns the stream once it is made. Both end when the function returns, which
        // completes the file before the caller opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, {}, 0));
        // ASSERT_NE needs a void function and this one returns a file, hence EXPECT_NE with a
        // guard around the write.
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        return file;
    }

    /** The file becomes the previewed one, already decoded, and plays. The
        preview's own job has finished, so its lock is free for the action. */
    void preview (const juce::File& file)
    {
        auto& manager = processor->getSamplePreviewManager();
        // Decoding happens here, before the preview starts. A failed ASSERT leaves only this
        // helper, not the test that called it.
        ASSERT_TRUE (manager.ensureSampleCached (file));
        manager.loadSampleToPreview (file, true);
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        // Waits for both an empty job queue and a playing preview, for 10 seconds at most. The
        // message loop is run in 5 ms slices instead of sleeping, so that work handed to the
        // message thread can go on.
        while ((manager.getNumQueuedJobs() > 0 || ! manager.isPlaying()) && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        ASSERT_TRUE (manager.isPlaying());
        ASSERT_EQ (manager.getCurrentFilePath(), file.getFullPathName());
    }

    // Names in track order, so comparing two of these lists shows a renamed, added, removed or
    // moved track.
    juce::StringArray trackNames()
    {
        juce::StringArray names;
        for (int i = 0; i < sequencer().getNumTracks(); ++i)
            names.add (sequencer().getTrackName (i));
        return names;
    }

    juce::StringArray sampleNames()
    {
        juce::StringArray names;
        for (int i = 0; i < sequencer().getNumTracks(); ++i)
            names.add (sequencer().getTrackSampleFileName (i));
        return names;
    }

    /** Runs the posted calls in order, as a living editor does. */
    void runPosted()
    {
        // The queue is swapped out under the lock and run without it. A call that posts again
        // would otherwise deadlock on the mutex, which is not recursive; its new call waits for
        // the next runPosted.
        std::vector<std::function<void()>> calls;
        {
            const std::lock_guard<std::mutex> lock (postedLock);
            calls.swap (posted);
        }
        for (auto& call : calls)
            call();
    }

    size_t numPosted()
    {
        const std::lock_guard<std::mutex> lock (postedLock);
        return posted.size();
    }

    std::vector<juce::String> events;
    juce::StringArray focusCalls;
    std::mutex postedLock;
    std::vector<std::function<void()>> posted;
    juce::WaitableEvent postedEvent;
    // Read while the fixture is constructed, before any row can change the setting.
    const int savedBlockSize = RI909Processor::internalBlockSizeSetting.load();
};

/** Records the choices it is given. */
struct RecordingResponder : vurn::standalone::QuitPromptResponder
{
    void resolveQuitPrompt (int choice) override { choices.push_back (choice); }
    // Kept as a list, so that a choice delivered twice, or not at all, fails the comparison.
    std::vector<int> choices;
};
} // namespace

TEST_F (DispatcherOwnActionsTest, QueriesAnswerFromTheProcessorThePresetsAndTheSequencer)
{
    runRowsOnFreshProcessor ({
        // A process without an application object is a plug-in host's.
        { 61, "{}", "plugin", [&] { EXPECT_TRUE (processor->isPluginMode()); } },
        { 62, "{}", "false" },
        { 62, "{}", "true", {}, [&] { manager().startPlayback(); } },
        { 73, "{}", "" },
        { 73, "{}", "/presets/User/groove.quaro", {}, [&] { processor->setCurrentPresetPath ("/presets/User/groove.quaro"); } },
        { 75, "{}", "false" },
        { 75, "{}", "true", {}, [&] { processor->markPresetModified(); } },
        { 77, R"({"patternIndex":3})", "Pattern set to 3", [&] { EXPECT_EQ (sequencer().getCurrentPattern(), 0); } },
        { 77, "{}", "Pattern set to 0" },
        { 77, R"({"patternIndex":"3"})", "Pattern set to 0" },
        { 77, R"({"patternIndex":2.9})", "Pattern set to 2" },
        { 152, "{}", "32" },
        { 152, "{}", "256", {}, [&] { processor->setInternalBlockSize (256); } },
        { 171, "{}", R"({"patternIndex":0})" },
        { 171, "{}", R"({"patternIndex":5})", {}, [&] { call (170, R"({"patternIndex":5})"); } },
        // Any text is kept as a colour; the reply stays strict JSON.
        { 113, "{}", R"({"primaryColor":"#12\u0007\"","accentColor":"#fec700","uiScale":1.5})",
          {}, [&] { processor->setThemeColours ("#12\a\"", {}); processor->setUiScale (1.5); } },
        { 107, "{}", R"({"success":true})",
          [&] { EXPECT_FALSE (processor->getSamplePreviewManager().isPlaying()); },
          [&] { preview (writeSample ("hat.wav")); } },
    });
}

// Song of each row: the master and three snare tracks, unchanged since its
// load. Each edit, whichever family handles it, leaves the song changed; a
// refused edit and a look at the song do not.
TEST_F (DispatcherOwnActionsTest, EveryEditOfTheSongLeavesItChangedAndNothingElseDoes)
{
    struct Row
    {
        int code;
        const char* payload;
        bool changes;
        std::function<void()> arrange = {};
    };
    // The row for code 85 needs a step to work on, so it sets one and then clears the changed flag
    // that this raised. The refused rows name track 9 in a song of four tracks, and waveform 99.
    // Choosing a pattern with 170 is no edit, though copying one with 172 is.
    const Row rows[] {
        { 30, R"({"trackIndex":1,"volume":0.25})", true },
        { 31, R"({"trackIndex":1,"muted":true})", true },
        { 32, R"({"trackIndex":1,"soloed":true})", true },
        { 4, R"({"volume":0.5})", true },
        { 3, R"({"tempo":131})", true },
        { 20, R"({"trackIndex":1,"paramId":"mixer_pan","value":0.3})", true },
        { 12, R"({"trackIndex":1,"stepIndex":3,"value":true})", true },
        { 13, R"({"trackIndex":1,"length":12})", true },
        { 10, R"({"machineType":"ClapVoice"})", true },
        { 56, R"({"trackIndex":1,"name":"Snap"})", true },
        { 172, R"({"sourceIndex":0,"destIndex":2})", true },
        { 173, R"({"patternIndex":1})", true },
        { 23, R"({"macroIndex":0,"value":0.7})", true },
        { 27, R"({"macroIndex":0,"name":"Bite"})", true },
        { 120, R"({"lfoIndex":0,"waveform":2})", true },
        { 122, R"({"lfoIndex":0,"rate":3})", true },
        { 97, "{}", true },
        { 85, "{}", true, [&] { call (12, R"({"trackIndex":1,"stepIndex":3,"value":true})"); processor->setPresetModified (false); } },
        // Refused, or no edit at all.
        { 30, R"({"trackIndex":9,"volume":0.25})", false },
        { 120, R"({"lfoIndex":0,"waveform":99})", false },
        { 60, "{}", false },
        { 170, R"({"patternIndex":2})", false },
        { 100, R"({"trackIndex":2})", false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.code) + " " + row.payload);
        // Each row gets a new start, because a flag raised by one row would hide that the next row
        // raises none.
        startAgain (row.arrange);
        // The flag must be down first, or a "true" afterwards would prove nothing.
        ASSERT_EQ (callText (75), "false");
        const auto reply = callText (row.code, row.payload);
        // Only edits have their reply checked for an error: the other rows mix refused calls with
        // harmless looks, so their replies differ in kind.
        if (row.changes)
        {
            EXPECT_FALSE (reply.startsWithIgnoreCase ("error")) << reply;
        }
        EXPECT_EQ (callText (75), row.changes ? "true" : "false") << reply;
    }
}

TEST_F (DispatcherOwnActionsTest, ListsThePresetsOfTheTreeOrNone)
{
    // A missing folder gives an empty array, not an error or a void reply.
    EXPECT_EQ (call (69).getArray()->size(), 0) << "no preset folder";

    // Built on the processor's own preset host, so the folder is made where the action looks for
    // it.
    Presets presets (processor->getPresetHost());
    ASSERT_TRUE (presets.ensureFolder ("User"));
    // The file holds nothing but <x/> and is listed all the same.
    ASSERT_TRUE (presets.getUserPresetFolder().getChildFile ("groove.quaro").replaceWithText ("<x/>"));

    const auto list = call (69);
    ASSERT_TRUE (list.isArray());
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (list[0]["filename"].toString(), "groove.quaro");
    EXPECT_EQ (list[0]["fullPath"].toString(), presets.getUserPresetFolder().getChildFile ("groove.quaro").getFullPathName());
}

TEST_F (DispatcherOwnActionsTest, SamplerFromPreviewAddsATrackInsideTheFadeAndTouchesNoOtherTrack)
{
    // Each row's arrangement adds a snapshot, and its check compares with back(), the one taken
    // last.
    std::vector<juce::StringArray> namesBefore, samplesBefore;
    const auto unchangedTracks = [&]
    {
        EXPECT_EQ (trackNames(), namesBefore.back());
        EXPECT_EQ (sampleNames(), samplesBefore.back());
        EXPECT_TRUE (events.empty());
    };
    // Must run after the song is built and before the action; in the last row it therefore follows
    // buildSong.
    const auto remember = [&] { namesBefore.push_back (trackNames()); samplesBefore.push_back (sampleNames()); };

    runRowsOnFreshProcessor ({
        { 109, "{}", "Error: No sample loaded in preview", unchangedTracks, remember },
        { 109, "{}", "Error: Failed to load sample",
          [&] { unchangedTracks(); EXPECT_FALSE (processor->getSamplePreviewManager().isPlaying()); },
          [&] {
              // This file is never written. A path that cannot be loaded gives a different error
              // from having no path at all, which is the row before.
              const auto missing = samplesFolder().getChildFile ("gone.wav");
              processor->getSamplePreviewManager().loadSampleToPreview (missing, false);
              remember();
          } },
        { 109, "{}", "Sampler track created at index 5 with sample: snare.wav",
          [&] {
              // The song grows from four tracks to five. The reply counts from one and says 5,
              // while the sequencer and the event use index 4.
              ASSERT_EQ (sequencer().getNumTracks(), 5);
              EXPECT_EQ (voiceOf (4), "UserSampler");
              EXPECT_EQ (sequencer().getTrackName (4), "snare");
              EXPECT_EQ (sequencer().getTrackSampleFileName (4), "snare.wav");
              // 4410 frames at 44100 Hz last 0.1 seconds.
              EXPECT_NEAR (sequencer().getTrackSampleDuration (4), 0.1, 1.0e-6);
              // Cutting the joined names at the last bar drops the new track, so a|b|c|d|snare
              // becomes a|b|c|d, which must equal the names from before.
              EXPECT_EQ (trackNames().joinIntoString ("|").upToLastOccurrenceOf ("|", false, false),
                         namesBefore.back().joinIntoString ("|"));
              EXPECT_EQ (events, (std::vector<juce::String> { R"(sampleLoaded {"trackIndex":4,"filename":"snare.wav"})" }));
              EXPECT_FALSE (processor->getSamplePreviewManager().isPlaying());
              // The add faded the output out and is fading back in.
              EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::FadingIn);
          },
          [&] { remember(); preview (writeSample ("snare.wav")); } },
        // Every track in use: refused before any track is added, loaded, renamed or removed.
        { 109, "{}", "Error: No track added: all 17 tracks are in use",
          [&] {
              // Sixteen sampler tracks and the master make 17. The fade state must still be Idle,
              // which shows the refusal comes before any fade, although the preview is stopped.
              EXPECT_EQ (sequencer().getNumTracks(), Sequencer::maxTracks);
              unchangedTracks();
              EXPECT_FALSE (processor->getSamplePreviewManager().isPlaying());
              EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::Idle);
          },
          [&] { buildSong (16, "UserSampler"); remember(); preview (writeSample ("kick.wav")); } },
    });
}

TEST_F (DispatcherOwnActionsTest, PreviewToTrackRepliesAtOnceAndReportsTheBackgroundLoad)
{
    // The index is checked before the preview: no row here has a sample loaded, yet the bad
    // indices get the index error. Text such as "1" is no number and counts as -1, like a missing
    // index.
    runRowsOnFreshProcessor ({
        { 112, "{}", "Error: Invalid track index -1" },
        { 112, R"({"trackIndex":"1"})", "Error: Invalid track index -1" },
        { 112, R"({"trackIndex":4})", "Error: Invalid track index 4" },
        { 112, R"({"trackIndex":1})", "Error: No sample loaded in preview" },
    });

    // The same request is made to a voice that takes samples and to one that does not. The failure
    // is matched only up to the start of its error text, and the track must end up with no sample
    // name.
    const struct
    {
        const char* voice;
        const char* lastEvent;
        const char* loadedName;
    } loads[] {
        { "UserSampler", R"(sampleLoaded {"trackIndex":2,"filename":"tom.wav"})", "tom.wav" },
        { "SnareVoice", "sampleLoadingFailed {\"trackIndex\":2,\"error\":", "" },
    };
    for (const auto& load : loads)
    {
        SCOPED_TRACE (load.voice);
        buildSong (3, load.voice);
        // Building the song may emit events of its own, and the counts below must start from zero.
        events.clear();
        preview (writeSample ("tom.wav"));

        // The index 2.7 is cut to 2.
        EXPECT_EQ (callText (112, R"({"trackIndex":2.7})"), "Loading sample from cache in background...");
        // Nothing has run the message loop since the call, so only the start event may be there;
        // the outcome arrives in the loop below.
        EXPECT_EQ (events, (std::vector<juce::String> { R"(sampleLoadingStarted {"trackIndex":2,"filename":"tom.wav"})" }));
        EXPECT_FALSE (processor->getSamplePreviewManager().isPlaying());

        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (events.size() < 2 && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        // Stops here if the wait timed out, since events[1] would then be out of range.
        ASSERT_EQ (events.size(), 2u);
        EXPECT_TRUE (events[1].startsWith (load.lastEvent)) << events[1];
        EXPECT_EQ (sequencer().getTrackSampleFileName (2), load.loadedName);
    }
}

TEST_F (DispatcherOwnActionsTest, FocusSpaceKeyAndShownLiveValuesReachTheEditorAsThePayloadSays)
{
    // Makes a row's check from the expected list. The list is captured by value because the
    // parameter is gone by the time the check runs.
    const auto calls = [&] (juce::StringArray expected) { return [&, expected] { EXPECT_EQ (focusCalls, expected); }; };
    // The defaults differ: a missing "focused" means false, but a missing "down" means true.
    // Numbers count as flags, so 2 is true and 0 is false.
    runRowsOnFreshProcessor ({
        { 217, R"({"focused":true})", "ok", calls ({ "text 1" }) },
        { 217, R"({"focused":1})", "ok", calls ({ "text 1" }) },
        { 217, R"({"focused":0})", "ok", calls ({ "text 0" }) },
        { 217, "{}", "ok", calls ({ "text 0" }) },
        { 218, "{}", "ok", calls ({ "space 1" }) },
        { 218, R"({"down":false})", "ok", calls ({ "space 0" }) },
        { 218, R"({"down":0})", "ok", calls ({ "space 0" }) },
        { 218, R"({"down":2})", "ok", calls ({ "space 1" }) },
        { 236, R"({"topics":["meters","lfo"]})", "ok", calls ({ "shown meters,lfo" }) },
        // Only names count; no list shows nothing.
        { 236, R"({"topics":["meters",3,null]})", "ok", calls ({ "shown meters" }) },
        { 236, "{}", "ok", calls ({ "shown " }) },
        // The focus goes later, on the message thread, while the editor lives.
        { 140, "{}", "ok", [&] {
              // The reply is already out while the focus is still held; exactly one call must be
              // waiting to release it.
              EXPECT_TRUE (focusCalls.isEmpty());
              ASSERT_EQ (numPosted(), 1u);
              runPosted();
              EXPECT_EQ (focusCalls, juce::StringArray ({ "release" }));
          } },
    });
}

TEST_F (DispatcherOwnActionsTest, UpdateCheckAnswersThroughTheEditorOnlyWhileItLives)
{
    processor->getSettingsFile()->setValue (UpdateCheck::baseAddressSettingKey, "https://updates.vurn.example");
    const auto record = juce::JSON::parse (R"([{"version":"2026.12.001"}])");

    for (const bool editorLives : { true, false })
    {
        SCOPED_TRACE (editorLives ? "editor lives" : "editor gone");
        juce::String askedAddress;
        std::thread worker;
        // A checker that answers on a worker of its own, as the real one does.
        const DispatcherOwnActions::UpdateChecker checker = [&] (const juce::String& address, auto onWorkerResult)
        {
            askedAddress = address;
            // The callback and the record are copied into the thread, so it does not depend on the
            // checker's parameters, which end when the checker returns.
            worker = std::thread ([onWorkerResult, record] { onWorkerResult (record); });
        };

        std::vector<juce::var> replies;
        DispatcherOwnActions::handleCheckForUpdates (*processor, editorCalls, checker, [&] (const juce::var& v) { replies.push_back (v); });
        // After the join the worker has posted all it will, so the checks below cannot race with
        // it. Joining also needs the checker to have been called, as a thread that was never
        // started cannot be joined.
        worker.join();

        EXPECT_EQ (askedAddress, "https://updates.vurn.example");
        EXPECT_TRUE (replies.empty()) << "the worker never answers the page itself";
        ASSERT_EQ (numPosted(), 1u);
        // Dropping the queue plays the part of an editor that has gone. It needs no lock, because
        // the worker has ended.
        if (editorLives)
            runPosted();
        else
            posted.clear();
        ASSERT_EQ (replies.size(), editorLives ? 1u : 0u);
        if (editorLives)
        {
            EXPECT_EQ (vurn::StrictJson::toString (replies.front()), R"([{"version":"2026.12.001"}])");
        }
    }

    // Through the dispatcher with no service address: nothing is asked, and a void answer comes later.
    processor->getSettingsFile()->setValue (UpdateCheck::baseAddressSettingKey, juce::String());
    // The two rounds above signalled this event and nobody waited on it. Without the reset, the
    // wait below would return at once, perhaps before the answer is posted.
    postedEvent.reset();
    std::vector<juce::var> replies;
    dispatcher->dispatch ({ 146, juce::var() }, [&] (juce::var v) { replies.push_back (v); });
    EXPECT_TRUE (replies.empty());
    ASSERT_TRUE (postedEvent.wait (10000));
    runPosted();
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_TRUE (replies.front().isVoid());
}

TEST_F (DispatcherOwnActionsTest, QuitPromptChoicesReachTheResponder)
{
    // Only the exact text "save" gives 0 and "dontSave" gives 1. Other case, a number or a missing
    // choice gives 2, the same as cancel, so an unclear answer neither saves nor discards.
    const struct
    {
        const char* payload;
        int choice;
    } rows[] {
        { R"({"choice":"save"})", 0 },     { R"({"choice":"dontSave"})", 1 }, { R"({"choice":"Save"})", 2 },
        { R"({"choice":"cancel"})", 2 },   { R"({"choice":0})", 2 },          { "{}", 2 },
        { R"({"choice":"dontsave"})", 2 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.payload);
        RecordingResponder responder;
        juce::var reply;
        DispatcherOwnActions::handleResolveQuitPrompt (juce::JSON::parse (row.payload), &responder, [&] (const juce::var& v) { reply = v; });
        EXPECT_EQ (reply.toString(), "ok");
        // Comparing the whole list also proves that the responder is called exactly once.
        EXPECT_EQ (responder.choices, std::vector<int> { row.choice });
    }

    juce::var reply;
    // With no responder even a valid choice gets an error reply.
    DispatcherOwnActions::handleResolveQuitPrompt (juce::JSON::parse (R"({"choice":"save"})"), nullptr, [&] (const juce::var& v) { reply = v; });
    EXPECT_EQ (reply.toString(), "Error: No quit prompt to resolve");

    // This process, like a plug-in host, has no application object that asks.
    EXPECT_EQ (DispatcherOwnActions::findQuitPromptResponder(), nullptr);
    // The dispatcher's route ends in the same error as the null responder above.
    EXPECT_EQ (callText (233, R"({"choice":"save"})"), "Error: No quit prompt to resolve");
}
