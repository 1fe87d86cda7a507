#include "WebViewTestSupport.h"

#include "HostStateFile.h"
#include "ScreenCapture.h"
#include "editor/LiveValueTicker.h"
#include "editor/WebEditorNew.h"
#include "shell/ProcessorFixture.h"
#include "state/SequencerStateManager.h"
#include "support/TestEnvironment.h"

#include <iostream>

// The real editor with the real page, on the real processor holding the demo
// song: what a user sees when a host opens the plug-in's window.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int pageTimeoutMs = 30000;

/** The script's value as JSON text, or the error it raised. */
juce::String evaluateToJson (vurn::WebBrowserComponent& view, const juce::String& script)
{
    const auto result = quaro::test::evaluateIn (view, "JSON.stringify(" + script + ")");
    if (! result.has_value())
        return "(no answer)";
    if (const auto* value = result->getResult())
        return value->toString();
    return "(error) " + (result->getError() != nullptr ? result->getError()->message : juce::String());
}

bool pageIsReady (vurn::WebBrowserComponent& view)
{
    return evaluateToJson (view, "window.quaroPage !== undefined && window.quaroPage.ready === true") == "true";
}

/** Mean square of a stretch of samples. */
double power (const std::vector<float>& samples, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length && i < (int) samples.size(); ++i)
        sum += (double) samples[(size_t) i] * samples[(size_t) i];
    return sum / juce::jmax (1, length);
}
} // namespace

class WebEditorNewPageTest : public ProcessorTest
{
protected:
    /** In the test process: runs the current test again in a child on a
        private display, since windows of tests running beside it would take
        its click and cover its picture. True in the child, which does the work. */
    static bool runOnPrivateDisplay()
    {
        if (quaro::test::isChildProcess())
            return true;

        const quaro::test::PrivateDisplay display;
        EXPECT_FALSE (display.name().isEmpty()) << "no Xvfb could be started";
        if (display.name().isEmpty())
            return false;

        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto result = quaro::test::runTestInChild (juce::String (info->test_suite_name()) + "." + info->name(),
                                                         { { "DISPLAY", display.name().toStdString() } }, 180000);
        for (const auto& line : juce::StringArray::fromLines (result.output))
            if (line.startsWith ("[ report ]"))
                std::cout << line << std::endl;
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return false;
    }

    void SetUp() override
    {
        // The test runs in a child process on a display of its own (see runOnPrivateDisplay).
        if (! quaro::test::isChildProcess())
            return;

        ProcessorTest::SetUp();
        ASSERT_TRUE (readHostStateFile (*processor, juce::File (QUARO_DEMO_SONG)));
        tempo = processor->getSequencer().getTempo();
        head.info.setBpm (tempo);
        processor->setPlayHead (&head);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    void TearDown() override
    {
        if (processor != nullptr)
            processor->setPlayHead (nullptr);
        ProcessorTest::TearDown();
    }

    /** The mono main output of `samples` from the start of the song, after a
        stopped second in which every tail dies away, so each render starts
        the same way. */
    std::vector<float> renderFromTheStart (int samples)
    {
        juce::AudioBuffer<float> buffer (juce::jmax (2, processor->getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;

        const auto process = [&]
        {
            buffer.clear();
            midi.clear();
            processor->processBlock (buffer, midi);
        };

        head.info.setIsPlaying (false);
        head.info.setTimeInSamples (0);
        head.info.setPpqPosition (0.0);
        for (int i = 0; i < (int) sampleRate / blockSize; ++i)
            process();

        std::vector<float> out;
        head.info.setIsPlaying (true);
        for (juce::int64 position = 0; position < samples; position += blockSize)
        {
            head.info.setTimeInSamples (position);
            head.info.setPpqPosition ((double) position / sampleRate * tempo / 60.0);
            process();
            for (int i = 0; i < blockSize; ++i)
                out.push_back (0.5f * (buffer.getSample (0, i) + buffer.getSample (1, i)));
        }
        return out;
    }

    int samplesPerStep() const { return (int) std::lround (sampleRate * 60.0 / tempo / 4.0); }

    FixedPlayHead head;
    double tempo = 120.0;
};

TEST_F (WebEditorNewPageTest, ThePageShowsTheSongAndAStepClickedOnItChangesTheAudioWhereTheStepSits)
{
    if (! runOnPrivateDisplay())
        return;

    auto& sequencer = processor->getSequencer();

    // The kick (track 1) plays on the beats of the first pattern; the step
    // toggled is the first whose neighbours are silent, so its hit stands out.
    constexpr int track = 1;
    int step = -1;
    for (int s = 1; s < 15 && step < 0; ++s)
        if (! sequencer.getStep (track, s - 1) && ! sequencer.getStep (track, s) && ! sequencer.getStep (track, s + 1))
            step = s;
    ASSERT_GT (step, 0) << "the demo song's kick has no silent stretch";
    // The kick alone, so its new hit is not lost in the rest of the mix.
    processor->getStateManager()->setTrackSolo (track, true, true);

    const auto barSamples = 16 * samplesPerStep();
    const auto before = renderFromTheStart (barSamples + blockSize);

    const auto openedAt = juce::Time::getMillisecondCounterHiRes();
    auto editor = std::make_unique<WebEditorNew> (*processor);
    const auto constructedMs = juce::Time::getMillisecondCounterHiRes() - openedAt; // the web engine has started
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto* view = editor->getWebView();
    ASSERT_NE (view, nullptr);
    ASSERT_TRUE (view->getEngineFailureMessage().isEmpty()) << view->getEngineFailureMessage();

    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return pageIsReady (*view); }, pageTimeoutMs))
        << "window.quaroPage never became ready: " << evaluateToJson (*view, "typeof window.quaroPage");
    const auto firstPaintMs = juce::Time::getMillisecondCounterHiRes() - openedAt;
    // Where the page's part of it went, from the navigation's start: its document parsed, and now (ready).
    const auto pageTimes = juce::JSON::parse (evaluateToJson (*view, "(() => { const n = performance.getEntriesByType('navigation')[0];"
                                                                     " return [n ? n.domContentLoadedEventEnd : -1, performance.now()]; })()"));

    // The page's own model of the tracks is the song's.
    {
        const auto song = processor->getStateManager()->getStateSnapshot().tracks;
        ASSERT_GT (song.size(), 6u) << "the master and the demo song's six tracks";
        const auto shown = juce::JSON::parse (evaluateToJson (*view, "window.quaroPage.tracks()"));
        ASSERT_TRUE (shown.isArray());
        ASSERT_EQ ((size_t) shown.size(), song.size());
        for (size_t i = 0; i < song.size(); ++i)
        {
            SCOPED_TRACE (song[i]->name);
            EXPECT_EQ (shown[(int) i]["name"].toString(), song[i]->name);
            EXPECT_EQ (shown[(int) i]["type"].toString(), song[i]->processorName);
            EXPECT_EQ ((bool) shown[(int) i]["muted"], song[i]->mute);
        }
    }

    // A real click on the step's cell, at its place on the screen.
    const auto cell = "document.querySelector('[data-step-cell][data-track-index=\"" + juce::String (track)
                      + "\"][data-step-index=\"" + juce::String (step) + "\"]')";
    const auto rect = juce::JSON::parse (evaluateToJson (*view, "(() => { const r = " + cell
                                                                     + ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()"));
    ASSERT_TRUE (rect.isArray()) << "no cell for track " << track << ", step " << step;
    EXPECT_EQ (evaluateToJson (*view, cell + ".dataset.on"), "\"false\"");
    const auto callsBefore = evaluateToJson (*view, "window.quaroPage.calls()").getIntValue();

    const auto origin = view->getScreenPosition();
    ASSERT_TRUE (quaro::test::clickOnScreen (origin + juce::Point<int> ((int) (double) rect[0], (int) (double) rect[1])));
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return sequencer.getStep (track, step); }, pageTimeoutMs))
        << "the engine never got the step";
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return evaluateToJson (*view, cell + ".dataset.on") == "\"true\""; }))
        << "the cell does not show the step on";
    EXPECT_EQ (evaluateToJson (*view, "window.quaroPage.steps(" + juce::String (track) + ")[" + juce::String (step) + "]"), "true");
    EXPECT_GT (evaluateToJson (*view, "window.quaroPage.calls()").getIntValue(), callsBefore);

    // What a user sees, kept beside the build for a person to look at.
    quaro::test::runMessageLoopUntil ([] { return false; }, 300);
    const auto shot = ScreenCapture::grab (editor->getScreenBounds());
    ASSERT_TRUE (shot.has_value());
    const juce::File artifacts (QUARO_TEST_ARTIFACTS_DIR);
    ASSERT_TRUE (artifacts.createDirectory());
    {
        const auto file = artifacts.getChildFile ("editor-page.png");
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk() && juce::PNGImageFormat().writeImageToStream (*shot, stream));
    }
    EXPECT_GT (ScreenCapture::luminanceDeviation (*shot), 1.0) << "the window is one flat colour";

    // The live values of one tick into the page: what one tick costs the
    // message thread, and how many events a second the page takes in.
    LiveValueTicker ticker (*processor, [] (int) {});
    int events = 0;
    const LiveValueTicker::EmitEvent emit = [&] (const juce::Identifier& id, const juce::var& payload)
    {
        view->emitEventIfLoaded (id, payload);
        ++events;
    };
    constexpr int ticks = 200;
    double tickMs = 0.0;
    const auto sendingFrom = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < ticks; ++i)
    {
        const auto tickFrom = juce::Time::getMillisecondCounterHiRes();
        ticker.tick (emit);
        tickMs += juce::Time::getMillisecondCounterHiRes() - tickFrom;
    }
    // Events and evaluations share one ordered pipe: the answer comes after the page handled them all.
    EXPECT_TRUE (pageIsReady (*view));
    const auto eventsPerSecond = events * 1000.0 / (juce::Time::getMillisecondCounterHiRes() - sendingFrom);
    tickMs /= ticks;

    const auto after = renderFromTheStart (barSamples + blockSize);

    editor.reset();

    // The new hit sits in its step (the voices vary a little from hit to
    // hit, so the rest of the bar is compared as a whole, without the step
    // and the one its tail rings into).
    const auto latency = processor->getLatencySamples();
    const auto stepPower = [&] (const std::vector<float>& audio, int s) { return power (audio, s * samplesPerStep() + latency, samplesPerStep()); };
    EXPECT_GT (stepPower (after, step), 3.0 * stepPower (before, step) + 1.0e-6) << "no new hit at step " << step;

    double restBefore = 0.0, restAfter = 0.0;
    for (int s = 0; s < 16; ++s)
        if (s != step && s != step + 1)
        {
            restBefore += stepPower (before, s);
            restAfter += stepPower (after, s);
        }
    ASSERT_GT (restBefore, 0.0) << "the song is silent";
    EXPECT_NEAR (restAfter / restBefore, 1.0, 0.3) << "the click changed more than its step";

    std::cout << "[ report ] first paint " << juce::roundToInt (firstPaintMs) << " ms (goal under 1000; "
              << juce::roundToInt (constructedMs) << " ms starting the web engine; the page parsed "
              << juce::roundToInt ((double) pageTimes[0]) << " ms and ready " << juce::roundToInt ((double) pageTimes[1])
              << " ms after its navigation began), one tick "
              << juce::String (tickMs, 3) << " ms, " << juce::roundToInt (eventsPerSecond) << " events/s into the page" << std::endl;
    RecordProperty ("first_paint_ms", juce::roundToInt (firstPaintMs));
    RecordProperty ("engine_start_ms", juce::roundToInt (constructedMs));
    RecordProperty ("tick_us", juce::roundToInt (tickMs * 1000.0));
    RecordProperty ("events_per_second", juce::roundToInt (eventsPerSecond));

    // Generous bounds: a loaded machine may miss the goals; a broken page misses these.
    EXPECT_LT (firstPaintMs, 20000.0);
    EXPECT_LT (tickMs, 33.0);
    EXPECT_GT (eventsPerSecond, 100.0);
}
