#include "editor/ProtectedWebView.h"

#include <gtest/gtest.h>

using Guard = ProtectedWebView::NavigationGuard;

TEST (ProtectedWebView, KeepsNavigationOnTheRootsHostAndPort)
{
    struct Row
    {
        const char* url;
        bool allowed;
    };

    const Row rows[] = {
        { "juce://juce.backend/", true },
        { "juce://juce.backend/assets/index.js", true },
        { "juce://JUCE.Backend/index.html", true },
        { "other://juce.backend/", true },      // the scheme is not compared
        { "juce://juce.backend:443/", false },  // explicit port against none
        { "https://juce.backend/", false },     // effective port 443
        { "http://juce.backend/", false },      // effective port 80
        { "juce://juce.backend.evil.example/", false },
        { "https://example.com/", false },
        { "juce://example.com/", false },
        { "data:text/plain,Unknown error", false },
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        { "", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.url);
        Guard guard ("juce://juce.backend/");
        EXPECT_EQ (guard.allowNavigation (row.url), row.allowed);
    }
}

TEST (ProtectedWebView, AllowsABlankPageOnlyUntilThePageHasLoaded)
{
    Guard guard ("juce://juce.backend/");

    // Created: blank is allowed and loading it marks nothing as loaded once.
    EXPECT_TRUE (guard.allowNavigation ("about:blank"));
    EXPECT_FALSE (guard.isPageLoaded());
    guard.loadFinished ("about:blank");
    EXPECT_TRUE (guard.isPageLoaded());
    EXPECT_FALSE (guard.hasLoadedOnce());

    // The page itself: loading clears the flag until it finishes.
    EXPECT_TRUE (guard.allowNavigation ("juce://juce.backend/"));
    EXPECT_FALSE (guard.isPageLoaded());
    guard.loadFinished ("juce://juce.backend/");
    EXPECT_TRUE (guard.isPageLoaded());
    EXPECT_TRUE (guard.hasLoadedOnce());

    // From now on blank is refused and a refusal changes nothing.
    EXPECT_FALSE (guard.allowNavigation ("about:blank"));
    EXPECT_FALSE (guard.allowNavigation ("https://example.com/"));
    EXPECT_TRUE (guard.isPageLoaded());

    // A reload starts a new load; the page was loaded once for good.
    EXPECT_TRUE (guard.allowNavigation ("juce://juce.backend/"));
    EXPECT_FALSE (guard.isPageLoaded());
    EXPECT_TRUE (guard.hasLoadedOnce());
}
