#pragma once

#include "WebViewTestSupport.h"

#include "editor/WebEditorNew.h"
#include "shell/ProcessorFixture.h"

#include <memory>
#include <vector>

/** The real editor with the real page, on the real processor holding the
    demo song: what a user sees when a host opens the plug-in's window.
    Each test runs again in a child process on a display of its own, since
    windows of tests running beside it would take its clicks and cover its
    picture; runOnPrivateDisplay() is true in the child, which does the work. */
class RealPageFixture : public ProcessorTest
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    static constexpr int pageTimeoutMs = 30000 * quaro::test::timeBoundScale;

    static bool runOnPrivateDisplay();

    void SetUp() override;
    void TearDown() override;

    /** The song the processor holds when the editor opens: the demo song. */
    virtual void loadSong();

    /** The mono main output of `samples` from the start of the song, after a
        stopped second in which every tail dies away, so each render starts
        the same way. */
    std::vector<float> renderFromTheStart (int samples);

    int samplesPerStep() const { return (int) std::lround (sampleRate * 60.0 / tempo / 4.0); }

    /** Opens the editor on screen and waits for the page's probe; null after a failed expectation. */
    ProtectedWebView* openEditor();

    /** Expects the page's viewport to be the whole view, as laid out from its
        first frame on: no resize is ever made to correct it. */
    void expectViewportFillsTheView();

    /** The script's value as JSON text, or the error it raised. */
    juce::String evaluateToJson (const juce::String& script);

    /** Runs a script that yields a promise and waits for what it settles to,
        as JSON text ("(rejected) …" when it rejects, "(no answer)" on time-out). */
    juce::String awaitToJson (const juce::String& script, int timeoutMs = pageTimeoutMs);

    /** A real click in the middle of the first element the selector finds,
        once nothing covers it there; false when there is none, or (after a
        failed expectation) when the press fell elsewhere or never reached the
        page. */
    bool clickOn (const juce::String& selector);

    /** A real press on the middle of the first element the selector finds,
        then moves of one pixel up (direction -1) or down (1), each given a
        moment to reach the page, until `done` holds; then the release. False
        when there is no such element or `done` never held within maxPixels. */
    bool dragVerticallyUntil (const juce::String& selector, int direction, const std::function<bool()>& done, int maxPixels = 400);

    /** Keeps a picture of the editor's window among the test artifacts, for a
        person to look at; false when none could be taken or written. */
    bool keepPicture (const juce::String& fileName);

    /** The centre of the first element the selector finds, in the view's pixels. */
    std::optional<juce::Point<int>> centreOf (const juce::String& selector);

    std::unique_ptr<WebEditorNew> editor;
    ProtectedWebView* view = nullptr;
    FixedPlayHead head;
    double tempo = 120.0;

private:
    int awaited = 0;
};

/** Mean square of a stretch of samples. */
double power (const std::vector<float>& samples, int start, int length);
