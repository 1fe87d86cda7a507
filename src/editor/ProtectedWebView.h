#pragma once

#include "webview/WebBrowserComponent.h"

/** The editor's web view, kept on the origin of its own resource root.

    Navigations to another host or port are refused, "about:blank" only until
    the page has loaded once, and new windows go to the desktop's browser.
    Page events pass through emitEventIfLoaded(), which drops them while the
    page is loading or the view is not on screen: nothing is queued.

    Owned by the editor; message thread.
*/
class ProtectedWebView : public vurn::WebBrowserComponent
{
public:
    /** The navigation rules and the two load flags they keep. */
    class NavigationGuard
    {
    public:
        explicit NavigationGuard (juce::String rootAddress) : root (std::move (rootAddress)) {}

        /** Whether a navigation may proceed; an allowed one starts a load. */
        bool allowNavigation (const juce::String& newURL);
        void loadFinished (const juce::String& url);

        /** A load has finished and no newer one has started. */
        bool isPageLoaded() const noexcept { return pageLoaded; }

        /** Something other than "about:blank" has loaded at least once. */
        bool hasLoadedOnce() const noexcept { return loadedOnce; }

        /** Same host (ignoring case) and effective port (80 for http, 443 for
            https when none is written); the scheme itself is not compared. */
        static bool isSameOrigin (const juce::String& url, const juce::String& root);

    private:
        juce::String root;
        bool pageLoaded = false;
        bool loadedOnce = false;
    };

    explicit ProtectedWebView (const Options& options);
    ~ProtectedWebView() override;

    bool pageAboutToLoad (const juce::String& newURL) override;
    void pageFinishedLoading (const juce::String& url) override;
    void newWindowAttemptingToLoad (const juce::String& newURL) override;

    /** Sends the event when the page has loaded and the view is showing. */
    void emitEventIfLoaded (const juce::Identifier& eventId, const juce::var& payload);
    /** The same for several events, as one script; whether they were sent. */
    bool emitEventsIfLoaded (const std::vector<Event>& events);

    bool isPageLoaded() const noexcept { return guard.isPageLoaded(); }

private:
    NavigationGuard guard { resourceProviderRoot() };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProtectedWebView)
};
