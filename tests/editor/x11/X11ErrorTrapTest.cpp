// Google Test first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include "../WebViewTestSupport.h"
#include "XTestClient.h"

#include "editor/x11/X11ErrorTrap.h"

#include <cstdlib>
#include <memory>
#include <sys/wait.h>
#include <vector>

namespace
{
std::vector<XErrorEvent> forwarded;

int recordError (Display*, XErrorEvent* event)
{
    forwarded.push_back (*event);
    return 0;
}

/** A window that was made and destroyed: any request on it fails with BadWindow. */
Window goneWindow (const quaro::test::XTestClient& client)
{
    const auto window = client.makeWindow (client.root(), 0, 0, 10, 10, false);
    XDestroyWindow (client.get(), window);
    client.sync();
    return window;
}
} // namespace

// Xlib's own handler ends the process on any error: the state a plug-in
// meets in a host that installs none.
TEST (X11ErrorTrap, WithoutATrapAnErrorAboutAGoneWindowEndsAProcessThatHasNoHandler)
{
    if (! quaro::test::hasDisplay())
        GTEST_SKIP() << "needs an X display (DISPLAY is unset)";

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // Any failing status: a leak checker at exit may put its own code in place
    // of Xlib's 1. But not ThreadSanitizer's 66, which says the child's exit
    // met a race or a bad lock, where the child's output matches all the same.
    constexpr int threadSanitizerReport = 66;
    const auto failed = [] (int status)
    {
        return WIFEXITED (status) && WEXITSTATUS (status) != 0 && WEXITSTATUS (status) != threadSanitizerReport;
    };
    EXPECT_EXIT (
        {
            quaro::test::XTestClient client;
            const auto window = goneWindow (client);
            XSetErrorHandler (nullptr);
            XSelectInput (client.get(), window, 0);
            client.sync();
            std::exit (0);
        },
        failed, "BadWindow");
}

TEST (X11ErrorTrap, DropsTheErrorsAboutItsWindowAndPassesOnTheRest)
{
    if (! quaro::test::hasDisplay())
        GTEST_SKIP() << "needs an X display (DISPLAY is unset)";

    quaro::test::XTestClient client;
    ASSERT_TRUE (client.isOpen());
    const auto child = goneWindow (client);
    const auto other = goneWindow (client);

    forwarded.clear();
    const auto hostHandler = XSetErrorHandler (recordError);
    {
        const X11ErrorTrap trap (child);
        XSelectInput (client.get(), child, 0);
        XUnmapWindow (client.get(), child);
        XReparentWindow (client.get(), child, client.root(), 0, 0);
        client.sync();
        EXPECT_EQ (trap.getDroppedErrors(), 3) << "the child's window, as letting go of it asks";
        EXPECT_TRUE (forwarded.empty());

        XSelectInput (client.get(), other, 0);
        client.sync();
        ASSERT_EQ (forwarded.size(), 1u) << "another window's error reaches the host's handler";
        EXPECT_EQ (forwarded[0].resourceid, other);
        EXPECT_EQ (forwarded[0].error_code, BadWindow);
    }

    // Gone with the trap: the host's handler hears of the child's window again.
    XSelectInput (client.get(), child, 0);
    client.sync();
    EXPECT_EQ (forwarded.size(), 2u);
    EXPECT_EQ (XSetErrorHandler (hostHandler), recordError) << "the host's handler is back in place";
}

// Two editors open at once each keep a trap for their own child's window,
// for as long as it is embedded: either may close first.
TEST (X11ErrorTrap, TwoTrapsStandTogetherAndTheHandlerGoesWithTheLast)
{
    if (! quaro::test::hasDisplay())
        GTEST_SKIP() << "needs an X display (DISPLAY is unset)";

    quaro::test::XTestClient client;
    ASSERT_TRUE (client.isOpen());
    const auto first = goneWindow (client);
    const auto second = goneWindow (client);

    forwarded.clear();
    const auto hostHandler = XSetErrorHandler (recordError);
    {
        auto firstTrap = std::make_unique<X11ErrorTrap> (first);
        const X11ErrorTrap secondTrap (second);

        XSelectInput (client.get(), first, 0);
        XSelectInput (client.get(), second, 0);
        client.sync();
        EXPECT_EQ (firstTrap->getDroppedErrors(), 1);
        EXPECT_EQ (secondTrap.getDroppedErrors(), 1);

        // The first editor closes: its window's errors reach the host again, the second's do not.
        firstTrap.reset();
        XSelectInput (client.get(), first, 0);
        XSelectInput (client.get(), second, 0);
        client.sync();
        EXPECT_EQ (secondTrap.getDroppedErrors(), 2);
        ASSERT_EQ (forwarded.size(), 1u);
        EXPECT_EQ (forwarded[0].resourceid, first);
    }

    EXPECT_EQ (XSetErrorHandler (hostHandler), recordError) << "the host's handler is back once both have gone";
}
