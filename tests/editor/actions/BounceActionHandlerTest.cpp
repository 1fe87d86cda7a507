/*
 * Tests the bounce actions from the reading of the payload to a finished audio file on disk.
 * Parsing and the building of the final payload are checked as plain functions; start, cancel and
 * status run against a Context that holds the processor and two callbacks, one for events and one
 * for the folder written to. A handler replies at once, while progress and the end of a bounce
 * arrive later as events. The last two tests therefore run the message loop until the finished
 * event appears or a time limit passes.
 */
#include "editor/actions/BounceActionHandler.h"
#include "sequencer/SequencerTestHelpers.h"
#include "shell/DataFolder.h"
#include "shell/RI909Processor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <set>

namespace
{
// Takes any handler call as a lambda, hands it a counting reply and returns the answer. The
// captured locals end with this function, so the handler must reply before it returns.
juce::var replyOf (const std::function<void (const BounceActionHandler::Reply&)>& call)
{
    int replies = 0;
    juce::var answer;
    call ([&] (const juce::var& v) { ++replies; answer = v; });
    EXPECT_EQ (replies, 1) << "every handler replies exactly once";
    return answer;
}

// Joins the property names in the order they were added, so a comparison also pins the order of
// the fields. Anything that is not an object gives an empty string.
juce::String keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys.joinIntoString (",");
}

/** GET_AUDIO_BOUNCE_STATUS without a running bounce. */
void expectIdleStatus (const BounceActionHandler::Context& context)
{
    // Used both without a processor and after a finished bounce; the two must look the same to the
    // page.
    const auto status = replyOf ([&] (auto& reply) { BounceActionHandler::handleStatus (context, reply); });
    EXPECT_EQ (keysOf (status), "active,progress");
    EXPECT_FALSE ((bool) status["active"]);
    EXPECT_EQ ((double) status["progress"], 0.0);
}
} // namespace

TEST (BounceActionHandler, ReadsThePayloadWithItsDefaultsAndLimits)
{
    // Only handed through and compared; this test writes nothing there.
    const juce::File folder ("/tmp/bounces");
    struct Row
    {
        const char* json;
        int patternIndex, numBars;
        bool stems;
        const char* exportName;
        std::vector<int> tracks;
    };
    // numBars is held between 1 and 64 (-5 gives 1, 100 gives 64), a fraction is cut (4.9 gives
    // 4), and a text such as "8" falls back to 16. The mode ignores case but must be the whole
    // word. Of [1, "2", 3.7, null, true, {}] only the numbers stay, as 1 and 3. The patternIndex
    // passes unchecked, even -1 and 8.
    const Row rows[] = {
        { "{}", 0, 16, false, "", {} },
        { "[1, 2]", 0, 16, false, "", {} },
        { "null", 0, 16, false, "", {} },
        { R"({"numBars": 0})", 0, 1, false, "", {} },
        { R"({"numBars": -5})", 0, 1, false, "", {} },
        { R"({"numBars": 100})", 0, 64, false, "", {} },
        { R"({"numBars": "8"})", 0, 16, false, "", {} },
        { R"({"numBars": 4.9})", 0, 4, false, "", {} },
        { R"({"mode": "STEMS"})", 0, 16, true, "", {} },
        { R"({"mode": "stem"})", 0, 16, false, "", {} },
        { R"({"mode": 1})", 0, 16, false, "", {} },
        { R"({"trackIndices": [1, "2", 3.7, null, true, {}]})", 0, 16, false, "", { 1, 3 } },
        { R"({"trackIndices": "1"})", 0, 16, false, "", {} },
        { R"({"patternIndex": -1, "exportName": "My Groove"})", -1, 16, false, "My Groove", {} },
        { R"({"patternIndex": 8, "exportName": 5})", 8, 16, false, "", {} },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.json);
        // The stamp and the seed are passed in rather than made by the parser, so the result
        // depends on the arguments alone.
        const auto r = BounceActionHandler::parseBounceRequest (juce::JSON::parse (row.json), folder, "2611301542", 99);
        EXPECT_EQ (r.patternIndex, row.patternIndex);
        EXPECT_EQ (r.numBars, row.numBars);
        EXPECT_EQ (r.stems, row.stems);
        EXPECT_EQ (r.exportName, row.exportName);
        EXPECT_EQ (r.trackIndices, row.tracks);
        EXPECT_EQ (r.outputDir, folder);
        EXPECT_EQ (r.takeStamp, "2611301542");
        EXPECT_EQ (r.renderSeed, 99);
        EXPECT_EQ (r.blockSize, 32);
    }
}

TEST (BounceActionHandler, OnlyTheListedActionsRunDuringABounce)
{
    // Written out in full on purpose: a code added to or dropped from the handler fails here until
    // this list changes too.
    const std::set<int> allowed { 60, 61, 63, 64, 65, 66, 73, 94, 113, 116, 140, 152, 171,
                                  202, 210, 212, 215, 217, 218, 222, 225, 230, 231, 232, 233 };
    // Runs past both ends of the listed codes, so unknown numbers must be refused as well.
    for (int code = -1; code <= 400; ++code)
    {
        SCOPED_TRACE (code);
        EXPECT_EQ (BounceActionHandler::isAllowedDuringBounce (code), allowed.count (code) == 1);
    }
}

TEST (BounceActionHandler, BuildsTheFinishedPayloadInItsOrder)
{
    vurn::bounce::Result r;
    r.success = true;
    // With the rate below this gives 96000 / 48000 = 2.0 seconds.
    r.numSamples = 96000;
    r.sampleRate = 48000.0;
    r.tempo = 120.0;
    r.files.push_back ({ 2, "Snare", "/x/quaro_02-snare_s_vurn.wav", -200.0f, -150.0f });
    r.warnings.add ("w");
    const auto p = BounceActionHandler::buildBounceFinishedPayload (r, juce::File ("/x"));

    EXPECT_EQ (keysOf (p), "success,cancelled,error,numSamples,sampleRate,tempo,durationSeconds,outputDir,files,warnings");
    EXPECT_EQ ((double) p["durationSeconds"], 2.0);
    EXPECT_EQ (p["outputDir"].toString(), "/x");
    // The sample count must stay a 64-bit value in the payload; a plain int would fail this check.
    EXPECT_TRUE (p["numSamples"].isInt64());
    ASSERT_EQ (p["files"].size(), 1);
    EXPECT_EQ (keysOf (p["files"][0]), "trackIndex,trackName,filePath,fileName,seamPeakDb,seamDriftDb");
    EXPECT_EQ (p["files"][0]["fileName"].toString(), "quaro_02-snare_s_vurn.wav");
    EXPECT_EQ ((double) p["files"][0]["seamDriftDb"], -150.0);
    EXPECT_EQ (p["warnings"][0].toString(), "w");

    // A result without a sample rate must give a duration of 0 and not a division by zero.
    r.sampleRate = 0.0;
    EXPECT_EQ ((double) BounceActionHandler::buildBounceFinishedPayload (r, juce::File ("/x"))["durationSeconds"], 0.0);
}

TEST (BounceActionHandler, AnswersWithoutAProcessor)
{
    // A default Context has no processor and empty callbacks, so each handler has to answer before
    // it touches them.
    const BounceActionHandler::Context none;
    auto start = replyOf ([&] (auto& reply) { BounceActionHandler::handleStart (juce::var(), none, reply); });
    EXPECT_EQ (juce::JSON::toString (start, true), R"({"success": false, "error": "No processor"})");
    auto cancel = replyOf ([&] (auto& reply) { BounceActionHandler::handleCancel (none, reply); });
    // Without a processor a cancel reports failure; with an idle processor, as in the next test,
    // it reports success.
    EXPECT_EQ (juce::JSON::toString (cancel, true), R"({"success": false})");
    expectIdleStatus (none);
}

TEST (BounceActionHandler, StartsWatchesAndReportsABounceThroughTheProcessor)
{
    // Sets up the message manager that the events need. Declared first, so it is torn down only
    // after the processor.
    const juce::ScopedJuceInitialiser_GUI juce;
    RI909Processor processor;
    processor.prepareToPlay (48000.0, 512);
    auto& seq = processor.getSequencer();
    seq.setTempo (120.0);
    auto voice = std::make_unique<quaro::test::RecordingVoice>();
    voice->burstLength = 100;
    voice->displayName = "Kick";
    quaro::test::addTrackWithVoice (seq, std::move (voice), "kick");
    // The added track has index 1, which is also the number used in the payloads and in the file
    // name below.
    seq.setStep (1, 0, true);

    std::vector<std::pair<juce::String, juce::var>> events;
    std::vector<juce::File> written;
    // The callbacks write into the two vectors above by reference, so those must live until the
    // bounce has ended.
    BounceActionHandler::Context context { &processor,
                                           [&] (const juce::String& name, const juce::var& v) { events.emplace_back (name, v); },
                                           [&] (const juce::File& f) { written.push_back (f); } };
    auto start = [&] (const char* json)
    {
        return replyOf ([&] (auto& reply) { BounceActionHandler::handleStart (juce::JSON::parse (json), context, reply); });
    };

    // Refusals before anything starts.
    EXPECT_EQ (juce::JSON::toString (start ("{}"), true), R"({"success": false, "error": "Select at least one track"})");
    // The parser lets -1 and 8 through, so handleStart itself has to refuse them, and before any
    // rendering begins.
    EXPECT_EQ (start (R"({"patternIndex": -1, "trackIndices": [1]})")["error"].toString(), "Invalid pattern");
    EXPECT_EQ (start (R"({"patternIndex": 8, "trackIndices": [1]})")["error"].toString(), "Invalid pattern");
    EXPECT_FALSE (processor.isBounceRunning());

    // Cancelling while nothing runs counts as success and must not start or leave behind a bounce.
    auto idle = replyOf ([&] (auto& reply) { BounceActionHandler::handleCancel (context, reply); });
    EXPECT_EQ (juce::JSON::toString (idle, true), R"({"success": true})");
    EXPECT_FALSE (processor.isBounceRunning());

    // The longest bounce, so that its progress is seen before it ends: one
    // track of eight bars renders faster than the progress is polled.
    EXPECT_EQ (juce::JSON::toString (start (R"({"numBars": 64, "mode": "stems", "trackIndices": [1], "exportName": "Take"})"), true),
               R"({"success": true, "error": ""})");
    // Asked before the message loop has run, so the bounce must count as active from the moment
    // start replies.
    const auto status = replyOf ([&] (auto& reply) { BounceActionHandler::handleStatus (context, reply); });
    EXPECT_TRUE ((bool) status["active"]);
    // The second start is refused and must not disturb the first: the duration checked below is
    // still that of 64 bars.
    EXPECT_EQ (start (R"({"trackIndices": [1]})")["error"].toString(), "A bounce is already running");

    // An upper bound against hanging, stretched by timeBoundScale for slow runs; the loop normally
    // ends with the finished event.
    const auto end = juce::Time::getMillisecondCounter() + 20000 * quaro::test::timeBoundScale;
    auto finished = [&] { return ! events.empty() && events.back().first == BounceActionHandler::finishedEvent; };
    // Runs the message loop in slices of 5 ms, which lets the pending events be delivered between
    // two looks at the list.
    while (! finished() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    ASSERT_TRUE (finished());

    const auto bounces = getAppDataFolder().getChildFile ("Bounces");
    // The callback fires once for the whole bounce and names the folder, not the file.
    ASSERT_EQ (written.size(), 1u);
    EXPECT_EQ (written[0], bounces);
    const auto& payload = events.back().second;
    EXPECT_TRUE ((bool) payload["success"]) << payload["error"].toString();
    EXPECT_EQ (payload["outputDir"].toString(), bounces.getFullPathName());
    ASSERT_EQ (payload["files"].size(), 1);
    const auto file = juce::File (payload["files"][0]["filePath"].toString());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getParentDirectory(), bounces);
    // The ten question marks stand for the take stamp, which differs on each run. The match
    // respects case, so "Take" and the track's name must have been turned to lower case.
    EXPECT_TRUE (file.getFileName().matchesWildcard ("quaro_take_01-kick_??????????_vurn.wav", false)) << file.getFileName();
    // 64 bars of 4 beats at 120 BPM, half a second each: 64 * 4 * 0.5 = 128.
    EXPECT_EQ ((double) payload["durationSeconds"], 128.0);

    // Everything before the last event must be progress. Writing i + 1 < size() avoids the
    // wrap-around of size() - 1 on an empty list.
    for (size_t i = 0; i + 1 < events.size(); ++i)
    {
        EXPECT_EQ (events[i].first, BounceActionHandler::progressEvent);
        EXPECT_EQ (keysOf (events[i].second), "progress");
    }
    EXPECT_GE (events.size(), 2u) << "progress arrived before the end";
    expectIdleStatus (context);
}

TEST (BounceActionHandler, ACancelReportsACancelledFinish)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    RI909Processor processor;
    processor.prepareToPlay (48000.0, 512);
    quaro::test::addTrackWithVoice (processor.getSequencer(), std::make_unique<quaro::test::RecordingVoice>(), "t1");

    std::vector<juce::var> finishedPayloads;
    int writtenCalls = 0;
    BounceActionHandler::Context context { &processor,
                                           [&] (const juce::String& name, const juce::var& v)
                                           {
                                               // Progress may or may not arrive before the cancel
                                               // takes hold, so only finished events are collected.
                                               if (name == BounceActionHandler::finishedEvent)
                                                   finishedPayloads.push_back (v);
                                           },
                                           [&] (const juce::File&) { ++writtenCalls; } };
    const auto started = replyOf ([&] (auto& reply)
    { BounceActionHandler::handleStart (juce::JSON::parse (R"({"numBars": 64, "trackIndices": [1]})"), context, reply); });
    ASSERT_TRUE ((bool) started["success"]);

    // The reply only confirms the request; that the bounce has stopped is known once the finished
    // event arrives, hence the loop below.
    const auto cancel = replyOf ([&] (auto& reply) { BounceActionHandler::handleCancel (context, reply); });
    EXPECT_TRUE ((bool) cancel["success"]);
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (finishedPayloads.empty() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    // Exactly one finished event, and it says cancelled instead of successful.
    ASSERT_EQ (finishedPayloads.size(), 1u);
    EXPECT_TRUE ((bool) finishedPayloads[0]["cancelled"]);
    EXPECT_FALSE ((bool) finishedPayloads[0]["success"]);
    EXPECT_EQ (finishedPayloads[0]["error"].toString(), "Cancelled");
    EXPECT_EQ (finishedPayloads[0]["files"].size(), 0);
    // With no file delivered, the folder callback must stay silent too.
    EXPECT_EQ (writtenCalls, 0);
    EXPECT_FALSE (processor.isBounceRunning());
}
