/*
 * Sends numbered calls with JSON payloads to the editor's handler and checks the exact reply text,
 * then what the call leaves behind: preview events, browser events, cached samples, or revealed
 * and released paths. Most tests are tables of rows run in order against one fixture, so a row
 * sees the state that earlier rows left, and their order is part of the test. Much of the work
 * finishes after the reply. Preview results come back on worker threads, are moved to the message
 * thread and land in events, and the tests pump messages until they appear. $FILES in payloads and
 * expected replies becomes the fixture's folder just before use.
 */
#include "EditorSideActionFixture.h"
#include "editor/PageEvents.h"
#include "samples/SamplePreviewManager.h"
#include "shell/DataFolder.h"

#include <functional>
#include <regex>

using namespace quaro::test;

namespace
{
/** The master, three sample tracks and a wavetable track (4); track 1 holds
    kick.wav (a 220 Hz sine of 0.25 s). In files lie a sample of each format,
    a text file named like a sample and ten samples for a batch. The preview
    player's results reach events as the editor sends them. Paths in a row
    may name that folder as $FILES. */
class SampleActionsTest : public EditorSideActionTest
{
public:
    // The base fixture comes first, since the sequencer, manager and files used here come from it.
    // The ASSERT lines end only this function, so the preview callbacks are installed last, once
    // the samples are in place.
    void SetUp() override
    {
        EditorSideActionTest::SetUp();
        auto& seq = sequencer();
        // The host pointer is taken out just for addTrack and put back straight after. The track
        // goes into the sequencer directly, not through the manager, so the manager's state has to
        // be refreshed afterwards or it would not know track 4.
        auto* fadeHost = seq.host.exchange (nullptr);
        seq.addTrack ("WavetableSynth");
        seq.host.store (fadeHost);
        manager().refreshStateFromSequencer();

        writeSampleFiles();
        ASSERT_TRUE (files.getChildFile ("notes.wav").replaceWithText ("not audio"));
        for (int i = 0; i < 10; ++i)
            writeTone (files.getChildFile ("batch" + juce::String (i) + ".wav"), AudioKind::wav, 0.5);
        ASSERT_TRUE (seq.loadSampleFromFile (1, files.getChildFile ("kick.wav")));
        recordPreviewEvents();
    }

    // Looks the preview manager up through the processor at the time of the call, which is why a
    // test that builds another song calls this again. Each callback holds its own copy of the
    // shared editorAlive flag besides this.
    void recordPreviewEvents()
    {
        auto& preview = processor->getSamplePreviewManager();
        preview.setOnPreviewReady ([this, alive = editorAlive] (const juce::String& path, const juce::String& name, double seconds)
        {
            post (alive, "samplePreviewReady", PageEvents::buildSamplePreviewReady (path, name, seconds));
        });
        preview.setOnPreviewFailed ([this, alive = editorAlive] (const juce::String& path, const juce::String& error)
        {
            post (alive, "samplePreviewFailed", PageEvents::buildSamplePreviewFailed (path, error));
        });
    }

    void TearDown() override
    {
        // The callbacks capture this, so they are emptied before the base class takes the fixture
        // apart.
        auto& preview = processor->getSamplePreviewManager();
        preview.setOnPreviewReady ({});
        preview.setOnPreviewFailed ({});
        EditorSideActionTest::TearDown();
    }

    /** The preview player calls back on its workers: the event is recorded on the message thread. */
    void post (const std::shared_ptr<bool>& alive, const char* name, const juce::var& payload)
    {
        // The payload becomes text here, on the calling thread, so only a string crosses to the
        // message thread. The name is captured as a bare pointer and must therefore be a literal
        // or something else that outlives the queued call.
        const auto json = vurn::StrictJson::toString (payload);
        juce::MessageManager::callAsync ([this, alive, name, json]
        {
            // Read on the message thread at delivery, not when the event was queued: a call still
            // waiting when the flag goes false must not touch events.
            if (*alive)
                events.push_back ({ name, json });
        });
    }

    juce::String expand (const juce::String& text) const { return text.replace ("$FILES", files.getFullPathName()); }

    /** The one reply to the call. */
    juce::String answer (int code, const juce::String& payloadJson)
    {
        // Only replies are emptied. Preview events pile up across calls, so an event that came
        // before a later row can still be found. With no reply, the returned marker makes the
        // caller's comparison fail instead of indexing an empty list.
        replies.clear();
        send (code, expand (payloadJson));
        EXPECT_EQ (replies.size(), 1u);
        return replies.empty() ? juce::String ("<none>") : replies[0];
    }

    /** The preview event about the file, once it has come. */
    juce::String previewEventFor (const juce::String& path)
    {
        // The path is quoted as JSON before the search, because events hold JSON text: a backslash
        // in a file name appears there doubled, and a plain path would not match. Including the
        // key name keeps a path in some other field from matching.
        const auto key = "\"filePath\":" + vurn::StrictJson::quoted (expand (path));
        juce::String found;
        // The whole event list is scanned on each pass and the last match wins. The result is the
        // event name, a space and the JSON; callers cut at the first space to get the name. If no
        // event comes before the wait ends, the result is empty and the comparison fails.
        dispatchUntil ([&]
        {
            for (const auto& e : events)
                if (e.json.contains (key))
                    found = e.name + " " + e.json;
            return found.isNotEmpty();
        });
        return found;
    }
};

using Check = std::function<void (SampleActionsTest&, const juce::String& reply)>;

// One call and what is expected of it. The check also runs when a reply text is given, after that
// text has been compared, so a row can test both the answer and its effect.
struct Row
{
    int code;
    const char* payload;
    const char* reply; // nullptr: the check decides
    Check check = {};
};

void runRows (SampleActionsTest& t, const std::vector<Row>& rows)
{
    for (const auto& row : rows)
    {
        // Names the row in a failure message, since every row fails from the same line of code.
        SCOPED_TRACE (juce::String (row.code) + " " + row.payload);
        const auto reply = t.answer (row.code, row.payload);
        if (row.reply != nullptr)
        {
            EXPECT_EQ (reply, t.expand (row.reply));
        }
        if (row.check)
            row.check (t, reply);
    }
}

/** A list of n values of six decimals, each near 1 (a steady tone; a short bar
    holds a part of a period more or less), the largest exactly 1. */
Check steadyOverview (size_t n)
{
    // The pattern demands one digit, a point and six decimals, without spaces, and at least one
    // value, so "[]" fails it. The kick has 220 x 0.25 = 55 periods; split evenly over 32 bars
    // that is about 1.7 periods a bar, so bars differ a little and the lower bound is 0.8, not 1.
    return [n] (SampleActionsTest&, const juce::String& reply)
    {
        EXPECT_TRUE (std::regex_match (reply.toStdString(), std::regex (R"(\[(\d\.\d{6})(,\d\.\d{6})*\])"))) << reply;
        const auto values = juce::JSON::parse (reply);
        // An ASSERT in a lambda leaves only the lambda, which is enough here: the array pointer
        // below is not followed when the reply is no list of n values.
        ASSERT_EQ ((size_t) values.size(), n);
        double largest = 0.0;
        for (const auto& v : *values.getArray())
        {
            EXPECT_GT ((double) v, 0.8);
            largest = std::max (largest, (double) v);
        }
        EXPECT_EQ (largest, 1.0);
        EXPECT_TRUE (reply.contains ("1.000000"));
    };
}

Check previewEvent (const char* path, const char* event)
{
    // Captures the two pointers by value, since the check runs long after this function has
    // returned. The path is in plain form, with $FILES but without JSON escapes; previewEventFor
    // adds those.
    return [=] (SampleActionsTest& t, const juce::String&) { EXPECT_EQ (t.previewEventFor (path).upToFirstOccurrenceOf (" ", false, false), event); };
}
} // namespace

TEST_F (SampleActionsTest, TrackQueriesDescribeTheSampleATrackHolds)
{
    // Valid tracks are 0 to 4, and an index sent as text is refused like one out of range. A valid
    // track without a sample is no error: it answers "[]", an empty name or 0.000000. Leaving out
    // barCount gives 32 bars, zero or less gives an empty list, and only too large a count is an
    // error.
    runRows (*this, {
        { 101, R"({"trackIndex":1,"barCount":4})", nullptr, steadyOverview (4) },
        { 101, R"({"trackIndex":1})", nullptr, steadyOverview (32) },
        { 101, R"({"trackIndex":1,"barCount":0})", "[]" },
        { 101, R"({"trackIndex":1,"barCount":-3})", "[]" },
        { 101, R"({"trackIndex":1,"barCount":100000})", "ERROR: Invalid bar count" },
        { 101, R"({"trackIndex":0})", "[]" },
        { 101, R"({"trackIndex":2})", "[]" },
        { 101, R"({"trackIndex":-1})", "ERROR: Invalid track index" },
        { 101, R"({"trackIndex":5})", "ERROR: Invalid track index" },
        { 101, R"({"trackIndex":"1"})", "ERROR: Invalid track index" },
        { 102, R"({"trackIndex":1})", "kick.wav" },
        { 102, R"({"trackIndex":2})", "" },
        { 102, R"({"trackIndex":0})", "" },
        { 102, "{}", "ERROR: Invalid track index" },
        { 103, R"({"trackIndex":1})", "0.250000" },
        { 103, R"({"trackIndex":2})", "0.000000" },
        { 103, R"({"trackIndex":5})", "ERROR: Invalid track index" },
        { 216, R"({"trackIndex":1})", "ERROR: Track is not a WavetableSynth" },
        { 216, R"({"trackIndex":4})", nullptr,
          [] (SampleActionsTest&, const juce::String& reply) { EXPECT_EQ (juce::JSON::parse (reply)["filename"].toString(), "") << "its own frames"; } },
        { 216, R"({"trackIndex":5})", "ERROR: Invalid track index" },
    });

    // Before this load track 4 reports an empty file name; afterwards it must name the file. The
    // data is one flat list, frame after frame, so its length is numFrames x 64.
    ASSERT_TRUE (sequencer().loadSampleFromFile (4, files.getChildFile ("snare.aiff")));
    const auto frames = juce::JSON::parse (answer (216, R"({"trackIndex":4})"));
    ASSERT_TRUE (frames.isObject());
    EXPECT_GT ((int) frames["numFrames"], 0);
    EXPECT_EQ ((int) frames["pointsPerFrame"], 64);
    EXPECT_EQ (frames["filename"].toString(), "snare.aiff");
    EXPECT_EQ (frames["data"].size(), (int) frames["numFrames"] * 64);
}

TEST_F (SampleActionsTest, PreviewLoadsEachFormatAndReportsWhenReady)
{
    // The order matters. Starting playback is refused while nothing has been loaded. The first
    // request for kick.wav answers with duration 0 and its length is known only later; the row
    // waits for the ready event, so that the same request in the next row finds the cached sample
    // and answers 0.250000. An unreadable file gets the same reply as a good one, and only its
    // event tells the failure.
    runRows (*this, {
        { 106, "{}", "ERROR: Failed to start preview playback" },
        { 108, "{}", "ERROR: No file path provided" },
        { 108, R"({"filePath":""})", "ERROR: No file path provided" },
        { 108, R"({"filePath":"kick.wav"})", "ERROR: No file path provided" },
        { 108, R"({"filePath":"$FILES/kick.wav","autoPlay":false})", R"({"filename":"kick.wav","duration":0})",
          previewEvent ("$FILES/kick.wav", "samplePreviewReady") },
        { 108, R"({"filePath":"$FILES/kick.wav","autoPlay":false})", R"({"filename":"kick.wav","duration":0.250000})" },
        { 106, "{}", nullptr,
          [] (SampleActionsTest& t, const juce::String&)
          {
              // The cached sample reaches a player slot on the worker: until then the start is refused.
              EXPECT_TRUE (dispatchUntil ([&] { return t.answer (106, "{}") == R"({"success":true})"; }));
              // An accepted start does not mean that sound is already running, so the playing
              // state is waited for separately.
              EXPECT_TRUE (dispatchUntil ([&] { return t.processor->getSamplePreviewManager().isPlaying(); }));
          } },
        { 108, R"({"filePath":"$FILES/snare.aiff","autoPlay":false})", R"({"filename":"snare.aiff","duration":0})",
          previewEvent ("$FILES/snare.aiff", "samplePreviewReady") },
        { 108, R"({"filePath":"$FILES/hat.flac"})", R"({"filename":"hat.flac","duration":0})",
          previewEvent ("$FILES/hat.flac", "samplePreviewReady") },
        { 108, R"({"filePath":"$FILES/tom.ogg"})", R"({"filename":"tom.ogg","duration":0})",
          previewEvent ("$FILES/tom.ogg", "samplePreviewReady") },
        // The path comes back exactly as the page sent it.
        { 108, R"({"filePath":"$FILES/a\\b.wav"})", R"({"filename":"a\\b.wav","duration":0})",
          previewEvent ("$FILES/a\\b.wav", "samplePreviewReady") },
        { 108, R"({"filePath":"$FILES/notes.wav"})", R"({"filename":"notes.wav","duration":0})",
          previewEvent ("$FILES/notes.wav", "samplePreviewFailed") },
        { 108, R"({"filePath":"$FILES/tom.ogg"})", nullptr,
          [] (SampleActionsTest&, const juce::String& reply)
          {
              // The start of the text pins the field order and the name, while the number is held
              // to a tolerance: 0.374500 and 0.375900 both pass.
              EXPECT_TRUE (reply.startsWith (R"({"filename":"tom.ogg","duration":0.37)")) << reply;
              EXPECT_NEAR ((double) juce::JSON::parse (reply)["duration"], 0.375, 0.001);
          } },
    });
}

TEST_F (SampleActionsTest, PreloadsAcceptTheirPayloadsAndWarmTheCache)
{
    auto& preview = processor->getSamplePreviewManager();
    // Calls 110 and 111 take their payload either as JSON or as a string that holds JSON, while
    // 115 takes a bare path string. An empty path inside a list does not make the call fail.
    runRows (*this, {
        { 110, R"(["$FILES/hat.flac", ""])", R"({"success":true})",
          [] (SampleActionsTest& t, const juce::String&)
          {
              // The success reply only says that the preload was accepted, so the cache is polled
              // until the worker has filled it.
              EXPECT_TRUE (dispatchUntil ([&] { return t.processor->getSamplePreviewManager().isCached (t.expand ("$FILES/hat.flac")); }));
          } },
        { 110, R"("[\"$FILES/tom.ogg\"]")", R"({"success":true})",
          [] (SampleActionsTest& t, const juce::String&)
          {
              EXPECT_TRUE (dispatchUntil ([&] { return t.processor->getSamplePreviewManager().isCached (t.expand ("$FILES/tom.ogg")); }));
          } },
        { 110, R"({"paths":["$FILES/kick.wav"]})", R"({"success":false,"error":"Payload must be an array of file paths"})" },
        { 110, R"("not json")", R"({"success":false,"error":"Payload must be an array of file paths"})" },
        { 111, R"({"currentPath":"$FILES/kick.wav","allFiles":["$FILES/snare.aiff"]})", R"({"success":true})" },
        { 111, R"("{\"currentPath\":\"x\",\"allFiles\":[]}")", R"({"success":true})" },
        { 111, R"({"currentPath":"$FILES/kick.wav"})", R"({"success":false,"error":"allFiles must be an array"})" },
        { 111, R"([])", R"({"success":false,"error":"Payload must be an object with currentPath and allFiles"})" },
        { 115, R"("")", R"({"success":false,"error":"File path is required"})" },
        { 115, "{}", R"({"success":false,"error":"File path is required"})" },
        { 115, R"("$FILES/snare.aiff")", R"({"success":true})", previewEvent ("$FILES/snare.aiff", "samplePreviewReady") },
    });
    // This path was sent only in a refused list and as the currentPath of 111. The check comes
    // after the last row has waited for the snare's event, so the workers have had time to run.
    EXPECT_FALSE (preview.isCached (expand ("$FILES/kick.wav"))) << "neighbours are not preloaded";
}

TEST_F (SampleActionsTest, APreviewThatJoinsAWaitingBatchStillHearsItsOutcome)
{
    // Ten files queue on two workers; the request for the last one (and one
    // that cannot be read) finds it waiting in the batch.
    juce::StringArray batch;
    // Nine tones and then the unreadable file make the ten. The two paths requested below are the
    // last two of the list, the ones likeliest to be still waiting.
    for (int i = 0; i < 9; ++i)
        batch.add (vurn::StrictJson::quoted (expand ("$FILES/batch" + juce::String (i) + ".wav")));
    batch.add (vurn::StrictJson::quoted (expand ("$FILES/notes.wav")));

    // Both ways of asking for a single file must report the outcome. Each gets a newly built song,
    // and the callbacks are installed again for it.
    for (const auto code : { 108, 115 })
    {
        SCOPED_TRACE (code);
        buildSong (1, "UserSampler");
        recordPreviewEvents();
        ASSERT_EQ (answer (110, "[" + batch.joinIntoString (",") + "]"), R"({"success":true})");

        for (const auto* path : { "$FILES/batch8.wav", "$FILES/notes.wav" })
        {
            SCOPED_TRACE (path);
            // Call 108 takes an object and 115 a bare JSON string, so the same path is wrapped
            // differently.
            const auto reply = code == 108 ? answer (108, "{\"filePath\":" + vurn::StrictJson::quoted (expand (path)) + ",\"autoPlay\":false}")
                                           : answer (115, vurn::StrictJson::quoted (expand (path)));
            // A request the cache could answer at once is owed no event.
            if (reply.contains ("\"duration\":0}") || code == 115)
            {
                EXPECT_EQ (previewEventFor (path).upToFirstOccurrenceOf (" ", false, false),
                           juce::String (path).endsWith ("notes.wav") ? "samplePreviewFailed" : "samplePreviewReady");
            }
        }
    }
}

TEST_F (SampleActionsTest, PreviewVolumeIsClampedStoredAndReadBack)
{
    // Each set is read back by the next row, and the reply is the same whether or not the value
    // was changed: 3 becomes 1.0 and -2 becomes 0.0. A value that is no number gives 0.85 rather
    // than keeping the 0.0 stored just before.
    runRows (*this, {
        { 211, R"({"volume":0.5})", "Volume set" },
        { 210, "{}", R"({"volume":0.5})" },
        { 211, R"({"volume":3})", "Volume set",
          [] (SampleActionsTest& t, const juce::String&) { EXPECT_EQ (t.processor->getSamplePreviewManager().getVolume(), 1.0f); } },
        { 210, "{}", R"({"volume":1.0})" },
        { 211, R"({"volume":-2})", "Volume set" },
        { 210, "{}", R"({"volume":0.0})" },
        { 211, R"({"volume":"loud"})", "Volume set",
          [] (SampleActionsTest& t, const juce::String&) { EXPECT_EQ (t.processor->getSamplePreviewVolume(), 0.85f); } },
    });
}

TEST_F (SampleActionsTest, BrowserActionsReachTheBrowserAndAnswerOk)
{
    const auto browserEventsNamed = [this] (const std::string& name)
    {
        std::vector<juce::var> found;
        for (const auto& e : browserEvents.events)
            if (e.name == name)
                found.push_back (e.payload);
        return found;
    };
    const auto lastPayload = [&] (const std::string& name)
    {
        const auto found = browserEventsNamed (name);
        // With no such event this is a void var, whose properties read as void too, so a check
        // fails on an empty string instead of crashing.
        return found.empty() ? juce::var() : found.back();
    };
    const auto rootListed = [&] (SampleActionsTest&, const juce::String&)
    {
        EXPECT_EQ (lastPayload ("sampleFolderContents")["path"].toString(), "__root__");
    };
    const auto favourite = [&] (const char* path, const char* kind)
    {
        // The two parameters are copied because they are gone once favourite returns. The rest is
        // captured by reference and belongs to the test body, which outlives the rows.
        return [&, path, kind] (SampleActionsTest& t, const juce::String&)
        {
            const auto payload = lastPayload ("sampleFavouriteToggled");
            EXPECT_EQ (payload["path"].toString(), t.expand (path));
            EXPECT_EQ (payload["kind"].toString(), kind);
            EXPECT_TRUE ((bool) payload["isFavourite"]);
        };
    };
    const auto nothingHappens = [&] (SampleActionsTest& t, const juce::String&) { EXPECT_TRUE (t.browserEvents.events.empty()); };
    const auto clear = [this] (SampleActionsTest&, const juce::String&) { browserEvents.events.clear(); };

    // Only an object with a path names a folder: no path, an empty one or a bare string lists the
    // root. A favourite without a kind counts as a folder. The three favourites make the 3 entries
    // that 202 returns, so adding a row for another path changes that count. The clear row empties
    // the event list, because the two rows after it expect no event at all.
    runRows (*this, {
        { 104, "{}", "ok", rootListed },
        { 200, "{}", "ok", rootListed },
        { 200, R"({"path":""})", "ok", rootListed },
        { 200, R"("$FILES")", "ok", rootListed },
        { 200, R"({"path":"$FILES"})", "ok",
          [&] (SampleActionsTest& t, const juce::String&)
          {
              // A real folder is listed after the reply, unlike the root, so the wait is for an
              // event with this very path.
              EXPECT_TRUE (dispatchUntil ([&] { return lastPayload ("sampleFolderContents")["path"].toString() == t.expand ("$FILES"); }));
          } },
        { 201, R"({"path":"$FILES/kick.wav","kind":"file"})", "ok", favourite ("$FILES/kick.wav", "file") },
        { 201, R"({"path":"$FILES","kind":"folder"})", "ok", favourite ("$FILES", "folder") },
        { 201, R"({"path":"$FILES/sub"})", "ok", favourite ("$FILES/sub", "folder") },
        { 202, "{}", "ok",
          [&] (SampleActionsTest&, const juce::String&) { EXPECT_EQ (lastPayload ("sampleFavourites")["entries"].size(), 3); } },
        { 205, R"({"query":"kick"})", "ok",
          [&] (SampleActionsTest&, const juce::String&)
          {
              EXPECT_TRUE (dispatchUntil ([&] { return lastPayload ("sampleSearchResults")["query"].toString() == "kick"; }));
          } },
        { 200, "{}", "ok", clear },
        { 201, R"("$FILES/kick.wav")", "ok", nothingHappens },
        { 204, R"("$FILES")", "ok", nothingHappens },
    });

    // Adds a folder for 204 to remove; the listing sent after the removal must be back to two
    // entries.
    browser->userDirectoryChosen (files.getFullPathName().toStdString());
    runRows (*this, {
        { 204, R"({"path":"$FILES"})", "ok",
          [&] (SampleActionsTest&, const juce::String&)
          {
              EXPECT_EQ (pathsIn (lastPayload ("sampleFolderContents")["subfolders"]).size(), 2u) << "only the factory and bounce folders";
          } },
    });
}

TEST_F (SampleActionsTest, FileActionsRevealFoldersAndReleaseTheEditorsFiles)
{
    const auto samples = getAppDataFolder().getChildFile ("Samples");
    // The folder is removed first so that the first row proves that call 160 creates it before
    // revealing it.
    samples.deleteRecursively();

    // The revealed and released lists grow from row to row. The relative path adds nothing, so
    // revealed stays at 2. Call 179 hands its list on as it came, with the blank and the
    // duplicate, which gives 3, and an empty payload leaves it at 3.
    runRows (*this, {
        { 160, "{}", "ok",
          [&] (SampleActionsTest& t, const juce::String&)
          {
              EXPECT_TRUE (samples.isDirectory());
              EXPECT_EQ (t.revealed, juce::StringArray (samples.getFullPathName()));
          } },
        { 160, R"({"path":"$FILES"})", "ok",
          [] (SampleActionsTest& t, const juce::String&) { EXPECT_EQ (t.revealed[1], t.files.getFullPathName()); } },
        { 160, R"({"path":"relative/folder"})", "ok", [] (SampleActionsTest& t, const juce::String&) { EXPECT_EQ (t.revealed.size(), 2); } },
        { 179, R"({"filePaths":["/t/a.mid", "", "/t/a.mid"]})", "ok",
          [] (SampleActionsTest& t, const juce::String&) { EXPECT_EQ (t.released, juce::StringArray ("/t/a.mid", "", "/t/a.mid")); } },
        { 179, "{}", "ok", [] (SampleActionsTest& t, const juce::String&) { EXPECT_EQ (t.released.size(), 3); } },
    });
}
