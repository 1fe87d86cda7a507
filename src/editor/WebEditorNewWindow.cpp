/*
 * Keeps the editor's window on a display, remembers its place in the processor and passes the
 * keyboard to the page. Attaching to the top-level window starts listening to it and restores the
 * saved bounds. From then on each move or resize restarts a short timer, and the save happens when
 * that runs out. Saving and restoring both clamp to the display, as the set of displays may differ
 * between the two. A window moved by the restore reports back like any other and is saved again.
 */
#include "WebEditorNew.h"

#include "../shell/RI909Processor.h"

namespace
{
// Lower bound for the maximum size, so that a tiny display or a thick frame cannot push the limits
// to zero or below.
constexpr int smallestLimit = 320;

const juce::Displays::Display* displayFor (juce::Rectangle<int> area)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    // getDisplayForRect can return a display that the rectangle does not touch, hence the overlap
    // test. Bounds saved on a monitor that has since been unplugged therefore go to the primary
    // display.
    if (const auto* display = displays.getDisplayForRect (area); display != nullptr && display->totalArea.intersects (area))
        return display;
    return displays.getPrimaryDisplay();
}

juce::Rectangle<int> userAreaFor (juce::Rectangle<int> area)
{
    const auto* display = displayFor (area);
    // An empty area means no display is known; clampToArea then leaves the bounds alone and
    // computeResizeLimits returns its defaults.
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}
} // namespace

//==============================================================================
bool WebEditorNew::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // In a host the space key must reach the host's transport, so nothing is consumed.
    if (pluginMode || ! isWebViewFocusKey (key))
        return false;

    if (webView != nullptr)
        webView->grabKeyboardFocus();
    // The key counts as used even when there is no web view to focus.
    return true;
}

bool WebEditorNew::isWebViewFocusKey (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::F12Key)
        return true;

    // Upper-casing the key code makes "i" and "I" match alike. F12 above matches with any
    // modifiers.
    return juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode()) == 'I'
        && modifiers.isCtrlDown() && modifiers.isAltDown();
}


//==============================================================================
WebEditorNew::ResizeLimits WebEditorNew::computeResizeLimits (juce::Rectangle<int> userArea, juce::BorderSize<int> frame)
{
    if (userArea.getWidth() <= 0 || userArea.getHeight() <= 0)
        return {};

    // The minimum is taken from the finished maximum and so never exceeds it. A user area of 1366
    // x 768 with a frame of 30 at the top gives a maximum of 1366 x 738 and a minimum of 980 x
    // 738, so the height is fixed there.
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

    // The size is settled first because the position depends on it. In an area of 1920 x 1080 at
    // 0, 0, bounds of 980 x 800 at 1500, -20 keep their size, x becomes 1920 - 980 = 940 and y
    // becomes 0. An empty size becomes 1.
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
    // Setting limits can resize the editor at once; a call that comes back from that resize ends
    // here.
    if (limitsGuard)
        return;

    const juce::ScopedValueSetter<bool> guard (limitsGuard, true);
    juce::BorderSize<int> frame;
    // Not every peer knows its frame; the widths then stay zero.
    if (auto* peer = getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;

    const auto limits = computeResizeLimits (userAreaFor (getScreenBounds()), frame);
    setResizeLimits (limits.minWidth, limits.minHeight, limits.maxWidth, limits.maxHeight);
}

void WebEditorNew::updateScaleFactorListener()
{
    auto* peer = getPeer();
    // Returning for an unchanged peer keeps this cheap to call repeatedly; otherwise the
    // registration moves from the old peer to the new one.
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
juce::Component* WebEditorNew::findHostWindow() const
{
    auto* top = getTopLevelComponent();
    // A component without a parent is its own top level. Unless it is on the desktop itself, there
    // is no window yet.
    if (top == nullptr || (top == this && ! isOnDesktop()))
        return nullptr;
    return top;
}

void WebEditorNew::attachToHostWindow()
{
    auto* top = findHostWindow();
    // Returning for a window already watched keeps the saved bounds from being applied again over
    // the user's own changes.
    if (top == nullptr || watchedWindow.get() == top)
        return;

    detachFromHostWindow();
    // Set before the restore, which moves this window and needs the listener to recognise it.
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
    // Compared after clamping, so a window already in place is not moved and sets off no new save.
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
    // Must come before the clamp, which would turn an empty window into one of 1 x 1 pixel and
    // store that.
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
    // startTimer restarts a running countdown: changes at 0, 60 and 90 ms lead to one save at
    // about 190 ms.
    boundsTimer.startTimer (boundsSaveDelayMs);
}

void WebEditorNew::componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized)
{
    if (&component == watchedWindow.get() && (wasMoved || wasResized))
        scheduleBoundsSave();
}

void WebEditorNew::componentBeingDeleted (juce::Component& component)
{
    // Cleared by hand because JUCE makes this call before it invalidates weak references to the
    // component.
    if (&component == watchedWindow.get())
        watchedWindow = nullptr;
}

void WebEditorNew::BoundsUpdateTimer::timerCallback()
{
    if (! pending)
        return;

    pending = false;
    // JUCE timers repeat until stopped, and one save is enough.
    stopTimer();
    // If the window went away during the delay nothing is saved; saveEditorBounds alone would look
    // for another window.
    if (editor.watchedWindow.get() != nullptr)
        editor.saveEditorBounds();
}
