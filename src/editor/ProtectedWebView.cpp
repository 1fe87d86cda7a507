/*
 * Decides which addresses the web view may load and when page events may be sent to it. The view's
 * load callbacks are passed to the guard, whose pageLoaded flag falls when a navigation is allowed
 * and rises when a load finishes. The emit methods test that flag and the view's visibility before
 * they send.
 */
#include "ProtectedWebView.h"

#include "SystemBrowser.h"

namespace
{
constexpr const char* blankPage = "about:blank";

int effectivePort (const juce::URL& url)
{
    if (const auto port = url.getPort(); port != 0)
        return port;

    const auto scheme = url.getScheme();

    if (scheme == "https")
        return 443;

    if (scheme == "http")
        return 80;

    // Zero stands for no known port, so two addresses of another scheme with no port written agree
    // here and are told apart by host alone.
    return 0;
}
} // namespace

bool ProtectedWebView::NavigationGuard::isSameOrigin (const juce::String& url, const juce::String& rootAddress)
{
    const juce::URL a (url), b (rootAddress);
    return a.getDomain().equalsIgnoreCase (b.getDomain()) && effectivePort (a) == effectivePort (b);
}

bool ProtectedWebView::NavigationGuard::allowNavigation (const juce::String& newURL)
{
    if (newURL == blankPage)
    {
        // Once the page has shown, a blank page could only hide it.
        if (loadedOnce)
            return false;
    }
    else if (! isSameOrigin (newURL, root))
    {
        return false;
    }

    // An allowed blank page clears the flag too. A refused navigation has returned above, so the
    // page on show keeps receiving events.
    pageLoaded = false;
    return true;
}

void ProtectedWebView::NavigationGuard::loadFinished (const juce::String& url)
{
    pageLoaded = true;

    if (url != blankPage)
        loadedOnce = true;
}

//==============================================================================
ProtectedWebView::ProtectedWebView (const Options& options)
    : vurn::WebBrowserComponent (options)
{
}

ProtectedWebView::~ProtectedWebView() = default;

bool ProtectedWebView::pageAboutToLoad (const juce::String& newURL)
{
    return guard.allowNavigation (newURL);
}

void ProtectedWebView::pageFinishedLoading (const juce::String& url)
{
    guard.loadFinished (url);
}

void ProtectedWebView::newWindowAttemptingToLoad (const juce::String& newURL)
{
    if (newURL != blankPage)
        SystemBrowser::openLink (newURL);
}

void ProtectedWebView::emitEventIfLoaded (const juce::Identifier& eventId, const juce::var& payload)
{
    if (guard.isPageLoaded() && isShowing())
        emitEventIfBrowserIsVisible (eventId, payload);
}

bool ProtectedWebView::emitEventsIfLoaded (const std::vector<Event>& events)
{
    if (! guard.isPageLoaded() || ! isShowing() || ! isVisible())
        return false;
    emitEventsIfBrowserIsVisible (events);
    return true;
}
