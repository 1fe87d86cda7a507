#include "RealPageFixture.h"

#include "ScreenCapture.h"
#include "editor/LiveValueTicker.h"
#include "editor/webview/WebBrowserPlatform.h"
#include "effects/DelayProcessor.h"
#include "sequencer/SequencerTrack.h"
#include "state/SequencerStateManager.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

// Xlib's macros (None, Bool, Status) would break the headers before it: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
double wallClockMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::system_clock::now().time_since_epoch()).count();
}

/** The stages of the web view child's start that it wrote to its trace file,
    in order, as wall clock milliseconds; a load's stages only once the page's
    navigation was asked for, not those of the blank page before it. */
std::vector<std::pair<juce::String, double>> childStages (const juce::File& trace)
{
    std::vector<std::pair<juce::String, double>> stages;
    bool navigating = false;
    for (const auto& line : juce::StringArray::fromLines (trace.loadFileAsString()))
    {
        const auto name = line.upToFirstOccurrenceOf (" ", false, false);
        if (name.isEmpty() || (name.startsWith ("load-") && ! navigating))
            continue;
        navigating = navigating || name == "navigate";
        if (std::none_of (stages.begin(), stages.end(), [&] (const auto& s) { return s.first == name; }))
            stages.emplace_back (name, line.fromFirstOccurrenceOf (" ", false, false).getDoubleValue());
    }
    return stages;
}
/** Lowest and highest of a few figures, as "lo–hi". */
juce::String range (std::vector<double> values)
{
    if (values.empty())
        return "-";
    const auto [lo, hi] = std::minmax_element (values.begin(), values.end());
    return juce::String (juce::roundToInt (*lo)) + "-" + juce::String (juce::roundToInt (*hi));
}
} // namespace

/** What a window showed, frame by frame, read from the X server on a
    thread of its own while the message thread opens the editor: for each
    frame once the window is viewable, the share of its pixels in the
    page's background colour and the share of light ones (a white or grey
    flash). */
class FrameWatcher
{
public:
    struct Frame
    {
        double pageColour = 0.0, light = 0.0;
    };

    explicit FrameWatcher (juce::uint32 pageArgb) : page (pageArgb)
    {
        watcher = std::thread ([this] { run(); });
    }

    ~FrameWatcher() { stop(); }

    void watch (Window window) { target.store (window); }

    std::vector<Frame> stop()
    {
        running.store (false);
        if (watcher.joinable())
            watcher.join();
        return frames;
    }

private:
    void run()
    {
        auto* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        while (running.load())
        {
            const auto window = target.load();
            XWindowAttributes attributes {};
            if (window == 0 || XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
                continue;
            }
            if (auto* image = XGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap))
            {
                Frame frame;
                const auto near = [] (unsigned long a, unsigned long b) { return std::abs ((int) a - (int) b) <= 2; };
                long count = 0;
                for (int y = 0; y < image->height; y += 4)
                    for (int x = 0; x < image->width; x += 4, ++count)
                    {
                        const auto pixel = XGetPixel (image, x, y);
                        const auto r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
                        if (near (r, (page >> 16) & 0xff) && near (g, (page >> 8) & 0xff) && near (b, page & 0xff))
                            frame.pageColour += 1.0;
                        if (r + g + b > 3 * 160)
                            frame.light += 1.0;
                    }
                XDestroyImage (image);
                frame.pageColour /= (double) juce::jmax (1L, count);
                frame.light /= (double) juce::jmax (1L, count);
                frames.push_back (frame);
            }
        }
        XCloseDisplay (display);
    }

    const juce::uint32 page;
    std::atomic<Window> target { 0 };
    std::atomic<bool> running { true };
    std::vector<Frame> frames;
    std::thread watcher;
};

class WebEditorNewPageTest : public RealPageFixture
{
protected:
    bool pageIsReady() { return evaluateToJson ("window.quaroPage !== undefined && window.quaroPage.ready === true") == "true"; }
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

    const juce::File trace (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quaro-webview-trace-" + juce::String (juce::Time::currentTimeMillis()) + ".txt"));
    trace.deleteFile();
    ::setenv ("QUARO_WEBVIEW_TRACE", trace.getFullPathName().toRawUTF8(), 1);

    const auto openedAt = juce::Time::getMillisecondCounterHiRes();
    const auto openedAtWallMs = wallClockMs();
    editor = std::make_unique<WebEditorNew> (*processor);
    const auto constructedMs = juce::Time::getMillisecondCounterHiRes() - openedAt; // the web engine has started
    ::unsetenv ("QUARO_WEBVIEW_TRACE");
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    view = editor->getWebView();
    ASSERT_NE (view, nullptr);
    ASSERT_TRUE (view->getEngineFailureMessage().isEmpty()) << view->getEngineFailureMessage();

    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return pageIsReady(); }, pageTimeoutMs))
        << "window.quaroPage never became ready: " << evaluateToJson ("typeof window.quaroPage");
    const auto readyMs = juce::Time::getMillisecondCounterHiRes() - openedAt;
    expectViewportFillsTheView();
    // Where the page's part of it went, from the navigation's start: its document parsed, and now (ready).
    const auto pageTimes = juce::JSON::parse (evaluateToJson ("(() => { const n = performance.getEntriesByType('navigation')[0];"
                                                                     " return [n ? n.domContentLoadedEventEnd : -1, performance.now()]; })()"));
    // React commits the first full state right after the store takes it in; the
    // frame after is painted, then the lower panels follow.
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return evaluateToJson ("performance.getEntriesByName('quaro:panels').length") == "1"; }, pageTimeoutMs));
    // Each stage of the start, from the child's trace and the page's own marks, after the construction began.
    auto stages = childStages (trace);
    // The child reports its window before its engine's slow first start, so the editor's construction goes on meanwhile.
    {
        juce::StringArray order;
        for (const auto& stage : stages)
            if (stage.first == "reported" || stage.first == "engine" || stage.first == "navigate")
                order.add (stage.first);
        EXPECT_EQ (order.joinIntoString (" "), "reported engine navigate");
    }
    stages.emplace_back ("constructed", openedAtWallMs + constructedMs);
    {
        const auto marks = juce::JSON::parse (evaluateToJson ("(() => { const n = performance.getEntriesByType('navigation')[0];"
                                                              " const at = (t) => performance.timeOrigin + t;"
                                                              " return [['page-dom-parsed', n ? at(n.domContentLoadedEventEnd) : -1]]"
                                                              ".concat(performance.getEntriesByType('mark').filter((m) => m.name.startsWith('quaro:'))"
                                                              ".map((m) => [m.name.slice(6), at(m.startTime)])); })()"));
        ASSERT_TRUE (marks.isArray());
        for (const auto& mark : *marks.getArray())
            stages.emplace_back (mark[0].toString(), (double) mark[1]);
    }
    trace.deleteFile();
    std::stable_sort (stages.begin(), stages.end(), [] (const auto& a, const auto& b) { return a.second < b.second; });
    juce::StringArray breakdown;
    for (const auto& [name, at] : stages)
        breakdown.add (name + " " + juce::String (juce::roundToInt (at - openedAtWallMs)));
    // Every stage of the start was seen, those before the page's state came in before it reported ready.
    const auto stageMs = [&] (const char* name)
    {
        const auto found = std::find_if (stages.begin(), stages.end(), [&] (const auto& s) { return s.first == name; });
        return found != stages.end() ? found->second - openedAtWallMs : -1.0;
    };
    for (const auto* expected : { "exec", "gtk", "view", "navigate", "script", "state-asked", "state-received", "committed", "painted", "panels" })
    {
        ASSERT_GE (stageMs (expected), 0.0) << expected << " is missing from the start's stages: " << breakdown.joinIntoString (", ");
        if (juce::String (expected) != "committed" && juce::String (expected) != "painted" && juce::String (expected) != "panels")
        {
            // The page's marks reach the wall clock through its engine's own
            // clocks, which a loaded machine can read a few milliseconds apart.
            EXPECT_LE (stageMs (expected), readyMs + 50.0) << expected;
        }
    }
    // The state's frame is painted before the panels that follow it mount (the
    // page's clock may be coarsened to whole milliseconds).
    EXPECT_LE (stageMs ("committed"), stageMs ("painted"));
    EXPECT_LE (stageMs ("painted"), stageMs ("panels"));
    const auto firstPaintMs = stageMs ("painted");

    // The page's own model of the tracks is the song's.
    {
        const auto song = processor->getStateManager()->getStateSnapshot().tracks;
        ASSERT_GT (song.size(), 6u) << "the master and the demo song's six tracks";
        const auto shown = juce::JSON::parse (evaluateToJson ("window.quaroPage.tracks()"));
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
    const auto selector = "[data-step-cell][data-track-index=\"" + juce::String (track) + "\"][data-step-index=\"" + juce::String (step) + "\"]";
    const auto cell = "document.querySelector(" + juce::JSON::toString (selector) + ")";
    ASSERT_TRUE (centreOf (selector).has_value()) << "no cell for track " << track << ", step " << step;
    EXPECT_EQ (evaluateToJson (cell + ".dataset.on"), "\"false\"");
    const auto callsBefore = evaluateToJson ("window.quaroPage.calls()").getIntValue();

    ASSERT_TRUE (clickOn (selector));
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return sequencer.getStep (track, step); }, pageTimeoutMs))
        << "the engine never got the step";
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return evaluateToJson (cell + ".dataset.on") == "\"true\""; }))
        << "the cell does not show the step on";
    EXPECT_EQ (evaluateToJson ("window.quaroPage.steps(" + juce::String (track) + ")[" + juce::String (step) + "]"), "true");
    EXPECT_GT (evaluateToJson ("window.quaroPage.calls()").getIntValue(), callsBefore);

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
    EXPECT_TRUE (pageIsReady());
    const auto eventsPerSecond = events * 1000.0 / (juce::Time::getMillisecondCounterHiRes() - sendingFrom);
    tickMs /= ticks;

    const auto after = renderFromTheStart (barSamples + blockSize);

    // What reading the whole state costs the page's engine: its values written
    // back as text, and the same with each float in its shortest form.
    const auto parsing = juce::JSON::parse (awaitToJson (
        "window.quaroPage.send(60).then((r) => {"
        " const sent = JSON.stringify(r.reply); const f = new Float32Array(1);"
        " const shortest = sent.replace(/-?\\d+\\.\\d+(e[-+]?\\d+)?/g, (n) => { f[0] = +n; if (f[0] !== +n) return n;"
        "   for (let p = 1; p < 10; p++) { const s = (+n).toPrecision(p); f[0] = +s; if (f[0] === +n) return String(+s); } return n; });"
        " const time = (text) => { let best = 1e9; for (let i = 0; i < 15; i++) { const t = performance.now(); JSON.parse(text); best = Math.min(best, performance.now() - t); } return best; };"
        " return [sent.length, time(sent), shortest.length, time(shortest)]; })"));
    ASSERT_TRUE (parsing.isArray() && parsing.size() == 4) << juce::JSON::toString (parsing);
    EXPECT_GT ((int) parsing[0], 1000) << "the state the page reads has its tracks";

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

    std::cout << "[ report ] first paint " << juce::roundToInt (firstPaintMs) << " ms, the panels after it "
              << juce::roundToInt (stageMs ("panels")) << " ms, seen ready " << juce::roundToInt (readyMs) << " ms (goal under 1000; "
              << juce::roundToInt (constructedMs) << " ms starting the web engine; the page parsed "
              << juce::roundToInt ((double) pageTimes[0]) << " ms and ready " << juce::roundToInt ((double) pageTimes[1])
              << " ms after its navigation began), one tick "
              << juce::String (tickMs, 3) << " ms, " << juce::roundToInt (eventsPerSecond) << " events/s into the page" << std::endl;
    std::cout << "[ report ] first paint stages, ms after the editor's construction began: " << breakdown.joinIntoString (", ") << std::endl;
    std::cout << "[ report ] JSON.parse of the full state in the page's engine (the reply written back by JSON.stringify): " << (int) parsing[0] << " bytes parse in " << juce::String ((double) parsing[1], 1)
              << " ms; with floats in their shortest form " << (int) parsing[2] << " bytes in " << juce::String ((double) parsing[3], 1) << " ms" << std::endl;
    RecordProperty ("first_paint_ms", juce::roundToInt (firstPaintMs));
    RecordProperty ("engine_start_ms", juce::roundToInt (constructedMs));
    RecordProperty ("tick_us", juce::roundToInt (tickMs * 1000.0));
    RecordProperty ("events_per_second", juce::roundToInt (eventsPerSecond));

    // Generous bounds: a loaded machine (a CI run beside other web views on
    // two cores) may miss the goals by far; a broken page or pipe misses these.
    EXPECT_LT (firstPaintMs, (double) pageTimeoutMs);
    EXPECT_LT (tickMs, 100.0);
    EXPECT_GT (eventsPerSecond, 30.0);
}

// With Sync on, a delay plays the note nearest its time at the song's tempo:
// the knob names that note and its time, as the engine plays them, not the
// time it was set to.
TEST_F (WebEditorNewPageTest, ASyncedDelayShowsTheNoteTheEnginePlaysAndItsTimeAtTheSongsTempo)
{
    if (! runOnPrivateDisplay())
        return;

    constexpr int track = 1; // the kick, which the page selects first
    auto& sequencer = processor->getSequencer();
    sequencer.setTrackParameter (track, "delay_enabled", 1.0f);
    sequencer.setTrackParameter (track, "delay_sync", 1.0f);
    sequencer.setTrackParameter (track, "delay_time", 397.3f);
    processor->getStateManager()->refreshStateFromSequencer();
    renderFromTheStart (blockSize);
    const auto& line = sequencer.getTrack (track)->delayProcessor->getLeftLine();
    const juce::String played (line.division);
    const auto playedMs = juce::String (juce::roundToInt (line.timeSeconds * 1000.0f)) + " ms";
    ASSERT_EQ (played, "1/8.") << "the engine no longer plays a dotted eighth for 397.3 ms at " << tempo << " BPM";

    ASSERT_NE (openEditor(), nullptr);
    ASSERT_EQ (evaluateToJson ("(() => { const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === 'Effects');"
                               " if (tab) tab.dataset.probe = 'effects'; return tab !== undefined; })()"),
               "true");
    ASSERT_TRUE (clickOn ("[data-probe=\"effects\"]"));
    const auto slot = "[data-testid=\"effect-chain\"][data-track-index=\"" + juce::String (track) + "\"] button[aria-label=\"Delay parameters\"]";
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return centreOf (slot).has_value(); }, pageTimeoutMs)) << "no delay in the kick's chain";
    ASSERT_TRUE (clickOn (slot));

    const auto shown = [&] { return juce::JSON::parse (evaluateToJson ("['text', 'time'].map((p) => document.querySelector(`[data-testid=\"param-delay_time-${p}\"]`)?.textContent ?? null)")); };
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return shown()[0].toString() == played; }, pageTimeoutMs))
        << "the delay's knob shows " << juce::JSON::toString (shown()) << ", the engine plays " << played << " (" << playedMs << ")";
    EXPECT_EQ (shown()[1].toString(), playedMs);
    EXPECT_TRUE (keepPicture ("editor-delay-synced.png"));
}

TEST_F (WebEditorNewPageTest, FromItsFirstFrameTheWindowShowsThePagesBackgroundAndNoFlashOfAnotherColour)
{
    if (! runOnPrivateDisplay())
        return;

    FrameWatcher watcher (WebEditorNew::pageBackground);
    editor = std::make_unique<WebEditorNew> (*processor);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    watcher.watch ((Window) (std::uintptr_t) editor->getWindowHandle());
    editor->setVisible (true);
    view = editor->getWebView();
    ASSERT_NE (view, nullptr);
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return pageIsReady(); }, pageTimeoutMs));
    const auto frames = watcher.stop();

    // The window's first frame, before anything of the page is drawn, is the
    // page's background; no frame is a flash of white or grey (the page's
    // own light text and marks are a few per cent of a frame).
    ASSERT_FALSE (frames.empty()) << "no frame of the window was seen";
    EXPECT_GT (frames.front().pageColour, 0.95) << "the first frame is not the page's background";
    const auto worst = std::max_element (frames.begin(), frames.end(), [] (const auto& a, const auto& b) { return a.light < b.light; });
    EXPECT_LT (worst->light, 0.3) << "frame " << (worst - frames.begin()) << " of " << frames.size() << " is " << juce::roundToInt (worst->light * 100.0) << " % light";
    std::cout << "[ report ] " << frames.size() << " frames seen while the editor opened; the first " << juce::roundToInt (frames.front().pageColour * 100.0)
              << " % the page's background, the lightest " << juce::roundToInt (worst->light * 100.0) << " % light" << std::endl;
}

// What the web engine alone costs before a page shows: the editor's web view,
// with its settings and its way of serving files, loading a page of a few
// bytes whose one script marks itself and the frame after it.
TEST_F (WebEditorNewPageTest, APageOfAFewBytesInTheSameViewShowsTheEnginesOwnShareOfTheFirstPaint)
{
    if (! runOnPrivateDisplay())
        return;

    static constexpr char html[] = "<!doctype html><body style=\"background:#270e2a;color:#fff\">.<script>performance.mark('quaro:script');"
                                   "requestAnimationFrame(()=>setTimeout(()=>{performance.mark('quaro:painted');window.painted=true;}));"
                                   "</script>";
    int served = 0;
    const auto provider = [&] (const juce::String& path) -> std::optional<vurn::WebBrowserComponent::Resource>
    {
        if (path != "/")
            return std::nullopt;
        ++served;
        vurn::WebBrowserComponent::Resource page { std::vector<std::byte> (sizeof (html) - 1), "text/html" };
        std::memcpy (page.data.data(), html, page.data.size());
        return page;
    };

    constexpr int runs = 5;
    std::vector<double> toScript, toPaint, toLoadStart, loadToScript, shown;
    for (int run = 0; run < runs; ++run)
    {
        const juce::File trace (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile ("quaro-webview-floor-" + juce::String (juce::Time::currentTimeMillis()) + ".txt"));
        trace.deleteFile();
        ::setenv ("QUARO_WEBVIEW_TRACE", trace.getFullPathName().toRawUTF8(), 1);
        const auto openedAt = juce::Time::getMillisecondCounterHiRes();
        auto floorView = std::make_unique<ProtectedWebView> (WebEditorNew::makeWebViewOptions (provider));
        ::unsetenv ("QUARO_WEBVIEW_TRACE");
        view = floorView.get();
        ASSERT_TRUE (view->getEngineFailureMessage().isEmpty()) << view->getEngineFailureMessage();
        view->setBounds (0, 0, WebEditorNew::defaultWidth, WebEditorNew::defaultHeight);
        view->addToDesktop (0);
        view->setVisible (true);
        view->goToURL (vurn::WebBrowserComponent::resourceProviderRoot());

        ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return evaluateToJson ("window.painted === true") == "true"; }, pageTimeoutMs))
            << "the page of a few bytes never painted: " << evaluateToJson ("document.documentElement.outerHTML");
        shown.push_back (juce::Time::getMillisecondCounterHiRes() - openedAt);

        const auto marks = juce::JSON::parse (evaluateToJson ("['quaro:script', 'quaro:painted'].map((n) => performance.timeOrigin"
                                                              " + performance.getEntriesByName(n)[0].startTime)"));
        const auto stages = childStages (trace);
        trace.deleteFile();
        const auto stageAt = [&] (const char* name)
        {
            const auto found = std::find_if (stages.begin(), stages.end(), [&] (const auto& s) { return s.first == name; });
            return found != stages.end() ? found->second : -1.0;
        };
        const auto exec = stageAt ("exec"), loadStarted = stageAt ("load-started");
        ASSERT_GT (exec, 0.0) << "the child traced no start";
        ASSERT_GT (loadStarted, exec) << "the child traced no load of the page";
        ASSERT_TRUE (marks.isArray() && marks.size() == 2);
        const auto script = (double) marks[0], painted = (double) marks[1];
        // Each stage follows the one before it.
        EXPECT_GT (script, loadStarted);
        EXPECT_GT (painted, script);
        toLoadStart.push_back (loadStarted - exec);
        loadToScript.push_back (script - loadStarted);
        toScript.push_back (script - exec);
        toPaint.push_back (painted - exec);

        view = nullptr;
        floorView.reset();
    }
    EXPECT_EQ (served, runs) << "each view asked for the page once, through the provider";

    std::cout << "[ report ] the engine's floor over " << runs << " views of a page of " << sizeof (html) - 1
              << " bytes, ms: exec to load-started " << range (toLoadStart) << ", load-started to its script " << range (loadToScript)
              << ", exec to its script " << range (toScript) << ", exec to the frame after it " << range (toPaint)
              << "; construction to painted, seen from the editor's side " << range (shown) << std::endl;
    RecordProperty ("floor_exec_to_paint_ms", juce::roundToInt (*std::max_element (toPaint.begin(), toPaint.end())));
    EXPECT_LT (*std::max_element (shown.begin(), shown.end()), 20000.0);
}

TEST_F (WebEditorNewPageTest, ANewSongOverTheHostRestoredSongAsksFirstAndCancelKeepsIt)
{
    if (! runOnPrivateDisplay())
        return;

    // The demo song came from the host's session: no file of its own, nothing
    // marked as changed, and still a song a user would lose.
    ASSERT_NE (openEditor(), nullptr);
    const int tracks = processor->getSequencer().getNumTracks();
    ASSERT_GT (tracks, 2);
    const auto prompt = [&] { return evaluateToJson ("document.querySelector('[data-testid=discard-prompt]')?.textContent ?? ''"); };

    ASSERT_EQ (evaluateToJson ("(() => { const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('Presets'));"
                               " tab?.click(); return !! tab; })()"), "true");
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return evaluateToJson ("!! document.querySelector('[data-testid=preset-new]')") == "true"; }));
    ASSERT_TRUE (clickOn ("[data-testid=preset-new]"));
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return prompt().contains ("start a new song"); })) << prompt();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    keepPicture ("editor-new-asks-first.png");
    EXPECT_EQ (processor->getSequencer().getNumTracks(), tracks) << "nothing is replaced before the answer";

    // Cancel, the second of Discard changes, Cancel and Save first.
    ASSERT_TRUE (clickOn ("[data-testid=discard-prompt] button:nth-of-type(2)"));
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return prompt() == "\"\""; })) << prompt();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (processor->getSequencer().getNumTracks(), tracks);
    EXPECT_EQ (evaluateToJson ("window.quaroPage.tracks().length"), juce::String (tracks));
}

// The page's engine dies under the open editor: the host goes on, the editor
// lays its panel over the dead view, and the panel's button brings the page
// back with a new engine.
TEST_F (WebEditorNewPageTest, AfterItsEngineDiedThePanelsButtonBringsThePageBackWithANewEngine)
{
    if (! runOnPrivateDisplay())
        return;

    ASSERT_NE (openEditor(), nullptr);
    const auto before = quaro::test::webViewChildProcesses();
    ASSERT_EQ (before.size(), 1u);
    ASSERT_EQ (::kill (before[0], SIGKILL), 0);

    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([this] { return editor->getUnavailableView() != nullptr; }, 5000));
    EXPECT_EQ (view->getEngineFailureMessage(), "The WebKitGTK process exited unexpectedly after the web engine started.");
    EXPECT_TRUE (quaro::test::webViewChildProcesses().empty()) << "the dead child is reaped at once";
    auto* panel = editor->getUnavailableView();
    EXPECT_TRUE (panel->isShowing());
    EXPECT_EQ (panel->getBounds(), editor->getLocalBounds());
    ASSERT_NE (panel->getReopenButton(), nullptr);
    EXPECT_TRUE (keepPicture ("engine-died-panel.png"));

    panel->getReopenButton()->triggerClick();
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([this] { return editor->getUnavailableView() == nullptr; }, 5000));
    view = editor->getWebView();
    ASSERT_NE (view, nullptr);
    EXPECT_TRUE (view->getEngineFailureMessage().isEmpty());
    const auto after = quaro::test::webViewChildProcesses();
    ASSERT_EQ (after.size(), 1u);
    EXPECT_NE (after[0], before[0]);

    const auto ready = [this] { return evaluateToJson ("window.quaroPage !== undefined && window.quaroPage.ready === true") == "true"; };
    EXPECT_TRUE (quaro::test::runMessageLoopUntil (ready, pageTimeoutMs)) << "the page did not come back";
    EXPECT_TRUE (editor->isPageConnected()) << "the new page has connected to the engine";
}

// The page's engine hangs in its setup and never shows its window: the
// editor opens without waiting for it and keeps the message loop going, after
// the handshake's bound says the interface is unavailable, and the panel's
// button brings the page back with a new engine.
TEST_F (WebEditorNewPageTest, AnEngineThatNeverShowsItsWindowGetsThePanelWhoseButtonBringsThePage)
{
    if (! runOnPrivateDisplay())
        return;

    using Platform = vurn::WebBrowserComponent::Impl::Platform;
    // A name of its own (tests run side by side), removed however the test ends.
    const juce::TemporaryFile markerFile ("hang-marker");
    const auto& marker = markerFile.getFile();
    const quaro::test::ScopedEnvironmentVariable modules ("GTK3_MODULES", QUARO_HANGING_GTK_MODULE);
    const quaro::test::ScopedEnvironmentVariable once ("QUARO_TEST_HANG_ONCE", marker.getFullPathName().toRawUTF8());

    const auto opening = juce::Time::getMillisecondCounterHiRes();
    editor = std::make_unique<WebEditorNew> (*processor);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - opening, 1000.0 * quaro::test::timeBoundScale) << "the editor waited for its engine";
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);

    // Between two looks the loop ran its messages: the longest gap is the longest the thread was held.
    auto last = juce::Time::getMillisecondCounterHiRes(), longestGap = 0.0;
    const auto unavailable = [&]
    {
        const auto t = juce::Time::getMillisecondCounterHiRes();
        longestGap = juce::jmax (longestGap, t - std::exchange (last, t));
        return editor->getUnavailableView() != nullptr;
    };
    ASSERT_TRUE (quaro::test::runMessageLoopUntil (unavailable, 2 * Platform::handshakeTimeoutMs * quaro::test::timeBoundScale));
    const auto waited = juce::Time::getMillisecondCounterHiRes() - opening;
    EXPECT_TRUE (marker.existsAsFile()) << "no engine hung in its setup";
    EXPECT_GE (waited, (double) Platform::handshakeTimeoutMs) << "given up on before the handshake's bound";
    // Held only while it gives up: the kill's wait (at most 50 ms) and the
    // panel built and drawn, about 100 ms here and 500 on a loaded machine;
    // waiting for the engine would hold it for the handshake's 10 s.
    EXPECT_LT (longestGap, 1000.0 * quaro::test::timeBoundScale) << "the message thread was held";
    EXPECT_EQ (editor->getWebView()->getEngineFailureMessage(), Platform::startTimedOutText);
    EXPECT_FALSE (editor->getWebView()->isEngineMissing());
    EXPECT_TRUE (quaro::test::webViewChildProcesses().empty()) << "the hanging engine was left running";
    std::cout << "[ report ] an engine that never showed its window: given up on after " << juce::roundToInt (waited)
              << " ms, the message thread held at most " << juce::roundToInt (longestGap) << " ms" << std::endl;

    auto* panel = editor->getUnavailableView();
    ASSERT_NE (panel->getReopenButton(), nullptr);
    panel->getReopenButton()->triggerClick();
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([this] { return editor->getUnavailableView() == nullptr; }, 5000));
    view = editor->getWebView();
    ASSERT_NE (view, nullptr);
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([this] { return pageIsReady(); }, pageTimeoutMs)) << "the page did not come";
    EXPECT_TRUE (editor->isPageConnected());
}

// The host's transport gives 120 BPM: the page's tempo field shows the
// host's tempo, read-only with a tooltip saying so, a click on it types
// nothing, and a tempo the host moves to shows without a full update.
TEST_F (WebEditorNewPageTest, TheTempoFieldShowsTheHostsTempoReadOnlyAndFollowsIt)
{
    if (! runOnPrivateDisplay())
        return;

    juce::AudioBuffer<float> buffer (juce::jmax (2, processor->getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    const auto hostPlaysAt = [&] (double bpm)
    {
        head.info.setBpm (bpm);
        head.info.setIsPlaying (true);
        buffer.clear();
        processor->processBlock (buffer, midi);
    };
    hostPlaysAt (120.0);
    ASSERT_NE (openEditor(), nullptr);

    const auto field = [&] (const char* what) { return evaluateToJson (juce::String ("document.querySelector('[data-testid=tempo]').") + what); };
    const auto tooltip = [&] { return evaluateToJson ("document.querySelector('[data-testid=tempo]').closest('label').title"); };
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return tooltip().contains ("The host sets the tempo"); })) << tooltip();
    EXPECT_EQ (field ("value"), "\"120.0\"");

    ASSERT_TRUE (clickOn ("[data-testid=tempo]"));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (field ("readOnly"), "true") << "a click types no tempo";
    keepPicture ("editor-host-tempo.png");

    hostPlaysAt (96.0);
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return field ("value") == "\"96.0\""; })) << field ("value");
    EXPECT_DOUBLE_EQ (processor->getSequencer().getTempo(), 96.0);
}
