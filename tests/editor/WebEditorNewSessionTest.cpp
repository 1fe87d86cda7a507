/*
 * Drives the plug-in's page inside its editor and checks that page, sequencer and rendered audio
 * still match after edits. The fixture builds a small song, and a test then edits it by real
 * clicks and drags, by the page's store actions, by messages over its bridge, or straight on the
 * engine. Page and engine learn of each other's changes asynchronously, so results are mostly
 * polled while the message loop turns rather than read once. Audio checks set one rendered bar
 * against another from the same test, step by step, so a baseline has to be rendered before the
 * edit it judges.
 */
#include "RealPageFixture.h"

#include "editor/actions/ActionCodes.h"
#include "shell/DataFolder.h"

#include <set>

// Sessions a user has with the plug-in, through the real page in the real
// editor: clicks on the page, the page's own store actions and its bridge.
// After each step the page and the engine must agree, and a render of the
// song's first bar must change where the step says it should.
namespace
{
// The renders and the audio measures cover this one bar, while the page comparison goes further,
// to step 64.
constexpr int barSteps = 16;

/** The code of a named action of the page protocol. */
constexpr int codeNamed (std::string_view name)
{
    for (const auto& action : ActionCodes::named)
        if (action.name == name)
            return action.code;
    // A name the table does not hold gives -1. The callers below use the result as a plain
    // run-time argument, so a misspelt name still compiles and only shows when the page answers.
    return -1;
}

/** Mean square of the signal's first difference over some steps: the highs, where a hi-hat lives and a kick's tail does not. */
double highsAt (const std::vector<float>& audio, const std::vector<int>& steps, int samplesPerStep, int latency)
{
    double sum = 0.0;
    int count = 0;
    // The window starts one sample late because each difference reads the sample before it. With
    // 100 samples a step and a latency of 10, step 2 covers i from 211 to 309, which is 99
    // differences. The check against the audio's size cuts a window that would run past the
    // render.
    for (const auto step : steps)
        for (int i = step * samplesPerStep + latency + 1; i < (step + 1) * samplesPerStep + latency && i < (int) audio.size(); ++i, ++count)
        {
            // Differencing scales a sine by 2 sin(pi f / rate): at 48 kHz that is about 0.026 for
            // 200 Hz and about 1.22 for 10 kHz. A low tail therefore all but vanishes from the sum
            // while a hi-hat stays.
            const auto d = (double) audio[(size_t) i] - audio[(size_t) i - 1];
            sum += d * d;
        }
    // With no steps, or only steps past the end of the audio, count stays 0 and the result is 0
    // instead of a division by zero.
    return sum / juce::jmax (1, count);
}
} // namespace

// Holds the song the tests share, the comparison of page and engine, and the measures taken from a
// rendered bar. Track 0 is the master row, so the loops over playing tracks start at 1.
class WebEditorNewSessionTest : public RealPageFixture
{
protected:
    Sequencer& sequencer() { return processor->getSequencer(); }

    /** What the page shows that the engine does not hold, or nothing. */
    juce::String disagreement()
    {
        // One script fetches tracks, steps, tempo and pattern together, so the values belong to
        // the same moment of the page. The comparison then stops at the first difference and words
        // it for the failure message; an empty string means both sides agree.
        auto& seq = sequencer();
        const auto shown = juce::JSON::parse (evaluateToJson ("(() => { const q = window.quaroPage; return { tracks: q.tracks(),"
                                                              " steps: q.tracks().map((_, i) => q.steps(i)), tempo: q.tempo(),"
                                                              " pattern: q.pattern() }; })()"));
        const auto* tracks = shown["tracks"].getArray();
        // An answer without a track list counts as a disagreement and is returned as text. A poll
        // thus keeps trying, and the last message shows what the page really said.
        if (tracks == nullptr)
            return "the probe answered " + juce::JSON::toString (shown, true);
        // The counts are compared before any track is looked up, so the loop below finds an entry
        // on the page for each engine track.
        if (tracks->size() != seq.getNumTracks())
            return "the page shows " + juce::String (tracks->size()) + " tracks, the engine holds " + juce::String (seq.getNumTracks());
        for (int t = 0; t < seq.getNumTracks(); ++t)
        {
            const auto& track = *seq.getTrack (t);
            if ((*tracks)[t]["type"].toString() != track.processorName)
                return "track " + juce::String (t) + " shows " + (*tracks)[t]["type"].toString() + ", the engine plays " + track.processorName;
            if ((*tracks)[t]["name"].toString() != seq.getTrackName (t))
                return "track " + juce::String (t) + " is named " + (*tracks)[t]["name"].toString() + " on the page, " + seq.getTrackName (t) + " in the engine";
            const auto steps = shown["steps"][t];
            // Goes over 64 steps, well past the rendered bar, so a difference that no render here
            // could reveal is still found.
            for (int s = 0; s < 64; ++s)
                if ((bool) steps[s] != seq.getStep (t, s))
                    return "track " + juce::String (t) + " step " + juce::String (s) + " differs";
        }
        // The page's tempo arrives as decimal text, hence a small tolerance where the pattern
        // number is compared exactly.
        if (std::abs ((double) shown["tempo"] - seq.getTempo()) > 1.0e-6)
            return "the page shows " + shown["tempo"].toString() + " BPM, the engine runs at " + juce::String (seq.getTempo());
        if ((int) shown["pattern"] != seq.getCurrentPattern())
            return "the page shows pattern " + shown["pattern"].toString() + ", the engine plays " + juce::String (seq.getCurrentPattern());
        return {};
    }

    /** Waits until the page shows what the engine holds; the page learns of edits by events. */
    void expectAgreement (const char* after)
    {
        SCOPED_TRACE (after);
        // The streamed call runs only when the wait has failed, so it describes what still differs
        // at that point. Being an EXPECT, it lets the session go on, and the trace tells which
        // edit came before.
        EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return disagreement().isEmpty(); })) << disagreement();
    }

    /** One bar and a block, for the step measures. */
    std::vector<float> renderBar() { return renderFromTheStart (barSteps * samplesPerStep() + blockSize); }

    // The window is shifted by the latency the processor reports, since a hit leaves the plug-in
    // that much later. With 6000 samples a step and a latency of 64, step 3 is measured from
    // sample 18064. The extra block in renderBar gives the last step its full window as long as
    // the latency is no more than one block.
    double stepPower (const std::vector<float>& audio, int step)
    {
        return power (audio, step * samplesPerStep() + processor->getLatencySamples(), samplesPerStep());
    }

    /** The steps of the bar where no track plays. */
    std::vector<int> silentSteps()
    {
        // In the kit's first pattern the kick, snare, clap and hi-hat fill only even steps, so
        // this gives 1, 3, 5, 7, 9, 11, 13 and 15. Steps are silent here by the sequencer's data;
        // tails of earlier hits may still ring in them.
        std::vector<int> steps;
        for (int s = 0; s < barSteps; ++s)
        {
            bool any = false;
            for (int t = 1; t < sequencer().getNumTracks(); ++t)
                any = any || sequencer().getStep (t, s);
            if (! any)
                steps.push_back (s);
        }
        return steps;
    }

    /** The steps where this track plays and no other does. */
    std::vector<int> stepsOnlyOf (int track)
    {
        // For the hi-hat in the first pattern this gives 2, 6, 10 and 14. The clap would give
        // nothing, as its step 12 is shared with the kick and the snare. The list can be empty,
        // which callers must check before they measure over it.
        std::vector<int> steps;
        for (int s = 0; s < barSteps; ++s)
        {
            bool others = false;
            for (int t = 1; t < sequencer().getNumTracks(); ++t)
                others = others || (t != track && sequencer().getStep (t, s));
            if (sequencer().getStep (track, s) && ! others)
                steps.push_back (s);
        }
        return steps;
    }

    /** Runs a store action of the page's probe: "true" when the page reported it done, else what it answered. */
    juce::String act (const juce::String& call) { return awaitToJson ("window.quaroPage.act." + call); }

    /** An action sent through the page's bridge: the page's {ok, reply}. */
    juce::var send (int code, const juce::String& payloadJson)
    {
        // The payload is pasted into the script as source, so callers may write a JavaScript
        // literal with bare keys and single quotes. The answer is parsed, so they can read ok and
        // reply from it.
        return juce::JSON::parse (awaitToJson ("window.quaroPage.send(" + juce::String (code) + ", " + payloadJson + ")"));
    }

    double highsOf (const std::vector<float>& audio, const std::vector<int>& steps)
    {
        return highsAt (audio, steps, samplesPerStep(), processor->getLatencySamples());
    }

    static constexpr int hiHat = 4; // the kit's hi-hat track

    /** A small kit with room for more tracks, quiet steps, and a hi-hat that
        plays alone on the off-beats; the second pattern fills steps the
        first leaves silent. */
    void loadSong() override
    {
        auto& seq = sequencer();
        // One track of the kit: its voice, then the steps it plays in pattern 0 and in pattern 1.
        struct Plan
        {
            const char* voice;
            std::vector<int> first, second;
        };
        // The order sets the track numbers: kick 1, snare 2, clap 3, hi-hat 4. The tests use these
        // numbers directly, so a voice put in before the hi-hat moves it, which the last assertion
        // of this method catches. The kick's 3 and 11 in the second pattern are the steps the
        // first leaves silent.
        const Plan kit[] = {
            { "FMKick", { 0, 4, 8, 12 }, { 0, 3, 8, 11 } },
            { "DaisySPSnare", { 4, 12 }, { 4, 12 } },
            { "ClapVoice", { 12 }, { 12 } },
            { "HiHatVoice", { 2, 6, 10, 14 }, { 2, 6, 10, 14 } },
        };
        for (const auto& plan : kit)
        {
            const int track = seq.addTrack (plan.voice);
            ASSERT_GT (track, 0) << plan.voice;
            for (const auto step : plan.first)
                seq.setPatternStep (track, step, 0, true);
            for (const auto step : plan.second)
                seq.setPatternStep (track, step, 1, true);
        }
        seq.setCurrentPattern (0);
        // Comes after the last edit, because the kit is written straight to the sequencer and not
        // through the state manager.
        processor->getStateManager()->refreshStateFromSequencer();
        ASSERT_EQ (seq.getTrack (hiHat)->processorName, "HiHatVoice");
    }
};

// The stages build on one another: the added track, its step and its voice carry through to the
// end, so their order matters. withTrack, rendered before the step is set, stays the baseline for
// the step, undo, redo and the voice switch.
TEST_F (WebEditorNewSessionTest, AScriptedSessionKeepsThePageAndTheEngineAgreedAndTheAudioFollowsEachEdit)
{
    // A false answer ends the body here, before an editor is opened.
    if (! runOnPrivateDisplay())
        return;

    // Rendered before the editor exists, so the later comparison also covers whatever opening it
    // might do to the sound.
    const auto start = renderBar();
    ASSERT_NE (openEditor(), nullptr);
    expectAgreement ("opening");

    // A track from the voice catalogue, by clicks: the add button, then the voice.
    const auto tracksBefore = sequencer().getNumTracks();
    ASSERT_TRUE (clickOn ("[data-testid=\"add-track\"]"));
    // The picker appears some time after the first click, so the second has to wait until the
    // voice has a place on the page.
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return centreOf ("[data-voice=\"FMKick\"]").has_value(); }))
        << "no voice picker with the FM kick; the page said " << evaluateToJson ("window.quaroPage.toasts()");
    ASSERT_TRUE (clickOn ("[data-voice=\"FMKick\"]"));
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return sequencer().getNumTracks() == tracksBefore + 1; })) << "the engine got no track";
    // A new track goes to the end, so its index is the old count: with the master and four kit
    // tracks there are 5, and the new one is 5.
    const auto added = tracksBefore;
    EXPECT_EQ (sequencer().getTrack (added)->processorName, "FMKick");
    expectAgreement ("adding a track");
    const auto withTrack = renderBar();
    double startTotal = 0.0, withTrackTotal = 0.0;
    for (int s = 0; s < barSteps; ++s)
    {
        startTotal += stepPower (start, s);
        withTrackTotal += stepPower (withTrack, s);
    }
    // Guards the ratio on the next line against a division by zero, besides catching a silent
    // song.
    ASSERT_GT (startTotal, 0.0) << "the song is silent";
    EXPECT_NEAR (withTrackTotal / startTotal, 1.0, 0.3) << "a track with no steps changed the sound";

    // A step of the new track, clicked where the song is quietest.
    const auto silent = silentSteps();
    ASSERT_FALSE (silent.empty());
    // Picks the step with the least tail of earlier hits under it, which leaves the new hit the
    // most room to stand out. The assertion above keeps an empty list from being dereferenced
    // here.
    const auto step = *std::min_element (silent.begin(), silent.end(), [&] (int a, int b) { return stepPower (withTrack, a) < stepPower (withTrack, b); });
    const auto cell = "[data-step-cell][data-track-index=\"" + juce::String (added) + "\"][data-step-index=\"" + juce::String (step) + "\"]";
    ASSERT_TRUE (clickOn (cell)) << "no cell for the new track's step " << step;
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return sequencer().getStep (added, step); })) << "the engine never got the step";
    expectAgreement ("toggling a step");
    const auto withStep = renderBar();
    // The factor asks for a clear rise and the added constant gives a floor: over a baseline of 0
    // a bare factor would let any trace of sound pass. A baseline of 0.002 asks for more than
    // 0.006001.
    EXPECT_GT (stepPower (withStep, step), 3.0 * stepPower (withTrack, step) + 1.0e-6) << "no new hit at step " << step;

    // Undo takes the step away, and the sound with it; redo brings both back.
    ASSERT_EQ (act ("undo()"), "true");
    // The page's "true" covers its own side only; the engine is polled on its own.
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return ! sequencer().getStep (added, step); })) << "undo left the step on";
    expectAgreement ("undo");
    const auto undone = renderBar();
    // The bound for a missing hit, 1.5 times the baseline, lies well below the 3 times that a
    // present one needs. A half-removed hit in between fails here instead of counting as either.
    EXPECT_LT (stepPower (undone, step), 1.5 * stepPower (withTrack, step) + 1.0e-7) << "the hit still sounds after undo";
    EXPECT_EQ (sequencer().getNumTracks(), tracksBefore + 1) << "undo took more than the step";

    ASSERT_EQ (act ("redo()"), "true");
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return sequencer().getStep (added, step); })) << "redo left the step off";
    expectAgreement ("redo");
    EXPECT_GT (stepPower (renderBar(), step), 3.0 * stepPower (withTrack, step) + 1.0e-6) << "the hit is not back after redo";

    // The new track's voice switched through the page's bridge: the step stays and sounds with the new voice.
    const auto switched = send (codeNamed ("SWITCH_TRACK_VOICE"), "{ trackIndex: " + juce::String (added) + ", processorName: 'SnareVoice' }");
    // Stops at a refused request and prints the page's answer, so the wait below is not spent on a
    // change that was turned down.
    ASSERT_TRUE ((bool) switched["ok"]) << juce::JSON::toString (switched);
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return sequencer().getTrack (added)->processorName == "SnareVoice"; }))
        << "the engine kept " << sequencer().getTrack (added)->processorName;
    expectAgreement ("switching the voice");
    EXPECT_TRUE (sequencer().getStep (added, step)) << "the switch lost the step";
    const auto asSnare = renderBar();
    // Still measured against the render without the step, so this asks whether the new voice
    // sounds at all, not whether it differs from the old one.
    EXPECT_GT (stepPower (asSnare, step), 3.0 * stepPower (withTrack, step) + 1.0e-6) << "the new voice does not sound at step " << step;

    // A parameter locked through the page's bridge.
    const auto locked = send (codeNamed ("TOGGLE_PARAMETER_LOCK"), "{ trackIndex: " + juce::String (added) + ", paramId: 'filter_frequency' }");
    ASSERT_TRUE ((bool) locked["ok"]) << juce::JSON::toString (locked);
    // Read once without a poll: the lock must be in place by the time the page answers the
    // request.
    EXPECT_TRUE (sequencer().isParameterLocked (added, "filter_frequency"));

    // The hi-hat's filter, switched on and closed through the page: its hits lose their highs.
    const auto hatSteps = stepsOnlyOf (hiHat);
    // The step added above was chosen among silent ones, all of them odd, so it takes none of the
    // hi-hat's 2, 6, 10 and 14 off this list.
    ASSERT_FALSE (hatSteps.empty()) << "the hi-hat never plays alone";
    // A fresh baseline, since the song has gained a track and a step since the first render. Only
    // the hi-hat's filter changes between this one and the next.
    const auto before = renderBar();
    ASSERT_EQ (act ("setTrackParameter(" + juce::String (hiHat) + ", 'filter_enabled', 1)"), "true");
    ASSERT_EQ (act ("setTrackParameter(" + juce::String (hiHat) + ", 'filter_frequency', 200)"), "true");
    // Accepts a value within 1 of the 200 asked for, so 199.5 would pass. The page is then held to
    // the engine's value and not to 200.
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return std::abs (sequencer().getTrackParameterValue (hiHat, "filter_frequency") - 200.0f) < 1.0f; }))
        << "the engine's frequency is " << sequencer().getTrackParameterValue (hiHat, "filter_frequency");
    // The flag was set before the frequency, so once the frequency has arrived it can be read
    // without another wait.
    EXPECT_EQ (sequencer().getTrackParameterValue (hiHat, "filter_enabled"), 1.0f);
    // The answer is a bare number. JSON::fromString reads any JSON value, where JSON::parse takes
    // only an object or an array at the top level.
    const auto shownFrequency = juce::JSON::fromString (evaluateToJson ("window.quaroPage.parameter(" + juce::String (hiHat) + ", 'filter_frequency')"));
    EXPECT_NEAR ((double) shownFrequency, sequencer().getTrackParameterValue (hiHat, "filter_frequency"), 1.0e-3);
    expectAgreement ("changing a parameter");
    const auto filtered = renderBar();
    // Highs are compared rather than the power of the steps, because a kick's low tail under step
    // 2 would stay in the power whatever the hi-hat's filter does.
    EXPECT_LT (highsOf (filtered, hatSteps), 0.3 * highsOf (before, hatSteps)) << "the closed filter left the hi-hat's highs";

    // The next pattern: the page shows its steps, and a step only it fills now sounds.
    const auto patternBefore = sequencer().getCurrentPattern();
    // Filled before the switch, because getStep answers for the current pattern and would
    // afterwards give the new pattern's steps.
    std::vector<bool> heard (barSteps, false);
    for (int s = 0; s < barSteps; ++s)
        for (int t = 1; t < sequencer().getNumTracks(); ++t)
            heard[(size_t) s] = heard[(size_t) s] || sequencer().getStep (t, s);
    ASSERT_EQ (act ("selectPattern(" + juce::String (patternBefore + 1) + ")"), "true");
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return sequencer().getCurrentPattern() == patternBefore + 1; })) << "the engine stayed on its pattern";
    expectAgreement ("switching the pattern");
    // Searched for and not fixed, because it depends on where the new track's step went. The
    // kick's step 3 is the usual find; if that step was taken above, the search goes on to 11.
    // Both loops end at the first hit, so it is the lowest such step.
    int fresh = -1;
    for (int s = 0; s < barSteps && fresh < 0; ++s)
        for (int t = 1; t < sequencer().getNumTracks() && fresh < 0; ++t)
            if (! heard[(size_t) s] && sequencer().getStep (t, s))
                fresh = s;
    ASSERT_GE (fresh, 0) << "the next pattern plays nowhere the last was silent";
    // The last render of the old pattern serves as the baseline, as this step was silent in it.
    EXPECT_GT (stepPower (renderBar(), fresh), 3.0 * stepPower (filtered, fresh) + 1.0e-6) << "no hit at step " << fresh << " of the new pattern";

    // The tempo, moved and moved back through the page, once the host's
    // transport gives none: a tempo the host gives is the host's to change.
    head.info.setBpm ({});
    {
        // Clearing the tempo in the play head's info is not enough: the processor gets to read it
        // while it handles a block, so one is run by hand before the question below.
        juce::AudioBuffer<float> buffer (juce::jmax (2, processor->getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }
    ASSERT_FALSE (processor->isTempoFromHost());
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&]
    {
        // The page hears of the change later than the processor. An absent data-host attribute
        // reads as undefined, and only then is the tempo the page's to set.
        return evaluateToJson ("document.querySelector('[data-testid=tempo]').dataset.host === undefined") == "true";
    })) << "the page still takes the tempo for the host's";
    const auto bpm = sequencer().getTempo();
    // Goes away first, since setting the present tempo would prove nothing. From 120 it moves to
    // 127.5 and back to 120, and the half shows that fractions survive the trip.
    for (const auto target : { bpm + 7.5, bpm })
    {
        SCOPED_TRACE (target);
        ASSERT_EQ (act ("setTempo(" + juce::String (target) + ")"), "true");
        EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return std::abs (sequencer().getTempo() - target) < 1.0e-6; }))
            << "the engine runs at " << sequencer().getTempo();
        expectAgreement ("moving the tempo");
    }
}

TEST_F (WebEditorNewSessionTest, ATrackLengthDraggedOnThePageMovesWhereTheTracksStepsFallInTheRender)
{
    if (! runOnPrivateDisplay())
        return;

    // The hi-hat alone plays 2, 6, 10 and 14 of its 16 steps. With 6 steps it
    // plays its steps 0 to 5 over and over: step 2 falls on 2, 8 and 14 of the bar.
    constexpr int length = 6;
    // These lists follow from the kit and the length and must change with either. For a length of
    // 5 the hi-hat would fall on 2, 7 and 12, so 6, 10 and 14 would be gone, 7 and 12 added, and
    // only 2 kept.
    const std::vector<int> gone { 6, 10 }, added { 8 }, kept { 2, 14 };
    const auto before = renderBar();
    ASSERT_NE (openEditor(), nullptr);

    const auto row = "[data-testid=\"track-row\"][data-track-index=\"" + juce::String (hiHat) + "\"] [data-testid=\"track-name\"]";
    ASSERT_TRUE (clickOn (row));
    const auto card = juce::String ("document.querySelector('[data-testid=\"track-settings\"]')");
    // Until the card exists the optional chain gives undefined instead of an error, so the poll
    // can start at once. Dataset values are strings, hence the quotes around the expected index.
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return evaluateToJson (card + "?.dataset.trackIndex") == "\"" + juce::String (hiHat) + "\""; }))
        << "the hi-hat's settings never showed";

    const auto lengthText = [&] { return evaluateToJson ("document.querySelector('[data-testid=\"track-length-text\"]').textContent"); };
    const auto wanted = "\"" + juce::String (length) + " steps\"";
    // The knob's own text decides when the drag has gone far enough, so the test needs no
    // knowledge of how many pixels make a step. The engine's length is then awaited separately.
    ASSERT_TRUE (dragVerticallyUntil ("[data-testid=\"track-length\"] [role=\"slider\"]", 1, [&] { return lengthText() == wanted; }))
        << "the knob reads " << lengthText();
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return sequencer().getTrackLength (hiHat) == length; }))
        << "the engine's hi-hat has " << sequencer().getTrackLength (hiHat) << " steps";
    // Counts the row's cells marked as outside the length: 16 - 6 leaves 10.
    EXPECT_EQ (evaluateToJson ("[...document.querySelectorAll('[data-step-cell][data-track-index=\"" + juce::String (hiHat) + "\"]')]"
                               ".filter((c) => c.dataset.outside === 'true').length"),
               juce::String (16 - length)) << "the steps past the length do not show as outside it";
    expectAgreement ("setting the length");

    const auto after = renderBar();
    // Steps are measured one by one, because a mean over both could hide one that still plays
    // behind one that does not.
    for (const auto step : gone)
        EXPECT_LT (highsOf (after, { step }), 0.3 * highsOf (before, { step })) << "the hi-hat still plays step " << step;
    // Step 8 holds a kick in both renders, so the rise has to be looked for in the highs. The tiny
    // constant keeps a zero baseline from passing on nothing.
    for (const auto step : added)
        EXPECT_GT (highsOf (after, { step }), 3.0 * highsOf (before, { step }) + 1.0e-9) << "the hi-hat's step 2 does not come back at " << step;
    // Bounded on both sides, from half to one and a half times, since a hit that stays should
    // neither fade nor double.
    for (const auto step : kept)
        EXPECT_NEAR (highsOf (after, { step }) / highsOf (before, { step }), 1.0, 0.5) << "step " << step << " changed";

    // What a user sees, kept beside the build.
    quaro::test::runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_TRUE (keepPicture ("editor-track-length.png"));
}

// The test plays the host itself: it fills in the play head's info and calls processBlock, so the
// page can only learn of the transport from what the engine passes on.
TEST_F (WebEditorNewSessionTest, ThePagesPlayButtonAndPlayheadFollowAHostThatStartsAndStops)
{
    if (! runOnPrivateDisplay())
        return;

    ASSERT_NE (openEditor(), nullptr);
    const juce::String play ("document.querySelector('[data-testid=\"play\"]')");
    EXPECT_EQ (evaluateToJson (play + ".getAttribute('aria-pressed')"), "\"false\"");
    EXPECT_EQ (evaluateToJson (play + ".disabled"), "true") << "in a host, the host's transport is the one to press";

    // The host's blocks, played or stopped, with the message loop turning between them.
    juce::AudioBuffer<float> buffer (juce::jmax (2, processor->getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    // Shared by the runs below, so a second run goes on where the first stopped instead of jumping
    // back to the start.
    juce::int64 position = 0;
    // Handles one block per poll and then asks the condition, so audio and page advance in turn.
    // The result is false when the condition is not met within the page's timeout.
    const auto hostRuns = [&] (bool playing, const std::function<bool()>& until)
    {
        head.info.setIsPlaying (playing);
        return quaro::test::runMessageLoopUntil ([&]
        {
            head.info.setTimeInSamples (position);
            // Quarter notes follow from the samples: at 48 kHz and 120 BPM, position 24000 is 0.5
            // s and gives 1.0. It must agree with the time in samples, as both describe the same
            // block.
            head.info.setPpqPosition ((double) position / sampleRate * tempo / 60.0);
            // Both buffers are reused, so they are emptied lest one block's output become the next
            // one's input.
            buffer.clear();
            midi.clear();
            processor->processBlock (buffer, midi);
            // Advances after the block, and only while playing; a stopped host goes on sending
            // blocks at the same position.
            if (playing)
                position += blockSize;
            return until();
        }, pageTimeoutMs);
    };
    const auto pressed = [&] { return evaluateToJson (play + ".getAttribute('aria-pressed')"); };
    const auto playheadSteps = [&]
    {
        return juce::JSON::parse (evaluateToJson ("[...document.querySelectorAll('[data-testid=\"step-grid\"] [data-playhead=\"playing\"]')]"
                                                  ".map((e) => Number(e.dataset.playheadStep))"));
    };

    // What reaches the page while the host plays: each script the page runs
    // is one task, and its events the calls of the hub within it.
    evaluateToJson ("(() => { const live = window.__live = { runs: 0, events: 0, most: 0, steps: [] }; let inRun = 0;"
                    " const backend = window.__JUCE__.backend, emit = backend.emitByBackend.bind (backend);"
                    " backend.emitByBackend = (id, text) => {"
                    "  if (['currentStepChanged', 'trackTriggered', 'rmsMeterUpdate'].includes (id)) {"
                    "   ++live.events; if (inRun === 0) { ++live.runs; queueMicrotask (() => inRun = 0); }"
                    "   live.most = Math.max (live.most, ++inRun);"
                    "   if (id === 'currentStepChanged') live.steps.push (text); }"
                    "  emit (id, text); }; })()");

    // The counters are already in place when the host starts, so its first step is counted too.
    EXPECT_TRUE (hostRuns (true, [&] { return pressed() == "\"true\""; })) << "the page never showed the host playing";
    // The playhead moves with the host: several different steps seen while it plays.
    std::set<int> seen;
    // A set of steps, not their order, because a poll may miss some between two looks at the page.
    // The first row stands for the rest.
    EXPECT_TRUE (hostRuns (true, [&]
    {
        const auto steps = playheadSteps();
        if (steps.isArray() && steps.size() > 0)
            seen.insert ((int) steps[0]);
        return seen.size() >= 6;
    })) << "the playhead did not move";

    // Each step once, though the engine reports it twice; the live values
    // of an editor tick in one script, not one script each.
    const auto live = juce::JSON::parse (evaluateToJson ("window.__live"));
    const auto* steps = live["steps"].getArray();
    ASSERT_NE (steps, nullptr);
    int repeated = 0;
    // Compares neighbours only, so 3, 4, 4, 5 counts one repeat, while a step that returns a bar
    // later counts none.
    for (int i = 1; i < steps->size(); ++i)
        repeated += (*steps)[i] == (*steps)[i - 1] ? 1 : 0;
    EXPECT_GE (steps->size(), 5);
    EXPECT_EQ (repeated, 0) << "a step sent again: " << juce::JSON::toString (live["steps"]);
    // How many of a tick's values there are depends on where the steps fall
    // against the ticks; one script a value would give as many runs as values.
    std::cout << "[ report ] live values: " << (int) live["runs"] << " scripts for " << (int) live["events"] << " values, "
              << (int) live["most"] << " at most in one" << std::endl;
    // The first value of a script raises runs, and a microtask clears the mark once that script
    // has ended. Three values in one script give 1 run, 3 events and a most of 3; in three scripts
    // they would give 3, 3 and 1.
    EXPECT_LT ((int) live["runs"], (int) live["events"]) << juce::JSON::toString (live, true);
    EXPECT_GE ((int) live["most"], 2) << juce::JSON::toString (live, true);
    // One for each track but the master, so 4 for the kit's five tracks.
    EXPECT_EQ ((int) playheadSteps().size(), sequencer().getNumTracks() - 1) << "a playhead on every drum track's row";
    // Each drawn over the cell of its step, in this engine as in any other.
    const auto misplaced = evaluateToJson ("[...document.querySelectorAll('[data-testid=\"step-grid\"] [data-playhead=\"playing\"]')].filter((p) => {"
                                           " const cell = document.querySelector(`[data-step-cell][data-track-index=\"${p.dataset.trackIndex}\"][data-step-index=\"${p.dataset.playheadStep}\"]`);"
                                           " const a = p.getBoundingClientRect(), b = cell.getBoundingClientRect(); const x = a.x + a.width / 2, y = a.y + a.height / 2;"
                                           " return !(x > b.x && x < b.right && y > b.y && y < b.bottom && a.width > 0.8 * b.width && a.height > 0.8 * b.height); }).length");
    // Counts playheads whose centre lies outside the cell of their own track and step, or that
    // span no more than 80 percent of its width or height. Over a cell 30 pixels wide, one of 24
    // or less would be counted.
    EXPECT_EQ (misplaced, "0") << "playheads not over the cells of their steps";

    // What a user sees while the host plays, kept beside the build.
    EXPECT_TRUE (keepPicture ("editor-host-playing.png"));

    // Blocks keep coming with the transport marked as stopped, as that is how the engine gets to
    // know of the stop.
    EXPECT_TRUE (hostRuns (false, [&] { return pressed() == "\"false\""; })) << "the page never showed the host stopped";
    EXPECT_EQ ((int) playheadSteps().size(), 0) << "no playing playhead once the host stopped";
    EXPECT_EQ (evaluateToJson ("window.quaroPage.toasts()"), "[]");
}

// Maps a macro to the hi-hat's filter frequency with a range of -1, so that turning the macro up
// closes the filter.
TEST_F (WebEditorNewSessionTest, AMacroMappedAndMovedThroughThePageBridgeMovesTheParameterAndTheAudio)
{
    if (! runOnPrivateDisplay())
        return;

    constexpr int macro = 1; // the kit leaves it free
    ASSERT_TRUE (sequencer().getMacroInfo (macro).empty());
    ASSERT_NE (openEditor(), nullptr);

    // A mapping names its track by id and not by index, so page and engine must first agree on the
    // id. Written as JSON, it can both be compared with the page's answer and be pasted into the
    // payload below.
    const auto trackId = sequencer().getTrack (hiHat)->trackId;
    EXPECT_EQ (evaluateToJson ("window.quaroPage.trackId(" + juce::String (hiHat) + ")"), juce::JSON::toString (trackId));
    // The filter goes on before the baseline is rendered, so that the renders differ by the macro
    // alone.
    ASSERT_EQ (act ("setTrackParameter(" + juce::String (hiHat) + ", 'filter_enabled', 1)"), "true");
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return sequencer().getTrackParameterValue (hiHat, "filter_enabled") == 1.0f; }));

    const auto mapped = send (codeNamed ("ADD_MACRO_MAPPING"), "{ macroIndex: " + juce::String (macro) + ", trackId: " + juce::JSON::toString (trackId)
                                                                   + ", paramId: 'filter_frequency', range: -1 }");
    ASSERT_TRUE ((bool) mapped["ok"]) << juce::JSON::toString (mapped);
    EXPECT_TRUE (mapped["reply"].toString().contains ("mapped to filter_frequency")) << mapped["reply"].toString();
    const std::vector<vurn::MacroManager::MacroMapping> expected { { trackId, "filter_frequency", -1.0f } };
    // Compares the whole list, so a second or doubled mapping fails as well as a wrong one.
    EXPECT_EQ (sequencer().getMacroInfo (macro), expected);

    const auto hatSteps = stepsOnlyOf (hiHat);
    ASSERT_FALSE (hatSteps.empty());
    const auto open = renderBar();

    // Each row: where the macro goes, and how the hi-hat's highs compare with the open filter's.
    struct Row { double value; double lowest, highest; };
    // At 1 the highs must drop below 0.3 of the baseline; back at 0 they must return to between
    // 0.7 and 1.4 of it. The second row shows that the parameter comes back and the move does not
    // stick.
    const Row rows[] = { { 1.0, 0.0, 0.3 }, { 0.0, 0.7, 1.4 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.value);
        const auto moved = send (codeNamed ("SET_MACRO_VALUE"), "{ macroIndex: " + juce::String (macro) + ", value: " + juce::String (row.value) + " }");
        ASSERT_TRUE ((bool) moved["ok"]) << juce::JSON::toString (moved);
        EXPECT_NEAR (sequencer().getMacroValue (macro), row.value, 1.0e-6);
        EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&]
        {
            const auto shown = juce::JSON::parse (evaluateToJson ("window.quaroPage.macros()"));
            // The array check comes first, so an answer of another shape makes the poll go on
            // instead of being indexed.
            return shown.isArray() && std::abs ((double) shown[macro] - row.value) < 1.0e-6;
        })) << "the page shows the macros at " << evaluateToJson ("window.quaroPage.macros()");

        const auto ratio = highsOf (renderBar(), hatSteps) / highsOf (open, hatSteps);
        EXPECT_GE (ratio, row.lowest);
        EXPECT_LE (ratio, row.highest);
    }
}

// Checks that a mapping made by hand stays visible on its knob when the engine next sends the page
// its state.
TEST_F (WebEditorNewSessionTest, AMacroMappedWithTheMouseKeepsItsRingOnTheKnobThroughTheEnginesNextStates)
{
    if (! runOnPrivateDisplay())
        return;

    constexpr int kick = 1;
    const juce::String decay ("voice_fmkick_decay");
    ASSERT_TRUE (sequencer().getMacroInfo (0).empty());
    ASSERT_NE (openEditor(), nullptr);

    // Buttons found by their text, marked so that a real click can find them.
    const auto mark = [&] (const juce::String& selector, const juce::String& text, const juce::String& name)
    {
        // Takes the first element whose aria-label, or else its text, matches when trimmed, and
        // stamps a data-mark that clickOn can select by. It answers whether it found one, so the
        // call can itself be polled until the element appears.
        return evaluateToJson ("(() => { const e = [...document.querySelectorAll('" + selector + "')].find((b) => (b.getAttribute('aria-label') ?? b.textContent).trim() === '"
                               + text + "'); if (!e) return false; e.dataset.mark = '" + name + "'; return true; })()") == "true";
    };
    const auto target = "[data-testid=\"map-target\"][data-param-id=\"" + decay + "\"]";
    const auto rings = [&] { return evaluateToJson ("document.querySelectorAll('[data-testid=\"param-" + decay + "\"] [data-testid=\"modulation-range\"]').length"); };

    ASSERT_TRUE (mark ("[role=tab]", "Modulation", "modulation") && mark ("[role=tab]", "Sound", "sound"));
    ASSERT_TRUE (clickOn ("[data-mark=modulation]"));
    // The page counts macros from one, so "Map Macro 1" is the engine's macro 0.
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return mark ("button", "Map Macro 1", "arm"); }));
    ASSERT_TRUE (clickOn ("[data-mark=arm]"));
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return evaluateToJson ("document.querySelector('" + target + "') !== null") == "true"; }));
    // A real click needs a point in view, so the knob is scrolled to the middle first.
    evaluateToJson ("document.querySelector('" + target + "').scrollIntoView({ block: 'center' })");
    ASSERT_TRUE (clickOn (target));
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return sequencer().getMacroInfo (0).size() == 1; })) << "the engine holds no mapping";
    EXPECT_EQ (sequencer().getMacroInfo (0)[0].paramId, decay);
    EXPECT_EQ (sequencer().getMacroInfo (0)[0].trackId, sequencer().getTrack (kick)->trackId);
    ASSERT_TRUE (mark ("[data-testid=modulation-bar] button", "Done", "done"));
    ASSERT_TRUE (clickOn ("[data-mark=done]"));
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return rings() == "1"; })) << "no ring on the mapped knob";

    // A lock of another track makes the engine send the page a full state without rebuilding its record.
    ASSERT_TRUE ((bool) send (codeNamed ("TOGGLE_TRACK_LOCK"), "{ trackIndex: 2 }")["ok"]);
    // The lock sign on track 2 shows that the engine's new state has reached the page; the ring is
    // worth checking only after that.
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return evaluateToJson ("document.querySelector('[data-testid=\"track-row\"][data-track-index=\"2\"] [data-testid=\"track-lock\"]') !== null") == "true"; }));
    quaro::test::runMessageLoopUntil ([] { return false; }, 300);
    // Read once after the pause. Polling would pass at once on the ring already there, before a
    // late state could take it off.
    EXPECT_EQ (rings(), "1") << "the mapping went off the page while the engine keeps it";
    EXPECT_EQ (sequencer().getMacroInfo (0).size(), 1u);
    EXPECT_TRUE (keepPicture ("editor-macro-ring.png"));
    EXPECT_EQ (evaluateToJson ("window.quaroPage.toasts()"), "[]");
}

TEST_F (WebEditorNewSessionTest, AFileDroppedOntoATrackRowLightsThatRowAndTheTrackPlaysTheFile)
{
    if (! runOnPrivateDisplay())
        return;

    // A burst of seeded noise, louder than anything at the quiet step it will sound on.
    const juce::TemporaryFile wav (".wav");
    {
        juce::AudioBuffer<float> burst (1, (int) sampleRate / 10);
        // The fixed seed writes the same burst on each run.
        juce::Random random (29);
        // Stretches 0 to 1 into -0.8 to 0.8: a draw of 0.75 becomes 0.5 and then 0.4.
        for (int i = 0; i < burst.getNumSamples(); ++i)
            burst.setSample (0, i, 0.8f * (2.0f * random.nextFloat() - 1.0f));
        std::unique_ptr<juce::OutputStream> stream (wav.getFile().createOutputStream().release());
        ASSERT_NE (stream, nullptr);
        // When no writer can be made the stream remains the caller's, so it is released only after
        // the check. The writer is destroyed at the end of this block, which completes the WAV
        // header before the file is dropped.
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release(); // the writer owns it now
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (burst, 0, burst.getNumSamples()));
    }
    const juce::StringArray files { wav.getFile().getFullPathName() };

    ASSERT_NE (openEditor(), nullptr);
    const auto sampler = sequencer().getNumTracks();
    ASSERT_EQ (act ("addTrack('UserSampler')"), "true");
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return sequencer().getNumTracks() == sampler + 1; })) << "the engine got no track";
    ASSERT_EQ (sequencer().getTrack (sampler)->processorName, "UserSampler");

    const auto before = renderBar();
    const auto silent = silentSteps();
    ASSERT_FALSE (silent.empty());
    const auto step = *std::min_element (silent.begin(), silent.end(), [&] (int a, int b) { return stepPower (before, a) < stepPower (before, b); });
    ASSERT_TRUE (clickOn ("[data-step-cell][data-track-index=\"" + juce::String (sampler) + "\"][data-step-index=\"" + juce::String (step) + "\"]"));
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return sequencer().getStep (sampler, step); }));
    // Rendered with the step on but no file loaded, so the later difference comes from the file
    // and not from switching the step.
    const auto empty = renderBar();

    // The drag as the editor receives it from the window system, in the editor's pixels.
    const auto rowCentre = [&] (int track)
    {
        const auto centre = centreOf ("[data-testid=\"track-row\"][data-track-index=\"" + juce::String (track) + "\"]");
        EXPECT_TRUE (centre.has_value()) << "no row for track " << track;
        // The centre is measured within the web view, so the view's own position is added to get
        // the editor's pixels. The fallback point keeps a missing row from ending in a read of an
        // empty value.
        return view->getBoundsInParent().getPosition() + centre.value_or (juce::Point<int>());
    };
    const auto lit = [&] { return evaluateToJson ("[...document.querySelectorAll('[data-drop-target=\"true\"]')].map(e => Number(e.dataset.trackIndex))"); };
    const auto litBecomes = [&] (const juce::String& expected) { return quaro::test::runMessageLoopUntil ([&] { return lit() == expected; }); };

    // The calls follow the order of a real drag: enter, moves, then the drop. The path runs over a
    // track that could take the file and over the master row, and must end on the sampler, whose
    // point the drop reuses.
    ASSERT_TRUE (editor->isInterestedInFileDrag (files));
    auto at = rowCentre (sampler);
    editor->fileDragEnter (files, at.x, at.y);
    EXPECT_TRUE (litBecomes ("[" + juce::String (sampler) + "]")) << "lit: " << lit();
    at = rowCentre (1);
    editor->fileDragMove (files, at.x, at.y);
    EXPECT_TRUE (litBecomes ("[1]")) << "lit: " << lit();
    at = rowCentre (0);
    editor->fileDragMove (files, at.x, at.y);
    EXPECT_TRUE (litBecomes ("[]")) << "the master row took the drag; lit: " << lit();
    at = rowCentre (sampler);
    editor->fileDragMove (files, at.x, at.y);
    EXPECT_TRUE (litBecomes ("[" + juce::String (sampler) + "]")) << "lit: " << lit();

    editor->filesDropped (files, at.x, at.y);
    EXPECT_TRUE (quaro::test::runMessageLoopUntil ([&] { return sequencer().getTrackSampleFileName (sampler).isNotEmpty(); }, pageTimeoutMs))
        << "the track never got the file; the page says " << evaluateToJson ("window.quaroPage.toasts()");
    // Asks only that the name contains the file's, so an extension or other addition in the stored
    // name is accepted.
    EXPECT_TRUE (sequencer().getTrackSampleFileName (sampler).contains (wav.getFile().getFileNameWithoutExtension()))
        << sequencer().getTrackSampleFileName (sampler);
    EXPECT_TRUE (litBecomes ("[]")) << "lit after the drop: " << lit();
    // Covers the rows the drag only passed over, track 1 and the master among them.
    for (int t = 0; t < sequencer().getNumTracks(); ++t)
    {
        if (t != sampler)
        {
            EXPECT_FALSE (sequencer().getTrackSampleFileName (t).contains (wav.getFile().getFileNameWithoutExtension())) << "track " << t << " took the file too";
        }
    }

    const auto loaded = renderBar();
    EXPECT_GT (stepPower (loaded, step), 3.0 * stepPower (empty, step) + 1.0e-6) << "the dropped file does not sound at step " << step;
    // An absolute bound beside the relative one: over a nearly silent baseline, a very faint burst
    // would already pass the factor of 3.
    EXPECT_GT (stepPower (loaded, step), 0.01) << "the burst is far quieter than it was written";
}

TEST_F (WebEditorNewSessionTest, ABounceStartedThroughThePageBridgeWritesAStemOfEachTrackItNames)
{
    if (! runOnPrivateDisplay())
        return;

    ASSERT_NE (openEditor(), nullptr);
    const auto folder = getAppDataFolder().getChildFile ("Bounces");
    const auto wavs = [&] { return folder.findChildFiles (juce::File::findFiles, false, "*.wav"); };
    // The folder must start empty, or the count of two below could include older files.
    ASSERT_TRUE (wavs().isEmpty());

    const auto started = send (codeNamed ("START_AUDIO_BOUNCE"), "{ patternIndex: 0, numBars: 1, mode: 'stems', trackIndices: [1, 4] }");
    ASSERT_TRUE ((bool) started["ok"]) << juce::JSON::toString (started);
    // Two files may exist before their audio is complete, so the bounce must also have ended. It
    // gets up to two minutes.
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return wavs().size() == 2 && ! processor->isBounceRunning(); }, 120000))
        << wavs().size() << " files in " << folder.getFullPathName();

    // Each stem holds its track's bar: the kick and the hi-hat, both sounding.
    for (const auto& file : wavs())
    {
        SCOPED_TRACE (file.getFileName());
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        // Measured at the file's own rate, so the bound of half a second holds whatever rate the
        // stem was written at. One bar at 120 BPM would last 2 s.
        EXPECT_GT (reader->lengthInSamples, (juce::int64) (reader->sampleRate * 0.5));
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        ASSERT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.01f) << "a silent stem";
    }
}

TEST_F (WebEditorNewSessionTest, ThePagesUndoAndRedoButtonsFollowTheEnginesHistoryAndNameItsEdit)
{
    if (! runOnPrivateDisplay())
        return;

    ASSERT_NE (openEditor(), nullptr);
    auto& history = processor->getStateManager()->getUndoManager();
    const auto buttons = [&]
    {
        return juce::JSON::parse (evaluateToJson ("(() => { const b = (id) => document.querySelector(`[data-testid=${id}]`);"
                                                  " return { undo: !b('undo').disabled, redo: !b('redo').disabled,"
                                                  " undoName: b('undo').getAttribute('aria-label'), redoName: b('redo').getAttribute('aria-label') }; })()"));
    };
    const auto shows = [&] (bool undo, bool redo)
    {
        // Both flags come from one snapshot of the page, so a match cannot be pieced together from
        // two moments.
        return quaro::test::runMessageLoopUntil ([&] { const auto b = buttons(); return (bool) b["undo"] == undo && (bool) b["redo"] == redo; });
    };

    // The kit was written straight to the sequencer, so the history has to start empty; the checks
    // below count on the pan edit being its only entry.
    ASSERT_FALSE (history.canUndo());
    EXPECT_TRUE (shows (false, false)) << juce::JSON::toString (buttons());

    ASSERT_EQ (act ("setTrackParameter(1, 'mixer_pan', 0.25)"), "true");
    // The page records the edit's undo step once the edit is answered.
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return history.canUndo(); }));
    EXPECT_EQ (history.getUndoDescription(), "Pan on " + sequencer().getTrackName (1));
    EXPECT_TRUE (shows (true, false)) << juce::JSON::toString (buttons());
    EXPECT_EQ (buttons()["undoName"].toString(), "Undo: Pan on " + sequencer().getTrackName (1));

    ASSERT_TRUE (clickOn ("[data-testid=undo]"));
    EXPECT_TRUE (shows (false, true)) << juce::JSON::toString (buttons());
    EXPECT_EQ (buttons()["redoName"].toString(), "Redo: Pan on " + sequencer().getTrackName (1));
    // The history held a single edit, so undoing it leaves nothing more to undo.
    EXPECT_FALSE (history.canUndo());

    // The engine's own records reach the buttons as well: a clearing recorded without the page.
    auto& manager = *processor->getStateManager();
    // The transaction makes the clearing a single entry under this name. As a new edit after an
    // undo it also drops the entry waiting for redo, which is why the redo button must go off
    // again.
    manager.beginUndoTransaction ("Clear All");
    manager.clearAll();
    manager.endUndoTransaction();
    ASSERT_TRUE (history.canUndo());
    EXPECT_TRUE (shows (true, false)) << juce::JSON::toString (buttons());
    EXPECT_EQ (buttons()["undoName"].toString(), "Undo: Clear All");
}

TEST_F (WebEditorNewSessionTest, AMidiFileExportedThroughThePageBridgeIsKeptInTheDataFolderAfterTheEditorCloses)
{
    if (! runOnPrivateDisplay())
        return;

    ASSERT_NE (openEditor(), nullptr);
    const auto exported = send (codeNamed ("EXPORT_MIDI"), "{ patternIndices: [0], numLoops: 1, fileName: 'session' }");
    ASSERT_TRUE ((bool) exported["ok"]) << juce::JSON::toString (exported);
    // The reply may come as JSON text or as a parsed object; both are brought to the same form
    // before the fields are read.
    const auto reply = exported["reply"].isString() ? juce::JSON::parse (exported["reply"].toString()) : exported["reply"];
    ASSERT_TRUE ((bool) reply["success"]) << juce::JSON::toString (reply);
    const juce::File file (reply["patterns"][0]["filePath"].toString());
    EXPECT_EQ (file, getAppDataFolder().getChildFile ("MIDI").getChildFile ("session-1.mid"));
    EXPECT_EQ (reply["folder"].toString(), file.getParentDirectory().getFullPathName());
    ASSERT_TRUE (file.existsAsFile());
    // Kept for the end, so a file that is still there but was cut short or emptied is noticed too.
    const auto size = file.getSize();

    editor.reset();
    // The pointer is cleared along with the editor so that nothing uses a view that has gone. The
    // loop then runs for 200 ms, so clean-up put off to the message thread has its chance before
    // the file is looked for.
    view = nullptr;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_TRUE (file.existsAsFile()) << "the editor's closing took the file";
    EXPECT_EQ (file.getSize(), size);
}
