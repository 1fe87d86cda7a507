#include "WebEditorNew.h"

#include "../samples/SamplePreviewManager.h"
#include "../shell/RI909Processor.h"
#include "../state/SequencerStateManager.h"
#include "NativeFileDrag.h"
#include "PageEvents.h"
#include "PageResources.h"
#include "PageStateSnapshot.h"
#include "actions/ActionFamilies.h"
#include "webview/WebKitBundle.h"

namespace
{
constexpr auto userAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 "
                           "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0";
constexpr int smallestLimit = 320;

const juce::Displays::Display* displayFor (juce::Rectangle<int> area)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (const auto* display = displays.getDisplayForRect (area); display != nullptr && display->totalArea.intersects (area))
        return display;
    return displays.getPrimaryDisplay();
}

/** A missing file counts as deleted; a folder goes only when empty; failures are ignored. */
void deleteTempFile (const juce::String& path)
{
    juce::File (path).deleteFile();
}

/** Outlives the editor that started it and deletes itself once it has run. */
class DeferredFileDeletion : private juce::Timer
{
public:
    DeferredFileDeletion (juce::StringArray filesToDelete, int delayMs) : paths (std::move (filesToDelete))
    {
        startTimer (delayMs);
    }

private:
    void timerCallback() override
    {
        stopTimer();
        for (const auto& path : paths)
            deleteTempFile (path);
        delete this;
    }

    juce::StringArray paths;
};

juce::Rectangle<int> userAreaFor (juce::Rectangle<int> area)
{
    const auto* display = displayFor (area);
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}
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
    setOpaque (true);
    setResizable (true, true);

    juce::Rectangle<int> saved;
    if (pluginMode && processor.getSavedEditorBounds (saved) && saved.getWidth() > 0 && saved.getHeight() > 0)
        setSize (saved.getWidth(), saved.getHeight());
    else
        setSize (defaultWidth, defaultHeight);
    updateResizeLimits();

    registerStateListeners();
    setPreviewCallbacks();

    if (const auto bundle = findWebKitBundleDirectory(); bundle != juce::File())
        vurn::webViewBundleDir (bundle.getFullPathName());

    ActionFamilies::registerAllActions (dispatcher, { &processor, stateManager, [this] { return makeBounceContext(); } });

    // The web engine's environment (GDK_BACKEND and the WebKit switches) is
    // given to its child process alone: this process's environment, which the
    // host shares, is never changed.
    const auto options = setupNativeFunctions (vurn::WebBrowserComponent::Options()
                                                   .withNativeIntegrationEnabled()
                                                   .withUserAgent (userAgent)
                                                   .withResourceProvider (getPageResource));
    webView = std::make_unique<ProtectedWebView> (options);
    addAndMakeVisible (*webView);

    if (const auto failure = webView->getEngineFailureMessage(); failure.isNotEmpty())
    {
        fallbackView = std::make_unique<WebEngineUnavailableView> (failure, ! pluginMode);
        addAndMakeVisible (*fallbackView);
    }

    webView->setWantsKeyboardFocus (! pluginMode);
    webView->setBounds (getLocalBounds());
    if (fallbackView != nullptr)
        fallbackView->setBounds (getLocalBounds());
    webView->goToURL (vurn::WebBrowserComponent::resourceProviderRoot());

    addKeyListener (this);
    if (! pluginMode)
        setWantsKeyboardFocus (true);

    startTimer (tickIntervalMs);
}

WebEditorNew::~WebEditorNew()
{
    aliveFlag->exchange (nullptr);

    // The preview player swaps its callbacks under the lock it calls them
    // under, so after this no callback of ours runs or starts.
    auto& preview = processor.getSamplePreviewManager();
    preview.setOnPreviewReady ({});
    preview.setOnPreviewFailed ({});

    boundsTimer.pending = false;
    boundsTimer.stopTimer();
    saveEditorBounds();
    detachFromHostWindow();

    if (scaleFactorPeer != nullptr)
        scaleFactorPeer->removeScaleFactorListener (this);
    scaleFactorPeer = nullptr;

    stopTimer();
    deleteOwnedTempFiles();
    removeKeyListener (this);
    removeStateListeners();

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
    parentHierarchyChanged();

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
}

bool WebEditorNew::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // In a host the space key must reach the host's transport, so nothing is consumed.
    if (pluginMode || ! isWebViewFocusKey (key))
        return false;

    if (webView != nullptr)
        webView->grabKeyboardFocus();
    return true;
}

bool WebEditorNew::isWebViewFocusKey (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::F12Key)
        return true;

    return juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode()) == 'I'
        && modifiers.isCtrlDown() && modifiers.isAltDown();
}

//==============================================================================
void WebEditorNew::emitToPage (const juce::Identifier& eventId, const juce::var& payload)
{
    if (webView != nullptr)
        webView->emitEventIfLoaded (eventId, payload);
}

void WebEditorNew::postIfAlive (const AliveToken& alive, std::function<void (WebEditorNew&)> work)
{
    juce::MessageManager::callAsync ([alive, work = std::move (work)]
    {
        if (auto* editor = alive->load())
        {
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

vurn::WebBrowserComponent::Options WebEditorNew::setupNativeFunctions (const vurn::WebBrowserComponent::Options& options)
{
    return options.withNativeFunction (nativeFunctionName,
                                       [alive = aliveFlag] (const juce::Array<juce::var>& arguments,
                                                            vurn::WebBrowserComponent::NativeFunctionCompletion completion)
    {
        if (auto* editor = alive->load())
            editor->dispatcher.dispatch (arguments, std::move (completion));
    });
}

BounceActionHandler::Context WebEditorNew::makeBounceContext()
{
    BounceActionHandler::Context context;
    context.processor = &processor;
    context.emitEvent = [alive = aliveFlag] (const juce::String& eventName, const juce::var& payload)
    {
        if (auto* editor = alive->load())
            editor->emitToPage (eventName, payload);
    };
    return context;
}

void WebEditorNew::addOwnedTempFile (const juce::String& path)
{
    ownedTempFiles.addIfNotAlreadyThere (path);
}

void WebEditorNew::releaseOwnedTempFiles (const juce::StringArray& paths)
{
    juce::StringArray released;
    for (const auto& path : paths)
        if (const auto index = ownedTempFiles.indexOf (path); index >= 0)
        {
            ownedTempFiles.remove (index);
            released.add (path);
        }

    // The page may still be handing the file to another application: give it time.
    if (! released.isEmpty())
        deleteFilesLater (released, releasedFileLifetimeMs);
}

void WebEditorNew::deleteOwnedTempFiles()
{
    for (const auto& path : ownedTempFiles)
        deleteTempFile (path);
    ownedTempFiles.clear();
}

void WebEditorNew::deleteFilesLater (const juce::StringArray& paths, int delayMs)
{
    new DeferredFileDeletion (paths, delayMs);
}

juce::File WebEditorNew::findWebKitBundleDirectory()
{
    return findWebKitBundleDirectory (juce::SystemStats::getEnvironmentVariable ("VURN_WEBKIT_BUNDLE_DIR", {}),
                                      juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory(),
                                      juce::File::getSpecialLocation (juce::File::userHomeDirectory));
}

juce::File WebEditorNew::findWebKitBundleDirectory (const juce::String& environmentValue, const juce::File& moduleFolder,
                                                    const juce::File& homeFolder)
{
    // A relative value would depend on the host's working folder: ignored.
    if (environmentValue.startsWith ("/") || environmentValue.startsWith ("~"))
    {
        const auto named = environmentValue.startsWith ("~") ? homeFolder.getChildFile (environmentValue.substring (1).trimCharactersAtStart ("/"))
                                                             : juce::File (environmentValue);
        if (named.isDirectory())
            return named;
    }

    if (const auto besideModule = moduleFolder.getChildFile ("webkit-bundle"); moduleFolder != juce::File() && besideModule.isDirectory())
        return besideModule;

    if (const auto inHome = homeFolder.getChildFile (".local/share/VurnSynthesizer/webkit-bundle"); homeFolder != juce::File() && inHome.isDirectory())
        return inHome;

    return {};
}

bool WebEditorNew::isBounceRunning() const
{
    return processor.isBounceRunning();
}

void WebEditorNew::emitTrackMetadataUpdate (int trackIndex)
{
    emitToPage (PageEvents::trackMetadataUpdate, PageEvents::buildTrackMetadataUpdate (processor.getSequencer(), trackIndex));
}

void WebEditorNew::timerCallback()
{
    try
    {
        // With no web view the queues are still drained, but nothing is built for the page.
        ticker.tick (webView != nullptr ? LiveValueTicker::EmitEvent ([this] (const juce::Identifier& id, const juce::var& payload)
                                                                      { emitToPage (id, payload); })
                                        : LiveValueTicker::EmitEvent());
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
std::function<void (const Event&)> WebEditorNew::onMessageThread (const AliveToken& alive, Send send)
{
    return [alive, send] (const Event& event)
    {
        // A few state rebuilds notify from other threads: their events are built and sent here later.
        if (! juce::MessageManager::existsAndIsCurrentThread())
        {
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
    const auto emit = [] (const juce::Identifier& id, auto build)
    {
        return [id, build] (WebEditorNew& editor, const auto& event) { editor.emitToPage (id, build (event)); };
    };

    listenerKeys = {
        m.addQuickStateListener (onMessageThread<SM::SequencerState> (a, [] (WebEditorNew& e, const SM::SequencerState& s) { e.sendState (s, StateDetail::light); })),
        m.addFullStateListener (onMessageThread<SM::SequencerState> (a, [] (WebEditorNew& e, const SM::SequencerState& s) { e.sendState (s, StateDetail::full); })),
        m.addParameterChangedListener (onMessageThread<SM::ParameterChangedEvent> (a, emit (PageEvents::parameterChanged, PageEvents::buildParameterChanged))),
        m.addCurrentStepChangedListener (onMessageThread<SM::CurrentStepChangedEvent> (a, emit (PageEvents::currentStepChanged, PageStateSnapshot::buildPlayheadJson))),
        m.addTrackTriggeredListener (onMessageThread<SM::TrackTriggeredEvent> (a, emit (PageEvents::trackTriggered, PageEvents::buildTrackTriggered))),
        m.addLfoChangedListener (onMessageThread<SM::LfoChangedEvent> (a, emit (PageEvents::lfoChanged, PageEvents::buildLfoChanged))),
        m.addMacroChangedListener (onMessageThread<SM::MacroChangedEvent> (a, emit (PageEvents::macroChanged, PageEvents::buildMacroChanged))),
        m.addStepParameterChangedListener (onMessageThread<SM::StepParameterChangedEvent> (a, emit (PageEvents::stepParameterChanged, PageEvents::buildStepParameterChanged))),
        m.addStepToggledListener (onMessageThread<SM::StepToggledEvent> (a, emit (PageEvents::stepToggled, PageEvents::buildStepToggled))),
        m.addTrackParameterChangedListener (onMessageThread<SM::TrackParameterChangedEvent> (a, emit (PageEvents::trackParameterChanged, PageEvents::buildParameterChanged))),
    };
}

void WebEditorNew::removeStateListeners()
{
    if (stateManager == nullptr)
        return;

    auto& m = *stateManager;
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
}

void WebEditorNew::sendState (const SequencerStateManager::SequencerState& state, StateDetail detail)
{
    const PageStateSnapshot::LiveSources live { processor.getSequencer(), &processor.getParameterState() };
    emitToPage (PageEvents::sequencerUpdate, detail == StateDetail::full ? PageStateSnapshot::buildFullStateJson (state, live)
                                                                         : PageStateSnapshot::buildLightStateJson (state, live));
}

void WebEditorNew::setPreviewCallbacks()
{
    // The callbacks run on the decoding threads: they only post, and the message reads the token.
    auto& preview = processor.getSamplePreviewManager();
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

//==============================================================================
WebEditorNew::ResizeLimits WebEditorNew::computeResizeLimits (juce::Rectangle<int> userArea, juce::BorderSize<int> frame)
{
    if (userArea.getWidth() <= 0 || userArea.getHeight() <= 0)
        return {};

    ResizeLimits limits;
    limits.maxWidth = juce::jmax (smallestLimit, userArea.getWidth() - frame.getLeftAndRight());
    limits.maxHeight = juce::jmax (smallestLimit, userArea.getHeight() - frame.getTopAndBottom());
    limits.minWidth = juce::jmin (defaultWidth, limits.maxWidth);
    limits.minHeight = juce::jmin (defaultHeight, limits.maxHeight);
    return limits;
}

juce::Rectangle<int> WebEditorNew::clampToArea (juce::Rectangle<int> bounds, juce::Rectangle<int> area)
{
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return bounds;

    const auto width = bounds.getWidth() <= 0 ? 1 : juce::jmin (bounds.getWidth(), area.getWidth());
    const auto height = bounds.getHeight() <= 0 ? 1 : juce::jmin (bounds.getHeight(), area.getHeight());
    const auto x = bounds.getX() < area.getX() ? area.getX() : juce::jmin (bounds.getX(), area.getRight() - width);
    const auto y = bounds.getY() < area.getY() ? area.getY() : juce::jmin (bounds.getY(), area.getBottom() - height);
    return { x, y, width, height };
}

juce::Rectangle<int> WebEditorNew::clampToDisplay (juce::Rectangle<int> bounds) const
{
    return clampToArea (bounds, userAreaFor (bounds));
}

void WebEditorNew::updateResizeLimits()
{
    if (limitsGuard)
        return;

    const juce::ScopedValueSetter<bool> guard (limitsGuard, true);
    juce::BorderSize<int> frame;
    if (auto* peer = getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;

    const auto limits = computeResizeLimits (userAreaFor (getScreenBounds()), frame);
    setResizeLimits (limits.minWidth, limits.minHeight, limits.maxWidth, limits.maxHeight);
}

void WebEditorNew::updateScaleFactorListener()
{
    auto* peer = getPeer();
    if (peer == scaleFactorPeer)
        return;

    if (scaleFactorPeer != nullptr)
        scaleFactorPeer->removeScaleFactorListener (this);
    scaleFactorPeer = peer;
    if (peer != nullptr)
    {
        peer->addScaleFactorListener (this);
        updateResizeLimits();
    }
}

void WebEditorNew::nativeScaleFactorChanged (double)
{
    updateResizeLimits();
}

//==============================================================================
bool WebEditorNew::isInterestedInFileDrag (const juce::StringArray& files)
{
    return NativeFileDrag::hasAcceptedFile (files);
}

void WebEditorNew::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    emitNativeFileDrag (NativeFileDrag::phaseName (NativeFileDrag::Phase::enter), x, y, files);
}

void WebEditorNew::fileDragMove (const juce::StringArray& files, int x, int y)
{
    emitNativeFileDrag (NativeFileDrag::phaseName (NativeFileDrag::Phase::move), x, y, files);
}

void WebEditorNew::fileDragExit (const juce::StringArray& files)
{
    emitNativeFileDrag (NativeFileDrag::phaseName (NativeFileDrag::Phase::leave), 0, 0, files);
}

void WebEditorNew::filesDropped (const juce::StringArray& files, int x, int y)
{
    emitNativeFileDrag (NativeFileDrag::phaseName (NativeFileDrag::Phase::drop), x, y, files);
}

void WebEditorNew::emitNativeFileDrag (const juce::String& phase, int x, int y, const juce::StringArray& files)
{
    emitToPage (PageEvents::nativeFileDrag, NativeFileDrag::buildPayload (phase, x, y, files));
}

void WebEditorNew::relayFileDrag (int relayPhase, int x, int y, const juce::StringArray& files)
{
    const auto* peer = getPeer();
    const auto position = NativeFileDrag::toLogicalPosition ({ x, y }, peer != nullptr ? peer->getPlatformScaleFactor() : 1.0);
    emitNativeFileDrag (NativeFileDrag::phaseName (relayPhase), position.x, position.y, files);
}

//==============================================================================
juce::Component* WebEditorNew::findHostWindow() const
{
    auto* top = getTopLevelComponent();
    if (top == nullptr || (top == this && ! isOnDesktop()))
        return nullptr;
    return top;
}

void WebEditorNew::attachToHostWindow()
{
    auto* top = findHostWindow();
    if (top == nullptr || watchedWindow.get() == top)
        return;

    detachFromHostWindow();
    watchedWindow = top;
    top->addComponentListener (this);
    restoreEditorBounds();
}

void WebEditorNew::detachFromHostWindow()
{
    if (auto* window = watchedWindow.get())
        window->removeComponentListener (this);
    watchedWindow = nullptr;
}

void WebEditorNew::restoreEditorBounds()
{
    juce::Rectangle<int> saved;
    if (! pluginMode || ! processor.getSavedEditorBounds (saved))
        return;

    auto* window = watchedWindow.get() != nullptr ? watchedWindow.get() : findHostWindow();
    if (window == nullptr)
        return;

    const auto target = clampToDisplay (saved);
    if (target != window->getScreenBounds())
    {
        setSize (target.getWidth(), target.getHeight());
        window->setBounds (target);
    }
}

void WebEditorNew::saveEditorBounds()
{
    if (! pluginMode)
        return;

    auto* window = watchedWindow.get() != nullptr ? watchedWindow.get() : findHostWindow();
    if (window == nullptr)
        return;

    const auto bounds = window->getScreenBounds();
    if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
        return;

    processor.setSavedEditorBounds (clampToDisplay (bounds));
}

void WebEditorNew::scheduleBoundsSave()
{
    if (! pluginMode || watchedWindow.get() == nullptr)
        return;

    // Saved once, 100 ms after the last of a run of moves and resizes.
    boundsTimer.pending = true;
    boundsTimer.startTimer (boundsSaveDelayMs);
}

void WebEditorNew::componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized)
{
    if (&component == watchedWindow.get() && (wasMoved || wasResized))
        scheduleBoundsSave();
}

void WebEditorNew::componentBeingDeleted (juce::Component& component)
{
    if (&component == watchedWindow.get())
        watchedWindow = nullptr;
}

void WebEditorNew::BoundsUpdateTimer::timerCallback()
{
    if (! pending)
        return;

    pending = false;
    stopTimer();
    if (editor.watchedWindow.get() != nullptr)
        editor.saveEditorBounds();
}
