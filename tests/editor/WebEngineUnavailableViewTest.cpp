/*
 * Fixed inputs pin down the panel's static helpers first: the pixel layout, then the wording for
 * session, host and CPU. Later tests build real views and compare their detail rows with what the
 * same helpers give for the running machine, so the expected text fits whichever computer runs
 * them. The last test covers the optional reopen button: its place at two sizes, the clicks it
 * takes and the callback it runs, which arrives through the message loop.
 */
#include "editor/WebEngineUnavailableView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <sys/utsname.h>

using View = WebEngineUnavailableView;

TEST (WebEngineUnavailableView, LaysOutRowsOnlyWhereTheyFit)
{
    struct Row
    {
        juce::Rectangle<int> bounds;
        bool showsContent;
        size_t rows;
        juce::Rectangle<int> title, firstLabel, lastValue;
    };

    // The expected rectangles share one pattern: the first row starts 134 pixels below the title's
    // top and rows are 19 high. In the first case that gives 40 + 134 = 174, and the sixth row
    // lies at 174 + 5 * 19 = 269. Bounds that start at (10, 20) shift everything by that offset.
    const Row rows[] = {
        { { 0, 0, 980, 800 }, true, 6, { 48, 40, 884, 30 }, { 48, 174, 78, 19 }, { 126, 269, 806, 19 } },
        // 106 pixels for rows: the sixth would start with only 11 left.
        { { 0, 0, 600, 300 }, true, 5, { 48, 30, 504, 30 }, { 48, 164, 78, 19 }, { 126, 240, 426, 19 } },
        { { 10, 20, 980, 800 }, true, 6, { 58, 60, 884, 30 }, { 58, 194, 78, 19 }, { 136, 289, 806, 19 } },
        // The smallest content that still shows: 260 by 160.
        { { 0, 0, 324, 198 }, true, 1, { 32, 19, 260, 30 }, { 32, 153, 78, 19 }, { 110, 153, 182, 19 } },
        { { 0, 0, 323, 800 }, false, 0, {}, {}, {} },
        { { 0, 0, 600, 197 }, false, 0, {}, {}, {} },
        { { 0, 0, 300, 600 }, false, 0, {}, {}, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.bounds.toString());
        // Six details are requested for every size, so a smaller count in the table means rows
        // were dropped.
        const auto layout = View::computeLayout (row.bounds, 6);

        EXPECT_EQ (layout.showsContent, row.showsContent);
        // A wrong count ends the test here, before front() and back() could touch an empty list.
        ASSERT_EQ (layout.rows.size(), row.rows);

        if (row.showsContent)
        {
            EXPECT_EQ (layout.title, row.title);
            EXPECT_EQ (layout.rows.front().first, row.firstLabel);
            EXPECT_EQ (layout.rows.back().second, row.lastValue);
        }
    }
}

TEST (WebEngineUnavailableView, DescribesTheSessionHostAndCpu)
{
    struct SessionRow
    {
        const char* sessionType;
        const char* waylandDisplay;
        bool flatpak;
        const char* expected;
    };

    // A named session type wins over the Wayland display, as "tty" shows. Without a type, a
    // Wayland display gives "wayland" and none gives "x11".
    const SessionRow sessions[] = {
        { "x11", "", false, "x11" },
        { "tty", "wayland-0", false, "tty" },
        { "", "wayland-0", false, "wayland" },
        { "", "wayland-0", true, "wayland  (inside a Flatpak sandbox)" },
        { "", "", false, "x11" },
    };

    for (const auto& row : sessions)
    {
        SCOPED_TRACE (row.expected);
        EXPECT_EQ (View::describeDesktopSession (row.sessionType, row.waylandDisplay, row.flatpak), row.expected);
    }

    EXPECT_EQ (View::describeRunning (true, "Bitwig Studio", "bitwig"), "Standalone application");
    EXPECT_EQ (View::describeRunning (false, "Bitwig Studio", "bitwig"), "Plugin in Bitwig Studio");
    // A host reported as "Unknown" or as nothing is replaced by the third argument, the host's
    // file name.
    EXPECT_EQ (View::describeRunning (false, "Unknown", "carla-bridge"), "Plugin in carla-bridge");
    EXPECT_EQ (View::describeRunning (false, "", "carla-bridge"), "Plugin in carla-bridge");

    EXPECT_EQ (View::describeCpu ("x86_64", "GenuineIntel"), "x86_64  (GenuineIntel)");
    EXPECT_EQ (View::describeCpu ("x86_64", ""), "x86_64");
}

TEST (WebEngineUnavailableView, ListsTheSystemDetailsAndTheEngineText)
{
    const View withText ("The system WebKitGTK loaded but could not start a web process.", false);
    const auto& rows = withText.getDetails();

    juce::StringArray labels;
    for (const auto& row : rows)
        labels.add (row.label);

    EXPECT_EQ (labels, juce::StringArray ({ "System", "Kernel", "CPU", "Running", "Session", "Engine" }));
    EXPECT_EQ (rows[0].value, "Linux");
    // What "uname -r" and "uname -m" print is the kernel's own record.
    utsname system {};
    // A failed call would leave only the zeroed struct to compare with, so the test stops.
    ASSERT_EQ (::uname (&system), 0);
    EXPECT_EQ (rows[1].value, juce::String (system.release));
    EXPECT_EQ (rows[2].value, View::describeCpu (system.machine, juce::SystemStats::getCpuVendor()));
    EXPECT_EQ (rows[3].value, View::describeRunning (false, juce::PluginHostType().getHostDescription(),
                                                    juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName()));
    EXPECT_EQ (rows[5].value, "The system WebKitGTK loaded but could not start a web process.");

    bool onItself = true, onChildren = true;
    withText.getInterceptsMouseClicks (onItself, onChildren);
    EXPECT_FALSE (onItself || onChildren) << "clicks pass to what lies beneath";

    const View standalone ("", true);
    EXPECT_EQ (standalone.getDetails().size(), 5u) << "no Engine row without a text";
    EXPECT_EQ (standalone.getDetails()[3].value, "Standalone application");
}

// An engine that ran and ended may start again: the panel then offers it,
// and only its button takes clicks.
TEST (WebEngineUnavailableView, OffersToReopenOnlyWhenGivenAWayAndItsButtonRunsIt)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    // Declared before the view, so the counter outlives the callback that refers to it.
    int reopened = 0;
    View ended ("The WebKitGTK process exited unexpectedly after the web engine started.", false, [&reopened] { ++reopened; });

    // The second size is below the 324 by 198 at which details still show, so the button has to
    // fit without them.
    for (const auto& size : { juce::Rectangle<int> (980, 800), juce::Rectangle<int> (200, 100) })
    {
        ended.setBounds (size);
        auto* button = ended.getReopenButton();
        ASSERT_NE (button, nullptr);
        EXPECT_TRUE (button->isVisible());
        EXPECT_TRUE (ended.getLocalBounds().contains (button->getBounds())) << size.toString() << " holds " << button->getBounds().toString();
        EXPECT_GE (button->getHeight(), 20) << "a target a mouse can hit";
        // At 200 by 100 the layout has no rows, and back() would be invalid.
        if (size.getWidth() == 980)
        {
            // With six details the last row ends at 269 + 19 = 288, so the button has to start
            // lower than that.
            const auto layout = View::computeLayout (ended.getLocalBounds(), (int) ended.getDetails().size());
            EXPECT_GT (button->getY(), layout.rows.back().second.getBottom()) << "below the details, covering none";
        }
    }

    // Both flags start as the opposite of what is expected, so the call has to write them.
    bool onItself = true, onChildren = false;
    ended.getInterceptsMouseClicks (onItself, onChildren);
    EXPECT_FALSE (onItself);
    EXPECT_TRUE (onChildren);

    ended.getReopenButton()->triggerClick();
    // triggerClick() only posts the click; the callback runs once the message loop delivers it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (reopened, 1);

    const View none ("No WebKitGTK engine is available.", false);
    EXPECT_EQ (none.getReopenButton(), nullptr);
}
