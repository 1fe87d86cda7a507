#pragma once

#include "../samples/browser/SampleBrowserEventSink.h"
#include "../state/SequencerStateManager.h"
#include "LiveEventBatch.h"
#include "LiveValueTicker.h"
#include "PageStateSnapshot.h"
#include "ProtectedWebView.h"
#include "WebEngineUnavailableView.h"
#include "actions/ActionDispatcher.h"
#include "actions/DispatcherOwnActions.h"
#include "actions/BounceActionHandler.h"
#include "actions/FileDialogs.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class RI909Processor;
class SampleBrowserManager;
struct ActionHandlerContext;

namespace quaro
{
class LinuxXdndProxy;
}

/** The plug-in editor: the page in the protected web view, fed with the
    song's state as events and driving the engine through the native
    function "D" and the action dispatcher.

    Built by the processor each time the host opens the editor and deleted
    when it closes it. Message thread. Work that may outlive the editor
    (listener calls from other threads, preview results, deferred replies)
    holds a copy of the alive token and does nothing once the destructor has
    cleared it.
*/
class WebEditorNew : public juce::AudioProcessorEditor,
                     public juce::KeyListener,
                     public juce::FileDragAndDropTarget,
                     public juce::ComponentListener,
                     public juce::ComponentPeer::ScaleFactorListener,
                     private juce::Timer,
                     private juce::ChangeListener,
                     private ActionDispatcher::Host,
                     private SampleBrowserEventSink
{
public:
    static constexpr int defaultWidth = 980, defaultHeight = 800;
    /** The page's own background (its index.html paints it before its
        stylesheet): the web view shows it until the page paints. */
    static constexpr juce::uint32 pageBackground = 0xff17121a;
    static constexpr int tickIntervalMs = 33;
    static constexpr int boundsSaveDelayMs = 100;
    static constexpr const char* nativeFunctionName = "D";

    /** Shared with every callback that may outlive the editor; null once it is going. */
    using AliveToken = std::shared_ptr<std::atomic<WebEditorNew*>>;

    explicit WebEditorNew (RI909Processor& processor);
    ~WebEditorNew() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void setScaleFactor (float) override {}

    /** Plug-in mode leaves every key to the host; standalone, the focus keys focus the page. */
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    using juce::Component::keyPressed;

    /** F12, or I with Ctrl and Alt held (Shift may be too). */
    static bool isWebViewFocusKey (const juce::KeyPress& key);

    //==============================================================================
    // Files dragged in from other applications reach the page as "nativeFileDrag".
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Message thread. One phase of a drag, at a position in editor pixels. */
    void emitNativeFileDrag (const juce::String& phase, int x, int y, const juce::StringArray& files);

    /** Message thread. A drag the X11 relay caught over the host's window, at
        a position in the window's physical pixels. */
    void relayFileDrag (int relayPhase, int x, int y, const juce::StringArray& files);

    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted (juce::Component& component) override;
    void nativeScaleFactorChanged (double newScaleFactor) override;

    //==============================================================================
    /** Message thread. Sends the event when there is a web view; the view
        drops it until the page has loaded and while it is not showing. The
        live values wait for the next tick and go with it in one script;
        any other event sends those waiting before it. */
    virtual void emitToPage (const juce::Identifier& eventId, const juce::var& payload);

    /** Message thread. Runs the call on the message thread later unless the
        editor is gone by then; safe from any thread. */
    static void postIfAlive (const AliveToken& alive, std::function<void (WebEditorNew&)> work);

    /** Message thread. The native window of the web view's peer, remembered
        once known; null without a web view. */
    void* getNativeWindowHandle();

    /** Message thread. The X11 drag relay is running for this editor. */
    bool hasFileDragRelay() const noexcept { return xdndProxy != nullptr; }

    /** Message thread. Writes the full state object's text now, while the
        page starts, so its first GET_SEQUENCER_STATE is answered at once.
        The text is dropped by any notice of the state manager, any event
        other than the live values, any call of the page other than that
        one, and a change of the host's track volumes; then the answer is
        built anew. */
    void prepareFullState();
    bool hasPreparedFullState() const noexcept { return preparedFullState.has_value(); }

    /** Events that carry nothing of the full state object, so leave the text written ahead standing. */
    static bool isOutsideTheFullState (const juce::Identifier& eventId);

    AliveToken getAliveToken() const { return aliveFlag; }

    /** The panel that says the interface is unavailable, or null while the page shows. */
    WebEngineUnavailableView* getUnavailableView() const noexcept { return fallbackView.get(); }

    /** Message thread. Replaces the web view with a new one (a new engine) showing the page. */
    void reopenWebView();
    bool isPageConnected() const noexcept { return pageConnected; }
    ProtectedWebView* getWebView() const noexcept { return webView.get(); }

    /** The settings of the editor's web view (native integration, user
        agent), serving its files from `provider`; without "D". */
    static vurn::WebBrowserComponent::Options makeWebViewOptions (vurn::WebBrowserComponent::ResourceProvider provider);

    /** The options the web view is built with: the page's resources and "D". */
    vurn::WebBrowserComponent::Options setupNativeFunctions (const vurn::WebBrowserComponent::Options& options);

    BounceActionHandler::Context makeBounceContext();
    /** The editor's side of the dispatcher's own actions, every call guarded by the alive token. */
    DispatcherOwnActions::EditorSide makeDispatcherEditorSide() const;

    //==============================================================================
    // Temporary files made for the page to drag out; the page releases them when done.
    static constexpr int releasedFileLifetimeMs = 30000;

    /** Message thread. Keeps the path for deletion; a listed path is kept once. */
    void addOwnedTempFile (const juce::String& path);
    /** Message thread. The page is done with these: each listed one is deleted
        30 s later, whether or not the editor still exists. */
    void releaseOwnedTempFiles (const juce::StringArray& paths);
    /** Message thread. Deletes every listed file now. */
    void deleteOwnedTempFiles();
    const juce::StringArray& getOwnedTempFiles() const noexcept { return ownedTempFiles; }

    /** Message thread. Deletes the files after the delay, on the message thread. */
    static void deleteFilesLater (const juce::StringArray& paths, int delayMs);

    /** The web-engine bundle folder: an absolute or home-relative
        "VURN_WEBKIT_BUNDLE_DIR" naming a folder, else "webkit-bundle" beside
        the plug-in's module, else in ~/.local/share/VurnSynthesizer; else none. */
    static juce::File findWebKitBundleDirectory();
    static juce::File findWebKitBundleDirectory (const juce::String& environmentValue, const juce::File& moduleFolder,
                                                 const juce::File& homeFolder);

    //==============================================================================
    // Size and position.
    struct ResizeLimits
    {
        int minWidth = defaultWidth, minHeight = defaultHeight, maxWidth = 1920, maxHeight = 1200;
        bool operator== (const ResizeLimits&) const = default;
    };

    /** The limits for a display's user area (empty: none known) and the window frame's widths. */
    static ResizeLimits computeResizeLimits (juce::Rectangle<int> userArea, juce::BorderSize<int> frame);

    /** The rectangle moved and shrunk into the user area (empty: unchanged). */
    static juce::Rectangle<int> clampToArea (juce::Rectangle<int> bounds, juce::Rectangle<int> userArea);

    juce::Rectangle<int> clampToDisplay (juce::Rectangle<int> bounds) const;
    void saveEditorBounds();
    void restoreEditorBounds();

private:
    class BoundsUpdateTimer : public juce::Timer
    {
    public:
        explicit BoundsUpdateTimer (WebEditorNew& e) : editor (e) {}
        void timerCallback() override;
        bool pending = false;

    private:
        WebEditorNew& editor;
    };

    /** The live values gathered since the last tick, in one script. */
    void sendLiveEvents();

    // ActionDispatcher::Host
    bool isBounceRunning() const override;
    void markPageConnected() override { pageConnected = true; }
    void emitTrackMetadataUpdate (int trackIndex) override;

    // SampleBrowserEventSink: each event goes to the page as it is.
    void sampleFolderScanning (const juce::var& payload) override;
    void sampleFolderContents (const juce::var& payload) override;
    void sampleFolderScanDone (const juce::var& payload) override;
    void sampleSearchResults (const juce::var& payload) override;
    void sampleFavouriteToggled (const juce::var& payload) override;
    void sampleFavourites (const juce::var& payload) override;

    /** What the action handlers get of the editor. */
    ActionHandlerContext makeActionContext();

    void timerCallback() override;

    /** Makes the web view and its engine; shows the panel when none started. */
    void createWebView();
    /** Lays the web view out and points it at the page. */
    void startPage();
    /** Lays the panel over the view; with a button to start a new engine when it may. */
    void showEngineFailure (const juce::String& reason, bool canReopen);

    /** The undo history changed (it tells every change, later, on the message
        thread): the page hears what its undo and redo buttons now do. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void registerStateListeners();
    void removeStateListeners();
    void setPreviewCallbacks();

    /** Counts what may have changed the state since the full state was written ahead. */
    using ChangeCount = std::shared_ptr<std::atomic<std::uint64_t>>;

    /** A listener that sends now on the message thread, else posts the
        event there under the alive token; it counts a change at once
        unless `changes` is null. */
    template <typename Event, typename Send>
    static std::function<void (const Event&)> onMessageThread (const AliveToken& alive, const ChangeCount& changes, Send send);

    /** The text written ahead when nothing has changed since; dropped either way. */
    std::optional<juce::var> takePreparedFullState();
    bool preparedFullStateHolds();
    /** Writes the text again unless it still holds or the page has asked for its state already. */
    void prepareFullStateUnlessHeld();
    PageStateSnapshot::LiveSources liveSources();

    enum class StateDetail
    {
        light,
        full
    };

    void sendState (const SequencerStateManager::SequencerState& state, StateDetail detail);

    juce::Component* findHostWindow() const;
    void updateResizeLimits();
    void updateScaleFactorListener();
    void attachToHostWindow();
    void detachFromHostWindow();
    void scheduleBoundsSave();
    /** Plug-in mode with "VURN_LINUX_XDND_PROXY" on: the X11 drag relay for the editor's window, once. */
    void startLinuxXdndProxyIfNeeded();

    //==============================================================================
    juce::ComponentPeer* scaleFactorPeer = nullptr;
    bool limitsGuard = false;
    RI909Processor& processor;
    SequencerStateManager* stateManager;
    const bool pluginMode;
    BoundsUpdateTimer boundsTimer { *this };
    AliveToken aliveFlag;
    FileDialogs fileDialogs { FileDialogs::nativeLauncher() };
    std::unique_ptr<SampleBrowserManager> sampleBrowser;
    ActionDispatcher dispatcher { *this };
    LiveValueTicker ticker;
    LiveEventBatch liveEvents;
    std::unique_ptr<ProtectedWebView> webView;
    std::unique_ptr<WebEngineUnavailableView> fallbackView;
    std::unique_ptr<quaro::LinuxXdndProxy> xdndProxy;
    juce::WeakReference<juce::Component> watchedWindow;
    bool pageConnected = false;
    std::array<std::uint64_t, 10> listenerKeys {};
    juce::String lastUndoHistory;
    juce::StringArray ownedTempFiles;
    void* cachedNativeWindow = nullptr;
    ChangeCount stateChanges = std::make_shared<std::atomic<std::uint64_t>> (0);

    struct PreparedFullState
    {
        juce::var json;
        std::uint64_t changes = 0;
        std::vector<float> hostVolumes;
    };
    std::optional<PreparedFullState> preparedFullState;
    bool stateAsked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebEditorNew)
};
