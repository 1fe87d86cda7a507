/*
 * Exercises the web-view editor from outside: its opening and closing, the page's native calls,
 * the events it sends, its size rules, file drags, temporary files and the full-state reply it can
 * write ahead. The fixture tests build a RecordingEditor on a processor prepared for 256-sample
 * blocks, and each event sent through its override lands in a log that the fixture shares. A test
 * provokes the editor, runs the message loop where work has been posted, and then reads the log.
 * The static helpers need no editor and are checked against tables of rows.
 */
#include "WebViewTestSupport.h"

#include "editor/PageEvents.h"
#include "editor/PageStateSnapshot.h"
#include "editor/actions/UndoAndStateActions.h"
#include "samples/browser/SampleBrowserEvents.h"
#include "persistence/StrictJson.h"
#include "editor/WebEditorNew.h"
#include "shell/ProcessorFixture.h"
#include "state/SequencerStateManager.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{
/** What the editor sent to the page, kept by the test beyond the editor's life. */
using EventLog = std::vector<std::pair<juce::String, juce::var>>;

/** The editor with its page events written to a log instead of the web view. */
class RecordingEditor : public WebEditorNew
{
public:
    // The base is constructed before log and before this class's override is in force, so events
    // sent from within the base constructor are not recorded. The same holds for the base
    // destructor.
    RecordingEditor (RI909Processor& p, std::shared_ptr<EventLog> eventLog) : WebEditorNew (p), log (std::move (eventLog)) {}

    void emitToPage (const juce::Identifier& eventId, const juce::var& payload) override
    {
        // Recorded first, then passed on, so the real sending code still runs. The vector has no
        // lock, so this counts on being called on the thread that reads the log.
        log->emplace_back (eventId.toString(), payload);
        WebEditorNew::emitToPage (eventId, payload);
    }

private:
    std::shared_ptr<EventLog> log;
};

/** Renders blocks on its own thread until destroyed, as a host's audio thread would. */
class RenderThread
{
public:
    explicit RenderThread (RI909Processor& p) : processor (p), thread ([this] { run(); }) {}
    // Ends the loop after the block in progress and waits for it, so no processBlock call is left
    // using the processor. An instance must therefore be destroyed before its processor.
    ~RenderThread()
    {
        stop = true;
        thread.join();
    }

    // Counts finished blocks only, because the counter goes up after processBlock returns.
    int blocksRendered() const { return blocks.load(); }

private:
    // Renders back to back without pacing. A 256-sample block at 48 kHz lasts about 5.3 ms, but
    // nothing here waits for that time to pass. The block size must not exceed the one given to
    // prepareToPlay in SetUp.
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! stop)
        {
            // processBlock works in place, so both buffers are emptied to keep one block's output
            // from becoming the next one's input.
            buffer.clear();
            midi.clear();
            processor.processBlock (buffer, midi);
            ++blocks;
        }
    }

    RI909Processor& processor;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // Declared last because members are initialised in order of declaration: run() reads stop and
    // blocks as soon as the thread starts.
    std::thread thread;
};

/** Runs the loop until everything posted before this call has run. */
void drainPostedMessages()
{
    // The flag is posted behind the work already queued, so once it is set that work has had its
    // turn. Messages posted by that work may still be waiting. The callback shares ownership of
    // the flag, which keeps it valid if the wait times out and the callback runs later.
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done] { done->store (true); });
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return done->load(); }));
}

size_t count (const EventLog& log, const juce::String& name)
{
    return (size_t) std::count_if (log.begin(), log.end(), [&] (const auto& entry) { return entry.first == name; });
}
} // namespace

class WebEditorNewTest : public ProcessorTest
{
protected:
    // The base set-up runs before processor is used. The block size of 256 is the one RenderThread
    // renders with.
    void SetUp() override
    {
        ProcessorTest::SetUp();
        processor->prepareToPlay (48000.0, 256);
    }

    SequencerStateManager& stateManager() { return *processor->getStateManager(); }

    // GoogleTest builds a new fixture object for each test, so a log starts empty there. Tests
    // that loop over rows keep adding to the same one unless they clear it.
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
};

//==============================================================================
TEST_F (WebEditorNewTest, OpensAndClosesThreeTimesWhileAudioRunsAndLeavesNoListenerBehind)
{
    // Taken before an editor exists, so listeners that belong to the processor itself do not
    // affect the checks.
    const auto listenersBefore = stateManager().getNumListeners();
    RenderThread audio (*processor);

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        auto editor = std::make_unique<RecordingEditor> (*processor, log);
        // Ten is the number of registrations an open editor adds in total. Adding or removing a
        // listener in the editor or in what it owns changes this figure.
        EXPECT_EQ (stateManager().getNumListeners(), listenersBefore + 10);
        EXPECT_EQ (editor->getWidth(), WebEditorNew::defaultWidth);
        EXPECT_EQ (editor->getHeight(), WebEditorNew::defaultHeight);

        // Let the timers and the state manager's notices run against the audio thread.
        const auto blocksBefore = audio.blocksRendered();
        // Waits for at least 21 more finished blocks, which shows that audio and the message loop
        // advance together while the editor is open.
        ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return audio.blocksRendered() > blocksBefore + 20; }));
        // The condition is never true, so the loop runs for its whole time limit and the false
        // result is expected.
        quaro::test::runMessageLoopUntil ([] { return false; }, 100);
        // No loop runs between this notice and the reset below, so anything it leaves queued is
        // still pending when the editor goes.
        stateManager().notifyFullStateListeners();

        editor.reset();
        EXPECT_EQ (stateManager().getNumListeners(), listenersBefore);
    }

    EXPECT_GE (count (*log, PageEvents::sequencerUpdate.toString()), 3u);
    EXPECT_GE (count (*log, PageEvents::rmsMeterUpdate.toString()), 3u) << "the timer ran in every round";
}

TEST_F (WebEditorNewTest, NoticesFromOtherThreadsAreSentOnTheMessageThreadOnlyWhileTheEditorLives)
{
    struct Row
    {
        const char* name;
        bool closeBeforeTheLoopRuns;
        size_t expectedUpdates;
    };

    for (const auto& row : { Row { "editor open", false, 1 }, Row { "editor closed", true, 0 } })
    {
        SCOPED_TRACE (row.name);
        // Both rows share the fixture's log, so events from the first would otherwise count in the
        // second.
        log->clear();
        auto editor = std::make_unique<RecordingEditor> (*processor, log);

        // A state rebuild on a worker thread: the editor's listener must not build the event there.
        std::thread worker ([&] { stateManager().notifyFullStateListeners(); });
        // Joining first means the worker has finished notifying before the log is read. The loop
        // has not run since, so a count of 0 shows that nothing was sent from the worker's thread.
        worker.join();
        EXPECT_EQ (count (*log, PageEvents::sequencerUpdate.toString()), 0u);

        auto ran = std::make_shared<std::atomic<int>> (0);
        // Posts a second piece of work directly through the alive token, to be compared with the
        // listener's own. The counter is shared, so it stays valid however late the callback runs.
        WebEditorNew::postIfAlive (editor->getAliveToken(), [ran] (WebEditorNew&) { ++*ran; });

        // Closes the editor after both pieces of work are queued but before either has run. The
        // drain then gives them their turn: with the editor open both happen once, with it closed
        // neither does.
        if (row.closeBeforeTheLoopRuns)
            editor.reset();
        drainPostedMessages();

        EXPECT_EQ (count (*log, PageEvents::sequencerUpdate.toString()), row.expectedUpdates);
        EXPECT_EQ ((size_t) ran->load(), row.expectedUpdates);
    }
}

TEST_F (WebEditorNewTest, NativeFunctionDRunsTheDispatcherAndMarksThePageConnected)
{
    RecordingEditor editor (*processor, log);
    const auto options = editor.setupNativeFunctions ({});
    ASSERT_EQ (options.getNativeFunctions().size(), 1u);
    EXPECT_EQ (options.getNativeFunctions().front().first.toString(), WebEditorNew::nativeFunctionName);
    // A reference into options, which therefore has to stay alive as long as d is called.
    const auto& d = options.getNativeFunctions().front().second;

    std::vector<juce::var> replies;
    // Replies are checked straight after each call with no loop in between, so the function must
    // complete before it returns.
    const auto call = [&] (const juce::Array<juce::var>& arguments) { d (arguments, [&] (juce::var v) { replies.push_back (v); }); };

    call ({ -5, juce::var() });
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_EQ (replies[0].toString(), "Error: Invalid action type -5");
    EXPECT_FALSE (editor.isPageConnected()) << "a refused code does not connect the page";

    call ({ BounceActionHandler::getAudioBounceStatus, juce::var() });
    ASSERT_EQ (replies.size(), 2u);
    // The default of true makes a reply without an "active" property fail as well, so only an
    // explicit false passes.
    EXPECT_FALSE ((bool) replies[1].getProperty ("active", true)) << "the bounce family answered";
    EXPECT_TRUE (editor.isPageConnected());
}

TEST_F (WebEditorNewTest, TheSampleBrowserAnswersThePageAndShowsAFinishedBounce)
{
    RecordingEditor editor (*processor, log);
    // Copied, not referenced, because the options object it comes from is a temporary that dies at
    // the end of this statement.
    const auto d = editor.setupNativeFunctions ({}).getNativeFunctions().front().second;
    std::vector<juce::var> replies;
    d ({ 104, juce::var() }, [&] (juce::var v) { replies.push_back (v); });
    EXPECT_EQ (replies, (std::vector<juce::var> { "ok" }));

    // Searches the whole log for a listing of the given path, so it does not matter which other
    // events were sent around it.
    const auto listed = [&] (const juce::String& path) -> bool
    {
        return std::any_of (log->begin(), log->end(), [&] (const auto& entry)
                            { return entry.first == "sampleFolderContents" && entry.second["path"].toString() == path; });
    };
    // Checked without running the loop: the root listing must have been sent during the call,
    // apart from its "ok" reply.
    EXPECT_TRUE (listed ("__root__"));

    const auto bounces = quaro::test::temporaryHome().getChildFile ("bounced");
    ASSERT_TRUE (bounces.createDirectory());
    // Calls the hook that a finished bounce would call. The listing of the new folder may arrive
    // later, hence the loop on the next line.
    editor.makeBounceContext().onBounceWritten (bounces);
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&]() -> bool { return listed (bounces.getFullPathName()); }));
}

TEST (WebEditorNew, ResizeLimitsFollowTheUserAreaAndTheFrame)
{
    struct Row
    {
        juce::Rectangle<int> userArea;
        juce::BorderSize<int> frame;
        WebEditorNew::ResizeLimits expected;
    };

    // Expected values are minimum width and height, then maximum width and height. The frame is
    // given as top, left, bottom, right and is taken off the area: 1920 - 2 - 2 = 1916 and 1080 -
    // 30 - 2 = 1048. An area smaller than 980 x 800 pulls the minimum down with it, but neither
    // limit falls below 320. An area with no width or no height counts as unknown and gives a
    // maximum of 1920 x 1200.
    const Row rows[] = {
        { { 0, 0, 1920, 1080 }, {}, { 980, 800, 1920, 1080 } },
        { { 0, 0, 1920, 1080 }, { 30, 2, 2, 2 }, { 980, 800, 1916, 1048 } },
        { { 0, 0, 900, 700 }, {}, { 900, 700, 900, 700 } },
        { { 0, 0, 300, 200 }, {}, { 320, 320, 320, 320 } },
        { {}, {}, { 980, 800, 1920, 1200 } }, // no display known
        { { 0, 0, 0, 1080 }, {}, { 980, 800, 1920, 1200 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.userArea.toString());
        EXPECT_EQ (WebEditorNew::computeResizeLimits (row.userArea, row.frame), row.expected);
    }
}

TEST (WebEditorNew, SavedBoundsAreMovedAndShrunkIntoTheUserArea)
{
    struct Row
    {
        juce::Rectangle<int> bounds, userArea, expected;
    };

    // The size is fitted to the area and then the position is moved so that the far edges stay
    // inside: 1800 becomes 1920 - 800 = 1120, and 1000 becomes 1080 - 600 = 480. Positions before
    // the area's origin move up to it, here y = 30 and not 0. A zero or negative size becomes 1,
    // so the result is not empty.
    const Row rows[] = {
        { { 100, 50, 1200, 900 }, { 0, 0, 1920, 1080 }, { 100, 50, 1200, 900 } },
        { { 0, 0, 3000, 2000 }, { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1080 } },
        { { -40, -10, 800, 600 }, { 0, 30, 1920, 1050 }, { 0, 30, 800, 600 } },
        { { 1800, 1000, 800, 600 }, { 0, 0, 1920, 1080 }, { 1120, 480, 800, 600 } },
        { { 10, 10, 0, -5 }, { 0, 0, 1920, 1080 }, { 10, 10, 1, 1 } },
        { { 2000, 1200, 800, 600 }, {}, { 2000, 1200, 800, 600 } }, // no user area: unchanged
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.bounds.toString());
        EXPECT_EQ (WebEditorNew::clampToArea (row.bounds, row.userArea), row.expected);
    }
}

TEST (WebEditorNew, OnlyF12AndCtrlAltIFocusThePage)
{
    using juce::KeyPress;
    using juce::ModifierKeys;

    struct Row
    {
        KeyPress key;
        bool focuses;
    };

    // Ctrl and Alt are both required, an extra Shift is accepted, and the letter matches in either
    // case. The text character is 0 in these presses, so the match has to rest on the key code and
    // modifiers.
    const Row rows[] = {
        { KeyPress (KeyPress::F12Key), true },
        { KeyPress ('I', ModifierKeys::ctrlModifier | ModifierKeys::altModifier, 0), true },
        { KeyPress ('i', ModifierKeys::ctrlModifier | ModifierKeys::altModifier, 0), true },
        { KeyPress ('I', ModifierKeys::ctrlModifier | ModifierKeys::altModifier | ModifierKeys::shiftModifier, 0), true },
        { KeyPress ('I', ModifierKeys::ctrlModifier, 0), false },
        { KeyPress ('I', ModifierKeys::altModifier, 0), false },
        { KeyPress ('J', ModifierKeys::ctrlModifier | ModifierKeys::altModifier, 0), false },
        { KeyPress (KeyPress::spaceKey), false },
        { KeyPress (KeyPress::F11Key), false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.key.getTextDescription());
        EXPECT_EQ (WebEditorNew::isWebViewFocusKey (row.key), row.focuses);
    }
}

TEST_F (WebEditorNewTest, FileDragPhasesReachThePageWithTheAcceptedFilesAndEditorPositions)
{
    RecordingEditor editor (*processor, log);
    // One of each kind: a supported extension in capitals, an unsupported one, and another
    // supported one. A drag is of interest as soon as one file in it is supported.
    const juce::StringArray dragged { "/drops/a.WAV", "/drops/b.txt", "/drops/c.quaro" };
    const juce::StringArray textOnly { "/drops/b.txt" };

    EXPECT_TRUE (editor.isInterestedInFileDrag (dragged));
    EXPECT_FALSE (editor.isInterestedInFileDrag (textOnly));

    editor.fileDragEnter (dragged, 10, 20);
    editor.fileDragMove (dragged, 11, 21);
    editor.fileDragExit (dragged);
    // A drop with no supported file still reaches the page, with an empty file list.
    editor.filesDropped (textOnly, 12, 22);
    // The relay reports physical pixels of a window without a peer: factor 1.
    editor.relayFileDrag (7, 30, 40, textOnly);

    // Compared as text, so the order of the properties counts too. An exit carries no position and
    // is reported at 0, 0, while the relayed code 7 comes out as "leave" with its own position.
    const char* expected[] = {
        R"({"phase":"enter","x":10,"y":20,"files":["/drops/a.WAV","/drops/c.quaro"]})",
        R"({"phase":"move","x":11,"y":21,"files":["/drops/a.WAV","/drops/c.quaro"]})",
        R"({"phase":"leave","x":0,"y":0,"files":["/drops/a.WAV","/drops/c.quaro"]})",
        R"({"phase":"drop","x":12,"y":22,"files":[]})",
        R"({"phase":"leave","x":30,"y":40,"files":[]})",
    };

    std::vector<juce::String> drags;
    for (const auto& [name, payload] : *log)
        if (name == PageEvents::nativeFileDrag.toString())
            drags.push_back (vurn::StrictJson::toString (payload));

    // Must stop the test on a mismatch, because the loop below indexes expected by the number of
    // drags found.
    ASSERT_EQ (drags.size(), std::size (expected));
    for (size_t i = 0; i < drags.size(); ++i)
        EXPECT_EQ (drags[i], expected[i]) << i;
}

TEST_F (WebEditorNewTest, OpensAtTheSavedSizeInPlugInModeElseAtTheDefault)
{
    ASSERT_TRUE (processor->isPluginMode());

    struct Row
    {
        juce::Rectangle<int> saved;
        int width, height;
    };

    // A saved size is used only if width and height are both positive. One bad dimension discards
    // both: 1100 x -1 opens at 980 x 800, not at 1100 x 800.
    for (const auto& row : { Row { { 100, 100, 1200, 900 }, 1200, 900 }, Row { { 100, 100, 0, 900 }, 980, 800 },
                             Row { { 100, 100, 1100, -1 }, 980, 800 } })
    {
        SCOPED_TRACE (row.saved.toString());
        // Set before each construction, since the editor takes its size while it is being built
        // and the previous row's bounds would otherwise still apply.
        processor->setSavedEditorBounds (row.saved);
        RecordingEditor editor (*processor, log);
        EXPECT_EQ (editor.getWidth(), row.width);
        EXPECT_EQ (editor.getHeight(), row.height);
        EXPECT_TRUE (editor.isResizable());
    }
}

TEST (WebEditorNew, FindsTheWebEngineBundleFromTheEnvironmentBesideTheModuleOrInTheHomeFolder)
{
    // Only picks an unused path. The folders come into being with the createDirectory calls below,
    // which also create missing parents.
    const auto root = juce::File::createTempFile ("bundle-lookup");
    const auto home = root.getChildFile ("home"), module = root.getChildFile ("module"), named = root.getChildFile ("named");
    const auto inHome = home.getChildFile (".local/share/VurnSynthesizer/webkit-bundle");
    const auto besideModule = module.getChildFile ("webkit-bundle");
    ASSERT_TRUE (named.createDirectory() && home.getChildFile ("mine").createDirectory() && inHome.createDirectory());

    struct Row
    {
        const char* name;
        juce::String environment;
        bool withModuleBundle;
        juce::File expected;
    };

    // The rows follow the order of precedence: the variable, then the folder beside the module,
    // then the home folder. The variable wins only if it is absolute or starts with "~/" and names
    // an existing folder. The "~" stands for the home passed in, not for that of the user running
    // the test.
    const Row rows[] = {
        { "absolute variable", named.getFullPathName(), true, named },
        { "home-relative variable", "~/mine", true, home.getChildFile ("mine") },
        { "relative variable is ignored", "named", true, besideModule },
        { "variable naming no folder", root.getChildFile ("missing").getFullPathName(), true, besideModule },
        { "beside the module", "", true, besideModule },
        { "in the home folder", "", false, inHome },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Both calls also succeed when there is nothing to do, so rows can come in any order
        // without depending on what the one before left behind.
        if (row.withModuleBundle)
            ASSERT_TRUE (besideModule.createDirectory());
        else
            ASSERT_TRUE (besideModule.deleteRecursively());
        EXPECT_EQ (WebEditorNew::findWebKitBundleDirectory (row.environment, module, home), row.expected);
    }

    // The last row has already removed the bundle beside the module, so deleting this one leaves
    // no candidate and the result is an empty File.
    ASSERT_TRUE (inHome.deleteRecursively());
    EXPECT_EQ (WebEditorNew::findWebKitBundleDirectory ("", module, home), juce::File()) << "none anywhere";
    root.deleteRecursively();
}

TEST_F (WebEditorNewTest, TemporaryFilesGoWhenTheEditorClosesOrSoonAfterThePageReleasesThem)
{
    const auto folder = juce::File::createTempFile ("owned-files");
    ASSERT_TRUE (folder.createDirectory());
    const auto kept = folder.getChildFile ("kept.mid"), released = folder.getChildFile ("released.mid");
    ASSERT_TRUE (kept.create() && released.create());

    auto editor = std::make_unique<RecordingEditor> (*processor, log);
    editor->addOwnedTempFile (kept.getFullPathName());
    editor->addOwnedTempFile (kept.getFullPathName());
    editor->addOwnedTempFile (released.getFullPathName());
    EXPECT_EQ (editor->getOwnedTempFiles().size(), 2) << "a path is listed once";

    // The second path was not registered with the editor. It is passed over and leaves the list as
    // it was.
    editor->releaseOwnedTempFiles ({ released.getFullPathName(), folder.getChildFile ("never-owned.mid").getFullPathName() });
    EXPECT_EQ (editor->getOwnedTempFiles(), juce::StringArray (kept.getFullPathName()));
    EXPECT_TRUE (released.existsAsFile()) << "the page may still be dragging it";

    // Closing deletes what is still on the list, here only kept.mid. The released path has left
    // the list, so it is not touched.
    editor.reset();
    EXPECT_FALSE (kept.exists()) << "deleted when the editor closes";
    EXPECT_TRUE (released.existsAsFile()) << "a released file waits for its own deletion";

    // The deferred deletion outlives the editor (here with a short delay in place of 30 s).
    WebEditorNew::deleteFilesLater ({ released.getFullPathName(), folder.getFullPathName() }, 20);
    // The call itself deletes nothing. That happens once the delay has passed and the loop runs.
    EXPECT_TRUE (released.existsAsFile());
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return ! released.exists(); }));
    // Paths are handled in the order given. The folder can go only because kept.mid went with the
    // editor and released.mid comes before the folder in the list. There is no second wait, so
    // both must be deleted in the same turn.
    EXPECT_FALSE (folder.exists()) << "the folder was empty by its turn";
}

// A host that unloads the plug-in within a released file's grace period:
// the framework's shutdown deletes the file then, and frees what waited.
TEST (WebEditorNewFiles, AReleasedFileStillWaitingGoesWhenTheFrameworkShutsDown)
{
    // In this style the child process starts the test program afresh and runs this test again up
    // to the exit statement. It exits with 2 if the file vanished as soon as the deletion was
    // scheduled, 1 if it survived the shutdown step, and 0 if that step deleted it. The one-minute
    // delay is far longer than the child lives, so the timer cannot be what removes it.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // Runs in the child as well, so parent and child each work on a file of their own. The
    // parent's is not touched by the child and is deleted at the end.
    const auto file = juce::File::createTempFile ("released.mid");
    ASSERT_TRUE (file.create());

    // In a process of its own, which the framework's last shutdown step
    // leaves unfit for anything but its exit.
    EXPECT_EXIT (
        {
            WebEditorNew::deleteFilesLater ({ file.getFullPathName() }, 60 * 1000);
            if (! file.existsAsFile())
                std::_Exit (2);
            juce::DeletedAtShutdown::deleteAll();
            std::_Exit (file.exists() ? 1 : 0);
        },
        ::testing::ExitedWithCode (0), "");
    file.deleteFile();
}

TEST_F (WebEditorNewTest, TheFullStateWrittenAheadAnswersThePageOnlyWhileNothingHasChangedSince)
{
    using Change = std::function<void (RecordingEditor&, const vurn::WebBrowserComponent::NativeFunction&)>;
    struct Row
    {
        const char* name;
        Change change;
        bool changesTheState;
        bool answersWithTheTextWrittenAhead;
    };

    // Returns the reply directly, which works only because the function completes before it
    // returns. Otherwise the result would be a void var.
    const auto call = [] (const vurn::WebBrowserComponent::NativeFunction& d, int code, const juce::var& payload)
    {
        juce::var reply;
        d ({ code, payload }, [&] (juce::var v) { reply = v; });
        return reply;
    };
    // Asks for the opposite of the step's current value, so the call changes the state whatever
    // earlier rows left behind. The var takes over ownership of the released object.
    const auto stepOn = [this]
    {
        auto payload = std::make_unique<juce::DynamicObject>();
        payload->setProperty ("trackIndex", 1);
        payload->setProperty ("stepIndex", 5);
        payload->setProperty ("value", ! processor->getSequencer().getStep (1, 5));
        return juce::var (payload.release());
    };

    // The processor is shared by all rows, so changes add up and each is relative to the current
    // value. The volume formula alters any value but 0.25, for example 1.0 to 0.625. Meter values,
    // flashes and browser listings leave the prepared text valid. The last row shows the stricter
    // side: a state event drops the text even though the state itself is the same.
    const Row rows[] = {
        { "nothing", [] (auto&, const auto&) {}, false, true },
        { "a live value sent", [] (RecordingEditor& e, const auto&) { e.emitToPage (PageEvents::rmsMeterUpdate, juce::var()); }, false, true },
        { "a step set by a call of the page", [&] (auto&, const auto& d) { call (d, 12, stepOn()); }, true, false },
        { "the tempo set on another thread", [this] (auto&, const auto&)
          { std::thread ([this] { stateManager().setTempo (stateManager().getStateSnapshot().tempo + 7.0f); }).join(); }, true, false },
        { "a track volume the host set", [this] (auto&, const auto&)
          { auto* v = processor->getParameterState().getRawParameterValue ("trackVolume_1"); v->store (v->load() * 0.5f + 0.125f); }, true, false },
        { "a trigger's flash sent", [] (RecordingEditor& e, const auto&) { e.emitToPage (PageEvents::trackTriggered, juce::var()); }, false, true },
        { "a listing of the sample browser sent", [] (RecordingEditor& e, const auto&) { e.emitToPage (SampleBrowserEvents::folderContents, juce::var()); }, false, true },
        { "a state event sent to the page", [] (RecordingEditor& e, const auto&) { e.emitToPage (PageEvents::stepToggled, juce::var()); }, false, false },
    };

    // The master holds index 0, so the new track gets index 1, which the step payload and
    // "trackVolume_1" refer to.
    ASSERT_EQ (stateManager().addTrack ("Kick"), 1);
    ASSERT_GE (stateManager().getStateSnapshot().tracks.size(), 2u) << "the master and a track";
    // The sequencer and the parameters are read live next to the snapshot, so a volume the host
    // stores shows up in the reference text without a notice from the state manager.
    const PageStateSnapshot::LiveSources live { processor->getSequencer(), &processor->getParameterState() };
    const auto fresh = [&] { return vurn::StrictJson::toString (PageStateSnapshot::buildFullStateJson (stateManager().getStateSnapshot(), live)); };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        RecordingEditor editor (*processor, log);
        const auto d = editor.setupNativeFunctions ({}).getNativeFunctions().front().second;
        // What the editor may have posted for itself has run.
        drainPostedMessages();

        editor.prepareFullState();
        ASSERT_TRUE (editor.hasPreparedFullState());
        // Taken after the text is prepared and before the change, so it can tell below whether the
        // row really altered the state.
        const auto before = fresh();
        row.change (editor, d);

        const auto reply = call (d, UndoAndStateActions::getSequencerStateCode, juce::var());
        EXPECT_FALSE (editor.hasPreparedFullState()) << "the text is answered or dropped, never kept for a later call";
        // Written ahead, the reply is text; built now, it is an object.
        EXPECT_EQ (reply.getDynamicObject() == nullptr, row.answersWithTheTextWrittenAhead);
        const auto text = vurn::StrictJson::toString (reply);
        // Compared whole; megabytes of text are not printed.
        EXPECT_TRUE (text == fresh()) << "the reply is not the state at the time of the call";
        // Guards the table itself: a row meant to change the state must give a different text, and
        // the others must give the same one.
        EXPECT_EQ (text != before, row.changesTheState);
        EXPECT_TRUE (juce::JSON::parse (text).hasProperty ("tracks"));

        // The next call builds its answer again.
        EXPECT_NE (call (d, UndoAndStateActions::getSequencerStateCode, juce::var()).getDynamicObject(), nullptr);
        // Runs what this row posted while its editor still exists, so that it does not carry over
        // into the next row.
        drainPostedMessages();
    }
}
