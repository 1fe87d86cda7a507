/*
 * Hosts the page in a web view and carries data both ways between it and the processor. Calls from
 * the page go to the dispatcher; events for the page pass through emitToPage(), which sends them
 * at once or gathers live values for the next tick. Callbacks that may outlast the editor hold
 * aliveFlag and find it null once destruction has begun. The first full state is written ahead
 * while the page loads, and stateChanges counts whatever could make that text out of date.
 */
#include "WebEditorNew.h"

#include "../persistence/StrictJson.h"
#include "../samples/SamplePreviewManager.h"
#include "../samples/browser/SampleBrowserEvents.h"
#include "../samples/browser/SampleBrowserManager.h"
#include "../shell/DataFolder.h"
#include "../shell/RI909Processor.h"
#include "../state/SequencerStateManager.h"
#include "NativeFileDrag.h"
#include "PageEvents.h"
#include "PageResources.h"
#include "PageStateSnapshot.h"
#include "SystemBrowser.h"
#include "actions/ActionFamilies.h"
#include "actions/PayloadFields.h"
#include "actions/UndoAndStateActions.h"
#include "webview/WebKitBundle.h"
#include "x11/LinuxXdndProxy.h"
#include "x11/WebViewKeyboardFix.h"

#include <algorithm>
#include <iostream>

namespace
{
constexpr auto userAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 "
                           "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0";
} // namespace

//==============================================================================
WebEditorNew::WebEditorNew (RI909Processor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      stateManager (p.getStateManager()),
      pluginMode (p.isPluginMode()),
      aliveFlag (std::make_shared<std::atomic<WebEditorNew*>> (this)),
      ticker (p, [this] (int track) { emitTrackMetadataUpdate (track); })
{
    // The web engine starts first: its child process and the engine's own
    // processes take most of the time before the page shows, and the rest of
    // this setup runs while the engine starts. No call from the page can
    // arrive before the constructor returns, so the actions are registered in time.
    if (const auto bundle = findWebKitBundleDirectory(); bundle != juce::File())
        vurn::webViewBundleDir (bundle.getFullPathName());

    createWebView();

    setOpaque (true);
    setResizable (true, true);

    juce::Rectangle<int> saved;
    // Both saved sides must be positive: a saved 0 by 300 falls back to the default size, as does
    // the standalone editor, which does not read saved bounds.
    if (pluginMode && processor.getSavedEditorBounds (saved) && saved.getWidth() > 0 && saved.getHeight() > 0)
        setSize (saved.getWidth(), saved.getHeight());
    else
        setSize (defaultWidth, defaultHeight);
    updateResizeLimits();

    installWebViewKeyboardFix (pluginMode);

    registerStateListeners();
    setPreviewCallbacks();

    // Has to exist before makeActionContext() runs, because the context takes its raw pointer.
    sampleBrowser = std::make_unique<SampleBrowserManager> (static_cast<SampleBrowserEventSink&> (*this), getAppDataFolder().getFullPathName().toStdString());
    ActionFamilies::registerAllActions (dispatcher, makeActionContext());

    // Without a database the browser lists folders from disk and the page says
    // so in its root listing; the log keeps it for a bug report.
    if (! sampleBrowser->open (getAppDataFolder().getChildFile ("quaro.db").getFullPathName().toStdString()))
        juce::Logger::writeToLog ("Sample database unavailable: folders are listed from disk");
    else if (sampleBrowser->getIndexState() == SampleBrowserManager::IndexState::rebuilt)
        juce::Logger::writeToLog ("Sample database could not be read: set aside and rebuilt");
    // The address is loaded only now, with the sample browser and the actions in place, although
    // the engine has been starting since createWebView().
    startPage();

    addKeyListener (this);
    if (! pluginMode)
        setWantsKeyboardFocus (true);

    startTimer (tickIntervalMs);
}

// Builds the view and its callbacks but loads no address; startPage() does that. The constructor
// and reopenWebView() both call the two in this order.
void WebEditorNew::createWebView()
{
    // The web engine's environment (GDK_BACKEND and the WebKit switches) is
    // given to its child process alone: this process's environment, which the
    // host shares, is never changed.
    const auto options = setupNativeFunctions (makeWebViewOptions ([alive = aliveFlag, served = std::make_shared<int> (0)] (const juce::String& path)
    {
        // With its module and stylesheet served, the page compiles for a
        // while before it asks for its state: time to write it again if
        // something changed since it was written.
        const int file = path == "/assets/index.js" ? 1 : path == "/assets/index.css" ? 2 : 0;
        // The script sets bit 1 and the stylesheet bit 2, so the value reaches 3 once both were
        // served, in either order; any other path gives 0 and skips the test. The bits stay set,
        // so a later request for either file posts again, which does nothing while the written
        // text still holds or once the page has asked for its state. The number is shared so that
        // copies of this provider count together.
        if (file != 0 && (*served |= file) == 3)
            postIfAlive (alive, [] (WebEditorNew& editor) { editor.prepareFullStateUnlessHeld(); });
        return getPageResource (path);
    }));
    webView = std::make_unique<ProtectedWebView> (options);
    addAndMakeVisible (*webView);

    // The view is not deleted inside its own call: the panel comes afterwards.
    // An engine that died or never showed its window may start again; one
    // that is not installed cannot.
    webView->onEngineFailure = [alive = aliveFlag, view = webView.get()] (const juce::String& reason)
    {
        // Read now, while the view is certain to exist: by the time the posted message runs, the
        // view may have been replaced.
        const auto canReopen = ! view->isEngineMissing();
        postIfAlive (alive, [reason, canReopen] (WebEditorNew& editor) { editor.showEngineFailure (reason, canReopen); });
    };

    // A failure known as soon as the view is built is shown directly, with no way to reopen. In
    // the constructor the editor has no size yet at this point, so the panel gets its real bounds
    // later, from resized() and startPage().
    if (const auto failure = webView->getEngineFailureMessage(); failure.isNotEmpty())
        showEngineFailure (failure, false);
}

void WebEditorNew::startPage()
{
    // Above the corner resizer, as if they had been added after it.
    webView->toFront (false);
    if (fallbackView != nullptr)
        fallbackView->toFront (false);

    webView->setWantsKeyboardFocus (! pluginMode);
    webView->setBounds (getLocalBounds());
    if (fallbackView != nullptr)
        fallbackView->setBounds (getLocalBounds());
    webView->goToURL (vurn::WebBrowserComponent::resourceProviderRoot());

    // The engine takes a while to start: the page's state is written
    // meanwhile, once this call has returned.
    if (fallbackView == nullptr)
        postIfAlive (aliveFlag, [] (WebEditorNew& editor) { editor.prepareFullStateUnlessHeld(); });
}

// Puts a panel over the view and leaves the view itself in place; reopenWebView() or the
// destructor deletes it. A second failure replaces the panel of the first.
void WebEditorNew::showEngineFailure (const juce::String& reason, bool canReopen)
{
    // Stays empty when the engine cannot start again. Otherwise it posts the reopening instead of
    // doing it directly, because reopenWebView() deletes the panel that was given this function.
    std::function<void()> reopen;
    if (canReopen)
        reopen = [alive = aliveFlag] { postIfAlive (alive, [] (WebEditorNew& editor) { editor.reopenWebView(); }); };

    std::cerr << "[WebEditorNew] The interface is unavailable: " << reason << std::endl;
    fallbackView = std::make_unique<WebEngineUnavailableView> (reason, ! pluginMode, std::move (reopen));
    addAndMakeVisible (*fallbackView);
    fallbackView->setBounds (getLocalBounds());
    fallbackView->toFront (false);
}

void WebEditorNew::reopenWebView()
{
    // A new page connects and asks for its state afresh.
    fallbackView.reset();
    webView.reset();
    pageConnected = false;
    // With this flag still set, prepareFullStateUnlessHeld() would write nothing ahead for the new
    // page.
    stateAsked = false;
    preparedFullState.reset();

    // The old panel has to be gone by now: startPage() takes a non-null fallbackView as a sign
    // that this new start has failed, and then writes no state ahead.
    createWebView();
    startPage();
}

WebEditorNew::~WebEditorNew()
{
    // Comes first, so that callbacks and queued messages which check the token do nothing while
    // the members they would use are taken down below.
    aliveFlag->exchange (nullptr);

    // The preview player swaps its callbacks under the lock it calls them
    // under, so after this no callback of ours runs or starts.
    auto& preview = processor.getSamplePreviewManager();
    preview.setOnPreviewReady ({});
    preview.setOnPreviewFailed ({});

    // A bounds save still waiting for its timer is replaced by the direct save below, as the timer
    // will not fire again.
    boundsTimer.pending = false;
    boundsTimer.stopTimer();
    saveEditorBounds();
    detachFromHostWindow();

    // The peer can outlive this editor and must not keep a pointer to it as a listener.
    if (scaleFactorPeer != nullptr)
        scaleFactorPeer->removeScaleFactorListener (this);
    scaleFactorPeer = nullptr;

    stopTimer();
    deleteOwnedTempFiles();
    // The relay puts the host window's "XdndProxy" back before the window can go.
    xdndProxy.reset();
    // The remembered handle is preferred, since the view may already have lost its peer while the
    // focus entry was made under the earlier window.
    forgetWebViewTextInputFocus ((std::uintptr_t) (cachedNativeWindow != nullptr ? cachedNativeWindow : getNativeWindowHandle()));
    removeKeyListener (this);
    removeStateListeners();
    // Its workers are joined here, while the page it posts to still exists.
    sampleBrowser.reset();

    fallbackView.reset();
    webView.reset();
}

//==============================================================================
void WebEditorNew::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff270e2a));
}

void WebEditorNew::resized()
{
    // Runs the window-bound setup again on each resize, so a step that found no native window
    // earlier gets another chance.
    parentHierarchyChanged();

    // Either pointer can be null: the fallback exists only after an engine failure, and the view
    // is missing for a moment while it is being reopened.
    for (auto* child : { static_cast<juce::Component*> (webView.get()), static_cast<juce::Component*> (fallbackView.get()) })
        if (child != nullptr)
            child->setBounds (getLocalBounds());

    if (pluginMode)
        scheduleBoundsSave();
}

void WebEditorNew::parentHierarchyChanged()
{
    if (pluginMode)
        attachToHostWindow();
    updateScaleFactorListener();
    startLinuxXdndProxyIfNeeded();
}

// Makes at most one relay, and only in plugin mode. Without a native window it returns with
// nothing changed, and a later call from parentHierarchyChanged() or resized() tries again.
void WebEditorNew::startLinuxXdndProxyIfNeeded()
{
    if (xdndProxy != nullptr || ! pluginMode || ! quaro::isLinuxXdndProxyEnabled())
        return;

    auto* peer = getPeer();
    if (peer == nullptr || peer->getNativeHandle() == nullptr)
        return;

    xdndProxy = std::make_unique<quaro::LinuxXdndProxy> (
        (unsigned long) (std::uintptr_t) peer->getNativeHandle(),
        [] (const juce::StringArray& paths) { return NativeFileDrag::hasAcceptedFile (paths); },
        [alive = aliveFlag] (quaro::LinuxXdndProxy::Phase phase, int x, int y, const juce::StringArray& paths)
        {
            if (auto* editor = alive->load())
                editor->relayFileDrag ((int) phase, x, y, paths);
        });
}

// Refreshes the remembered handle while the view has a peer and otherwise returns the last one
// seen, so a view that is off its window for a while still maps to the same window. The result is
// null when there is no view or it has not had a peer yet.
void* WebEditorNew::getNativeWindowHandle()
{
    if (webView == nullptr)
        return nullptr;

    if (auto* peer = webView->getPeer())
        cachedNativeWindow = peer->getNativeHandle();
    return cachedNativeWindow;
}

//==============================================================================
void WebEditorNew::emitToPage (const juce::Identifier& eventId, const juce::var& payload)
{
    // Counted before the view is tested, because the state has changed even if the page does not
    // get the event. A state event can raise the count twice, here and in onMessageThread(); that
    // does no harm, since the count is only compared for equality.
    if (! isOutsideTheFullState (eventId))
        ++*stateChanges;

    if (webView == nullptr)
        return;

    // The live values go with the next tick, all in one script.
    if (LiveEventBatch::holds (eventId))
    {
        liveEvents.add (eventId, payload);
        return;
    }

    // Anything else goes at once, after the live values gathered before it.
    sendLiveEvents();
    webView->emitEventIfLoaded (eventId, payload);
}

void WebEditorNew::sendLiveEvents()
{
    if (webView == nullptr || liveEvents.isEmpty())
        return;
    // The result is false when the page is still loading or the view is hidden, and the batch is
    // told so through wasSent().
    liveEvents.wasSent (webView->emitEventsIfLoaded (liveEvents.take()));
}

// Runs the work later on the message thread and may be called from other threads. The token is
// read when the message runs, not when it is posted, so an editor closed in between is skipped.
// The work gets the editor as a reference and should not capture it.
void WebEditorNew::postIfAlive (const AliveToken& alive, std::function<void (WebEditorNew&)> work)
{
    juce::MessageManager::callAsync ([alive, work = std::move (work)]
    {
        if (auto* editor = alive->load())
        {
            // An exception that left this callback would travel into the message loop, which in
            // plugin mode belongs to the host.
            try
            {
                work (*editor);
            }
            catch (const std::exception& e)
            {
                juce::Logger::writeToLog (juce::String ("Editor message failed: ") + e.what());
            }
            catch (...)
            {
                juce::Logger::writeToLog ("Editor message failed");
            }
        }
    });
}

vurn::WebBrowserComponent::Options WebEditorNew::makeWebViewOptions (vurn::WebBrowserComponent::ResourceProvider provider)
{
    return vurn::WebBrowserComponent::Options()
        .withNativeIntegrationEnabled()
        .withUserAgent (userAgent)
        .withBackgroundColour (juce::Colour (pageBackground))
        .withResourceProvider (std::move (provider));
}

vurn::WebBrowserComponent::Options WebEditorNew::setupNativeFunctions (const vurn::WebBrowserComponent::Options& options)
{
    // A request for the state is the one call that leaves the count alone. If it raised the count,
    // takePreparedFullState() would find the text out of date at the very moment it is wanted. A
    // call without arguments counts as a change.
    return options.withNativeFunction (nativeFunctionName,
                                       [alive = aliveFlag, changes = stateChanges] (const juce::Array<juce::var>& arguments,
                                                                                    vurn::WebBrowserComponent::NativeFunctionCompletion completion)
    {
        // Any other call may change the state the text written ahead shows.
        if (arguments.isEmpty() || PayloadFields::coerceToInt (arguments.getReference (0)) != UndoAndStateActions::getSequencerStateCode)
            ++*changes;

        if (auto* editor = alive->load())
            editor->dispatcher.dispatch (arguments, std::move (completion));
    });
}

// The callbacks hold the token and not the editor, so a bounce that ends after the editor has
// closed finds null and reports nothing. The processor is passed as a plain pointer, as it
// outlives its editor.
BounceActionHandler::Context WebEditorNew::makeBounceContext()
{
    BounceActionHandler::Context context;
    context.processor = &processor;
    context.emitEvent = [alive = aliveFlag] (const juce::String& eventName, const juce::var& payload)
    {
        if (auto* editor = alive->load())
            editor->emitToPage (eventName, payload);
    };
    // The page's listing of the bounce folder shows the new files.
    context.onBounceWritten = [alive = aliveFlag] (const juce::File& folder)
    {
        if (auto* editor = alive->load(); editor != nullptr && editor->sampleBrowser != nullptr)
            editor->sampleBrowser->refreshFolder (folder.getFullPathName().toStdString());
    };
    return context;
}

ActionHandlerContext WebEditorNew::makeActionContext()
{
    ActionHandlerContext context;
    context.processor = &processor;
    context.stateManager = stateManager;
    // Captures this without the token, so it may be called only while the editor exists;
    // isEditorAlive below lets a handler test that after a delay.
    context.makeBounceContext = [this] { return makeBounceContext(); };
    context.editorSide = makeDispatcherEditorSide();
    // Handlers and the dispatcher's own actions share this one function, so the events of both
    // pass through emitToPage() and its counting.
    context.emitEvent = context.editorSide.emitEvent;
    context.isEditorAlive = [alive = aliveFlag] { return alive->load() != nullptr; };
    context.fileDialogs = &fileDialogs;
    context.sampleBrowser = sampleBrowser.get();
    context.releaseOwnedTempFiles = [this] (const juce::StringArray& paths) { releaseOwnedTempFiles (paths); };
    context.revealToUser = [] (const juce::File& file) { SystemBrowser::revealFolder (file); };
    context.takePreparedFullState = [this] { return takePreparedFullState(); };
    return context;
}

// The sample browser reports its results through these sink methods. Their event ids are listed in
// isOutsideTheFullState(), so a folder scan does not make the page state written ahead out of
// date.
void WebEditorNew::sampleFolderScanning (const juce::var& payload) { emitToPage (SampleBrowserEvents::folderScanning, payload); }
void WebEditorNew::sampleFolderContents (const juce::var& payload) { emitToPage (SampleBrowserEvents::folderContents, payload); }
void WebEditorNew::sampleFolderScanDone (const juce::var& payload) { emitToPage (SampleBrowserEvents::folderScanDone, payload); }
void WebEditorNew::sampleSearchResults (const juce::var& payload) { emitToPage (SampleBrowserEvents::searchResults, payload); }
void WebEditorNew::sampleFavouriteToggled (const juce::var& payload) { emitToPage (SampleBrowserEvents::favouriteToggled, payload); }
void WebEditorNew::sampleFavourites (const juce::var& payload) { emitToPage (SampleBrowserEvents::favourites, payload); }

// Gives the dispatcher its functions for reaching the editor. Each one holds the token and looks
// the editor up when called, so calling one after the editor has closed has no effect.
DispatcherOwnActions::EditorSide WebEditorNew::makeDispatcherEditorSide() const
{
    DispatcherOwnActions::EditorSide side;
    side.emitEvent = [alive = aliveFlag] (const juce::Identifier& eventId, const juce::var& payload)
    {
        if (auto* editor = alive->load())
            editor->emitToPage (eventId, payload);
    };
    side.postWhileAlive = [alive = aliveFlag] (std::function<void()> call)
    {
        // The editor reference is ignored: the token only decides whether the call still runs.
        postIfAlive (alive, [call = std::move (call)] (WebEditorNew&) { call(); });
    };
    side.releaseKeyboardFocus = [alive = aliveFlag]
    {
        auto* editor = alive->load();
        if (editor == nullptr)
            return;
        if (auto* view = editor->getWebView())
            view->giveAwayKeyboardFocus();
        // Clears JUCE's focus whichever component holds it, in case that is not the web view.
        juce::Component::unfocusAllComponents();
    };
    side.setTextInputFocused = [alive = aliveFlag] (bool focused)
    {
        if (auto* editor = alive->load())
            setWebViewTextInputFocused ((std::uintptr_t) editor->getNativeWindowHandle(), focused);
    };
    side.forwardSpaceKeyToHost = [alive = aliveFlag] (bool down)
    {
        if (auto* editor = alive->load())
            forwardSpaceKeyToHost ((std::uintptr_t) editor->getNativeWindowHandle(), down);
    };
    side.showLiveValues = [alive = aliveFlag] (const juce::StringArray& topics)
    {
        if (auto* editor = alive->load())
            editor->ticker.showOnly (topics);
    };
    return side;
}

bool WebEditorNew::isBounceRunning() const
{
    return processor.isBounceRunning();
}

// The ticker calls this with a track number; the payload is built from the sequencer's values at
// that moment.
void WebEditorNew::emitTrackMetadataUpdate (int trackIndex)
{
    emitToPage (PageEvents::trackMetadataUpdate, PageEvents::buildTrackMetadataUpdate (processor.getSequencer(), trackIndex));
}

// Runs on each timer tick: releases the space key when the page is hidden, lets the ticker gather
// live values, then sends them. A failure is logged and ends this tick alone, since the timer
// keeps running.
void WebEditorNew::timerCallback()
{
    try
    {
        // A page that is not showing cannot hold a focused text field: let the space key through again.
        if (webView != nullptr && ! webView->isShowing())
            setWebViewTextInputFocused ((std::uintptr_t) (cachedNativeWindow != nullptr ? cachedNativeWindow : getNativeWindowHandle()), false);

        // With no web view the queues are still drained, but nothing is built for the page.
        ticker.tick (webView != nullptr ? LiveValueTicker::EmitEvent ([this] (const juce::Identifier& id, const juce::var& payload)
                                                                      { emitToPage (id, payload); })
                                        : LiveValueTicker::EmitEvent());
        // Sends what is still gathered after the tick. An event sent at once during the tick may
        // already have taken the earlier values with it.
        sendLiveEvents();
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog (juce::String ("Editor tick failed: ") + e.what());
    }
    catch (...)
    {
        juce::Logger::writeToLog ("Editor tick failed");
    }
}

//==============================================================================
template <typename Event, typename Send>
std::function<void (const Event&)> WebEditorNew::onMessageThread (const AliveToken& alive, const ChangeCount& changes, Send send)
{
    // Wraps a sender so that it can be registered as a listener on any thread. On the message
    // thread the event is sent within the notification; from another thread it is posted. The
    // wrapper holds the token, so a notification that arrives during or after destruction sends
    // nothing.
    return [alive, changes, send] (const Event& event)
    {
        // Counted at once, on the notifying thread: a call answered before
        // the posted event is sent must not get the text written before it.
        if (changes != nullptr)
            ++*changes;

        // A few state rebuilds notify from other threads: their events are built and sent here later.
        if (! juce::MessageManager::existsAndIsCurrentThread())
        {
            // The event is copied into the message, because the reference is only good until the
            // listener returns.
            postIfAlive (alive, [send, event] (WebEditorNew& editor) { send (editor, event); });
            return;
        }

        if (auto* editor = alive->load())
            send (*editor, event);
    };
}

void WebEditorNew::registerStateListeners()
{
    if (stateManager == nullptr)
        return;

    using SM = SequencerStateManager;
    auto& m = *stateManager;
    const auto& a = aliveFlag;
    const auto& c = stateChanges;
    const auto emit = [] (const juce::Identifier& id, auto build)
    {
        // Combines an event id with its build function. The payload is built when the sender runs,
        // so for a posted event the building also happens on the message thread.
        return [id, build] (WebEditorNew& editor, const auto& event) { editor.emitToPage (id, build (event)); };
    };

    // The order is fixed: removeStateListeners() picks these keys by index, from 0 for the quick
    // state to 9 for the track parameter. A new listener belongs at the end, with its removal
    // added there. The track trigger alone passes no counter, as its event is not part of the full
    // state.
    listenerKeys = {
        m.addQuickStateListener (onMessageThread<SM::SequencerState> (a, c, [] (WebEditorNew& e, const SM::SequencerState& s) { e.sendState (s, StateDetail::light); })),
        m.addFullStateListener (onMessageThread<SM::SequencerState> (a, c, [] (WebEditorNew& e, const SM::SequencerState& s) { e.sendState (s, StateDetail::full); })),
        m.addParameterChangedListener (onMessageThread<SM::ParameterChangedEvent> (a, c, emit (PageEvents::parameterChanged, PageEvents::buildParameterChanged))),
        m.addCurrentStepChangedListener (onMessageThread<SM::CurrentStepChangedEvent> (a, c, emit (PageEvents::currentStepChanged, PageStateSnapshot::buildPlayheadJson))),
        m.addTrackTriggeredListener (onMessageThread<SM::TrackTriggeredEvent> (a, nullptr, emit (PageEvents::trackTriggered, PageEvents::buildTrackTriggered))),
        m.addLfoChangedListener (onMessageThread<SM::LfoChangedEvent> (a, c, emit (PageEvents::lfoChanged, PageEvents::buildLfoChanged))),
        m.addMacroChangedListener (onMessageThread<SM::MacroChangedEvent> (a, c, emit (PageEvents::macroChanged, PageEvents::buildMacroChanged))),
        m.addStepParameterChangedListener (onMessageThread<SM::StepParameterChangedEvent> (a, c, emit (PageEvents::stepParameterChanged, PageEvents::buildStepParameterChanged))),
        m.addStepToggledListener (onMessageThread<SM::StepToggledEvent> (a, c, emit (PageEvents::stepToggled, PageEvents::buildStepToggled))),
        m.addTrackParameterChangedListener (onMessageThread<SM::TrackParameterChangedEvent> (a, c, emit (PageEvents::trackParameterChanged, PageEvents::buildParameterChanged))),
    };
    m.getUndoManager().addChangeListener (this);
}

void WebEditorNew::removeStateListeners()
{
    if (stateManager == nullptr)
        return;

    auto& m = *stateManager;
    // Each index has to match the position in which registerStateListeners() stored the key; a key
    // passed to the wrong remove call would leave a listener registered.
    m.removeQuickStateListener (listenerKeys[0]);
    m.removeFullStateListener (listenerKeys[1]);
    m.removeParameterChangedListener (listenerKeys[2]);
    m.removeCurrentStepChangedListener (listenerKeys[3]);
    m.removeTrackTriggeredListener (listenerKeys[4]);
    m.removeLfoChangedListener (listenerKeys[5]);
    m.removeMacroChangedListener (listenerKeys[6]);
    m.removeStepParameterChangedListener (listenerKeys[7]);
    m.removeStepToggledListener (listenerKeys[8]);
    m.removeTrackParameterChangedListener (listenerKeys[9]);
    m.getUndoManager().removeChangeListener (this);
}

void WebEditorNew::changeListenerCallback (juce::ChangeBroadcaster*)
{
    try
    {
        if (stateManager == nullptr)
            return;

        // Several changes may come as one; only a different history is told.
        const auto history = PageEvents::buildUndoHistory (stateManager->getUndoManager());
        // The history is compared as one line of JSON text, so two notifications that lead to the
        // same history send one event.
        auto text = juce::JSON::toString (history, true);
        if (text == lastUndoHistory)
            return;
        lastUndoHistory = std::move (text);
        emitToPage (PageEvents::undoHistoryChanged, history);
    }
    catch (...)
    {
        juce::Logger::writeToLog ("The undo history could not be sent to the page");
    }
}

PageStateSnapshot::LiveSources WebEditorNew::liveSources()
{
    return { processor.getSequencer(), &processor.getParameterState() };
}

// Writes the full state as JSON text before the page asks for it, together with the two values
// that preparedFullStateHolds() later compares. Any text written earlier is replaced.
void WebEditorNew::prepareFullState()
{
    if (stateManager == nullptr)
        return;

    const auto live = liveSources();
    // Read before the snapshot is taken. If another thread changes the state during the writing,
    // the stored number stays behind and the text is refused: with 7 stored and the count now at
    // 8, preparedFullStateHolds() returns false. Read afterwards, the number 8 could be stored
    // with text that lacks the change.
    const auto changes = stateChanges->load();
    preparedFullState = PreparedFullState { vurn::StrictJson::verbatim (vurn::StrictJson::toString (
                                                PageStateSnapshot::buildFullStateJson (stateManager->getStateSnapshot(), live))),
                                            changes, PageStateSnapshot::readHostTrackVolumes (live) };
}

void WebEditorNew::prepareFullStateUnlessHeld()
{
    // The text serves a page's first request for its state. Once that has come, or while the
    // present text still holds, writing another would be wasted work.
    if (! stateAsked && ! preparedFullStateHolds())
        prepareFullState();
}

bool WebEditorNew::preparedFullStateHolds()
{
    // The host's track volumes are compared by value besides the count, so a volume that moved
    // without raising the count still makes the text invalid.
    return preparedFullState.has_value() && preparedFullState->changes == stateChanges->load()
        && preparedFullState->hostVolumes == PageStateSnapshot::readHostTrackVolumes (liveSources());
}

std::optional<juce::var> WebEditorNew::takePreparedFullState()
{
    // Set even when there is no valid text to give, so posted preparations that run after this
    // request write nothing.
    stateAsked = true;
    // Has to be tested before the exchange below empties the member it looks at. The text is given
    // up either way, so it is handed out at most once; a true result also means that prepared has
    // a value.
    const bool holds = preparedFullStateHolds();
    auto prepared = std::exchange (preparedFullState, std::nullopt);
    if (! holds)
        return std::nullopt;
    return std::move (prepared->json);
}

// Events listed here do not raise the change count in emitToPage(). An id left out costs no more
// than a text written in vain, while an id listed wrongly could let the page receive an old state,
// so leave an event out when in doubt.
bool WebEditorNew::isOutsideTheFullState (const juce::Identifier& eventId)
{
    // The live values move all the time; flashes, the sample browser's
    // listings, previews, drags and the undo history are no part of the song's state.
    static const juce::Identifier ids[] = { PageEvents::lfoPositionUpdate, PageEvents::rmsMeterUpdate, PageEvents::compressorMeterUpdate,
                                            PageEvents::wtPositionUpdate, PageEvents::trackTriggered, PageEvents::samplePreviewReady,
                                            PageEvents::samplePreviewFailed, PageEvents::nativeFileDrag, SampleBrowserEvents::folderScanning,
                                            SampleBrowserEvents::folderContents, SampleBrowserEvents::folderScanDone,
                                            SampleBrowserEvents::searchResults, SampleBrowserEvents::favouriteToggled,
                                            SampleBrowserEvents::favourites, PageEvents::undoHistoryChanged };
    return std::find (std::begin (ids), std::end (ids), eventId) != std::end (ids);
}

// Both levels of detail go out under the same event id, with live values read from the processor
// at the moment of sending. The id is not among the exceptions, so sending either one also raises
// the change count.
void WebEditorNew::sendState (const SequencerStateManager::SequencerState& state, StateDetail detail)
{
    const auto live = liveSources();
    emitToPage (PageEvents::sequencerUpdate, detail == StateDetail::full ? PageStateSnapshot::buildFullStateJson (state, live)
                                                                         : PageStateSnapshot::buildLightStateJson (state, live));
}

void WebEditorNew::setPreviewCallbacks()
{
    // The callbacks run on the decoding threads: they only post, and the message reads the token.
    auto& preview = processor.getSamplePreviewManager();
    // Path, name and length are copied into the message, as the references end with the callback.
    // The destructor clears both callbacks again, and a message still queued by then finds the
    // token null.
    preview.setOnPreviewReady ([alive = aliveFlag] (const juce::String& path, const juce::String& name, double seconds)
    {
        postIfAlive (alive, [path, name, seconds] (WebEditorNew& e)
                     { e.emitToPage (PageEvents::samplePreviewReady, PageEvents::buildSamplePreviewReady (path, name, seconds)); });
    });
    preview.setOnPreviewFailed ([alive = aliveFlag] (const juce::String& path, const juce::String& error)
    {
        postIfAlive (alive, [path, error] (WebEditorNew& e)
                     { e.emitToPage (PageEvents::samplePreviewFailed, PageEvents::buildSamplePreviewFailed (path, error)); });
    });
}
