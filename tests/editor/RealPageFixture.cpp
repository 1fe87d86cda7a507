/*
 * Drives the real editor and its page for tests that need true clicks, pictures and sound. In the
 * parent process runOnPrivateDisplay() only starts the same test again as a child on its own
 * display; the child's SetUp() loads the song and prepares the processor. openEditor() must
 * succeed before the page helpers are used, since they work through the view it sets. Those
 * helpers all pass through evaluateToJson(), and waiting is done by running the message loop.
 * Screen positions are the page's own coordinates added to the view's position.
 */
#include "RealPageFixture.h"

#include "HostStateFile.h"
#include "ScreenCapture.h"
#include "support/TestEnvironment.h"

#include <iostream>

// The caller must return at once when this is false: the parent gets false whether the child
// passed or failed, and the child's result is already reported here as an expectation.
bool RealPageFixture::runOnPrivateDisplay()
{
    if (quaro::test::isChildProcess())
        return true;

    // The display is a local object, so it lasts until the child has ended.
    const quaro::test::PrivateDisplay display;
    EXPECT_FALSE (display.name().isEmpty()) << "no Xvfb could be started";
    if (display.name().isEmpty())
        return false;

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // "Suite.Test" names the one running test, which the child then runs alone.
    const auto result = quaro::test::runTestInChild (juce::String (info->test_suite_name()) + "." + info->name(),
                                                     { { "DISPLAY", display.name().toStdString() } }, 180000 * quaro::test::timeBoundScale);
    // Only the lines marked as a report are passed on; the child's full output appears just when
    // it fails.
    for (const auto& line : juce::StringArray::fromLines (result.output))
        if (line.startsWith ("[ report ]"))
            std::cout << line << std::endl;
    EXPECT_EQ (result.exitCode, 0) << result.output;
    return false;
}

void RealPageFixture::SetUp()
{
    // The parent builds nothing, so processor stays null there and TearDown() has to check for it.
    if (! quaro::test::isChildProcess())
        return;

    ProcessorTest::SetUp();
    loadSong();
    // A failed ASSERT in loadSong() returns only from that function, so the failure has to be
    // looked for here.
    if (HasFatalFailure())
        return;
    // The play head takes the song's own tempo, which renderFromTheStart() also uses to turn
    // samples into beats.
    tempo = processor->getSequencer().getTempo();
    head.info.setBpm (tempo);
    processor->setPlayHead (&head);
    processor->prepareToPlay (sampleRate, blockSize);
}

void RealPageFixture::loadSong()
{
    ASSERT_TRUE (readHostStateFile (*processor, juce::File (QUARO_DEMO_SONG)));
}

void RealPageFixture::TearDown()
{
    // The editor was built on a reference to the processor, so it goes first. The processor in
    // turn must let go of the play head, which is a member of this fixture.
    editor.reset();
    if (processor != nullptr)
        processor->setPlayHead (nullptr);
    ProcessorTest::TearDown();
}

std::vector<float> RealPageFixture::renderFromTheStart (int samples)
{
    // The mix below reads channels 0 and 1, so the buffer has at least two.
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
    // Whole blocks only: 48000 / 512 gives 93 blocks, or 47616 samples, just under a second.
    for (int i = 0; i < (int) sampleRate / blockSize; ++i)
        process();

    std::vector<float> out;
    head.info.setIsPlaying (true);
    // The output is rounded up to whole blocks: asking for 1000 samples returns 1024.
    for (juce::int64 position = 0; position < samples; position += blockSize)
    {
        head.info.setTimeInSamples (position);
        // Seconds times beats per second: sample 24000 at 120 bpm is 0.5 s, or 1.0 quarter note.
        head.info.setPpqPosition ((double) position / sampleRate * tempo / 60.0);
        process();
        for (int i = 0; i < blockSize; ++i)
            out.push_back (0.5f * (buffer.getSample (0, i) + buffer.getSample (1, i)));
    }
    return out;
}

ProtectedWebView* RealPageFixture::openEditor()
{
    editor = std::make_unique<WebEditorNew> (*processor);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    view = editor->getWebView();
    EXPECT_NE (view, nullptr);
    if (view == nullptr)
        return nullptr;
    EXPECT_TRUE (view->getEngineFailureMessage().isEmpty()) << view->getEngineFailureMessage();

    const auto ready = [this] { return evaluateToJson ("window.quaroPage !== undefined && window.quaroPage.ready === true") == "true"; };
    // The message loop has to run during the wait, because the page's answers are delivered
    // through it.
    const auto isReady = quaro::test::runMessageLoopUntil (ready, pageTimeoutMs);
    EXPECT_TRUE (isReady) << "window.quaroPage never became ready: " << evaluateToJson ("typeof window.quaroPage");
    if (isReady)
        expectViewportFillsTheView();
    return isReady ? view : nullptr;
}

void RealPageFixture::expectViewportFillsTheView()
{
    // Built without spaces, as JSON.stringify writes an array, since the two are compared as text.
    const auto size = "[" + juce::String (view->getWidth()) + "," + juce::String (view->getHeight()) + "]";
    EXPECT_EQ (evaluateToJson ("[innerWidth, innerHeight]"), size) << "the page's viewport is not the view's";
}

juce::String RealPageFixture::evaluateToJson (const juce::String& script)
{
    jassert (view != nullptr);
    // The script is placed inside a call, so it must be a single expression. A string result comes
    // back with its JSON quotes.
    const auto result = quaro::test::evaluateIn (*view, "JSON.stringify(" + script + ")");
    if (! result.has_value())
        return "(no answer)";
    if (const auto* value = result->getResult())
        return value->toString();
    return "(error) " + (result->getError() != nullptr ? result->getError()->message : juce::String());
}

// The script starts inside a then(), so an exception it throws also ends as a rejection. An
// undefined result is stored as null, because JSON.stringify would otherwise give no text.
juce::String RealPageFixture::awaitToJson (const juce::String& script, int timeoutMs)
{
    // Evaluation answers at once; the promise's outcome is parked on the
    // window under a fresh name and polled.
    const auto slot = "window.__awaited" + juce::String (++awaited);
    const auto started = evaluateToJson ("(() => { " + slot + " = undefined; Promise.resolve().then(() => " + script + ").then("
                                         "v => { " + slot + " = { done: JSON.stringify(v === undefined ? null : v) }; },"
                                         "e => { " + slot + " = { done: '(rejected) ' + String(e) }; }); return true; })()");
    if (started != "true")
        return started;

    juce::String answer;
    const auto settled = quaro::test::runMessageLoopUntil ([&]
    {
        // The parked outcome is itself JSON text, so it arrives encoded twice and is decoded once:
        // a promise for 5 gives "5". One that settles to null gives the text "null", which is not
        // void and so ends the wait.
        const auto state = juce::JSON::fromString (evaluateToJson (slot + " === undefined ? null : " + slot + ".done"));
        if (state.isVoid())
            return false;
        answer = state.toString();
        return true;
    }, timeoutMs);
    return settled ? answer : juce::String ("(no answer)");
}

std::optional<juce::Point<int>> RealPageFixture::centreOf (const juce::String& selector)
{
    // JSON::toString turns the selector into a quoted script string, so quotes inside it do no
    // harm.
    const auto rect = juce::JSON::parse (evaluateToJson ("(() => { const e = document.querySelector(" + juce::JSON::toString (selector)
                                                         + "); if (!e) return null; const r = e.getBoundingClientRect();"
                                                           " return [r.x + r.width / 2, r.y + r.height / 2]; })()"));
    if (! rect.isArray())
        return std::nullopt;
    return juce::Point<int> ((int) (double) rect[0], (int) (double) rect[1]);
}

bool RealPageFixture::clickOn (const juce::String& selector)
{
    const auto quoted = juce::JSON::toString (selector);

    // Each press the page receives is recorded, with whether it fell on the element aimed at.
    const auto watch = "(() => { if (!window.__presses) { window.__presses = [];"
                       " window.addEventListener('pointerdown', (e) => { const aim = document.querySelector(window.__aim);"
                       " window.__presses.push({ x: e.clientX, y: e.clientY, onAim: aim !== null && aim.contains(e.target),"
                       " target: e.target instanceof Element ? e.target.outerHTML.slice(0, 160) : String(e.target) }); }, true); }"
                       " window.__aim = " + quoted + "; return window.__presses.length; })()";
    // The element's centre, once nothing lies over it there.
    const auto aim = "(() => { const e = document.querySelector(" + quoted + "); if (!e) return null;"
                     " const r = e.getBoundingClientRect(); const x = r.x + r.width / 2, y = r.y + r.height / 2;"
                     " const hit = document.elementFromPoint(x, y);"
                     " return [x, y, hit !== null && e.contains(hit), hit === null ? 'nothing at ' + x + ', ' + y + ' of ' + innerWidth + ' x ' + innerHeight + ' ' + JSON.stringify(r) : hit.outerHTML.slice(0, 160)]; })()";

    juce::var target;
    // An element that appears or is uncovered within five seconds still counts. One never found
    // gives a plain false; one still covered is a test failure.
    const auto uncovered = quaro::test::runMessageLoopUntil ([&]
    {
        target = juce::JSON::parse (evaluateToJson (aim));
        return target.isArray() && (bool) target[2];
    }, 5000);
    if (! target.isArray())
        return false;
    if (! uncovered)
    {
        ADD_FAILURE() << selector << " is covered by " << target[3].toString();
        return false;
    }

    // The listener is installed once and only the aim changes per call. The count taken before the
    // click is also the index of the next press: after two presses, the new one is at 2.
    const auto pressesBefore = evaluateToJson (watch).getIntValue();
    const juce::Point<int> centre ((int) (double) target[0], (int) (double) target[1]);
    if (! quaro::test::clickOnScreen (view->getScreenPosition() + centre))
        return false;

    const auto pressed = [&] { return evaluateToJson ("window.__presses.length").getIntValue() > pressesBefore; };
    if (! quaro::test::runMessageLoopUntil (pressed, 5000))
    {
        ADD_FAILURE() << "a click on " << selector << " at " << centre.toString() << " never reached the page";
        return false;
    }

    const auto press = juce::JSON::parse (evaluateToJson ("window.__presses[" + juce::String (pressesBefore) + "]"));
    if (! (bool) press["onAim"])
    {
        ADD_FAILURE() << "a click on " << selector << " at " << centre.toString() << " pressed "
                      << press["target"].toString() << " at " << press["x"].toString() << ", " << press["y"].toString();
        return false;
    }
    return true;
}

bool RealPageFixture::dragVerticallyUntil (const juce::String& selector, int direction, const std::function<bool()>& done, int maxPixels)
{
    const auto centre = centreOf (selector);
    if (! centre.has_value())
        return false;

    quaro::test::ScreenPointer pointer;
    if (! pointer.isAvailable())
        return false;
    auto at = view->getScreenPosition() + *centre;
    pointer.moveTo (at);
    pointer.press();
    bool reached = false;
    // One pixel per round, so the drag stops within a pixel of where `done` first held. The button
    // is released afterwards in either case.
    for (int i = 0; i < maxPixels && ! reached; ++i)
    {
        at.y += direction;
        pointer.moveTo (at);
        // An evaluation answers after the page has handled the move.
        reached = quaro::test::runMessageLoopUntil (done, 20);
    }
    pointer.release();
    return reached;
}

bool RealPageFixture::keepPicture (const juce::String& fileName)
{
    const auto shot = ScreenCapture::grab (editor->getScreenBounds());
    const auto file = juce::File (QUARO_TEST_ARTIFACTS_DIR).getChildFile (fileName);
    if (! shot.has_value() || ! file.getParentDirectory().createDirectory())
        return false;
    // FileOutputStream appends to a file that exists, so an earlier picture must be removed first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (*shot, stream);
}

// The sum is divided by the requested length even where the samples run out, so the missing ones
// count as silence: four samples of 1.0 with start 2 and length 4 give 2 / 4 = 0.5. A length of 0
// gives 0; start must not be negative.
double power (const std::vector<float>& samples, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length && i < (int) samples.size(); ++i)
        sum += (double) samples[(size_t) i] * samples[(size_t) i];
    return sum / juce::jmax (1, length);
}
