// The web view's costs against the real engine, under an X display:
//  - a native function round trip (page -> plug-in -> page), timed in a loop in the page;
//  - events pushed into the page per second;
//  - the time from creating the view to the page's first event.
// Run with DISPLAY set (for example under "Xvfb :71").

#include "editor/ProtectedWebView.h"
#include "editor/page/TestPageResources.h"

#include <benchmark/benchmark.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <dlfcn.h>
#include <map>

namespace juce
{
// The framework's own blocking dispatch of one message (its Linux event loop).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr int roundTripsPerBatch = 200;
constexpr int eventsPerBatch = 1000;
constexpr int timeoutMs = 20000;

/** Wakes the message loop now and then, so a deadline is noticed even when
    nothing else arrives. */
struct Heartbeat : private juce::Timer
{
    Heartbeat() { startTimer (50); }
    void timerCallback() override {}
};

/** Runs the message loop the way a host does, waking for each message as it
    arrives; runDispatchLoopUntil sleeps 1 ms whenever the queue is empty,
    which would be measured as latency. */
bool runLoopUntil (const std::function<bool()>& done)
{
    const Heartbeat heartbeat;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::dispatchNextMessageOnSystemQueue (false);
    }

    return true;
}

/** One desktop window with the editor's web view on the protocol test page. */
struct Page
{
    Page()
    {
        auto options = vurn::WebBrowserComponent::Options()
                           .withNativeIntegrationEnabled()
                           .withResourceProvider (quaro::test::getTestPageResource)
                           .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args, auto complete) { complete (args.isEmpty() ? juce::var() : args[0]); });

        for (const auto* id : { "pageReady", "roundTripsDone", "countDone" })
            options = options.withEventListener (id, [this, name = juce::String (id)] (const juce::var& payload) { events[name].push_back (payload); });

        window.setBounds (0, 0, 480, 360);
        window.addToDesktop (0);
        window.setVisible (true);

        view = std::make_unique<ProtectedWebView> (options);
        view->setBounds (window.getLocalBounds());
        window.addAndMakeVisible (*view);
        view->goToURL (vurn::WebBrowserComponent::resourceProviderRoot());
    }

    bool waitFor (const juce::String& eventId, size_t count)
    {
        return runLoopUntil ([&] { return events[eventId].size() >= count; });
    }

    juce::Component window;
    std::unique_ptr<ProtectedWebView> view;
    std::map<juce::String, std::vector<juce::var>> events;
};

void nativeFunctionRoundTrip (benchmark::State& state)
{
    Page page;

    if (! page.waitFor ("pageReady", 1) || ! runLoopUntil ([&] { return page.view->isPageLoaded(); }))
        return state.SkipWithError ("the page did not load");

    double pageMilliseconds = 0.0;
    size_t batches = 0;

    for (auto _ : state)
    {
        page.view->evaluateJavascript ("quaroTest.runRoundTrips(" + juce::String (roundTripsPerBatch) + ")");

        if (! page.waitFor ("roundTripsDone", ++batches))
            return state.SkipWithError ("the round trips did not finish");

        pageMilliseconds += (double) page.events["roundTripsDone"].back()["milliseconds"];
    }

    const auto calls = (double) state.iterations() * roundTripsPerBatch;
    state.counters["page_us_per_call"] = pageMilliseconds * 1000.0 / calls;
    state.counters["calls"] = benchmark::Counter (calls, benchmark::Counter::kIsRate);
}

void eventThroughput (benchmark::State& state)
{
    Page page;

    if (! page.waitFor ("pageReady", 1) || ! runLoopUntil ([&] { return page.view->isPageLoaded(); }))
        return state.SkipWithError ("the page did not load");

    // A payload of the size of a typical live-value event.
    auto* object = new juce::DynamicObject();
    const juce::var payload (object);
    object->setProperty ("total", eventsPerBatch);
    object->setProperty ("levels", juce::Array<juce::var> { 0.25, 0.5, 0.125, 0.0625, 0.75, 0.375, 0.1875, 0.875 });

    size_t batches = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < eventsPerBatch; ++i)
            page.view->emitEventIfLoaded ("countedEvent", payload);

        if (! page.waitFor ("countDone", ++batches))
            return state.SkipWithError ("the page missed events");
    }

    state.counters["events"] = benchmark::Counter ((double) state.iterations() * eventsPerBatch, benchmark::Counter::kIsRate);
}

void viewCreationToFirstEvent (benchmark::State& state)
{
    for (auto _ : state)
    {
        Page page;

        if (! page.waitFor ("pageReady", 1))
            return state.SkipWithError ("the page did not load");

        state.PauseTiming(); // closing the child is not part of the figure
        page.view.reset();
        state.ResumeTiming();
    }
}

/** The host's job in a plug-in: X errors are reported, not fatal. */
void installHostLikeXErrorHandler()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto* setHandler = reinterpret_cast<SetHandler> (::dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}
} // namespace

BENCHMARK (nativeFunctionRoundTrip)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK (eventThroughput)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK (viewCreationToFirstEvent)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

int main (int argc, char** argv)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::fprintf (stderr, "WebViewBench needs an X display: set DISPLAY (for example under Xvfb).\n");
        return 1;
    }

    installHostLikeXErrorHandler();
    juce::ScopedJuceInitialiser_GUI gui;

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
